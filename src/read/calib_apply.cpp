// Applying a calibration plan: the raw values of each channel go block by
// block through the lookup table and the linear sets into the caller's
// buffer, so that a read makes one pass over the stored data and the result.
// Every value takes the same double operations in the same order as the
// stages read raw values whole, calibrate them in a working array of doubles
// and convert that at the end, so the results are bit-identical to theirs.
// The loops exist for the baseline processor and, on x86-64, for AVX2, picked
// by the transfer's kernel choice; neither contracts a multiply and an add.
#include "read/calib.hpp"

#include "container/format.hpp"
#include "container/xfer.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

namespace sfkit::read::calib {

const unsigned char *Raw::fetch(std::uint64_t ch, std::uint64_t t, std::uint64_t k,
                                unsigned char *tmp) const {
    if (memory != nullptr) return memory + ch * memory_stride + t * xfer::user_size(scratch);
    // A fused read has checked that the whole range lies in the data area
    // and that the conversion into the scratch type cannot fail.
    const unsigned char *src = stored + ch * stored_stride + t * container::element_length(format);
    xfer::transfer(format, scratch, tmp, static_cast<std::uint32_t>(k), src, 0);
    return tmp;
}

namespace {

// Values calibrated per block: the working doubles of a block stay in the
// first level cache.
constexpr std::uint64_t block = 1024;

template <class S, bool L>
[[gnu::always_inline]] inline double base(S v, const double *table, std::int64_t bias) {
    if constexpr (L)
        return table[static_cast<std::int64_t>(v) + bias];
    else
        return static_cast<double>(v);
}

// Raw values to results with at most one linear set, in one loop.
template <class S, class O, bool L, bool Lin>
[[gnu::always_inline]] inline void finish(const S *__restrict in, O *__restrict out, std::size_t k,
                                          const double *table, std::int64_t bias, double f,
                                          double o) {
    for (std::size_t i = 0; i < k; ++i) {
        double x = base<S, L>(in[i], table, bias);
        if constexpr (Lin) x = x * f + o;
        out[i] = static_cast<O>(x);
    }
}

[[gnu::always_inline]] inline void scale(double *__restrict x, std::size_t k, double f, double o) {
    for (std::size_t i = 0; i < k; ++i) x[i] = x[i] * f + o;
}

// Whether every value of a block has a table entry.
template <class S>
[[gnu::always_inline]] inline bool entries_valid(const S *__restrict in, std::size_t k,
                                                 std::int64_t bias, std::uint64_t size) {
    if (k == 0) return true;
    S lo = in[0], hi = in[0];
    for (std::size_t i = 1; i < k; ++i) {
        lo = in[i] < lo ? in[i] : lo;
        hi = in[i] > hi ? in[i] : hi;
    }
    // Entries in 128 bits: a 64-bit raw value plus the bias cannot wrap.
    const __int128 first = static_cast<__int128>(lo) + bias;
    const __int128 last = static_cast<__int128>(hi) + bias;
    return first >= 0 && last < static_cast<__int128>(size);
}

// One block of k raw values into k results at `out` (aligned for O).
template <class S, class O, bool L>
[[gnu::always_inline]] inline bool run_block(const S *in, O *out, std::size_t k, const Plan &plan,
                                             std::uint64_t ch) {
    const double *table = nullptr;
    std::int64_t bias = 0;
    if constexpr (L) {
        table = plan.lookup->table;
        bias = plan.lookup->bias;
        if (!entries_valid(in, k, bias, plan.lookup->size)) return false;
    }
    const std::size_t sets = plan.linear.size();
    if (sets == 0) {
        finish<S, O, L, false>(in, out, k, table, bias, 0, 0);
    } else if (sets == 1) {
        finish<S, O, L, true>(in, out, k, table, bias, plan.linear[0].factor[ch],
                              plan.linear[0].offset[ch]);
    } else {
        alignas(64) double x[block];
        finish<S, double, L, false>(in, x, k, table, bias, 0, 0);
        for (const Linear &lin : plan.linear) scale(x, k, lin.factor[ch], lin.offset[ch]);
        finish<double, O, false, false>(x, out, k, nullptr, 0, 0, 0);
    }
    return true;
}

// Every channel of the raw values into `out`.
template <class S, class O, bool L>
[[gnu::always_inline]] inline bool run_all(const Raw &raw, const Plan &plan, unsigned char *out) {
    alignas(64) unsigned char tmp[block * sizeof(S)];
    alignas(64) O stage[block];
    const bool aligned = reinterpret_cast<std::uintptr_t>(out) % alignof(O) == 0;
    for (std::uint64_t ch = 0; ch < raw.channels; ++ch) {
        unsigned char *col = out + ch * raw.column * sizeof(O);
        for (std::uint64_t t = 0; t < raw.n; t += block) {
            const std::uint64_t k = std::min(block, raw.n - t);
            const S *in = reinterpret_cast<const S *>(raw.fetch(ch, t, k, tmp));
            unsigned char *dst = col + t * sizeof(O);
            if (aligned) {
                if (!run_block<S, O, L>(in, reinterpret_cast<O *>(dst), k, plan, ch)) return false;
            } else {
                if (!run_block<S, O, L>(in, stage, k, plan, ch)) return false;
                std::memcpy(dst, stage, k * sizeof(O));
            }
        }
        // Past the values read a column holds what a raw zero calibrates to.
        if (raw.column > raw.n) {
            const S zero{};
            O v;
            if (!run_block<S, O, L>(&zero, &v, 1, plan, ch)) return false;
            for (std::uint64_t t = raw.n; t < raw.column; ++t)
                std::memcpy(col + t * sizeof(O), &v, sizeof v);
        }
    }
    return true;
}

template <class S> [[gnu::always_inline]] inline bool valid_all(const Raw &raw, const Lookup &lu) {
    alignas(64) unsigned char tmp[block * sizeof(S)];
    for (std::uint64_t ch = 0; ch < raw.channels; ++ch) {
        for (std::uint64_t t = 0; t < raw.n; t += block) {
            const std::uint64_t k = std::min(block, raw.n - t);
            const S *in = reinterpret_cast<const S *>(raw.fetch(ch, t, k, tmp));
            if (!entries_valid(in, k, lu.bias, lu.size)) return false;
        }
        const S zero{};
        if (raw.column > raw.n && !entries_valid(&zero, 1, lu.bias, lu.size)) return false;
    }
    return true;
}

// Calls f with the C++ type of a scratch type.
template <class F> [[gnu::always_inline]] inline bool by_scratch(std::uint32_t scratch, F &&f) {
    switch (scratch) {
    case xfer::user::int32:
        return f(std::int32_t{});
    case xfer::user::float32:
        return f(float{});
    case xfer::user::float64:
        return f(double{});
    case xfer::user::int64:
        return f(std::int64_t{});
    default:
        return false;
    }
}

template <class S, class O>
[[gnu::always_inline]] inline bool dispatch(const Raw &raw, const Plan &plan, unsigned char *out) {
    if constexpr (std::is_integral_v<S>) {
        if (plan.lookup) return run_all<S, O, true>(raw, plan, out);
    } else {
        if (plan.lookup) return false; // tables are indexed by integers only
    }
    return run_all<S, O, false>(raw, plan, out);
}

bool apply_portable(const Raw &raw, const Plan &plan, std::uint32_t type, unsigned char *out) {
    return by_scratch(raw.scratch, [&]<class S>(S) {
        return type == xfer::user::float32 ? dispatch<S, float>(raw, plan, out)
                                           : dispatch<S, double>(raw, plan, out);
    });
}

bool valid_portable(const Raw &raw, const Lookup &lu) {
    return by_scratch(raw.scratch, [&]<class S>(S) {
        if constexpr (std::is_integral_v<S>)
            return valid_all<S>(raw, lu);
        else
            return false;
    });
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SFKIT_CALIB_AVX2 1
#define SFKIT_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))

SFKIT_TARGET_AVX2 bool apply_avx2(const Raw &raw, const Plan &plan, std::uint32_t type,
                                  unsigned char *out) {
    return by_scratch(raw.scratch, [&]<class S>(S) SFKIT_TARGET_AVX2 {
        return type == xfer::user::float32 ? dispatch<S, float>(raw, plan, out)
                                           : dispatch<S, double>(raw, plan, out);
    });
}

SFKIT_TARGET_AVX2 bool valid_avx2(const Raw &raw, const Lookup &lu) {
    return by_scratch(raw.scratch, [&]<class S>(S) SFKIT_TARGET_AVX2 {
        if constexpr (std::is_integral_v<S>)
            return valid_all<S>(raw, lu);
        else
            return false;
    });
}
#endif

bool vector_kernels() {
#ifdef SFKIT_CALIB_AVX2
    return xfer::active_kernel() != xfer::Kernel::portable;
#else
    return false;
#endif
}

std::atomic<Path> path{Path::fused};

} // namespace

bool apply(const Raw &raw, const Plan &plan, std::uint32_t type, void *out) {
    if (type != xfer::user::float32 && type != xfer::user::float64) return false;
    auto *o = static_cast<unsigned char *>(out);
#ifdef SFKIT_CALIB_AVX2
    if (vector_kernels()) return apply_avx2(raw, plan, type, o);
#endif
    return apply_portable(raw, plan, type, o);
}

bool lookup_valid(const Raw &raw, const Lookup &lookup) {
#ifdef SFKIT_CALIB_AVX2
    if (vector_kernels()) return valid_avx2(raw, lookup);
#endif
    return valid_portable(raw, lookup);
}

void use_path(Path p) {
    path.store(p);
}
Path active_path() {
    return path.load();
}

} // namespace sfkit::read::calib
