// Record setters of the writer: status words, map, extended map and
// modification records, SF_LIST records, parameter records with their limits
// and values, and the bulk data store; every store stays inside its object
// and the file, and a refused one leaves the file as it was.
#include "writer_support.hpp"

#include "container/writer.hpp"
#include "sfkit/container.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace sfkit::testing;

// Fixture with one object of each record kind the writer stores into. Each test builds a fresh
// Writable from it, so a write in one test never shows up in another.
fx::Shotfile records() {
    fx::Shotfile sf("REC");
    // GRP holds six big-endian 32-bit integers, so its data area is 24 bytes and the status words
    // start at address + 24. There are three words, one for each of the 3 × 1 × 1 signals, so
    // status indices 0 to 2 are accepted and 3 is refused.
    sf.add("GRP", fx::SIG_GROUP)
        .format(fx::INTEGER)
        .set("index_1", 2)
        .set("index_2", 3)
        .set("index_3", 1)
        .set("index_4", 1)
        .data(fx::be_i32({1, 2, 3, 4, 5, 6}))
        .status_words({-1, -1, -1});
    // Two steps give two status words, so index 1 is the last one the writer accepts.
    sf.add("AB", fx::AREA_BASE)
        .format(fx::IEEE_FLOAT)
        .set("n_steps", 2)
        .data(fx::be_f32({1, 2}))
        .status_words({-1, -1});
    // Room for two records, one of them counted.
    sf.add("MAP", fx::MAP_FUNC).records(fx::map_records({{}, {}}), 1);
    // EXT has room for one record but counts none yet. Its mapalg of 1 is accepted by
    // sfw_extd_mtr.
    sf.add("EXT", fx::EXTD_MAP_FUNC).set("mapalg", 1).records(fx::ext_map_records({{}}), 0);
    // mapalg 3 makes sfw_extd_mtr refuse every store into BADEXT with SFRW_OUTRANGE.
    sf.add("BADEXT", fx::EXTD_MAP_FUNC).set("mapalg", 3).records(fx::ext_map_records({{}}), 1);
    // Two slots with one counted, as for MAP: index 1 is the slot behind the last record and index
    // 2 lies outside the area.
    sf.add("MOD", fx::MODOBJ).records(fx::modpar_records({{}, {}}), 1);
    sf.add("SFL", fx::SF_LIST).records(fx::sf_list_records({{}, {}}), 1);
    // GAIN takes three floats limited to 0..10, and SHORT is limited to -5..5. The one-value
    // records of each numeric format start with limits 0..0 for MinMaxByFormat to overwrite. NAMES
    // holds two 8-character strings and LETTERS holds a 4-byte block; both are limited to
    // 'A'..'Z'.
    sf.add("PAR", fx::PARAM_SET)
        .param(fx::Param::numeric("GAIN", fx::IEEE_FLOAT, {0, 0, 0}, 0, 10))
        .param(fx::Param::numeric("SHORT", fx::SHORT_INT, {0, 0}, -5, 5))
        .param(fx::Param::numeric("USHORT", fx::U_SHORT, {0}, 0, 0))
        .param(fx::Param::numeric("INT", fx::INTEGER, {0}, 0, 0))
        .param(fx::Param::numeric("FLT", fx::IEEE_FLOAT, {0}, 0, 0))
        .param(fx::Param::numeric("DBL", fx::IEEE_DOUBLE, {0}, 0, 0))
        .param(fx::Param::numeric("LL", fx::LONGLONG, {0}, 0, 0))
        .param(fx::Param::strings("NAMES", fx::CHAR_8, {"", ""}, 'A', 'Z'))
        .param(fx::Param::strings("LETTERS", fx::CHAR, {"xxxx"}, 'A', 'Z'));
    // A parameter set with no records, so any parameter name looked up in it is missing.
    sf.add("EMPTY", fx::PARAM_SET);
    // Four floats in 16 reserved bytes. StoresIntoAnObjectStayInsideIt depends on this area ending
    // exactly at byte 16.
    sf.add("SIG", fx::SIGNAL).format(fx::IEEE_FLOAT).set("index_1", 4).reserve(16);
    return sf;
}

// File address of an object's data area.
std::uint32_t address_of(int sfid, const char *name) {
    // The status from sfr_address is dropped here. A missing object would show up as a wrong
    // address in the caller's checks.
    int st = 0;
    return static_cast<std::uint32_t>(sfr_address(&st, sfid, name));
}

// Copies n bytes of the writer's mapped image starting at offset at. Callers keep at + n within
// the file.
fx::Bytes bytes_at(const Writable &w, std::uint64_t at, std::size_t n) {
    return fx::Bytes(w.base() + at, w.base() + at + n);
}

// ---------------------------------------------------------------------------

