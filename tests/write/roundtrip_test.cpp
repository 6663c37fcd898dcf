// Round trips: every convertible pair of stored format and user type,
// written through the ww routines (signal, group channel, area base, time
// base, parameter) and read back through the dd routines and the container
// reader, bit for bit; qualifier, text and condensed times; and a written
// file equal, byte for byte, to the image the fixture builder computes.
#include "write_support.hpp"

#include "common/bytes.hpp"
#include "common/text.hpp"

#include <sfkit/container.h>
#include <sfkit/read.h>
#include <sfkit/wxfer.h>
#include <sfkit/xfer.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace sfkit::test {
namespace {

namespace fx = sfkit::fixtures;
using Wide = __int128;

// Every object holds five values per channel or step: signals hold N, the group holds two channels
// of N, and the area base holds two steps of N.
constexpr int N = 5; // values of every object

// Pairs a stored format code with a short tag; the tag names the format's objects (S, G, A and T
// followed by the tag) and its parameter in set P.
struct Format {
    std::uint16_t code;
    const char *tag;
};
const Format formats[] = {
    {fx::CHAR_8, "C8"},      {fx::SHORT_INT, "SI"},  {fx::INTEGER, "IN"}, {fx::IEEE_FLOAT, "FL"},
    {fx::IEEE_DOUBLE, "DB"}, {fx::LOGICAL, "LO"},    {fx::U_SHORT, "US"}, {fx::LONGLONG, "LL"},
    {fx::U_INTEGER, "UI"},   {fx::U_LONGLONG, "UL"},
};
// The user types a caller may pass.
const int user_types[] = {1, 2, 3, 5, 6, 10, 11, 12, 13, 14};

// Only the low byte of a format indexes the conversion tables, so two codes that differ only in
// their high byte share a table row.
std::uint16_t base(std::uint16_t format) {
    return format & 0xFF;
}
// A pair is written and read only when the write table has a nonzero entry for it; the test also
// counts these entries to check that every such pair was tried.
bool convertible(std::uint16_t format, int type) {
    return UtoSF[base(format)][type] != 0;
}
bool floating(std::uint16_t format) {
    return format == fx::IEEE_FLOAT || format == fx::IEEE_DOUBLE;
}

// Bytes per element of a user type. Type 6 gives 8 because one element is an 8-byte string, so
// five strings need 40 bytes; type 11 gives 2, so N values need 10 bytes.
std::size_t user_size(int t) {
    switch (t) {
    case 3:
    case 10:
    case 14:
        return 8;
    case 11:
    case 12:
        return 2;
    case 6:
        return 8; // one CHAR_8 string
    default:
        return 4;
    }
}

// N values of user type `t` for format `f`, ascending where the range allows.
std::vector<unsigned char> values(std::uint16_t f, int t) {
    std::vector<unsigned char> out(N * user_size(t));
    // The argument's type sets both the copy width and the stride i * sizeof v, so each cast below
    // must have the width that user_size gives for t.
    auto put = [&](int i, auto v) { std::memcpy(out.data() + i * sizeof v, &v, sizeof v); };
    // strncpy pads shorter strings with zeros up to 8 bytes. "defghijk" fills its slot with no
    // terminator, and "" leaves an all-zero slot.
    if (t == 6) {
        const char *s[N] = {"a", "bc", "defghijk", "", "zz"};
        for (int i = 0; i < N; ++i)
            std::strncpy(reinterpret_cast<char *>(out.data() + 8 * i), s[i], 8);
        return out;
    }
    if (t == 2) {
        // Float values cover both extremes, a negative fraction and the subnormal 1e-42f.
        const float v[N] = {-FLT_MAX, -0.1f, 1e-42f, 0.5f, FLT_MAX};
        for (int i = 0; i < N; ++i) put(i, v[i]);
        return out;
    }
    if (t == 3) {
        // For an IEEE_FLOAT target the doubles stay within float range (±3e38 and a float
        // subnormal), so narrowing cannot overflow; other formats get the full double range and
        // its smallest subnormal.
        const bool narrow = f == fx::IEEE_FLOAT;
        const double v[N] = {narrow ? -3e38 : -DBL_MAX, -0.1, narrow ? 1e-42 : 5e-324, 0.3,
                             narrow ? 3e38 : DBL_MAX};
        for (int i = 0; i < N; ++i) put(i, v[i]);
        return out;
    }
    // Integers use the intersection of the stored and user ranges, computed in __int128 so that
    // 64-bit unsigned bounds and their differences cannot overflow.
    const fx::IntRange s = fx::stored_int_range(f), u = fx::user_int_range(t);
    const Wide lo = std::max(s.lo, u.lo), hi = std::min(s.hi, u.hi);
    // Five values: lo, lo+1, the midpoint, hi-1 and hi. For a range 0..10 this gives 0, 1, 5, 9,
    // 10.
    Wide v[N] = {lo, lo + 1, lo + (hi - lo) / 2, hi - 1, hi};
    // With fewer than five distinct values, lo+1 or hi-1 could step outside the range. For 0..1
    // the list becomes 0, 1, 0, 1, 1, which is no longer ascending.
    if (hi - lo < 4) v[0] = v[2] = lo, v[1] = v[3] = v[4] = hi;
    for (int i = 0; i < N; ++i) {
        switch (t) {
        case 10:
            put(i, static_cast<std::int64_t>(v[i]));
            break;
        case 11:
            put(i, static_cast<std::int16_t>(v[i]));
            break;
        case 12:
            put(i, static_cast<std::uint16_t>(v[i]));
            break;
        case 13:
            put(i, static_cast<std::uint32_t>(v[i]));
            break;
        case 14:
            put(i, static_cast<std::uint64_t>(v[i]));
            break;
        default:
            put(i, static_cast<std::int32_t>(v[i]));
            break;
        }
    }
    return out;
}

// The value of element i of a buffer of user type `t` (integers) or of a
// stored element in host order (`raw`, format `f`), as a wide integer.
Wide element(const unsigned char *p, int i, int t) {
    // Reads element i with the width of the dummy argument and widens it to __int128, so signed
    // and unsigned 64-bit values compare without loss.
    auto get = [&](auto v) {
        std::memcpy(&v, p + i * sizeof v, sizeof v);
        return static_cast<Wide>(v);
    };
    // The cases match the casts in values(); types 1 and 5 fall to int32.
    switch (t) {
    case 10:
        return get(std::int64_t{});
    case 11:
        return get(std::int16_t{});
    case 12:
        return get(std::uint16_t{});
    case 13:
        return get(std::uint32_t{});
    case 14:
        return get(std::uint64_t{});
    default:
        return get(std::int32_t{});
    }
}
// Reads a stored element that is already in host order, using the user type of the same width and
// signedness. LOGICAL is read as int16, and U_LONGLONG (with any other format) as uint64.
Wide raw_element(const unsigned char *p, int i, std::uint16_t f) {
    switch (f) {
    case fx::SHORT_INT:
    case fx::LOGICAL:
        return element(p, i, 11);
    case fx::U_SHORT:
        return element(p, i, 12);
    case fx::INTEGER:
        return element(p, i, 1);
    case fx::U_INTEGER:
        return element(p, i, 13);
    case fx::LONGLONG:
        return element(p, i, 10);
    default:
        return element(p, i, 14);
    }
}

// Whether `got` (read back in type `read_type`) holds the written values.
void expect_same(std::uint16_t f, int t, const std::vector<unsigned char> &written,
                 const unsigned char *got, int read_type) {
    // With read type 0 the buffer holds stored elements, so each is compared with the written
    // value as a wide integer instead of byte for byte.
    if (read_type == 0) {
        for (int i = 0; i < N; ++i)
            EXPECT_EQ(raw_element(got, i, f), element(written.data(), i, t)) << i;
        return;
    }
    // Doubles written into a float object come back as the written value rounded to float, e.g.
    // -0.1 returns as (double)(float)-0.1.
    if (t == 3 && f == fx::IEEE_FLOAT) {
        for (int i = 0; i < N; ++i) {
            double v, r;
            std::memcpy(&v, written.data() + 8 * i, 8);
            std::memcpy(&r, got + 8 * i, 8);
            EXPECT_EQ(r, static_cast<double>(static_cast<float>(v))) << i;
        }
        return;
    }
    // For strings the expected bytes run up to the first zero and are zero after it, so "bc" must
    // read back as 'b', 'c' and six zeros.
    if (t == 6) {
        // Strings up to their first zero byte, zeros behind.
        for (int i = 0; i < N; ++i) {
            unsigned char expected[8] = {};
            const unsigned char *src = written.data() + 8 * i;
            for (int c = 0; c < 8 && src[c] != 0; ++c) expected[c] = src[c];
            EXPECT_EQ(std::memcmp(got + 8 * i, expected, 8), 0) << i;
        }
        return;
    }
    // All other pairs must match bit for bit over the whole buffer, including float extremes and
    // subnormals.
    EXPECT_EQ(std::memcmp(got, written.data(), written.size()), 0);
}

// The template: per format a signal, a group of 2, an area base (5, 0, 0;
// 2 steps), a time base and a parameter, all on the time base TIME.
fx::Shotfile pairs_file() {
    fx::Shotfile sf("RTP", 20000);
    sf.level(1).edition(1).experiment(1);
    sf.add("SIGNALS", fx::LIST).in_header_area();
    // TIME is the float time base that every per-format object references through rel(0, ...).
    auto &time = sf.add("TIME", fx::TIME_BASE)
                     .format(fx::IEEE_FLOAT)
                     .set("timebase_type", 2)
                     .set("n_steps", N)
                     .reserve(N * 4);
    // Set P receives one parameter per format, named by the format's tag.
    auto &set = sf.add("P", fx::PARAM_SET).in_header_area();
    for (const Format &f : formats) {
        // The element length in bytes of the format sizes each object's reserved space.
        const unsigned len = fx::element_length(f.code);
        const std::string tag = f.tag;
        sf.add("S" + tag, fx::SIGNAL)
            .format(f.code)
            .set("num_dimension", 1)
            .set("index_1", N)
            .set("index_2", 1)
            .set("index_3", 1)
            .set("index_4", 1)
            .rel(0, time.nr())
            .reserve(N * len);
        // The group has two channels (index_2 = 2), so it reserves 2 * N elements and one status
        // word per channel.
        sf.add("G" + tag, fx::SIG_GROUP)
            .format(f.code)
            .set("num_dimension", 2)
            .set("index_1", N)
            .set("index_2", 2)
            .set("index_3", 1)
            .set("index_4", 1)
            .rel(0, time.nr())
            .reserve(2 * N * len)
            .status_words({0, 0});
        // Area base of size_x N with two steps, reserving 2 * N elements.
        sf.add("A" + tag, fx::AREA_BASE)
            .format(f.code)
            .set("size_x", N)
            .set("n_steps", 2)
            .rel(0, time.nr())
            .reserve(2 * N * len)
            .status_words({0, 0});
        sf.add("T" + tag, fx::TIME_BASE)
            .format(f.code)
            .set("timebase_type", 2)
            .set("n_steps", N)
            .reserve(N * len);
        // The CHAR_8 parameter holds five empty strings and takes no numeric limits, so the rest
        // of the loop is skipped.
        if (f.code == fx::CHAR_8) {
            set.param(fx::Param::strings(tag, fx::CHAR_8, {"", "", "", "", ""}, 1, 127));
            continue;
        }
        // Limits: the format's whole range, exactly.
        fx::Bytes part;
        // The range r is used only by the default branch below.
        const fx::IntRange r = fx::stored_int_range(f.code);
        // Each parameter starts with its limits in big-endian order, low then high, covering the
        // format's whole range.
        switch (f.code) {
        case fx::IEEE_FLOAT:
            part = fx::be_f32({-FLT_MAX, FLT_MAX});
            break;
        case fx::IEEE_DOUBLE:
            part = fx::be_f64({-DBL_MAX, DBL_MAX});
            break;
        case fx::LONGLONG:
            part = fx::be_i64({INT64_MIN, INT64_MAX});
            break;
        case fx::U_LONGLONG:
            part = fx::be_u64({0, UINT64_MAX});
            break;
        case fx::INTEGER:
            part = fx::be_i32({INT32_MIN, INT32_MAX});
            break;
        case fx::U_INTEGER:
            part = fx::be_u32({0, UINT32_MAX});
            break;
        default:
            // The remaining integer formats are passed through doubles; their bounds are converted
            // with static_cast<double>.
            part = fx::be_values(f.code, {static_cast<double>(r.lo), static_cast<double>(r.hi)});
            break;
        }
        // After the two limits come N zeroed elements, the room that wwparm fills.
        part.resize(part.size() + N * len, 0);
        set.param(fx::Param::raw(tag, f.code, N, part));
    }
    return sf;
}

// Every test installs its template first. The error field is shared by all ww, dd and wwparm calls
// of a test.
class RoundTrip : public ::testing::Test {
  protected:
    WriteSite site;
    int error = 0;
    void SetUp() override { site.put_template(pairs_file(), "RTP"); }

