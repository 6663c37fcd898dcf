// Maps arbitrary bytes as a writable shotfile (a memory file sized and mapped
// by the writer, between two inaccessible guard pages, so that a store past
// either end of the mapping faults) and as a template held in memory, and
// runs fuzzer-chosen setters and data stores with fuzzer-chosen names,
// indices and values against them.
#include "sfkit/container.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Mappings are rounded to this size, and each guard is one such page.
constexpr std::size_t page = 4096;
constexpr std::size_t max_image = 64 * 1024;
// Caller values: room for the largest count the harness asks for, times the
// largest stride, times the widest user element.
constexpr std::uint32_t max_count = 4096;
constexpr std::uint32_t max_stride = 32;
// 4096 × 32 × 8 = 1,048,576 bytes, the span of the widest call that case 14/15 can make.
constexpr std::size_t source_size = std::size_t{max_count} * max_stride * 8;
// Static, so it starts zeroed and lives across inputs. Only the first `source_prefix` bytes are
// ever overwritten.
unsigned char source[source_size];
constexpr std::size_t source_prefix = 64 * 1024;

using Named = int (*)(int *, int, const char *, int32_t);
using Diag = int (*)(int *, int, int32_t);

// A captureless lambda converts to `Named`, so every setter sits in one array of function pointers
// that is picked by index.
#define SFKIT_N(fn) [](int *s, int id, const char *n, int32_t v) { return fn(s, id, n, v); }
const Named named[] = {
    SFKIT_N(sfw_status),
    SFKIT_N(sfw_errcode),
    SFKIT_N(sfw_level),
    SFKIT_N(sfw_address),
    SFKIT_N(sfw_length),
    SFKIT_N(sfw_dataformat),
    SFKIT_N(sfw_items),
    SFKIT_N(sfw_dv_acquseq),
    SFKIT_N(sfw_dv_devtype),
    SFKIT_N(sfw_dv_nchan),
    SFKIT_N(sfw_dv_nsteps),
    SFKIT_N(sfw_si_numdim),
    SFKIT_N(sfw_si_statextension),
    SFKIT_N(sfw_si_index1),
    SFKIT_N(sfw_si_index2),
    SFKIT_N(sfw_si_index3),
    SFKIT_N(sfw_si_index4),
    SFKIT_N(sfw_tb_burstcount),
    SFKIT_N(sfw_tb_timebasetype),
    SFKIT_N(sfw_tb_npre),
    SFKIT_N(sfw_tb_nsteps),
    SFKIT_N(sfw_ab_sizex),
    SFKIT_N(sfw_ab_sizey),
    SFKIT_N(sfw_ab_sizez),
    SFKIT_N(sfw_ab_nsteps),
    SFKIT_N(sfw_qu_numdimension),
    SFKIT_N(sfw_qu_qsubtyp),
    SFKIT_N(sfw_qu_index2),
    SFKIT_N(sfw_qu_index3),
    SFKIT_N(sfw_qu_index4),
    SFKIT_N(sfw_qu_maxsections),
    SFKIT_N(sfw_lt_size),
};
// File-wide setters that take a value but no object name.
const Diag diag[] = {sfw_di_address,    sfw_di_length,  sfw_di_numobjs,
                     sfw_di_diagtype,   sfw_di_shotnr,  sfw_di_ctime,
                     sfw_di_experiment, sfw_di_version, sfw_di_level};

const int user_types[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, -1};
const int formats[] = {0,  1,  2,  3,  4,    5,    6,    7,     8,     9,     10,  11,
                       12, 13, 14, 15, 1794, 3842, 7938, 12034, 16130, 18178, 258, 99};

