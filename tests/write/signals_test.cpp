// wwsignal, wwinsert and wwainsert: the error rows in their order, strides,
// placement, and that a refused write leaves data and header as they were.
#include "write_support.hpp"

#include "common/bytes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace sfkit::test {
namespace {

namespace fx = sfkit::fixtures;

// Expected wwsignal code for row n of its error table; the severity defaults to Error, and rows
// compared with Warning (like a repeated write) pass it explicitly.
constexpr int sig_err(int n, err::Severity s = err::Severity::Error) {
    return ww_code(err::ww::Signal, static_cast<std::uint8_t>(n), s);
}
constexpr int ins_err(int n, err::Severity s = err::Severity::Error) {
    return ww_code(err::ww::Insert, static_cast<std::uint8_t>(n), s);
}
// Only the default severity is needed for wwainsert rows.
constexpr int ains_err(int n) {
    return ww_code(err::ww::Ainsert, static_cast<std::uint8_t>(n));
}

// Header offsets used below.
constexpr std::size_t index_1 = 60, index_2 = 56, n_steps = 60, length_off = 36;

// The standard file with a few more objects: a SHORT_INT signal, a signal
// without a data address, one whose area lies beyond the file, strings,
// groups whose last dimension follows a time base, and a second area base.
fx::Shotfile extended_file() {
    // Tests below also use SIG, FSIG, GRP, AB and TIME taken over from standard_file.
    fx::Shotfile sf = standard_file();
    const std::uint16_t time = sf.object("TIME").nr();
    // Returns the reserved object so a caller can chain address() or rel() on it.
    auto sig = [&](const char *name, std::uint16_t format, int n) -> fx::Object & {
        return reserved_signal(sf, name, format, n);
    };
    // SHORT_INT holds -32768 to 32767, which the range test relies on (40000 is refused).
    sig("SSIG", fx::SHORT_INT, 4);
    sig("DSIG", fx::IEEE_DOUBLE, 4);
    // Address 0 is the "no data address" case that wwsignal reports as row 10.
    sig("ZSIG", fx::INTEGER, 4).address(0);
    // An address of 1 << 30 bytes lies beyond the file, so the store fails inside the container
    // and wwsignal reports row 14.
    sig("FAR", fx::INTEGER, 4).address(1 << 30);
    // Three CHAR_8 elements: the string test stores 3 strings of 8 bytes, 24 bytes in all.
    sig("CSIG", fx::CHAR_8, 3);
    // Unwritten time base.
    auto &tb2 = sf.add("TB2", fx::TIME_BASE)
                    .format(fx::IEEE_FLOAT)
                    .set("timebase_type", 2)
                    .set("n_steps", 4)
                    .reserve(16);
    // SIG2's first relation is TB2, which no test writes, so SIG2 always reports row 5.
    sig("SIG2", fx::INTEGER, 4).rel(0, tb2.nr());
    auto &ab = sf.object("AB");
    // Area base first, then the time base: the last dimension follows time.
    sf.add("GAT", fx::SIG_GROUP)
        .format(fx::IEEE_FLOAT)
        .set("num_dimension", 2)
        .set("index_1", 4)
        .set("index_2", 10)
        .set("index_3", 1)
        .set("index_4", 1)
        .rel(0, ab.nr())
        .rel(1, time)
        .reserve(4 * 10 * 4)
        .status_words({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // One dimension of 10 declared; after TIME gets 8 steps an insert may carry at most 8 values
    // (9 gives row 11).
    sf.add("GAT1", fx::SIG_GROUP)
        .format(fx::IEEE_FLOAT)
        .set("num_dimension", 1)
        .set("index_1", 10)
        .set("index_2", 1)
        .set("index_3", 1)
        .set("index_4", 1)
        .rel(0, ab.nr())
        .rel(1, time)
        .reserve(10 * 4)
        .status_words({0});
    // Its time-related second dimension declares 6, fewer than TIME's 8 steps, which the insert
    // reports as row 14.
    sf.add("GSHORT", fx::SIG_GROUP)
        .format(fx::IEEE_FLOAT)
        .set("num_dimension", 2)
        .set("index_1", 4)
        .set("index_2", 6)
        .set("index_3", 1)
        .set("index_4", 1)
        .rel(0, ab.nr())
        .rel(1, time)
        .reserve(4 * 6 * 4)
        .status_words({0, 0, 0, 0, 0, 0});
    // The time base first: every signal as long as it.
    sf.add("GTA", fx::SIG_GROUP)
        .format(fx::IEEE_FLOAT)
        .set("num_dimension", 2)
        .set("index_1", 8)
        .set("index_2", 2)
        .set("index_3", 1)
        .set("index_4", 1)
        .rel(0, time)
        .rel(1, ab.nr())
        .reserve(8 * 2 * 4)
        .status_words({0, 0});
    // 2 x 2 x 3 x 2 with no relations: 12 signals of 2 INTEGER values, 96 bytes, and one status
    // word per signal.
    sf.add("G3", fx::SIG_GROUP)
        .format(fx::INTEGER)
        .set("num_dimension", 4)
        .set("index_1", 2)
        .set("index_2", 2)
        .set("index_3", 3)
        .set("index_4", 2)
        .reserve(2 * 12 * 4)
        .status_words({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Declares 12 steps while TIME will have 8, so its first insert shrinks n_steps and the
    // length; 3 * 12 * 4 bytes are reserved for the declared size.
    sf.add("AB2", fx::AREA_BASE)
        .format(fx::IEEE_FLOAT)
        .set("size_x", 1)
        .set("size_y", 1)
        .set("size_z", 1)
        .set("n_steps", 12)
        .rel(0, time)
        .reserve(3 * 12 * 4)
        .status_words({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // An area base tied to the unwritten TB2.
    sf.add("ABZ", fx::AREA_BASE)
        .format(fx::IEEE_FLOAT)
        .set("size_x", 1)
        .set("n_steps", 2)
        .rel(0, tb2.nr())
        .reserve(8)
        .status_words({0, 0});
    return sf;
}

// Each test gets a fresh template and a Writer opened on it; TearDown checks that destroying the
// writer frees every write and container slot.
class SignalsTest : public ::testing::Test {
  protected:
    WriteSite site;
    std::unique_ptr<Writer> w;
    int error = 0;

    void SetUp() override {
        // The template must be in place before the Writer opens it.
        site.put_template(extended_file());
        w = std::make_unique<Writer>();
        ASSERT_EQ(w->error(), 0);
    }
    void TearDown() override {
        // The writer holds its slots until destroyed, so it is reset before the slot counts are
        // checked.
        w.reset();
        EXPECT_EQ(write_slots_in_use(), 0);
        EXPECT_EQ(container_slots_in_use(), 0);
    }
    int ref() const { return w->diaref(); }
    // TIME receives 8 steps; signals and groups related to TIME must then match that length.
    void write_time() {
        const float t[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        ASSERT_EQ(wwtbase(&error, ref(), "TIME", 2, 8, t, 1), 0);
    }
    // Decodes the first n elements of obj's data area by T's size: any 2-byte T as int16, float as
    // 4 bytes, double as 8, anything else as int32; e.g. stored<float>("FSIG", 4) reads bytes 0 to
    // 15.
    template <class T> std::vector<T> stored(const std::string &obj, std::size_t n) const {
        std::vector<T> out(n);
        const unsigned char *p = w->data(obj);
        for (std::size_t i = 0; i < n; ++i) {
            if constexpr (sizeof(T) == 2)
                out[i] = static_cast<T>(bytes::load_i16(p + 2 * i));
            else if constexpr (std::is_same_v<T, float>)
                out[i] = bytes::load_f32(p + 4 * i);
            else if constexpr (std::is_same_v<T, double>)
                out[i] = bytes::load_f64(p + 8 * i);
            else
                out[i] = static_cast<T>(bytes::load_i32(p + 4 * i));
        }
        return out;
    }
};

// ---- wwsignal ------------------------------------------------------------------------------

TEST_F(SignalsTest, WwsignalErrorRowsInOrder) {
    const std::int32_t v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char *label;
        int diaref;
        const char *name;
        int type, length, stride, expected;
    };
    const int r = ref();
    // Row order shows which check wins when several apply: ZSIG with length 0 reports 10, not 4;
    // SIG with 9 reports 4 before the missing time base; SIG2 with type 99 reports 5 before 8.
    // Length 1 with stride 2 leaves 1 / 2 = 0 values, hence row 4. All rows run before TIME is
    // written.
    const Case cases[] = {
        {"no handle", 0, "SIG", 1, 8, 1, sig_err(1)},
        {"stale handle", r + (1 << 24), "SIG", 1, 8, 1, sig_err(1)},
        {"empty name", r, "", 1, 8, 1, sig_err(2)},
        {"name of 9", r, "SIGNALXYZ", 1, 8, 1, sig_err(2)},
        {"missing", r, "NOPE", 1, 8, 1, sig_err(3)},
        {"not a signal", r, "TIME", 1, 8, 1, sig_err(3)},
        {"address 0", r, "ZSIG", 1, 4, 1, sig_err(10)},
        {"address before length", r, "ZSIG", 1, 0, 1, sig_err(10)},
        {"length 0", r, "SIG", 1, 0, 1, sig_err(4)},
        {"length negative", r, "SIG", 1, -3, 1, sig_err(4)},
        {"beyond index_1", r, "SIG", 1, 9, 1, sig_err(4)},
        {"stride 0", r, "SIG", 1, 8, 0, sig_err(4)},
        {"stride -1", r, "SIG", 1, 8, -1, sig_err(4)},
        {"fewer values than the stride", r, "SIG", 1, 1, 2, sig_err(4)},
        {"length before time base", r, "SIG", 1, 9, 1, sig_err(4)},
        {"time base unwritten", r, "SIG2", 1, 4, 1, sig_err(5)},
        {"time base before type", r, "SIG2", 99, 4, 1, sig_err(5)},
        {"type 99", r, "FSIG", 99, 8, 1, sig_err(8)},
        {"type 7 (internal)", r, "FSIG", 7, 8, 1, sig_err(8)},
        {"int into float", r, "FSIG", 1, 8, 1, sig_err(7)},
        {"float into double", r, "DSIG", 2, 4, 1, sig_err(7)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(wwsignal(&error, c.diaref, c.name, c.type, c.length, v, c.stride), c.expected);
        // The error argument receives the same code that is returned.
        EXPECT_EQ(error, c.expected);
    }
    // The time base of SIG is written now; a signal of another length.
    write_time();
    // With TIME at 8 steps, 7 values give row 6 and SIG stays unwritten (status -1).
    EXPECT_EQ(wwsignal(&error, r, "SIG", 1, 7, v, 1), sig_err(6));
    EXPECT_EQ(w->status("SIG"), -1);
    EXPECT_EQ(wwsignal(&error, r, "SIG", 1, 8, v, 1), 0);
    EXPECT_EQ(stored<std::int32_t>("SIG", 8), std::vector<std::int32_t>(v, v + 8));
    EXPECT_EQ(w->status("SIG"), 0);
    // A second write is a warning that changes nothing.
    const std::int32_t other[8] = {};
    // A repeated write returns row 1 as a warning, and the first data stays.
    EXPECT_EQ(wwsignal(&error, r, "SIG", 1, 8, other, 1), sig_err(1, err::Severity::Warning));
    EXPECT_EQ(stored<std::int32_t>("SIG", 8), std::vector<std::int32_t>(v, v + 8));
}

TEST_F(SignalsTest, TheFortranFormTakesTheNameLength) {
    const float v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int r = ref(), type = 2, length = 8, stride = 1;
    // The Fortran form takes every argument by pointer and the name blank-padded, with its length
    // 8 passed last; "FSIG    " still finds FSIG.
    EXPECT_EQ(wwsignal_(&error, &r, "FSIG    ", &type, &length, v, &stride, 8), 0);
    EXPECT_EQ(stored<float>("FSIG", 8), std::vector<float>(v, v + 8));
}

TEST_F(SignalsTest, AStrideTakesEveryStrideThValueAndReadsNoFurtherThanLength) {
    // Exactly `length` elements: nothing behind them may be read.
    auto buf = std::make_unique<float[]>(7);
    for (int i = 0; i < 7; ++i) buf[static_cast<std::size_t>(i)] = static_cast<float>(10 + i);
    // The exact-size heap buffer means any read past 7 elements goes out of bounds. 7 / 2 = 3
    // values from positions 0, 2 and 4 (10, 12, 14); index_1 becomes 3 and the fourth slot keeps
    // its 0.
    EXPECT_EQ(wwsignal(&error, ref(), "FSIG", 2, 7, buf.get(), 2), 0);
    EXPECT_EQ(w->i32("FSIG", index_1), 3);
    EXPECT_EQ(stored<float>("FSIG", 4), (std::vector<float>{10, 12, 14, 0}));
}

TEST_F(SignalsTest, ARefusedWriteChangesNeitherDataNorHeader) {
    // An int32 of 40000 does not fit a SHORT_INT.
    const std::int32_t bad[3] = {1, 40000, 3};
    // One value out of range refuses the whole signal: 1 is not stored either, index_1 stays 4 and
    // the status stays -1.
    EXPECT_EQ(wwsignal(&error, ref(), "SSIG", 1, 3, bad, 1), sig_err(9));
    EXPECT_EQ(w->i32("SSIG", index_1), 4);
    EXPECT_EQ(w->status("SSIG"), -1);
    EXPECT_EQ(stored<std::int16_t>("SSIG", 4), (std::vector<std::int16_t>{0, 0, 0, 0}));
    // The correct retry of the whole signal works.
    const std::int32_t good[4] = {1, 32767, -32768, 4};
    // Both SHORT_INT limits fit exactly.
    EXPECT_EQ(wwsignal(&error, ref(), "SSIG", 1, 4, good, 1), 0);
    EXPECT_EQ(stored<std::int16_t>("SSIG", 4), (std::vector<std::int16_t>{1, 32767, -32768, 4}));
    EXPECT_EQ(w->i32("SSIG", index_1), 4);
}

TEST_F(SignalsTest, DoublesIntoAFloatSignalAreNarrowed) {
    const double v[3] = {0.1, 1e-3, 3.0};
    // Type 3 doubles are narrowed to the float signal and compare equal to the float literals;
    // index_1 follows the count, 3.
    EXPECT_EQ(wwsignal(&error, ref(), "FSIG", 3, 3, v, 1), 0);
    EXPECT_EQ(stored<float>("FSIG", 3), (std::vector<float>{0.1f, 1e-3f, 3.0f}));
    EXPECT_EQ(w->i32("FSIG", index_1), 3);
}

TEST_F(SignalsTest, StringsWithTheirTerminatorAreStoredAtTheElementLength) {
    const char s[] = "abcdefgh\0ijk\0\0\0\0\0\0xyzxyzxy";
    // 27 bytes with stride 9 make three elements, each stored in 8 bytes: "abcdefgh", "ijk" padded
    // with zeros, and "xyzxyzxy"; each ninth byte is dropped.
    EXPECT_EQ(wwsignal(&error, ref(), "CSIG", 6, 27, s, 9), 0);
    EXPECT_EQ(w->i32("CSIG", index_1), 3);
    EXPECT_EQ(std::memcmp(w->data("CSIG"), "abcdefghijk\0\0\0\0\0xyzxyzxy", 24), 0);
}

TEST_F(SignalsTest, AStoreOutsideTheFileIsLoggedAsTheContainersError) {
    // Only log text written after this mark is searched.
    const std::size_t mark = log_size();
    const std::int32_t v[4] = {};
    EXPECT_EQ(wwsignal(&error, ref(), "FAR", 1, 4, v, 1), sig_err(14));
    EXPECT_NE(log_since(mark).find("WWSIGNAL: FAR: internal error: illegal address\n"),
              std::string::npos);
    EXPECT_EQ(w->status("FAR"), -1);
}

// ---- wwinsert ----------------------------------------------------------------------------------

TEST_F(SignalsTest, WwinsertErrorRowsInOrder) {
    const std::int16_t v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const int at1[3] = {1, 1, 1}, at4[3] = {4, 1, 1}, at0[3] = {0, 1, 1};
    struct Case {
        const char *label;
        const char *name;
        int type, length, stride;
        const int *indices;
        int expected;
    };
    // GRP relates to the unwritten TIME, so row 5 comes last and every earlier row must win over
    // it.
    const Case before_time[] = {
        {"empty name", "", 11, 8, 1, at1, ins_err(2)},
        {"missing", "NOPE", 11, 8, 1, at1, ins_err(3)},
        {"not a group", "SIG", 11, 8, 1, at1, ins_err(3)},
        {"length 0", "GRP", 11, 0, 1, at1, ins_err(4)},
        {"stride 0", "GRP", 11, 8, 0, at1, ins_err(4)},
        {"type", "GRP", 42, 8, 1, at1, ins_err(8)},
        {"time base unwritten", "GRP", 11, 8, 1, at1, ins_err(5)},
    };
    for (const Case &c : before_time) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(wwinsert(&error, ref(), c.name, c.type, c.length, v, c.stride, c.indices),
                  c.expected);
    }
    // Handle 0 gives row 1.
    EXPECT_EQ(wwinsert(&error, 0, "GRP", 11, 8, v, 1, at1), ins_err(1));
    write_time();
    // With TIME written: too many values are row 11 here (wwsignal uses 4), a length other than 8
    // is row 6, and an index outside 1 to index_2, or no index list, is row 10.
    const Case after_time[] = {
        {"beyond index_1", "GRP", 11, 9, 1, at1, ins_err(11)},
        {"not the time base's length", "GRP", 11, 7, 1, at1, ins_err(6)},
        {"index beyond index_2", "GRP", 11, 8, 1, at4, ins_err(10)},
        {"index 0", "GRP", 11, 8, 1, at0, ins_err(10)},
        {"no indices", "GRP", 11, 8, 1, nullptr, ins_err(10)},
        {"not convertible", "GRP", 2, 8, 1, at1, ins_err(7)},
    };
    for (const Case &c : after_time) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(wwinsert(&error, ref(), c.name, c.type, c.length, v, c.stride, c.indices),
                  c.expected);
    }
    // No refused insert marks GRP written.
    EXPECT_EQ(w->status("GRP"), -1);
}

TEST_F(SignalsTest, WwinsertPlacesEachSignalAndKeepsItsStatus) {
    write_time();
    const std::int16_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const int second[3] = {2, 1, 1};
    // Type 11 carries int16 values; indices {2, 1, 1} pick the second of GRP's signals.
    EXPECT_EQ(wwinsert(&error, ref(), "GRP", 11, 8, a, 1, second), 0);
    EXPECT_EQ(w->status("GRP"), 0);
    EXPECT_EQ(w->i32("GRP", index_1), 8);
    // The status words start at 0 (see the refused first insert below); the first successful
    // insert sets the others to -1 and its own to 0.
    EXPECT_EQ(w->status_word("GRP", 0), -1);
    EXPECT_EQ(w->status_word("GRP", 1), 0);
    EXPECT_EQ(w->status_word("GRP", 2), -1);
    // Signal 2 lies N elements behind the group's address.
    auto s = stored<std::int16_t>("GRP", 24);
    EXPECT_EQ(std::vector<std::int16_t>(s.begin() + 8, s.begin() + 16),
              std::vector<std::int16_t>(a, a + 8));
    EXPECT_EQ(std::vector<std::int16_t>(s.begin(), s.begin() + 8), std::vector<std::int16_t>(8));
    // Once inserted: a warning, nothing changes.
    const std::int16_t b[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(wwinsert(&error, ref(), "GRP", 11, 8, b, 1, second),
              ins_err(1, err::Severity::Warning));
    // Element 8 still holds 1, the first value of a.
    EXPECT_EQ(stored<std::int16_t>("GRP", 16)[8], 1);
    // Every second of 16 values: the same 8 values as the first signal's.
    const std::int16_t c[16] = {5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10, 0, 11, 0, 12, 0};
    const int third[3] = {3, 1, 1};
    // 16 values with stride 2 give 8 values, 5 to 12, placed in elements 16 to 23.
    EXPECT_EQ(wwinsert(&error, ref(), "GRP", 11, 16, c, 2, third), 0);
    EXPECT_EQ(w->status_word("GRP", 2), 0);
    EXPECT_EQ(stored<std::int16_t>("GRP", 24)[16], 5);
    EXPECT_EQ(stored<std::int16_t>("GRP", 24)[23], 12);
}

TEST_F(SignalsTest, ALaterInsertOfAnotherLengthIsRefused) {
    // GAT's signals follow the area base: their length is free at the first insert.
    write_time();
    const float a[4] = {1, 2, 3, 4}, b[2] = {7, 8};
    const int k1[3] = {1, 1, 1}, k2[3] = {2, 1, 1};
    // The first insert fixes GAT's signal length at 4; an insert of 2 values then gives row 4,
    // stays unmarked and leaves elements 4 to 7 at zero.
    ASSERT_EQ(wwinsert(&error, ref(), "GAT", 2, 4, a, 1, k1), 0);
    EXPECT_EQ(wwinsert(&error, ref(), "GAT", 2, 2, b, 1, k2), ins_err(4));
    EXPECT_EQ(w->status_word("GAT", 1), -1);
    EXPECT_EQ(stored<float>("GAT", 8), (std::vector<float>{1, 2, 3, 4, 0, 0, 0, 0}));
}

TEST_F(SignalsTest, ARefusedFirstInsertLeavesTheGroupUnwritten) {
    write_time();
    const std::int32_t bad[8] = {1, 2, 3, 70000, 5, 6, 7, 8};
    const int k[3] = {1, 1, 1};
    // 70000 does not fit int16, so row 9; unlike a successful insert, the status words keep their
    // initial zeros.
    EXPECT_EQ(wwinsert(&error, ref(), "GRP", 1, 8, bad, 1, k), ins_err(9));
    EXPECT_EQ(w->status("GRP"), -1);
    EXPECT_EQ(w->i32("GRP", index_1), 8);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(w->status_word("GRP", i), 0); // untouched
    const std::int32_t good[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(wwinsert(&error, ref(), "GRP", 1, 8, good, 1, k), 0);
    EXPECT_EQ(w->status_word("GRP", 0), 0);
}

TEST_F(SignalsTest, ATimeRelatedLastDimensionTakesTheTimeBasesLength) {
    write_time();
    const float v[4] = {1, 2, 3, 4};
    const int k3[3] = {3, 1, 1}, k9[3] = {9, 1, 1};
    // Two dimensions: the second follows time (8 steps of the declared 10).
    EXPECT_EQ(wwinsert(&error, ref(), "GAT", 2, 4, v, 1, k9), ins_err(10));
    EXPECT_EQ(w->i32("GAT", index_2), 10);
    EXPECT_EQ(wwinsert(&error, ref(), "GAT", 2, 4, v, 1, k3), 0);
    EXPECT_EQ(w->i32("GAT", index_2), 8);
    EXPECT_EQ(w->i32("GAT", index_1), 4);
    EXPECT_EQ(stored<float>("GAT", 12)[8], 1);
    // Declared shorter than the time base.
    EXPECT_EQ(wwinsert(&error, ref(), "GSHORT", 2, 4, v, 1, k3), ins_err(14));
    // One dimension: at most as many values as the time base has.
    const float ten[10] = {};
    // k3 + 2 is a one-element index list holding 1; 9 values exceed TIME's 8 (row 11), and 6 are
    // accepted and set index_1 to 6.
    EXPECT_EQ(wwinsert(&error, ref(), "GAT1", 2, 9, ten, 1, k3 + 2), ins_err(11));
    EXPECT_EQ(wwinsert(&error, ref(), "GAT1", 2, 6, ten, 1, k3 + 2), 0);
    EXPECT_EQ(w->i32("GAT1", index_1), 6);
    // The time base first: every signal as long as the time base.
    const float e[8] = {};
    // With the time base first, each signal must have exactly TIME's 8 values; 4 gives row 6.
    EXPECT_EQ(wwinsert(&error, ref(), "GTA", 2, 4, e, 1, k3 + 2), ins_err(6));
    EXPECT_EQ(wwinsert(&error, ref(), "GTA", 2, 8, e, 1, k3 + 2), 0);
}

TEST_F(SignalsTest, FourDimensionsPlaceBySignalIndex) {
    const std::int32_t v[2] = {5, 6};
    // Zero-based signal (2 - 1) + (3 - 1) * 2 + (2 - 1) * 2 * 3 = 11, so its two values sit at
    // elements 22 and 23.
    const int k[3] = {2, 3, 2}; // the last of 2 x 3 x 2 signals
    EXPECT_EQ(wwinsert(&error, ref(), "G3", 1, 2, v, 1, k), 0);
    auto s = stored<std::int32_t>("G3", 24);
    EXPECT_EQ(s[22], 5);
    EXPECT_EQ(s[23], 6);
    EXPECT_EQ(w->status_word("G3", 11), 0);
    EXPECT_EQ(w->status_word("G3", 10), -1);
    // 4 exceeds index_3 = 3, giving row 10.
    const int out[3] = {2, 4, 1};
    EXPECT_EQ(wwinsert(&error, ref(), "G3", 1, 2, v, 1, out), ins_err(10));
}

// ---- wwainsert ---------------------------------------------------------------------------------

TEST_F(SignalsTest, WwainsertErrorRowsInOrder) {
    const float v[64] = {};
    // sizes is the list the tests accept for AB; wrong differs only in the third entry and gives
    // row 12.
    const int sizes[3] = {2, 1, 0}, wrong[3] = {2, 1, 1};
    struct Case {
        const char *label;
        const char *name;
        int k1, k2, type;
        const int *sizes;
        int expected;
    };
    // Order: the name length (2), then the type (8) even before the lookup (4), the step range k1
    // to k2 (3), the sizes (12), more steps than declared (5), and the unwritten time base (6)
    // last.
    const Case cases[] = {
        {"name of 9", "AREABASE1", 1, 1, 2, sizes, ains_err(2)},
        {"type before object", "NOPE", 1, 1, 99, sizes, ains_err(8)},
        {"missing", "NOPE", 1, 1, 2, sizes, ains_err(4)},
        {"not an area base", "SIG", 1, 1, 2, sizes, ains_err(4)},
        {"k1 0", "AB", 0, 1, 2, sizes, ains_err(3)},
        {"k1 > k2", "AB", 3, 2, 2, sizes, ains_err(3)},
        {"sizes", "AB", 1, 1, 2, wrong, ains_err(12)},
        {"no sizes", "AB", 1, 1, 2, nullptr, ains_err(12)},
        {"more steps than declared", "AB", 1, 9, 2, sizes, ains_err(5)},
        {"time base unwritten", "AB", 1, 1, 2, sizes, ains_err(6)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(wwainsert(&error, ref(), c.name, c.k1, c.k2, c.type, v, c.sizes), c.expected);
    }
    EXPECT_EQ(wwainsert(&error, 0, "AB", 1, 1, 2, v, sizes), ains_err(1));
    write_time();
    // With TIME written, type 1 integers into the float area base give row 7, and AB stays
    // unwritten.
    EXPECT_EQ(wwainsert(&error, ref(), "AB", 1, 1, 1, v, sizes), ains_err(7));
    EXPECT_EQ(w->status("AB"), -1);
}

TEST_F(SignalsTest, WwainsertFixesTheAreaOnItsFirstInsert) {
    write_time();
    // AB2 declares 12 steps; the time base has 8.
    const int sizes[3] = {1, 1, 1};
    const float v[6] = {1, 2, 3, 4, 5, 6};
    // Step 9 is beyond TIME's 8 steps, so row 3 although AB2 declares 12, and n_steps is
    // unchanged.
    EXPECT_EQ(wwainsert(&error, ref(), "AB2", 9, 9, 2, v, sizes), ww_code(err::ww::Ainsert, 3));
    EXPECT_EQ(w->i32("AB2", n_steps), 12);
    // The first insert shrinks n_steps to 8 and the length to 3 floats * 4 bytes * 8 steps = 96;
    // step s starts at element (s - 1) * 3, so steps 2 and 3 fill elements 3 to 8.
    EXPECT_EQ(wwainsert(&error, ref(), "AB2", 2, 3, 2, v, sizes), 0);
    EXPECT_EQ(w->i32("AB2", n_steps), 8);
    EXPECT_EQ(w->i32("AB2", length_off), 4 * 3 * 8);
    EXPECT_EQ(w->status("AB2"), 0);
    EXPECT_EQ(stored<float>("AB2", 9), (std::vector<float>{0, 0, 0, 1, 2, 3, 4, 5, 6}));
    // The status words behind the (new) length.
    for (int s = 0; s < 8; ++s) EXPECT_EQ(w->status_word("AB2", s), s == 1 || s == 2 ? 0 : -1);
}

TEST_F(SignalsTest, AStepAlreadyInsertedRefusesTheWholeRange) {
    write_time();
    const int sizes[3] = {2, 1, 0};
    const float v[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Three values per step, as 9 values cover steps 1 to 3.
    ASSERT_EQ(wwainsert(&error, ref(), "AB", 1, 2, 2, v, sizes), 0);
    // Steps 2 to 3 overlap the inserted step 2, so the whole range is refused: step 3 stays
    // unmarked and its element 6 stays 0.
    EXPECT_EQ(wwainsert(&error, ref(), "AB", 2, 3, 2, v, sizes), ains_err(14));
    EXPECT_EQ(w->status_word("AB", 2), -1);
    EXPECT_EQ(stored<float>("AB", 9)[6], 0);
    // A refused transfer marks nothing either.
    const std::int32_t ints[3] = {};
    EXPECT_EQ(wwainsert(&error, ref(), "AB", 3, 3, 1, ints, sizes), ains_err(7));
    EXPECT_EQ(w->status_word("AB", 2), -1);
    // v + 6 holds 7, 8 and 9, the values of step 3.
    EXPECT_EQ(wwainsert(&error, ref(), "AB", 3, 3, 2, v + 6, sizes), 0);
    EXPECT_EQ(w->status_word("AB", 2), 0);
    EXPECT_EQ(stored<float>("AB", 9), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

} // namespace
} // namespace sfkit::test
