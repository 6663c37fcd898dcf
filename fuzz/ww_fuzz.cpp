// Writes through every ww routine into a shotfile opened by wwopen from a
// header template of arbitrary bytes (declaring at most 1 MiB), with
// fuzzer-chosen names, types, lengths, strides, indices and values. Every
// caller buffer is exactly as long as the call may read, so that a read past
// it is a finding; the file is closed and removed after each input.
//
// Input: the template's length in the last two bytes, the template at the
// front, the calls' choices in between.
#include "write/open.hpp"
#include "write/sflist.hpp"

#include "sfkit/container.h"
#include "sfkit/write.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t max_template = 16384;
constexpr std::uint32_t max_size = 1 << 20; // declared file size
constexpr int max_calls = 24;
constexpr int max_values = 4096;

// A private cell and working directory, once per process.
struct Site {
    std::string dir;
    Site() {
        const char *t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t != nullptr && *t != '\0' ? t : "/tmp") + "/ww-fuzz-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        dir = tmpl;
        setenv("SFKIT_CELL_ROOT", (dir + "/cell").c_str(), 1);
        setenv("SFKIT_CACHE_DIR", (dir + "/cache").c_str(), 1);
        setenv("SFKIT_FETCH_CMD", "/bin/true", 1);
        setenv("SFKIT_FS", "/bin/false", 1);
        setenv("SFKIT_DOMAIN", "ww fuzz.invalid", 1);
        setenv("SFKIT_NVD_DOMAIN", "ww fuzz nvd.invalid", 1);
    }
};

// The template is found in the current directory: the open runs in the
// site's, the fuzzer's own paths stay relative to where it started.
class InSite {
  public:
    explicit InSite(const Site &s) : back_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (back_ < 0 || chdir(s.dir.c_str()) != 0) std::abort();
    }
    ~InSite() {
        if (fchdir(back_) != 0) std::abort();
        ::close(back_);
    }
    InSite(const InSite &) = delete;
    InSite &operator=(const InSite &) = delete;

  private:
    int back_;
};

const int user_types[] = {0, 1, 2, 3, 5, 6, 7, 10, 11, 12, 13, 14, -1, 99};

std::size_t user_size(int type) {
    switch (type) {
    case 3:
    case 10:
    case 14:
        return 8;
    case 11:
    case 12:
        return 2;
    case 0:
    case 6:
    case 7:
        return 1;
    default:
        return 4;
    }
}

// A buffer of exactly `bytes` bytes (at least one) from the fuzzer's data.
std::vector<unsigned char> buffer(FuzzedDataProvider &in, std::size_t bytes) {
    std::vector<unsigned char> b = in.ConsumeBytes<unsigned char>(bytes);
    b.resize(bytes == 0 ? 1 : bytes, 0);
    b.shrink_to_fit();
    return b;
}

// An object name: one the file holds, or a made-up one.
std::string object_name(FuzzedDataProvider &in, int sfid) {
    if (in.ConsumeIntegralInRange(0, 3) == 0) return in.ConsumeRandomLengthString(10);
    char name[9] = {};
    const int n = std::max(sfrw_numobjs(sfid), 1);
    sfrw_getobjname(sfid, in.ConsumeIntegralInRange(0, n - 1), name);
    return name;
}

std::string param_name(FuzzedDataProvider &in, int sfid, const std::string &set) {
    if (in.ConsumeIntegralInRange(0, 3) == 0) return in.ConsumeRandomLengthString(10);
    int st = 0;
    char name[9] = {};
    sfr_parname(&st, sfid, set.c_str(), in.ConsumeIntegralInRange(0, 16), name);
    return name;
}

// Elements a call reads for `n` values `stride` apart.
std::size_t spanned(std::int64_t n, std::int64_t stride) {
    if (n <= 0) return 0;
    return static_cast<std::size_t>((n - 1) * (stride > 0 ? stride : 0) + 1);
}