// An object name: one the file holds, a made-up one, or a long one.
std::string object_name(FuzzedDataProvider &in, int sfid) {
    // The four choices are a name from the file, fuzzer text, a run of 0 to 20 'A's, and the empty
    // name.
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: {
        char name[9] = {};
        // The floor of 1 keeps the range 0..n-1 valid for a file with no objects;
        // `ConsumeIntegralInRange` aborts when the maximum is below the minimum.
        const int n = std::max(sfrw_numobjs(sfid), 1);
        // `name` is zero-filled, so the string stops within the buffer if the call writes up to
        // eight characters or nothing at all.
        sfrw_getobjname(sfid, in.ConsumeIntegralInRange(0, n - 1), name);
        return name;
    }
    case 1:
        return in.ConsumeRandomLengthString(12);
    case 2:
        return std::string(in.ConsumeIntegralInRange(0, 20), 'A');
    default:
        return "";
    }
}

std::string param_name(FuzzedDataProvider &in, int sfid, const std::string &set) {
    // Half the time the name is fuzzer text; otherwise it is the file's name at index 0..40 of
    // `set`, which may not be a parameter set.
    if (in.ConsumeBool()) return in.ConsumeRandomLengthString(10);
    int st = 0;
    char name[9] = {};
    sfr_parname(&st, sfid, set.c_str(), in.ConsumeIntegralInRange(0, 40), name);
    return name;
}

// Zeroed first, so a short input leaves the rest of the record zero. At most `sizeof r` bytes are
// copied, so `T` must be a plain struct.
template <class T> T record(FuzzedDataProvider &in) {
    T r;
    std::memset(&r, 0, sizeof r);
    const auto b = in.ConsumeBytes<unsigned char>(sizeof r);
    if (!b.empty()) std::memcpy(&r, b.data(), b.size());
    return r;
}

