// The element loops of the transfer, once per instruction-set level: a portable
// set and, on x86-64, sets compiled for AVX2 and AVX-512 through function
// target attributes (the library itself is built for the baseline processor).
// The best set the processor runs is picked on first use.
#include "container/xfer_kernels.hpp"

#include <atomic>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SFKIT_XFER_X86 1
#include <immintrin.h>
#endif

namespace sfkit::xfer::detail {
namespace {

// Stores a host element at any byte address.
template <class T> [[gnu::always_inline]] inline void put(unsigned char *p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// The plain loop: one element after the other.
template <class C>
[[gnu::always_inline]] inline void run_plain(unsigned char *__restrict dst,
                                             const unsigned char *__restrict src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        put(dst + i * C::dst_width, C::apply(src + i * C::src_width));
}

// The same over a fixed number of elements: a trip count known at compile time
// lets the compiler vectorise the loop completely, without a scalar remainder.
template <class C, std::size_t N>
[[gnu::always_inline]] inline void run_fixed(unsigned char *__restrict dst,
                                             const unsigned char *__restrict src) {
    for (std::size_t i = 0; i < N; ++i)
        put(dst + i * C::dst_width, C::apply(src + i * C::src_width));
}

// The sign bit of a big-endian element is the top bit of its first byte; as a
// host word loaded without reversal, that is this mask.
template <class Raw> constexpr Raw first_byte_top_bit() {
    if constexpr (std::endian::native == std::endian::little)
        return Raw{0x80};
    else
        return static_cast<Raw>(Raw{0x80} << (8 * (sizeof(Raw) - 1)));
}

template <class Raw>
[[gnu::always_inline]] inline bool any_sign_plain(const unsigned char *src, std::size_t n) {
    Raw acc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Raw v;
        std::memcpy(&v, src + i * sizeof(Raw), sizeof v);
        acc |= v;
    }
    return (acc & first_byte_top_bit<Raw>()) != 0;
}

template <class Raw, std::size_t N>
[[gnu::always_inline]] inline Raw or_fixed(const unsigned char *src) {
    Raw acc = 0;
    for (std::size_t i = 0; i < N; ++i) {
        Raw v;
        std::memcpy(&v, src + i * sizeof(Raw), sizeof v);
        acc |= v;
    }
    return acc;
}

// Blocks of elements, stopping at the first block that holds a negative one.
template <class Raw>
[[gnu::always_inline]] inline bool any_sign_blocked(const unsigned char *src, std::size_t n) {
    constexpr std::size_t block = 1024;
    constexpr Raw mask = first_byte_top_bit<Raw>();
    for (; n >= block; n -= block, src += block * sizeof(Raw))
        if (or_fixed<Raw, block>(src) & mask) return true;
    for (; n >= 16; n -= 16, src += 16 * sizeof(Raw))
        if (or_fixed<Raw, 16>(src) & mask) return true;
    return any_sign_plain<Raw>(src, n);
}

// Range checks of host values: the least and the greatest value of a run,
// which the compiler vectorises, compared with the bounds once.
template <class T>
[[gnu::always_inline]] inline bool outside_plain(const unsigned char *src, std::size_t n,
                                                 Bounds<T> b) {
    bool bad = false;
    for (std::size_t i = 0; i < n; ++i) {
        T v;
        std::memcpy(&v, src + i * sizeof(T), sizeof v);
        bad |= v < b.lo || v > b.hi;
    }
    return bad;
}

template <class T, std::size_t N>
[[gnu::always_inline]] inline bool outside_fixed(const unsigned char *src, Bounds<T> b) {
    T lo = b.hi, hi = b.lo;
    for (std::size_t i = 0; i < N; ++i) {
        T v;
        std::memcpy(&v, src + i * sizeof(T), sizeof v);
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    return lo < b.lo || hi > b.hi;
}

// Blocks of elements, stopping at the first block that holds a bad one.
template <class T>
[[gnu::always_inline]] inline bool outside_blocked(const unsigned char *src, std::size_t n,
                                                   Bounds<T> b) {
    constexpr std::size_t block = 1024;
    for (; n >= block; n -= block, src += block * sizeof(T))
        if (outside_fixed<T, block>(src, b)) return true;
    for (; n >= 16; n -= 16, src += 16 * sizeof(T))
        if (outside_fixed<T, 16>(src, b)) return true;
    return outside_plain<T>(src, n, b);
}

template <class F> [[gnu::always_inline]] inline bool by_width(unsigned width, F &&f) {
    switch (width) {
    case 2:
        return f.template operator()<std::uint16_t>();
    case 4:
        return f.template operator()<std::uint32_t>();
    case 8:
        return f.template operator()<std::uint64_t>();
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// Portable set.

void portable_convert(Op op, unsigned char *dst, const unsigned char *src, std::size_t n) {
    with_conv(op, [&]<class C>() { run_plain<C>(dst, src, n); });
}

bool portable_any_sign(const unsigned char *src, std::size_t n, unsigned width) {
    return by_width(width, [&]<class Raw>() { return any_sign_plain<Raw>(src, n); });
}

bool portable_outside(Range r, const unsigned char *src, std::size_t n) {
    return with_range(r, [&](auto b) { return outside_plain(src, n, b); });
}

constexpr KernelSet portable_set{Kernel::portable, portable_convert, portable_any_sign,
                                 portable_outside};

#ifdef SFKIT_XFER_X86
// ---------------------------------------------------------------------------
// Vector sets. The converting loops are the same templates, vectorised by the
// compiler for the target; large outputs go through a small block in the first
// level cache and on to the destination with non-temporal stores, so that
// writing the destination neither reads it into the cache first nor evicts the
// caller's working set.

// `Stream` copies one staged block of the given bytes to a 64-byte aligned
// destination.
template <class C, class Stream>
[[gnu::always_inline]] inline void run_vector(unsigned char *__restrict dst,
                                              const unsigned char *__restrict src, std::size_t n,
                                              Stream stream) {
    constexpr std::size_t dw = C::dst_width, sw = C::src_width;
    if (n * dw >= stream_threshold) {
        auto mis = reinterpret_cast<std::uintptr_t>(dst) % 64;
        std::size_t head_bytes = mis ? 64 - mis : 0;
        if (head_bytes % dw == 0) {
            std::size_t head = head_bytes / dw;
            run_plain<C>(dst, src, head);
            dst += head * dw, src += head * sw, n -= head;
            // Operations that do not widen stage one cache line at a time,
            // which stays in registers; widening ones need a longer block to
            // vectorise well.
            constexpr std::size_t bytes = dw <= sw ? line_bytes : stage_bytes;
            constexpr std::size_t block = bytes / dw;
            alignas(64) unsigned char stage[bytes];
            for (; n >= block; n -= block, src += block * sw, dst += bytes) {
                run_fixed<C, block>(stage, src);
                stream(dst, stage, bytes);
            }
            _mm_sfence(); // the streamed stores are visible before the transfer returns
        }
    }
    for (; n >= 256; n -= 256, src += 256 * sw, dst += 256 * dw) run_fixed<C, 256>(dst, src);
    for (; n >= 16; n -= 16, src += 16 * sw, dst += 16 * dw) run_fixed<C, 16>(dst, src);
    run_plain<C>(dst, src, n);
}

#define SFKIT_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))
#define SFKIT_TARGET_AVX512                                                                        \
    __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx2,bmi,bmi2,popcnt")))

SFKIT_TARGET_AVX2 void avx2_convert(Op op, unsigned char *dst, const unsigned char *src,
                                    std::size_t n) {
    auto stream = [](unsigned char *d, const unsigned char *s,
                     std::size_t bytes) SFKIT_TARGET_AVX2 {
        for (std::size_t j = 0; j < bytes; j += 32)
            _mm256_stream_si256(reinterpret_cast<__m256i *>(d + j),
                                _mm256_load_si256(reinterpret_cast<const __m256i *>(s + j)));
    };
    with_conv(op, [&]<class C>() SFKIT_TARGET_AVX2 { run_vector<C>(dst, src, n, stream); });
}

SFKIT_TARGET_AVX2 bool avx2_any_sign(const unsigned char *src, std::size_t n, unsigned width) {
    return by_width(width,
                    [&]<class Raw>() SFKIT_TARGET_AVX2 { return any_sign_blocked<Raw>(src, n); });
}

SFKIT_TARGET_AVX512 void avx512_convert(Op op, unsigned char *dst, const unsigned char *src,
                                        std::size_t n) {
    auto stream = [](unsigned char *d, const unsigned char *s,
                     std::size_t bytes) SFKIT_TARGET_AVX512 {
        for (std::size_t j = 0; j < bytes; j += 64)
            _mm512_stream_si512(reinterpret_cast<__m512i *>(d + j),
                                _mm512_load_si512(reinterpret_cast<const __m512i *>(s + j)));
    };
    with_conv(op, [&]<class C>() SFKIT_TARGET_AVX512 { run_vector<C>(dst, src, n, stream); });
}

SFKIT_TARGET_AVX512 bool avx512_any_sign(const unsigned char *src, std::size_t n, unsigned width) {
    return by_width(width,
                    [&]<class Raw>() SFKIT_TARGET_AVX512 { return any_sign_blocked<Raw>(src, n); });
}

SFKIT_TARGET_AVX2 bool avx2_outside(Range r, const unsigned char *src, std::size_t n) {
    return with_range(r, [&](auto b) SFKIT_TARGET_AVX2 { return outside_blocked(src, n, b); });
}

SFKIT_TARGET_AVX512 bool avx512_outside(Range r, const unsigned char *src, std::size_t n) {
    return with_range(r, [&](auto b) SFKIT_TARGET_AVX512 { return outside_blocked(src, n, b); });
}

constexpr KernelSet avx2_set{Kernel::avx2, avx2_convert, avx2_any_sign, avx2_outside};
constexpr KernelSet avx512_set{Kernel::avx512, avx512_convert, avx512_any_sign, avx512_outside};
#endif

const KernelSet *set_of(Kernel k) {
    switch (k) {
    case Kernel::portable:
        return &portable_set;
#ifdef SFKIT_XFER_X86
    case Kernel::avx2:
        return &avx2_set;
    case Kernel::avx512:
        return &avx512_set;
#else
    default:
        break;
#endif
    }
    return nullptr;
}

bool runs_here(Kernel k) {
    switch (k) {
    case Kernel::portable:
        return true;
#ifdef SFKIT_XFER_X86
    case Kernel::avx2:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
    case Kernel::avx512:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
               __builtin_cpu_supports("avx512vl");
#else
    default:
        return false;
#endif
    }
    return false;
}

// Every kernel, the portable one first and the preferred one last.
constexpr Kernel all_kernels[] = {Kernel::portable, Kernel::avx2, Kernel::avx512};

struct Available {
    Kernel list[std::size(all_kernels)];
    std::size_t size = 0;
    Available() {
        for (Kernel k : all_kernels)
            if (set_of(k) && runs_here(k)) list[size++] = k;
    }
};

const Available &available() {
    static const Available a;
    return a;
}

// The set in use; chosen on first use, replaced only by use_kernel().
std::atomic<const KernelSet *> active_set{nullptr};

} // namespace

const KernelSet &kernels() {
    const KernelSet *s = active_set.load(std::memory_order_acquire);
    if (s == nullptr) {
        const Available &a = available();
        s = set_of(a.list[a.size - 1]);
        active_set.store(s, std::memory_order_release);
    }
    return *s;
}

const KernelSet *kernel_set(Kernel k) {
    for (Kernel a : available_kernels())
        if (a == k) return set_of(k);
    return nullptr;
}

} // namespace sfkit::xfer::detail

namespace sfkit::xfer {

std::span<const Kernel> available_kernels() {
    const auto &a = detail::available();
    return {a.list, a.size};
}

const char *kernel_name(Kernel k) {
    switch (k) {
    case Kernel::portable:
        return "portable";
    case Kernel::avx2:
        return "avx2";
    case Kernel::avx512:
        return "avx512";
    }
    return "unknown";
}

Kernel active_kernel() {
    return detail::kernels().kernel;
}

bool use_kernel(Kernel k) {
    const detail::KernelSet *s = detail::kernel_set(k);
    if (s != nullptr) detail::active_set.store(s, std::memory_order_release);
    return s != nullptr;
}

} // namespace sfkit::xfer