    // EXPECT_EQ records a failed open but does not stop the test, so the returned ref is used
    // regardless.
    int read_open(int shot) {
        int ref = 0;
        char time[19] = "..................";
        Capture quiet(2);
        EXPECT_EQ(ddopen(&error, "KYRD", "RTP", shot, 0, &ref, time), 0);
        return ref;
    }
};

TEST_F(RoundTrip, EveryConvertiblePairThroughEveryKindOfObject) {
    // Each user type writes its own shot, 20001 to 20010, so every type is read back from a fresh
    // file.
    int shot = 20000;
    int pairs = 0;
    for (int t : user_types) {
        SCOPED_TRACE("user type " + std::to_string(t));
        ++shot;
        Writer w("KYRD", "RTP", shot);
        ASSERT_EQ(w.error(), 0);
        const float times[N] = {0, 1, 2, 3, 4};
        // TIME is written first, as five floats (type 2).
        ASSERT_EQ(wwtbase(&error, w.diaref(), "TIME", 2, N, times, 1), 0);
        // Strings are passed as bytes: length N*8 with stride 8. Every other type passes N
        // elements with stride 1.
        const int stride = t == 6 ? 8 : 1;
        const int length = t == 6 ? N * 8 : N;
        for (const Format &f : formats) {
            if (!convertible(f.code, t)) continue;
            SCOPED_TRACE(f.tag);
            const std::string tag = f.tag;
            const auto v = values(f.code, t);
            // k selects channel 2 of the group. sizes gives the area base extent N for its first
            // dimension.
            const int k[3] = {2, 1, 1}, sizes[3] = {N, 0, 0};
            EXPECT_EQ(
                wwsignal(&error, w.diaref(), ("S" + tag).c_str(), t, length, v.data(), stride), 0);
            EXPECT_EQ(
                wwinsert(&error, w.diaref(), ("G" + tag).c_str(), t, length, v.data(), stride, k),
                0);
            // The area base is not written for type 6.
            if (t != 6) {
                EXPECT_EQ(
                    wwainsert(&error, w.diaref(), ("A" + tag).c_str(), 2, 2, t, v.data(), sizes),
                    0);
            }
            EXPECT_EQ(wwtbase(&error, w.diaref(), ("T" + tag).c_str(), t, N, v.data(), stride), 0);
            // Parameters never take a narrowed double.
            const int pexpect = t == 3 && f.code == fx::IEEE_FLOAT ? ww_code(err::ww::Parm, 7) : 0;
            EXPECT_EQ(wwparm(&error, w.diaref(), "P", f.tag, t, length, v.data(), stride), pexpect);
            // Counts every pair attempted, to be compared with the table count at the end.
            ++pairs;
        }
        ASSERT_EQ(w.end(), 0);

        const int ref = read_open(shot);
        // The container id for the sfr_ calls, which read the same open file directly.
        const int sfid = ww_get_sfid(ref);
        for (const Format &f : formats) {
            if (!convertible(f.code, t)) continue;
            SCOPED_TRACE(f.tag);
            const std::string tag = f.tag;
            const auto v = values(f.code, t);
            // The read side delivers some pairs only as stored elements.
            const int rt = SFtoU[base(f.code)][t] != 0 ? t : 0;
            // At least 8 bytes per element, enough for doubles, strings and raw 64-bit elements.
            const std::size_t room = N * std::max<std::size_t>(user_size(t), 8);
            std::vector<unsigned char> got(room);
            // The buffer length is given in bytes for strings and in elements otherwise.
            const int lbuf = rt == 6 ? N * 8 : N;
            int leng = 0;
            EXPECT_EQ(ddsignal(&error, ref, ("S" + tag).c_str(), 1, N, rt, lbuf, got.data(), &leng),
                      0);
            expect_same(f.code, t, v, got.data(), rt);
            // The buffer is cleared before each read so that values left by the previous read
            // cannot pass the comparison.
            std::fill(got.begin(), got.end(), 0);
            const int k[3] = {2, 1, 1};
            EXPECT_EQ(
                ddxtrsignal(&error, ref, ("G" + tag).c_str(), 1, N, k, rt, lbuf, got.data(), &leng),
                0);
            expect_same(f.code, t, v, got.data(), rt);
            if (t != 6) {
                std::fill(got.begin(), got.end(), 0);
                EXPECT_EQ(
                    ddagroup(&error, ref, ("A" + tag).c_str(), 2, 2, rt, lbuf, got.data(), &leng),
                    0);
                expect_same(f.code, t, v, got.data(), rt);
            }
            // Time bases: in seconds through ddtbase, as stored through the container.
            std::fill(got.begin(), got.end(), 0);
            int st = 0;
            // The time base is located by name and read raw through the container. With type 0 the
            // room is given in bytes, and N elements are expected back.
            const int address = sfr_address(&st, sfid, ("T" + tag).c_str());
            EXPECT_EQ(sfr_data(&st, sfid, static_cast<std::uint32_t>(address), got.data(), f.code,
                               rt, rt == 0 ? N * fx::element_length(f.code) : N),
                      rt == 0 ? N : N);
            expect_same(f.code, t, v, got.data(), rt);
            // Only float and double time bases read as type 2 or 3 go through ddtbase, which
            // returns seconds.
            if (floating(f.code) && (t == 2 || t == 3)) {
                std::fill(got.begin(), got.end(), 0);
                EXPECT_EQ(ddtbase(&error, ref, ("T" + tag).c_str(), 1, N, t, N, got.data(), &leng),
                          0);
                expect_same(f.code, t, v, got.data(), t);
            }
            // Parameters through ddparm and the container.
            if (t == 3 && f.code == fx::IEEE_FLOAT) continue;
            // ddparm is used only when the read table converts the pair.
            if (rt != 0) {
                std::fill(got.begin(), got.end(), 0);
                int unit = 0;
                EXPECT_EQ(
                    ddparm(&error, ref, "P", f.tag, rt, rt == 6 ? N * 8 : N, got.data(), &unit), 0);
                expect_same(f.code, t, v, got.data(), rt);
            }
            std::fill(got.begin(), got.end(), 0);
            // With type 0 both the room and the expected return count are in bytes (N times the
            // element length); otherwise they are N elements.
            EXPECT_EQ(sfr_par_values(&st, sfid, "P", f.tag, got.data(), rt,
                                     rt == 0 ? N * static_cast<int>(fx::element_length(f.code)) : N,
                                     0),
                      rt == 0 ? N * static_cast<int>(fx::element_length(f.code)) : N);
            expect_same(f.code, t, v, got.data(), rt);
        }
        ddclose(&error, ref);
    }
    // Every pair of the table that a caller can ask for.
    int table = 0;
    // Counts the convertible entries over all formats and user types.
    for (int t : user_types)
        for (const Format &f : formats) table += convertible(f.code, t) ? 1 : 0;
    EXPECT_EQ(pairs, table);
    // A floor of 30 pairs keeps a nearly empty conversion table from passing the equality above.
    EXPECT_GE(pairs, 30);
}

TEST_F(RoundTrip, QualifierTextAndCondensedTimes) {
    site.put_template(standard_file());
    Writer w("KYRD", "TST", 12345);
    ASSERT_EQ(w.error(), 0);
    const int q[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Twelve qualifier ints are written; ddqget must return them with status 1.
    ASSERT_EQ(wwqset(&error, w.diaref(), "QSIG", 1, 12, q), 0);
    ASSERT_EQ(wwtext(&error, w.diaref(), "FSIG", "a text of the signal"), 0);
    std::vector<double> t;
    // 1000 times in two runs of equal steps with a jump between them: 400 from 0.01 in steps of
    // 1e-4 (ending at 0.0499), then 600 from 0.5 in steps of 2e-4. They are read back within 1e-9.
    for (int i = 0; i < 400; ++i) t.push_back(0.01 + 1e-4 * i);
    for (int i = 0; i < 600; ++i) t.push_back(0.5 + 2e-4 * i);
    ASSERT_EQ(wwtbase(&error, w.diaref(), "CTIME", 3, 1000, t.data(), 1), 0);
    ASSERT_EQ(w.end(), 0);

    int ref = 0;
    char time[19] = "..................";
    {
        Capture quiet(2);
        ASSERT_EQ(ddopen(&error, "KYRD", "TST", 12345, 0, &ref, time), 0);
    }
    int status = 0, buf[12] = {};
    EXPECT_EQ(ddqget(&error, ref, "QSIG", &status, 12, buf), 0);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(std::vector<int>(buf, buf + 12), std::vector<int>(q, q + 12));
    int header[26];
    char text[65];
    // 64 spaces plus a terminator give ddobjhdr the room of the string's length. Only the first 20
    // characters are checked.
    std::memset(text, ' ', 64); // a plain caller's room is its string's length
    text[64] = '\0';
    EXPECT_EQ(ddobjhdr(&error, ref, "FSIG", header, text), 0);
    EXPECT_EQ(std::string(text, 20), "a text of the signal");
    std::vector<double> back(1000);
    int leng = 0;
    EXPECT_EQ(ddtbase(&error, ref, "CTIME", 1, 1000, 3, 1000, back.data(), &leng), 0);
    EXPECT_EQ(leng, 1000);
    for (int i = 0; i < 1000; ++i)
        EXPECT_NEAR(back[static_cast<std::size_t>(i)], t[static_cast<std::size_t>(i)], 1e-9) << i;
    ddclose(&error, ref);
}

TEST_F(RoundTrip, TheWrittenFileIsTheImageTheBuilderComputes) {
    site.put_template(standard_file());
    const float times[8] = {0, .5f, 1, 1.5f, 2, 2.5f, 3, 3.5f};
    const std::int32_t sig[8] = {1, -2, 3, -4, 5, -6, 7, -8};
    const float fsig[5] = {1, 2, 3, 4, 5};
    // Row 2 stays zero because only channels 1 and 3 are inserted below.
    const std::int16_t grp[3][8] = {{1, 2, 3, 4, 5, 6, 7, 8}, {}, {-1, -2, -3, -4, -5, -6, -7, -8}};
    std::vector<float> ab(24);
    for (int i = 0; i < 24; ++i) ab[static_cast<std::size_t>(i)] = static_cast<float>(i) / 4;
    const std::int32_t qual[12] = {0, 1, 1, 2, 0, 3, 3, 4, 0, 0, 0, 0};
    const float gain[3] = {9, 8, 7};

    Writer w("KYRD", "TST", 12345);
    ASSERT_EQ(w.error(), 0);
    const int r = w.diaref();
    ASSERT_EQ(wwtbase(&error, r, "TIME", 2, 8, times, 1), 0);
    ASSERT_EQ(wwsignal(&error, r, "SIG", 1, 8, sig, 1), 0);
    ASSERT_EQ(wwsignal(&error, r, "FSIG", 2, 5, fsig, 1), 0);
    for (int k : {1, 3}) {
        const int at[3] = {k, 1, 1};
        ASSERT_EQ(wwinsert(&error, r, "GRP", 11, 8, grp[k - 1], 1, at), 0);
    }
    // AB is written in two calls, ranges 1–4 and 5–8, taking 12 floats each; the second starts at
    // ab + 12.
    const int sizes[3] = {2, 1, 0};
    ASSERT_EQ(wwainsert(&error, r, "AB", 1, 4, 2, ab.data(), sizes), 0);
    ASSERT_EQ(wwainsert(&error, r, "AB", 5, 8, 2, ab.data() + 12, sizes), 0);
    ASSERT_EQ(wwqset(&error, r, "QUAL", 1, 12, qual), 0);
    ASSERT_EQ(wwparm(&error, r, "PARAMS", "GAIN", 2, 3, gain, 1), 0);
    ASSERT_EQ(wwtext(&error, r, "SIG", "the signal"), 0);
    ASSERT_EQ(w.end(), 0);

    // Converts host values through doubles into the big-endian bytes of the given format.
    auto be = [](std::uint16_t format, const auto *p, int n) {
        return fx::be_values(format, std::vector<double>(p, p + n));
    };
    // The expected image starts from the template with gains 9, 8 and 7, then adds each written
    // object's data.
    fx::Shotfile expected = standard_file(12345, {9, 8, 7});
    expected.object("TIME").data(be(fx::IEEE_FLOAT, times, 8));
    expected.object("SIG").text("the signal").data(be(fx::INTEGER, sig, 8));
    // FSIG received only five values, so its index_1 is set to 5.
    expected.object("FSIG").set("index_1", 5).data(be(fx::IEEE_FLOAT, fsig, 5), 32);
    fx::Bytes g;
    // Group rows are concatenated as big-endian int16 values; the unwritten middle row adds eight
    // zeros.
    for (const auto &row : grp)
        for (std::int16_t x : row) {
            const fx::Bytes b = fx::be_i16({x});
            g.insert(g.end(), b.begin(), b.end());
        }
    // Status words 0, -1, 0: the unwritten channel 2 keeps -1.
    expected.object("GRP").data(g).status_words({0, -1, 0});
    expected.object("AB").data(be(fx::IEEE_FLOAT, ab.data(), 24));
    expected.object("QUAL").status(1).data(be(fx::INTEGER, qual, 12));
    // Unwritten objects keep their template status.
    for (const char *name : {"CTIME", "QSIG", "SFLIST"}) expected.object(name).status(-1);

    // The level 1 file is named after the shot with suffix .1 inside the kyrd directory.
    const fx::Bytes file = file_bytes(site.level1_dir("kyrd", "TST", 12345) + "/12345.1");
    const fx::Bytes image = expected.bytes();
    // Sizes are compared first; the bytes are then compared after the same masking is applied to
    // both sides.
    ASSERT_EQ(file.size(), image.size());
    EXPECT_EQ(masked(file), masked(image));
}

} // namespace
} // namespace sfkit::test