// One fuzzer-chosen call.
void step(FuzzedDataProvider &in, int sfid) {
    int st = 0;
    char msg[SFRW_MSGLEN];
    const std::string name = object_name(in, sfid);
    // The range goes below zero and past 65535, so index and count checks see both edges.
    const int i = in.ConsumeIntegralInRange(-2, 70000);
    const int32_t v = in.ConsumeIntegral<int32_t>();
    // Cases 10/11, 12/13 and 14/15 share bodies, so those kinds of call are chosen twice as often
    // as the rest.
    switch (in.ConsumeIntegralInRange(0, 17)) {
    case 0:
        named[in.ConsumeIntegralInRange<std::size_t>(0, std::size(named) - 1)](&st, sfid,
                                                                               name.c_str(), v);
        break;
    case 1:
        diag[in.ConsumeIntegralInRange<std::size_t>(0, std::size(diag) - 1)](&st, sfid, v);
        break;
    case 2: {
        const std::string s = in.ConsumeRandomLengthString(80);
        switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0:
            sfw_name(&st, sfid, name.c_str(), s.c_str());
            break;
        case 1:
            sfw_text(&st, sfid, name.c_str(), s.c_str());
            break;
        default:
            sfw_di_diagcode(&st, sfid, s.c_str());
            break;
        }
        break;
    }
    case 3:
        sfw_rel(&st, sfid, name.c_str(), in.ConsumeIntegralInRange(-1, 9), v);
        break;
    case 4:
        sfw_name_type_at_index(&st, sfid, i, name.c_str(), v);
        break;
    case 5:
        // The index is either the wide `i` or the arbitrary 32-bit `v`.
        sfw_status_at_index(&st, sfid, name.c_str(), in.ConsumeBool() ? i : v, v);
        break;
    case 6: {
        const mtr m = record<mtr>(in);
        sfw_mtr(&st, sfid, name.c_str(), i, &m);
        break;
    }
    case 7: {
        const extd_mtr x = record<extd_mtr>(in);
        sfw_extd_mtr(&st, sfid, name.c_str(), i, &x);
        break;
    }
    case 8: {
        const modpar m = record<modpar>(in);
        sfw_modpar(&st, sfid, name.c_str(), i, &m);
        break;
    }
    case 9: {
        const std::string s = in.ConsumeRandomLengthString(12);
        switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0:
            sfw_sf_hierarchy(&st, sfid, name.c_str(), i, v);
            break;
        case 1:
            sfw_sf_userid(&st, sfid, name.c_str(), i, s.c_str());
            break;
        case 2:
            sfw_sf_filename(&st, sfid, name.c_str(), i, s.c_str());
            break;
        case 3:
            sfw_sf_segname(&st, sfid, name.c_str(), i, s.c_str());
            break;
        case 4:
            sfw_sf_segclass(&st, sfid, name.c_str(), i, s.c_str());
            break;
        case 5:
            sfw_sf_edition(&st, sfid, name.c_str(), i, v);
            break;
        case 6:
            sfw_sf_time(&st, sfid, name.c_str(), i, v);
            break;
        default:
            sfw_sf_level(&st, sfid, name.c_str(), i, v);
            break;
        }
        break;
    }
    case 10:
    case 11: {
        const std::string par = param_name(in, sfid, name);
        switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
            sfw_par_dimension(&st, sfid, name.c_str(), par.c_str(), v);
            break;
        case 1:
            sfw_par_status(&st, sfid, name.c_str(), par.c_str(), v);
            break;
        case 2: {
            const double lo = in.ConsumeFloatingPoint<double>();
            const double hi = in.ConsumeFloatingPoint<double>();
            sfw_par_minmax(&st, sfid, name.c_str(), par.c_str(), &lo, &hi,
                           in.ConsumeIntegralInRange(0, 7));
            break;
        }
        default:
            if (auto *p = static_cast<unsigned char *>(
                    sfw_par_abs_val_addr(&st, sfid, name.c_str(), par.c_str())))
                p[0] = p[0]; // the address is writable
            break;
        }
        break;
    }
    case 12:
    case 13: {
        const std::string par = param_name(in, sfid, name);
        const int usertype =
            user_types[in.ConsumeIntegralInRange<std::size_t>(0, std::size(user_types) - 1)];
        sfw_par_values(&st, sfid, name.c_str(), par.c_str(), source, usertype,
                       in.ConsumeIntegralInRange<int>(-1, max_count));
        break;
    }
    case 14:
    case 15: {
        int s2 = 0;
        // `s2` keeps this lookup's status apart from `st`, which the store reports.
        const auto base = static_cast<uint32_t>(sfr_address(&s2, sfid, name.c_str()));
        // Either 0 to 256 bytes past the object's own address (unsigned, so it wraps modulo 2^32)
        // or any 32-bit address.
        const uint32_t address = in.ConsumeBool()
                                     ? base + in.ConsumeIntegralInRange<uint32_t>(0, 256)
                                     : in.ConsumeIntegral<uint32_t>();
        const int usertype =
            user_types[in.ConsumeIntegralInRange<std::size_t>(0, std::size(user_types) - 1)];
        // Either a format from the list or the one the object declares.
        const int format =
            in.ConsumeBool()
                ? formats[in.ConsumeIntegralInRange<std::size_t>(0, std::size(formats) - 1)]
                : sfr_dataformat(&s2, sfid, name.c_str());
        sfw_data(&st, sfid, source, address, usertype, format,
                 in.ConsumeIntegralInRange<uint32_t>(0, max_count),
                 in.ConsumeIntegralInRange<uint32_t>(0, max_stride));
        break;
    }
    case 16:
        bbinternal_update(&st, sfid, msg);
        break;
    default:
        sfw_items(&st, sfid, name.c_str(), in.ConsumeIntegralInRange(0, 65535));
        break;
    }
}