TEST(WriterRecords, StatusWordsLieBehindTheDataArea) {
    // Writers return 1 on success, while the sfr_ readers return the value they read.
    Writable w(records());
    int st = -9;
    EXPECT_EQ(sfw_status_at_index(&st, w.sfid(), "GRP", 2, 0x0102), 1);
    EXPECT_EQ(st, 0);
    // Status words are 16 bits each, so word 2 lies 2 × 2 = 4 bytes behind the end of the 24-byte
    // data area.
    const std::uint32_t behind = address_of(w.sfid(), "GRP") + 24;
    EXPECT_EQ(bytes_at(w, behind + 4, 2), be16(0x0102));
    EXPECT_EQ(sfr_status_at_index(&st, w.sfid(), "GRP", 2), 0x0102);
    EXPECT_EQ(sfw_status_at_index(&st, w.sfid(), "AB", 1, 0), 1);
    EXPECT_EQ(sfr_status_at_index(&st, w.sfid(), "AB", 1), 0);
    // Every refusal below must leave the image byte for byte as it is now.
    const fx::Bytes before = w.image();
    // One word per signal of the group, per step of the area base.
    EXPECT_EQ(sfw_status_at_index(&st, w.sfid(), "GRP", 3, 0), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    EXPECT_EQ(sfw_status_at_index(&st, w.sfid(), "AB", 2, 0), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    EXPECT_EQ(sfw_status_at_index(&st, w.sfid(), "GRP", -1, 0), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    // A plain signal has no status words, so it is refused by type rather than by index.
    EXPECT_EQ(sfw_status_at_index(&st, w.sfid(), "SIG", 0, 0), 0);
    EXPECT_EQ(st, SFRW_WRONGTYPE);
    EXPECT_EQ(sfw_status_at_index(&st, w.sfid(), "NONE", 0, 0), 0);
    EXPECT_EQ(st, SFRW_NOTFOUND);
    EXPECT_EQ(w.image(), before);
}

TEST(WriterRecords, StatusWordsNeverLeaveTheFile) {
    // Each of the three sizes is 2^30, so the announced signal count is far beyond anything the
    // 4-byte data area and the file can hold.
    fx::Shotfile sf("REC");
    // A group announcing far more signals than the file has room for.
    sf.add("GRP", fx::SIG_GROUP)
        .format(fx::INTEGER)
        .set("index_2", 1 << 30)
        .set("index_3", 1 << 30)
        .set("index_4", 1 << 30)
        .data(fx::be_i32({1}));
    Writable w(sf);
    int st = 0;
    const fx::Bytes before = w.image();
    // Index 2^20 would put its word 2 MiB behind a 4-byte data area. It is refused as out of range
    // and nothing is written outside the file.
    EXPECT_EQ(sfw_status_at_index(&st, w.sfid(), "GRP", 1 << 20, 0), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    EXPECT_EQ(w.image(), before);
}

TEST(WriterRecords, MapRecordsRoundTrip) {
    Writable w(records());
    int st = -9;
    // The fields are laid out big-endian, with the device as the first 16-bit field of a 16-byte
    // record.
    const mtr rec{-2, 3, 0x01020304, 5, {6, 7, -8}};
    EXPECT_EQ(sfw_mtr(&st, w.sfid(), "MAP", 0, &rec), 1);
    EXPECT_EQ(st, 0);
    mtr back{};
    // sfr_mtr returns 0 on success, unlike the writer's 1.
    EXPECT_EQ(sfr_mtr(&st, w.sfid(), "MAP", 0, &back), 0);
    EXPECT_EQ(back.device, -2);
    EXPECT_EQ(back.address, 0x01020304);
    EXPECT_EQ(back.ind[2], -8);
    EXPECT_EQ(bytes_at(w, address_of(w.sfid(), "MAP") + 4, 4), be32(0x01020304));
    // The slot behind the last record, when the object's area holds it.
    EXPECT_EQ(sfw_mtr(&st, w.sfid(), "MAP", 1, &rec), 1);
    // Record 1 starts 16 bytes in, and its device of -2 reads 0xFFFE as a big-endian 16-bit word.
    EXPECT_EQ(bytes_at(w, address_of(w.sfid(), "MAP") + 16, 2), be16(0xFFFE));
    const fx::Bytes before = w.image();
    // Index 2 would be a third record in a two-record area.
    EXPECT_EQ(sfw_mtr(&st, w.sfid(), "MAP", 2, &rec), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    EXPECT_EQ(sfw_mtr(&st, w.sfid(), "MAP", -1, &rec), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    // SFL is an SF_LIST object, so map records are refused there by type.
    EXPECT_EQ(sfw_mtr(&st, w.sfid(), "SFL", 0, &rec), 0);
    EXPECT_EQ(st, SFRW_WRONGTYPE);
    EXPECT_EQ(sfw_mtr(&st, w.sfid(), "NONE", 0, &rec), 0);
    EXPECT_EQ(st, SFRW_NOTFOUND);
    EXPECT_EQ(w.image(), before);
}

TEST(WriterRecords, ExtendedMapRecordsKeepTheirCoefficientsLowWordFirst) {
    Writable w(records());
    int st = -9;
    extd_mtr rec{};
    // Distinct values in each field let the memcmp below catch any field that is stored in the
    // wrong place.
    for (int k = 0; k < 4; ++k) rec.w16a[k] = static_cast<int16_t>(k + 1);
    for (int k = 0; k < 4; ++k) rec.w32a[k] = 100000 + k;
    for (int k = 0; k < 6; ++k) rec.w16b[k] = static_cast<int16_t>(-k);
    rec.w32b = -7;
    rec.coef[0] = 0x0000000100000002;
    rec.coef[1] = -3;
    rec.coef[2] = INT64_MAX;
    // Record 0 of an object that counts none yet: the slot behind the last.
    EXPECT_EQ(sfw_extd_mtr(&st, w.sfid(), "EXT", 0, &rec), 1);
    EXPECT_EQ(st, 0);
    const std::uint32_t at = address_of(w.sfid(), "EXT");
    // The coefficients start at 4×2 + 4×4 + 6×2 + 4 = 40 bytes into the record. 0x0000000100000002
    // is stored as the low word 2 and then the high word 1, each word big-endian.
    EXPECT_EQ(bytes_at(w, at + 40, 8), fx::concat({be32(2), be32(1)}));
    // This raises EXT's record count to 1 before the record is read back.
    EXPECT_EQ(sfw_items(&st, w.sfid(), "EXT", 1), 1);
    extd_mtr back{};
    EXPECT_EQ(sfr_extd_mtr(&st, w.sfid(), "EXT", 0, &back), 0);
    EXPECT_EQ(0, std::memcmp(&back, &rec, sizeof rec));
    // EXT's area has room for only one record, so index 1 is refused even though it is the slot
    // behind the last counted record.
    EXPECT_EQ(sfw_extd_mtr(&st, w.sfid(), "EXT", 1, &rec), 0) << "beyond the object's area";
    EXPECT_EQ(st, SFRW_OUTRANGE);
    // An undefined algorithm is refused before any word is written.
    const fx::Bytes before = w.image();
    EXPECT_EQ(sfw_extd_mtr(&st, w.sfid(), "BADEXT", 0, &rec), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    EXPECT_EQ(w.image(), before);
    // A plain map object refuses extended records by type.
    EXPECT_EQ(sfw_extd_mtr(&st, w.sfid(), "MAP", 0, &rec), 0);
    EXPECT_EQ(st, SFRW_WRONGTYPE);
}

TEST(WriterRecords, ModificationRecordsRoundTrip) {
    Writable w(records());
    int st = -9;
    modpar rec{};
    // The name fields are exactly eight characters with no terminator, so they are compared with
    // explicit lengths below.
    std::memcpy(rec.previewname, "PREVIEW ", 8);
    rec.status = -1;
    rec.typ = 3;
    // Only three bytes are copied, and the rest of the zeroed field ends the string, so case_min
    // reads back as a C string.
    std::memcpy(rec.case_min, "low", 3);
    std::memcpy(rec.case_max, "0123456789abcdef", 16);
    rec.objnr = 9;
    std::memcpy(rec.recname, "RECNAME ", 8);
    rec.index = 2;
    rec.format = fx::SHORT_INT;
    rec.value = -5;
    EXPECT_EQ(sfw_modpar(&st, w.sfid(), "MOD", 0, &rec), 1);
    EXPECT_EQ(st, 0);
    modpar back{};
    EXPECT_EQ(sfr_modpar(&st, w.sfid(), "MOD", 0, &back), 0);
    EXPECT_EQ(std::string(back.previewname, 8), "PREVIEW ");
    EXPECT_EQ(std::string(back.case_min), "low");
    EXPECT_EQ(std::string(back.case_max, 16), "0123456789abcdef");
    EXPECT_EQ(back.objnr, 9);
    EXPECT_EQ(std::string(back.recname, 8), "RECNAME ");
    EXPECT_EQ(back.value, -5);
    const std::uint32_t at = address_of(w.sfid(), "MOD");
    // The value field sits 64 bytes into the record. A SHORT_INT value of -5 takes only its first
    // two bytes, as 0xFFFB.
    EXPECT_EQ(bytes_at(w, at + 64, 2), be16(0xFFFB));
    // A 4-byte format takes the whole value field.
    rec.format = fx::INTEGER;
    rec.value = 0x01020304;
    EXPECT_EQ(sfw_modpar(&st, w.sfid(), "MOD", 1, &rec), 1);
    // Records are 68 bytes apart, so record 1's value field starts at 68 + 64.
    EXPECT_EQ(bytes_at(w, at + 68 + 64, 4), be32(0x01020304));
    // A third record would not fit the two-slot area.
    EXPECT_EQ(sfw_modpar(&st, w.sfid(), "MOD", 2, &rec), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
}

TEST(WriterRecords, SfListFieldsAreExactlyEightCharacters) {
    Writable w(records());
    const int id = w.sfid();
    int st = -9;
    // Record 1 is the slot behind the last one: filled, then counted.
    EXPECT_EQ(sfw_sf_hierarchy(&st, id, "SFL", 1, 2), 1);
    EXPECT_EQ(sfw_sf_filename(&st, id, "SFL", 1, "DEM04711"), 1);
    EXPECT_EQ(sfw_sf_userid(&st, id, "SFL", 1, "ABCDEFGHI"), 1); // a ninth character
    EXPECT_EQ(sfw_sf_segname(&st, id, "SFL", 1, "DEM"), 1);
    EXPECT_EQ(sfw_sf_edition(&st, id, "SFL", 1, 7), 1);
    EXPECT_EQ(sfw_sf_segclass(&st, id, "SFL", 1, "SHOT"), 1);
    EXPECT_EQ(sfw_sf_time(&st, id, "SFL", 1, 123456789), 1);
    EXPECT_EQ(sfw_sf_level(&st, id, "SFL", 1, 3), 1);
    EXPECT_EQ(st, 0);
    // Records are 44 bytes long, so record 1 starts at +44. Inside it, hierarchy takes 2 bytes,
    // userid and filename 8 bytes each, segname 8, edition 2 and segclass 8.
    const std::uint32_t at = address_of(id, "SFL") + 44;
    // No character spills into the next field, no NUL is stored.
    EXPECT_EQ(std::string(w.base() + at + 2, w.base() + at + 18), "ABCDEFGHDEM04711");
    // Short values are padded with spaces to the full eight bytes.
    EXPECT_EQ(std::string(w.base() + at + 18, w.base() + at + 26), "DEM     ");
    EXPECT_EQ(std::string(w.base() + at + 28, w.base() + at + 36), "SHOT    ");
    // The record count goes from 1 to 2, and record 1 can then be read back as a whole.
    EXPECT_EQ(sfw_items(&st, id, "SFL", 2), 1);
    SF_list_rec rec{};
    EXPECT_EQ(sfr_sf_rec(&st, id, "SFL", 1, &rec), 0);
    EXPECT_EQ(rec.hierarchy, 2);
    EXPECT_EQ(std::string(rec.userID, 8), "ABCDEFGH");
    EXPECT_EQ(rec.edition, 7);
    EXPECT_EQ(rec.time, 123456789);
    EXPECT_EQ(rec.level, 3);
    const fx::Bytes before = w.image();
    // Index 3 lies past the object's two-record area.
    EXPECT_EQ(sfw_sf_userid(&st, id, "SFL", 3, "X"), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    EXPECT_EQ(sfw_sf_time(&st, id, "MAP", 0, 1), 0);
    EXPECT_EQ(st, SFRW_WRONGTYPE);
    EXPECT_EQ(w.image(), before);
}

// ---------------------------------------------------------------------------
// Parameter records.

TEST(WriterParams, DimensionAndStatus) {
    Writable w(records());
    const int id = w.sfid();
    int st = -9;
    EXPECT_EQ(sfw_par_dimension(&st, id, "PAR", "SHORT", 3), 1);
    EXPECT_EQ(sfr_par_dimension(&st, id, "PAR", "SHORT"), 3);
    EXPECT_EQ(sfw_par_status(&st, id, "PAR", "SHORT", -1), 1);
    EXPECT_EQ(sfr_par_status(&st, id, "PAR", "SHORT"), -1);
    const fx::Bytes before = w.image();
    // An over-long parameter name is reported as SFRW_OUTRANGE, not SFRW_NOTFOUND.
    EXPECT_EQ(sfw_par_dimension(&st, id, "PAR", "TOOLONGNAME", 3), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    EXPECT_EQ(sfw_par_status(&st, id, "PAR", "NOPE", 3), 0);
    EXPECT_EQ(st, SFRW_NOTFOUND);
    EXPECT_EQ(sfw_par_status(&st, id, "SIG", "GAIN", 3), 0);
    EXPECT_EQ(st, SFRW_WRONGTYPE);
    // A set object that does not exist at all is reported the same way as a missing parameter in
    // an existing set.
    EXPECT_EQ(sfw_par_dimension(&st, id, "NOSET", "GAIN", 3), 0);
    EXPECT_EQ(st, SFRW_NOTFOUND);
    // An empty set has no record to find, so the result is SFRW_NOTFOUND, not a type error.
    EXPECT_EQ(sfw_par_status(&st, id, "EMPTY", "GAIN", 3), 0);
    EXPECT_EQ(st, SFRW_NOTFOUND);
    EXPECT_EQ(w.image(), before);
}

// Limits read back as doubles.
std::pair<double, double> limits(int sfid, const char *par) {
    // Kind 3 reads both limits as doubles into v, and the call returns the number of limits
    // delivered.
    int st = 0;
    double v[2] = {};
    EXPECT_EQ(sfr_par_minmax(&st, sfid, "PAR", par, v, 3), 2) << par;
    return {v[0], v[1]};
}

TEST(WriterParams, MinMaxByFormat) {
    // kind chooses the C type the limits are passed as: 1 is int32, 2 is float and 3 is double.
    // want is the expected return, and lo/hi are the limits read back after a successful store.
    struct Case {
        const char *par;
        int kind;
        double min, max;
        int want;
        double lo, hi; // stored limits when done
    } cases[] = {
        {"SHORT", 1, -100, 32767, 0, -100, 32767},
        {"SHORT", 1, 40000, 0, -2, 0, 0},
        {"SHORT", 1, 7, -3, 0, -3, 7}, // swapped
        {"SHORT", 3, -32768.5, 0, -2, 0, 0},
        {"SHORT", 3, 32767.9, 0, 0, 0, 32767},
        {"USHORT", 1, 0, 65535, 0, 0, 65535},
        {"USHORT", 1, 0, 65536, -2, 0, 0},
        {"USHORT", 2, -1, 0, -2, 0, 0},
        {"INT", 3, -2.7, 2.7, 0, -2, 2},
        {"INT", 3, 0, 3e9, -2, 0, 0},
        {"INT", 2, -3e9, 0, -2, 0, 0},
        {"INT", 3, 0, std::numeric_limits<double>::quiet_NaN(), -2, 0, 0},
        {"INT", 3, -2147483648.0, 2147483647.0, 0, -2147483648.0, 2147483647.0},
        {"INT", 1, INT32_MIN, INT32_MAX, 0, INT32_MIN, INT32_MAX},
        {"FLT", 3, 0.1, -1e300, 0, -std::numeric_limits<double>::infinity(),
         static_cast<double>(0.1f)},
        {"DBL", 2, 0.5f, 0.25f, 0, 0.25, 0.5},
        {"LL", 1, 0, 1, -3, 0, 0},
    };
    // Each case gets a fresh file, so limits stored by one case cannot change what the next case
    // reads.
    for (const Case &c : cases) {
        Writable w(records());
        const fx::Bytes before = w.image();
        int st = -9;
        // The limits are converted into all three argument types, and arg hands the writer the one
        // that matches kind.
        const std::int32_t i[] = {static_cast<std::int32_t>(c.min),
                                  static_cast<std::int32_t>(c.max)};
        const float f[] = {static_cast<float>(c.min), static_cast<float>(c.max)};
        const double d[] = {c.min, c.max};
        auto arg = [&](int k) -> const void * {
            if (c.kind == 1) return &i[k];
            if (c.kind == 2) return &f[k];
            return &d[k];
        };
        const void *lo = arg(0), *hi = arg(1);
        EXPECT_EQ(sfw_par_minmax(&st, w.sfid(), "PAR", c.par, lo, hi, c.kind), c.want)
            << c.par << " " << c.min << ".." << c.max;
        // A refused limit is reported only through the return value, and the status stays 0.
        EXPECT_EQ(st, 0) << c.par;
        if (c.want != 0) {
            EXPECT_EQ(w.image(), before) << c.par << " " << c.min << ".." << c.max;
            continue;
        }
        if (std::string(c.par) == "LL") continue;
        const auto [lo_back, hi_back] = limits(w.sfid(), c.par);
        EXPECT_EQ(lo_back, c.lo) << c.par << " " << c.min << ".." << c.max;
        EXPECT_EQ(hi_back, c.hi) << c.par << " " << c.min << ".." << c.max;
    }
}

TEST(WriterParams, MinMaxOfCharactersAndRefusals) {
    Writable w(records());
    const int id = w.sfid();
    int st = -9;
    // In ASCII 'a' is above 'Z', so the pair is stored swapped: 'Z' first, then 'a'.
    const char lo = 'a', hi = 'Z';
    EXPECT_EQ(sfw_par_minmax(&st, id, "PAR", "NAMES", &lo, &hi, 6), 0);
    EXPECT_EQ(st, 0);
    char back[2];
    EXPECT_EQ(sfr_par_minmax(&st, id, "PAR", "NAMES", back, 6), 2);
    EXPECT_EQ(back[0], 'Z') << "swapped";
    EXPECT_EQ(back[1], 'a');
    const fx::Bytes before = w.image();
    const std::int32_t one = 1;
    // Character limits given to an integer record, or integer limits given to a character record,
    // return -3 with no status set.
    EXPECT_EQ(sfw_par_minmax(&st, id, "PAR", "INT", &lo, &hi, 6), -3);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(sfw_par_minmax(&st, id, "PAR", "NAMES", &one, &one, 1), -3);
    EXPECT_EQ(st, 0);
    // Kind 4 gives -4 together with SFRW_NOTFOUND.
    EXPECT_EQ(sfw_par_minmax(&st, id, "PAR", "INT", &one, &one, 4), -4);
    EXPECT_EQ(st, SFRW_NOTFOUND);
    EXPECT_EQ(sfw_par_minmax(&st, id, "PAR", "NOPE", &one, &one, 1), -1);
    EXPECT_EQ(st, SFRW_NOTFOUND);
    EXPECT_EQ(sfw_par_minmax(&st, id, "SIG", "INT", &one, &one, 1), -1);
    EXPECT_EQ(st, SFRW_WRONGTYPE);
    // Unlike sfw_par_status, an empty set gives -1 here with the status left at 0.
    EXPECT_EQ(sfw_par_minmax(&st, id, "EMPTY", "INT", &one, &one, 1), -1);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(w.image(), before);
}

TEST(WriterParams, ValuesAreCheckedAtFullWidthAndAgainstTheLimits) {
    Writable w(records());
    const int id = w.sfid();
    int st = -9;
    const float gains[] = {1.5f, 2.5f, 10.0f, 11.0f};
    // Format 2 passes floats. The maximum of 10 is inclusive, so 1.5, 2.5 and 10 are all stored.
    EXPECT_EQ(sfw_par_values(&st, id, "PAR", "GAIN", gains, 2, 3), 1);
    EXPECT_EQ(st, 0);
    float back[3];
    EXPECT_EQ(sfr_par_values(&st, id, "PAR", "GAIN", back, 2, 3, 0), 3);
    EXPECT_EQ(back[2], 10.0f);
    const fx::Bytes before = w.image();
    // A count above the record's three values is refused.
    EXPECT_EQ(sfw_par_values(&st, id, "PAR", "GAIN", gains, 2, 4), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    // 65539 is 3 in 16 bits: not a count this record takes.
    EXPECT_EQ(sfw_par_values(&st, id, "PAR", "GAIN", gains, 2, 65539), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    EXPECT_EQ(sfw_par_values(&st, id, "PAR", "GAIN", gains, 2, -1), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    // Any value outside the limits refuses the whole store: 2.5 and 10 pass, but 11 does not.
    EXPECT_EQ(sfw_par_values(&st, id, "PAR", "GAIN", gains + 1, 2, 3), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE) << "11 is above the maximum";
    const double wide[] = {1, 2, 3};
    // Doubles of format 3 do not match the float record and are refused by type, as is the
    // negative format -4.
    EXPECT_EQ(sfw_par_values(&st, id, "PAR", "GAIN", wide, 3, 3), 0);
    EXPECT_EQ(st, SFRW_WRONGTYPE);
    EXPECT_EQ(sfw_par_values(&st, id, "PAR", "GAIN", gains, -4, 3), 0);
    EXPECT_EQ(st, SFRW_WRONGTYPE);
    EXPECT_EQ(w.image(), before);

    const std::int32_t shorts[] = {-5, 5};
    // The int32 values -5 and 5 are checked against the limits before they are narrowed into the
    // 16-bit record. Both equal the limits, so both are accepted.
    EXPECT_EQ(sfw_par_values(&st, id, "PAR", "SHORT", shorts, 1, 2), 1);
    std::int16_t sback[2];
    // Format 11 reads the values back as 16-bit integers.
    EXPECT_EQ(sfr_par_values(&st, id, "PAR", "SHORT", sback, 11, 2, 0), 2);
    EXPECT_EQ(sback[0], -5);
}

TEST(WriterParams, CharacterValuesCountBytes) {
    Writable w(records());
    const int id = w.sfid();
    int st = -9;
    // For format 6 the count is in bytes: 16 bytes fill the two 8-character strings, and the
    // reader counts them as 2 strings.
    EXPECT_EQ(sfw_par_values(&st, id, "PAR", "NAMES", "ALPHA   BETA    ", 6, 16), 1);
    char back[17] = {};
    EXPECT_EQ(sfr_par_values(&st, id, "PAR", "NAMES", back, 6, 2, 0), 2); // two strings
    EXPECT_EQ(std::string(back, 16), "ALPHA   BETA    ");
    // A seventeenth byte would overrun the two strings the record holds.
    EXPECT_EQ(sfw_par_values(&st, id, "PAR", "NAMES", "ALPHA   BETA    X", 6, 17), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    // Blocks of characters are held to the limit bytes.
    EXPECT_EQ(sfw_par_values(&st, id, "PAR", "LETTERS", "ABCD", 7, 4), 1);
    const fx::Bytes before = w.image();
    // Lowercase 'c' lies outside 'A'..'Z', so the whole block is refused and the earlier "ABCD"
    // stays in place.
    EXPECT_EQ(sfw_par_values(&st, id, "PAR", "LETTERS", "ABcD", 7, 4), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    EXPECT_EQ(w.image(), before);
}

TEST(WriterParams, TheValueAddressIsTheFirstLimit) {
    Writable w(records());
    int st = -9;
    // The returned pointer points into the writer's mapping, not into a copy.
    auto *p = static_cast<unsigned char *>(sfw_par_abs_val_addr(&st, w.sfid(), "PAR", "GAIN"));
    EXPECT_EQ(st, 0);
    // GAIN is the set's first record, and its first limit starts 16 bytes into the set's data
    // area.
    EXPECT_EQ(p, w.base() + address_of(w.sfid(), "PAR") + 16);
    // Failures return a null pointer along with a status.
    EXPECT_EQ(sfw_par_abs_val_addr(&st, w.sfid(), "PAR", "NOPE"), nullptr);
    EXPECT_EQ(st, SFRW_NOTFOUND);
    EXPECT_EQ(sfw_par_abs_val_addr(&st, w.sfid(), "SIG", "GAIN"), nullptr);
    EXPECT_EQ(st, SFRW_WRONGTYPE);
}

// A record that runs past its set's area is never written.
TEST(WriterParams, RecordsOutsideTheSetAreNotWritten) {
    fx::Shotfile sf("REC");
    // BIG announces 60000 integers, but the set's area is cut to 24 bytes.
    sf.add("PAR", fx::PARAM_SET)
        .param(fx::Param::raw("BIG", fx::INTEGER, 60000, fx::be_i32({0, 100})))
        .length(24);
    Writable w(sf);
    int st = 0;
    const fx::Bytes before = w.image();
    const std::int32_t v[] = {1};
    // Value and status writes are both refused as bad addresses, because the record does not fit
    // its set.
    EXPECT_EQ(sfw_par_values(&st, w.sfid(), "PAR", "BIG", v, 1, 1), 0);
    EXPECT_EQ(st, SFRW_ILLADDR);
    EXPECT_EQ(sfw_par_status(&st, w.sfid(), "PAR", "BIG", 0), 0);
    EXPECT_EQ(st, SFRW_ILLADDR);
    EXPECT_EQ(w.image(), before);
}

// ---------------------------------------------------------------------------
// Bulk data.

TEST(WriterData, StoresConvertIntoTheMapping) {
    Writable w(records());
    const int id = w.sfid();
    const std::uint32_t at = address_of(id, "SIG");
    int st = -9;
    // 1/3 cannot be held exactly in a float, so it is compared with its float rounding below.
    const double in[] = {0.5, 1.0 / 3.0, -2, 8};
    // The double source (format 3) is converted to the file's IEEE_FLOAT, and the call returns the
    // number of values stored.
    EXPECT_EQ(sfw_data(&st, id, in, at, 3, fx::IEEE_FLOAT, 4, 1), 4);
    EXPECT_EQ(st, 0);
    float back[4];
    EXPECT_EQ(sfr_data(&st, id, at, back, fx::IEEE_FLOAT, 2, 4), 4);
    EXPECT_EQ(back[1], static_cast<float>(1.0 / 3.0));
    EXPECT_EQ(back[3], 8.0f);
    // Strides pick every n-th value.
    EXPECT_EQ(sfw_data(&st, id, in, at, 3, fx::IEEE_FLOAT, 2, 2), 2);
    EXPECT_EQ(sfr_data(&st, id, at, back, fx::IEEE_FLOAT, 2, 2), 2);
    EXPECT_EQ(back[1], -2.0f);
    // Closing the writer before reading the file from disk checks that the stores reached the
    // file. 0.5f is 0x3F000000 big-endian.
    w.close();
    const fx::Bytes file = read_file(w.path());
    EXPECT_EQ(fx::Bytes(file.begin() + at, file.begin() + at + 4), be32(0x3F000000));
}

TEST(WriterData, ChecksAndRefusals) {
    Writable w(records());
    const int id = w.sfid();
    const std::uint64_t size = w.length();
    const fx::Bytes before = w.image();
    const std::int32_t v[] = {1, 2, 40000, 4};
    int st = 0;
    // An id below zero or at SFRW_MAXOPEN is refused before any address check, with -1.
    EXPECT_EQ(sfw_data(&st, -1, v, 0, 1, fx::INTEGER, 1, 1), -1);
    EXPECT_EQ(st, SFRW_ILLSFID);
    EXPECT_EQ(sfw_data(&st, SFRW_MAXOPEN, v, 0, 1, fx::INTEGER, 1, 1), -1);
    EXPECT_EQ(st, SFRW_ILLSFID);
    EXPECT_EQ(sfw_data(&st, id, v, static_cast<std::uint32_t>(size + 1), 1, fx::INTEGER, 1, 1), -1);
    EXPECT_EQ(st, SFRW_ILLADDR);
    // The whole store must fit, not only its first byte.
    EXPECT_EQ(sfw_data(&st, id, v, static_cast<std::uint32_t>(size - 4), 1, fx::INTEGER, 2, 1), -1);
    EXPECT_EQ(st, SFRW_ILLADDR);
    // 0x40000001 × 4 bytes is 0x100000004, which wraps to 4 in 32 bits and would seem to fit. The
    // size must be checked without wrapping.
    EXPECT_EQ(
        sfw_data(&st, id, v, static_cast<std::uint32_t>(size - 4), 1, fx::INTEGER, 0x40000001, 1),
        -1)
        << "counts whose byte size wraps in 32 bits";
    EXPECT_EQ(st, SFRW_ILLADDR);
    // Float source data for an integer file format is refused with SFRW_OUTRANGE and a positive
    // return, not -1.
    EXPECT_EQ(sfw_data(&st, id, v, 0, 2, fx::INTEGER, 1, 1), 7);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    // 40000 does not fit SHORT_INT, so the whole store is refused, including the values before it
    // that do fit.
    EXPECT_EQ(sfw_data(&st, id, v, 0, 1, fx::SHORT_INT, 4, 1), 9);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    EXPECT_EQ(w.image(), before);
    // The file's last four bytes can be written.
    EXPECT_EQ(sfw_data(&st, id, v, static_cast<std::uint32_t>(size - 4), 1, fx::INTEGER, 1, 1), 1);
    EXPECT_EQ(st, 0);
    // A count of 0 at the very end of the file stores nothing and succeeds.
    EXPECT_EQ(sfw_data(&st, id, v, static_cast<std::uint32_t>(size), 1, fx::INTEGER, 0, 1), 0);
    EXPECT_EQ(st, 0) << "nothing to store at the very end";

    fx::TempDir dir;
    // A file opened read-only through bbsfr_open gets an id that the writer refuses with
    // SFRW_NOTWRITEABLE.
    const std::string path = records().write(dir.file("ro.sf"));
    const int fd = ::open(path.c_str(), O_RDONLY);
    char msg[SFRW_MSGLEN];
    const int ro = bbsfr_open(&st, fd, msg);
    EXPECT_EQ(sfw_data(&st, ro, v, 0, 1, fx::INTEGER, 1, 1), -1);
    EXPECT_EQ(st, SFRW_NOTWRITEABLE);
    EXPECT_EQ(bbsfr_close(&st, ro, msg), 0);
}

// The write family's store into one object: bounded by the object's area,
// not only by the file.
TEST(WriterData, StoresIntoAnObjectStayInsideIt) {
    namespace c = sfkit::container;
    Writable w(records());
    // The lookup returns an empty optional when no object has that name, hence the ASSERT before
    // dereferencing.
    auto h = c::header_by_name(w.sfid(), "SIG");
    ASSERT_TRUE(h.has_value());
    const float in[] = {1, 2, 3, 4};
    // Arguments are the header, a byte offset into the object, the source, the source format, the
    // file format, the count and the stride. result is the number of values stored.
    auto r = c::store_object_data(*h, 0, in, 2, fx::IEEE_FLOAT, 4, 1);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.result, 4);
    const fx::Bytes before = w.image();
    // Offsets 4 to 20 overrun SIG's 16 bytes, even though the bytes behind it are still inside the
    // file.
    r = c::store_object_data(*h, 4, in, 2, fx::IEEE_FLOAT, 4, 1);
    EXPECT_EQ(r.status, SFRW_ILLADDR) << "the fourth value would land in the next object";
    // Offset 17 lies past the area, so it is refused even though nothing would be stored. A zero
    // count at the end of the file, by contrast, is accepted.
    r = c::store_object_data(*h, 17, in, 2, fx::IEEE_FLOAT, 0, 1);
    EXPECT_EQ(r.status, SFRW_ILLADDR);
    // Integer source data of format 1 cannot go into float data. As with sfw_data, the return is 7
    // with SFRW_OUTRANGE.
    r = c::store_object_data(*h, 0, in, 1, fx::IEEE_FLOAT, 1, 1);
    EXPECT_EQ(r.status, SFRW_OUTRANGE);
    EXPECT_EQ(r.result, 7);
    EXPECT_EQ(w.image(), before);
    // The last slot, at bytes 12 to 16, fits exactly. 4.0f is 0x40800000.
    r = c::store_object_data(*h, 12, in + 3, 2, fx::IEEE_FLOAT, 1, 1);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(bytes_at(w, address_of(w.sfid(), "SIG") + 12, 4), be32(0x40800000));
}

TEST(WriterData, StringsIntoCharacterData) {
    fx::Shotfile sf("STR");
    // Two 8-character values fill the 16 reserved bytes.
    sf.add("TXT", fx::SIGNAL).format(fx::CHAR_8).set("index_1", 2).reserve(16);
    Writable w(sf);
    int st = 0;
    const std::uint32_t at = address_of(w.sfid(), "TXT");
    // Stride 9 steps over two 9-byte source strings, each 8 characters plus a NUL. Each string is
    // stored as 8 bytes, so the 18 source bytes take 16 bytes in the file, and XY's NUL padding is
    // kept.
    EXPECT_EQ(sfw_data(&st, w.sfid(), "ABCDEFGH\0XY\0\0\0\0\0\0\0", at, 6, fx::CHAR_8, 18, 9), 18);
    EXPECT_EQ(std::string(w.base() + at, w.base() + at + 16),
              std::string("ABCDEFGHXY\0\0\0\0\0\0", 16));
}

} // namespace