void call(FuzzedDataProvider &in, int diaref) {
    int error = 0;
    const int sfid = ww_get_sfid(diaref);
    const std::string name = object_name(in, sfid);
    const int type =
        user_types[in.ConsumeIntegralInRange<std::size_t>(0, std::size(user_types) - 1)];
    const int length = in.ConsumeIntegralInRange(-2, max_values);
    const int stride = in.ConsumeIntegralInRange(-2, 9);
    const int k1 = in.ConsumeIntegralInRange(-1, 40), k2 = in.ConsumeIntegralInRange(-1, 40);
    int indices[3];
    for (int &i : indices) i = in.ConsumeIntegralInRange(-1, 40);
    const std::size_t unit = user_size(type);
    switch (in.ConsumeIntegralInRange(0, 12)) {
    case 0: { // N = length / stride values, read within `length` elements
        auto b = buffer(in, std::max(length, 0) * unit);
        wwsignal(&error, diaref, name.c_str(), type, length, b.data(), stride);
        break;
    }
    case 1: { // `length` values `stride` apart; strings of `stride` bytes each
        auto b = buffer(in, type == 6 ? std::max(length, 0) * std::max(stride, 1)
                                      : spanned(length, stride) * unit);
        wwtbase(&error, diaref, name.c_str(), type, length, b.data(), stride);
        break;
    }
    case 2: {
        auto b = buffer(in, std::max(length, 0) * unit);
        wwinsert(&error, diaref, name.c_str(), type, length, b.data(), stride,
                 in.ConsumeBool() ? indices : nullptr);
        break;
    }
    case 3: {
        // The sizes the area base declares, and room for k1..k2 of them.
        int st = 0;
        int sizes[3] = {sfr_ab_sizex(&st, sfid, name.c_str()),
                        sfr_ab_sizey(&st, sfid, name.c_str()),
                        sfr_ab_sizez(&st, sfid, name.c_str())};
        if (in.ConsumeBool()) sizes[in.ConsumeIntegralInRange(0, 2)] += 1;
        const std::int64_t vec = std::int64_t{sizes[0]} + sizes[1] + sizes[2];
        const std::int64_t steps = std::int64_t{k2} - k1 + 1;
        const std::int64_t values = vec > 0 && steps > 0 ? vec * steps : 0;
        if (values > max_values) break;
        auto b = buffer(in, static_cast<std::size_t>(values) * unit);
        wwainsert(&error, diaref, name.c_str(), k1, k2, type, b.data(), sizes);
        break;
    }
    case 4: {
        const std::string par = param_name(in, sfid, name);
        const bool bytes = type == 0 || type == 6;
        auto b = buffer(in, bytes ? std::max(length, 0) : spanned(length, stride) * unit);
        wwparm(&error, diaref, name.c_str(), par.c_str(), type, length, b.data(), stride);
        break;
    }
    case 5: {
        const int n = in.ConsumeIntegralInRange(-1, 256);
        std::vector<int> b(static_cast<std::size_t>(std::max(n, 1)));
        for (int &x : b) x = in.ConsumeIntegral<int>();
        wwqset(&error, diaref, name.c_str(), in.ConsumeIntegralInRange<short>(-3, 4), n,
               in.ConsumeBool() ? b.data() : nullptr);
        break;
    }
    case 6:
        wwtext(&error, diaref, name.c_str(), in.ConsumeRandomLengthString(70).c_str());
        break;
    case 7:
        wwclear(&error, diaref, name.c_str());
        break;
    case 8: {
        int objtype, len, items, sizes[3];
        short format;
        wwoinfo(&error, diaref, name.c_str(), &objtype, &format, &len, &items, sizes);
        break;
    }
    case 9:
        wwsfile(&error, diaref, in.ConsumeBool() ? -1 : in.ConsumeIntegral<int>());
        break;
    case 10: // the file being written, as its own predecessor
        wwpred(&error, diaref, in.ConsumeBool() ? "PRIV" : "PR", "FUZ", 1,
               in.ConsumeIntegralInRange(-1, 2));
        break;
    case 11: { // a stride below 1 counts as 1
        auto b = buffer(in, spanned(length, std::max(stride, 1)) * unit);
        int n = 0;
        if (DD_ctb_analyze(b.data(), type, length, stride, &n) == 1 && n > 0 && n <= max_values) {
            std::vector<condtb> recs(static_cast<std::size_t>(n));
            const int got = DD_vect2ctb(b.data(), type, length, stride, recs.data());
            DD_ctbcheck(recs.data(), got);
        }
        break;
    }
    default: {
        diag_descr *slot = nullptr;
        ww_get_sfiddg(diaref, &slot);
        if (slot != nullptr) sfkit::write::merge_predecessors(*slot);
        break;
    }
    }
}

// A big-endian 32-bit field of the template's first record, signed.
std::int64_t field(const std::vector<unsigned char> &t, std::size_t off) {
    const std::uint32_t u = (std::uint32_t{t[off]} << 24) | (std::uint32_t{t[off + 1]} << 16) |
                            (std::uint32_t{t[off + 2]} << 8) | t[off + 3];
    return static_cast<std::int32_t>(u);
}

// Makes arbitrary bytes more often a template the open takes: version 4, an
// object named "SIGNALS", and a declared size within the bound.
void fix_up(std::vector<unsigned char> &t, unsigned how) {
    if (t.size() < 128) return;
    if (how & 1) t[60] = 0, t[61] = 4;
    if ((how & 2) && t.size() >= 256) std::memcpy(t.data() + 128, "SIGNALS ", 8);
    const std::int64_t address = field(t, 32);
    std::int64_t length = field(t, 36);
    if (address >= 0 && address < max_size && length >= 0 && address + length > max_size) {
        length = max_size - address;
        t[36] = static_cast<unsigned char>(length >> 24),
        t[37] = static_cast<unsigned char>(length >> 16);
        t[38] = static_cast<unsigned char>(length >> 8), t[39] = static_cast<unsigned char>(length);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static Site site;
    FuzzedDataProvider in(data, size);
    const auto len = in.ConsumeIntegralInRange<std::size_t>(0, max_template);
    std::vector<unsigned char> t = in.ConsumeBytes<unsigned char>(len);
    fix_up(t, in.ConsumeIntegralInRange(0u, 3u));
    // Too large a declared size is not written out: the open would map it.
    if (t.size() >= 128) {
        const std::int64_t address = field(t, 32), length = field(t, 36);
        if (address >= 0 && length >= 0 && address + length > max_size) return 0;
    }
    int error = 0, edition = -1, diaref = 0;
    char time[20] = "...................";
    {
        InSite here(site);
        if (FILE *f = std::fopen("FUZ00000.sfh", "wb")) {
            std::fwrite(t.data(), 1, t.size(), f);
            std::fclose(f);
        }
        wwopen(&error, "PRIV", "FUZ", 1, "NOED", &edition, &diaref, time);
    }
    if (error == 0) {
        const int calls = in.ConsumeIntegralInRange(0, max_calls);
        for (int i = 0; i < calls && in.remaining_bytes() > 0; ++i) call(in, diaref);
        diag_descr *slot = nullptr;
        ww_get_sfiddg(diaref, &slot);
        if (slot != nullptr) {
            wwfclose(&error, slot, in.ConsumeIntegralInRange(0, 4));
            char msg[SFRW_MSGLEN];
            ww_internalclose(&slot->sfid, msg);
            sfkit::write::release_slot(*slot);
        }
    }
    const std::string file = site.dir + "/cell/u/priv/shotfiles/FUZ/00/001";
    ::unlink(file.c_str());
    return 0;
}