// The image mapped shared by the writer, guard pages on both sides.
void mapped(FuzzedDataProvider &in, const std::vector<unsigned char> &image) {
    // The extra 1 to 8192 bytes guarantee room past the image before rounding up. For example, a
    // 5000-byte image plus 100 gives (5100 + 4095) / 4096 × 4096 = 8192.
    const std::size_t length =
        (image.size() + in.ConsumeIntegralInRange<std::size_t>(1, 2 * page) + page - 1) / page *
        page;
    int fd = memfd_create("writer", MFD_CLOEXEC);
    if (fd < 0) return;
    if (!image.empty() &&
        write(fd, image.data(), image.size()) != static_cast<ssize_t>(image.size())) {
        close(fd);
        return;
    }
    // The `PROT_NONE` reservation spans the mapping plus one page on each side.
    void *reserve = mmap(nullptr, length + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserve == MAP_FAILED) {
        close(fd);
        return;
    }
    auto *hint = static_cast<unsigned char *>(reserve) + page;
    // Unmapping the middle leaves the two guard pages in place and frees the hole whose start is
    // handed to the writer as `hint`.
    munmap(hint, length);
    int st = 0;
    char msg[SFRW_MSGLEN];
    const int sfid = bbsfw_open(&st, fd, static_cast<int64_t>(length), msg);
    // Calls run only when a handle opened and the mapping came back non-null.
    void *base = sfid >= 0 ? bbsfw_voidp(sfid, hint) : nullptr;
    if (base != nullptr) {
        const int steps = in.ConsumeIntegralInRange(1, 64);
        // The loop also stops when the input runs out.
        for (int k = 0; k < steps && in.remaining_bytes() > 0; ++k) step(in, sfid);
    }
    // The handle is closed before the reservation is released.
    if (sfid >= 0) bbsfw_close(&st, sfid, msg);
    // The writer's mapping is gone: the whole reservation can go.
    munmap(reserve, length + 2 * page);
    close(fd);
}

// The image as a template held in memory, with a fuzzer-chosen object count
// (the buffer always holds the headers it announces).
void in_memory(FuzzedDataProvider &in, const std::vector<unsigned char> &image) {
    // A count of 600 asks for 600 × 128 = 76,800 bytes, so a short image is padded with zeros up
    // to the headers the count announces.
    const auto num_objs = in.ConsumeIntegralInRange<int>(0, 600);
    std::vector<unsigned char> buffer(std::max<std::size_t>(image.size(), num_objs * 128u));
    std::copy(image.begin(), image.end(), buffer.begin());
    int st = 0;
    char msg[SFRW_MSGLEN];
    // The open takes fd -1 and length 0; the template is attached afterwards by
    // `bbsfhinternal_update`.
    const int sfid = bbsfw_open(&st, -1, 0, msg);
    if (sfid < 0) return;
    // Calls run only when the update returns 0.
    if (bbsfhinternal_update(&st, sfid, num_objs, buffer.data(), msg) == 0) {
        const int steps = in.ConsumeIntegralInRange(1, 32);
        for (int k = 0; k < steps && in.remaining_bytes() > 0; ++k) step(in, sfid);
    }
    bbsfw_close(&st, sfid, msg);
}

} // namespace

// Undefined behaviour is a finding like a crash.
extern "C" const char *__ubsan_default_options() {
    // `halt_on_error` stops at the first report instead of continuing.
    return "halt_on_error=1:print_stacktrace=1";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    // `FuzzedDataProvider` takes integers from the end of the data, with the last byte most
    // significant. A range of 65,537 values needs three bytes, which is why the seeds end in three
    // length bytes; the image bytes themselves come from the front.
    const auto image_size = in.ConsumeIntegralInRange<std::size_t>(0, max_image);
    const std::vector<unsigned char> image = in.ConsumeBytes<unsigned char>(image_size);
    // Up to 256 bytes that are repeated to fill the source prefix.
    const auto values =
        in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange<std::size_t>(0, 256));
    // Caller values: the fuzzer's bytes repeated over the start of the
    // source; the rest is never written and stays zero, so that every input
    // runs the same way whatever ran before it.
    if (!values.empty())
        for (std::size_t k = 0; k < source_prefix; k += values.size())
            std::memcpy(source + k, values.data(), std::min(values.size(), source_prefix - k));
    // Each input runs against either the mapped file or the in-memory template, never both.
    if (in.ConsumeBool())
        mapped(in, image);
    else
        in_memory(in, image);
    return 0;
}
