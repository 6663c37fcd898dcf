// Header-field setters of the writer: each field written big-endian at its
// place and nothing else changed, type restrictions, names, texts and codes
// bounded by their fields and by the caller's strings, and refusals for
// slots that are missing or not writable.
#include "writer_support.hpp"

#include "sfkit/container.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace sfkit::testing;

// One object of every type the setters address.
fx::Shotfile objects() {
    // The diagnostic header DEM is object 0, and each add takes the next number in this order,
    // from SIG at 1 to ALG at 14. named_fields records these numbers, and the first test checks
    // them.
    fx::Shotfile sf("DEM", 4711);
    // SIG alone carries data: index_1 of 2 and two big-endian 32-bit values. It is the object most
    // rows of named_fields address.
    sf.add("SIG", fx::SIGNAL).format(fx::INTEGER).set("index_1", 2).data(fx::be_i32({1, 2}));
    sf.add("GRP", fx::SIG_GROUP).format(fx::SHORT_INT);
    sf.add("TB", fx::TIME_BASE).format(fx::IEEE_FLOAT);
    sf.add("AB", fx::AREA_BASE).format(fx::IEEE_FLOAT);
    sf.add("QU", fx::QUALIFIER).format(fx::INTEGER);
    sf.add("DEV", fx::DEVICE);
    sf.add("LT", fx::LOC_TIMER);
    sf.add("LIST", fx::LIST);
    sf.add("PAR", fx::PARAM_SET);
    sf.add("MAP", fx::MAP_FUNC);
    sf.add("SFL", fx::SF_LIST);
    sf.add("MOD", fx::MODOBJ);
    sf.add("EXT", fx::EXTD_MAP_FUNC);
    sf.add("ALG", fx::ALGORITHM);
    return sf;
}

// A setter of a named object's field.
using Named = std::function<int(int *, int, const char *, int32_t)>;
// A setter of the diagnostic header.
using Diag = std::function<int(int *, int, int32_t)>;

// One row of the setter table: a setter, the object it is tried on, and where its field lies in
// that object's 128-byte header.
struct NamedField {
    const char *setter;
    Named set;
    const char *object;
    // Must match sfrw_getobjnr for `object`, or header_at points into the wrong header.
    unsigned nr; // its object number in objects()
    // Byte offset of the field within the object's header, not within the image.
    std::size_t offset;
    // 2 or 4; encoded() uses it to choose between the low 16 bits and the full 32.
    unsigned width;
};

// Expands to the first two initializers of a NamedField: the setter's name as text for failure
// messages, and a lambda that adapts the setter to the Named signature.
#define SFKIT_NAMED(fn)                                                                            \
#fn, [](int *s, int id, const char *n, int32_t v) { return fn(s, id, n, v); }

// sfw_items and sfw_dataformat appear once per object type because their place depends on the
// type. For example, items lies at 42 for LIST and SFL, at 44 for DEV, PAR and MAP, and at 40 for
// MOD and EXT.
const NamedField named_fields[] = {
    {SFKIT_NAMED(sfw_status), "SIG", 1, 12, 2},
    {SFKIT_NAMED(sfw_errcode), "SIG", 1, 14, 2},
    {SFKIT_NAMED(sfw_level), "TB", 3, 10, 2},
    {SFKIT_NAMED(sfw_address), "SIG", 1, 32, 4},
    {SFKIT_NAMED(sfw_length), "SIG", 1, 36, 4},
    {SFKIT_NAMED(sfw_dataformat), "QU", 5, 40, 2},
    {SFKIT_NAMED(sfw_dv_acquseq), "DEV", 6, 42, 2},
    {SFKIT_NAMED(sfw_dv_devtype), "DEV", 6, 46, 2},
    {SFKIT_NAMED(sfw_dv_nchan), "DEV", 6, 52, 4},
    {SFKIT_NAMED(sfw_dv_nsteps), "DEV", 6, 60, 4},
    {SFKIT_NAMED(sfw_si_numdim), "GRP", 2, 44, 2},
    {SFKIT_NAMED(sfw_si_statextension), "SIG", 1, 46, 2},
    {SFKIT_NAMED(sfw_si_index1), "SIG", 1, 60, 4},
    {SFKIT_NAMED(sfw_si_index2), "GRP", 2, 56, 4},
    {SFKIT_NAMED(sfw_si_index3), "GRP", 2, 52, 4},
    {SFKIT_NAMED(sfw_si_index4), "GRP", 2, 48, 4},
    {SFKIT_NAMED(sfw_tb_burstcount), "TB", 3, 42, 2},
    {SFKIT_NAMED(sfw_tb_timebasetype), "TB", 3, 46, 2},
    {SFKIT_NAMED(sfw_tb_npre), "TB", 3, 56, 4},
    {SFKIT_NAMED(sfw_tb_nsteps), "TB", 3, 60, 4},
    {SFKIT_NAMED(sfw_ab_sizex), "AB", 4, 48, 4},
    {SFKIT_NAMED(sfw_ab_sizey), "AB", 4, 52, 4},
    {SFKIT_NAMED(sfw_ab_sizez), "AB", 4, 56, 4},
    {SFKIT_NAMED(sfw_ab_nsteps), "AB", 4, 60, 4},
    {SFKIT_NAMED(sfw_qu_numdimension), "QU", 5, 44, 2},
    {SFKIT_NAMED(sfw_qu_qsubtyp), "QU", 5, 46, 2},
    {SFKIT_NAMED(sfw_qu_index2), "QU", 5, 56, 4},
    {SFKIT_NAMED(sfw_qu_index3), "QU", 5, 52, 4},
    {SFKIT_NAMED(sfw_qu_index4), "QU", 5, 48, 4},
    {SFKIT_NAMED(sfw_qu_maxsections), "QU", 5, 60, 4},
    {SFKIT_NAMED(sfw_lt_size), "LT", 7, 60, 4},
    {SFKIT_NAMED(sfw_items), "LIST", 8, 42, 2},
    {SFKIT_NAMED(sfw_items), "SFL", 11, 42, 2},
    {SFKIT_NAMED(sfw_items), "DEV", 6, 44, 2},
    {SFKIT_NAMED(sfw_items), "PAR", 9, 44, 2},
    {SFKIT_NAMED(sfw_items), "MAP", 10, 44, 2},
    {SFKIT_NAMED(sfw_items), "MOD", 12, 40, 2},
    {SFKIT_NAMED(sfw_items), "EXT", 13, 40, 2},
    {SFKIT_NAMED(sfw_dataformat), "LIST", 8, 40, 2},
    {SFKIT_NAMED(sfw_dataformat), "DEV", 6, 40, 2},
    {SFKIT_NAMED(sfw_dataformat), "GRP", 2, 40, 2},
    {SFKIT_NAMED(sfw_dataformat), "SIG", 1, 40, 2},
    {SFKIT_NAMED(sfw_dataformat), "TB", 3, 40, 2},
    {SFKIT_NAMED(sfw_dataformat), "LT", 7, 40, 2},
    {SFKIT_NAMED(sfw_dataformat), "AB", 4, 40, 2},
};

// Same as NamedField but with no object name or number, because these setters are only checked
// against header 0.
struct DiagField {
    const char *setter;
    Diag set;
    std::size_t offset;
    unsigned width;
};

#define SFKIT_DIAG(fn) #fn, [](int *s, int id, int32_t v) { return fn(s, id, v); }

// Offsets inside header 0. Since header_at(0, off) is off, these are also the offsets in the
// image.
const DiagField diag_fields[] = {
    {SFKIT_DIAG(sfw_di_address), 32, 4},    {SFKIT_DIAG(sfw_di_length), 36, 4},
    {SFKIT_DIAG(sfw_di_numobjs), 44, 2},    {SFKIT_DIAG(sfw_di_diagtype), 46, 2},
    {SFKIT_DIAG(sfw_di_shotnr), 48, 4},     {SFKIT_DIAG(sfw_di_ctime), 52, 4},
    {SFKIT_DIAG(sfw_di_experiment), 58, 2}, {SFKIT_DIAG(sfw_di_version), 60, 2},
    {SFKIT_DIAG(sfw_di_level), 10, 2},
};

// For -2 a width of 2 gives FF FE and a width of 4 gives FF FF FF FE. For 0x12345678 a width of 2
// gives 56 78 and a width of 4 gives 12 34 56 78.
fx::Bytes encoded(std::int32_t v, unsigned width) {
    return width == 2 ? be16(static_cast<unsigned>(v) & 0xFFFF)
                      : be32(static_cast<std::uint32_t>(v));
}

// Each named setter writes its field big-endian (16-bit ones the value's low
// 16 bits) and touches nothing else.
TEST(WriterFields, EveryNamedSetterWritesItsFieldAndNothingElse) {
    // A fresh slot for every row keeps one row's writes out of the next row's expected image.
    for (const NamedField &f : named_fields) {
        Writable w(objects());
        ASSERT_EQ(sfrw_getobjnr(w.sfid(), f.object), f.nr) << f.object;
        // 0x12345678 has a different value in each byte, so a swapped or shifted byte shows. -2
        // checks how the sign is stored and how 16-bit fields are cut to their low bits.
        for (std::int32_t v : {0x12345678, -2}) {
            // Taken inside the loop, so the second value is compared against the image that
            // already holds the first.
            const fx::Bytes before = w.image();
            // Preset to a nonzero value so the check below proves the setter stores 0 on success
            // rather than leaving the status alone.
            int st = -9;
            EXPECT_EQ(f.set(&st, w.sfid(), f.object, v), 1) << f.setter;
            EXPECT_EQ(st, 0) << f.setter;
            // The whole image is compared, so a write to any byte outside the field fails the row.
            EXPECT_EQ(w.image(), patched(before, header_at(f.nr, f.offset), encoded(v, f.width)))
                << f.setter << " on " << f.object;
        }
        w.close();
        // Both values end in 0xFE in either width (…78 is overwritten by -2), so the field's last
        // byte on disk shows that the second write reached the file through the shared mapping.
        EXPECT_EQ(read_file(w.path())[header_at(f.nr, f.offset) + f.width - 1], 0xFE)
            << f.setter << ": the file holds the last value";
    }
}

TEST(WriterFields, EveryDiagnosticSetterWritesObjectZero) {
    for (const DiagField &f : diag_fields) {
        Writable w(objects());
        const fx::Bytes before = w.image();
        int st = -9;
        // 0x0102 becomes 01 02 in a 16-bit field and 00 00 01 02 in a 32-bit one.
        EXPECT_EQ(f.set(&st, w.sfid(), 0x0102), 1) << f.setter;
        EXPECT_EQ(st, 0);
        EXPECT_EQ(w.image(), patched(before, header_at(0, f.offset), encoded(0x0102, f.width)))
            << f.setter;
    }
}

// Named setters on a missing object or slot say -1, on a read-only slot -9;
// nothing is written.
TEST(WriterFields, MissingObjectsAndSlotsAndReadOnlySlotsAreRefused) {
    const fx::Bytes bytes = objects().bytes();
    Writable w(bytes);
    fx::TempDir dir;
    const std::string path = dir.file("ro.sf");
    fx::write_file(path, bytes);
    const int fd = ::open(path.c_str(), O_RDONLY);
    int st = 0;
    char msg[SFRW_MSGLEN];
    // This slot comes from the reader, not from bbsfw_open. It stands for a slot that exists but
    // may not be written.
    const int ro = bbsfr_open(&st, fd, msg);
    ASSERT_GE(ro, 0);
    for (const NamedField &f : named_fields) {
        st = 0;
        // Unknown object name: the setter returns 0 and stores SFRW_NOTFOUND.
        EXPECT_EQ(f.set(&st, w.sfid(), "NOPE", 1), 0) << f.setter;
        EXPECT_EQ(st, SFRW_NOTFOUND) << f.setter;
        st = 0;
        // SFRW_MAXOPEN is used as a slot id that no table entry can have.
        EXPECT_EQ(f.set(&st, SFRW_MAXOPEN, f.object, 1), 0) << f.setter;
        EXPECT_EQ(st, SFRW_NOTFOUND) << f.setter;
        st = 0;
        // The reader's mapping is read-only: a write would fault.
        EXPECT_EQ(f.set(&st, ro, f.object, 1), 0) << f.setter;
        EXPECT_EQ(st, SFRW_NOTWRITEABLE) << f.setter;
    }
    for (const DiagField &f : diag_fields) {
        st = 0;
        // Diagnostic setters take no object name, so a bad slot id is the only "not found" case
        // left to them.
        EXPECT_EQ(f.set(&st, -1, 1), 0) << f.setter;
        EXPECT_EQ(st, SFRW_NOTFOUND) << f.setter;
        st = 0;
        EXPECT_EQ(f.set(&st, ro, 1), 0) << f.setter;
        EXPECT_EQ(st, SFRW_NOTWRITEABLE) << f.setter;
    }
    // No refusal above, for any row, changed the writable image.
    EXPECT_EQ(w.image(), bytes);
    EXPECT_EQ(bbsfr_close(&st, ro, msg), 0);
}

TEST(WriterFields, TypeRestrictions) {
    Writable w(objects());
    const fx::Bytes before = w.image();
    int st = 0;
    // Two kinds of refusal follow. SFRW_UNDEFINED is returned when the field is refused for that
    // object type (dataformat on PAR or the diagnostic DEM, items on SIG or ALG). SFRW_WRONGTYPE
    // is returned for statextension on a time base.
    EXPECT_EQ(sfw_dataformat(&st, w.sfid(), "PAR", 4), 0);
    EXPECT_EQ(st, SFRW_UNDEFINED);
    EXPECT_EQ(sfw_dataformat(&st, w.sfid(), "DEM", 4), 0);
    EXPECT_EQ(st, SFRW_UNDEFINED);
    EXPECT_EQ(sfw_items(&st, w.sfid(), "SIG", 4), 0);
    EXPECT_EQ(st, SFRW_UNDEFINED);
    EXPECT_EQ(sfw_items(&st, w.sfid(), "ALG", 4), 0);
    EXPECT_EQ(st, SFRW_UNDEFINED);
    EXPECT_EQ(sfw_si_statextension(&st, w.sfid(), "TB", 4), 0);
    EXPECT_EQ(st, SFRW_WRONGTYPE);
    EXPECT_EQ(w.image(), before);
    // "none checked": the field's place in any object.
    EXPECT_EQ(sfw_tb_nsteps(&st, w.sfid(), "SIG", 9), 1);
    EXPECT_EQ(sfr_si_index1(&st, w.sfid(), "SIG"), 9);
    // statextension is accepted on a signal group (offset 46) although a time base was refused
    // above.
    EXPECT_EQ(sfw_si_statextension(&st, w.sfid(), "GRP", -4), 1);
    EXPECT_EQ(sfr_si_statextension(&st, w.sfid(), "GRP"), -4);
}

TEST(WriterFields, RelationsZeroToSeven) {
    Writable w(objects());
    int st = 0;
    EXPECT_EQ(sfw_rel(&st, w.sfid(), "SIG", 7, 3), 1);
    EXPECT_EQ(sfr_rel(&st, w.sfid(), "SIG", 7), 3);
    // 65535 reads back unchanged, so the relation slot holds at least 16 unsigned bits.
    EXPECT_EQ(sfw_rel(&st, w.sfid(), "SIG", 0, 65535), 1);
    EXPECT_EQ(sfr_rel(&st, w.sfid(), "SIG", 0), 65535);
    const fx::Bytes before = w.image();
    // Only slots 0 to 7 exist. Both 8 and -1 are refused with SFRW_OUTRANGE, and the image stays
    // as it was.
    EXPECT_EQ(sfw_rel(&st, w.sfid(), "SIG", 8, 3), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    EXPECT_EQ(sfw_rel(&st, w.sfid(), "SIG", -1, 3), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    EXPECT_EQ(w.image(), before);
}

// A string of exactly `s.size()` bytes without a terminator: reading past it
// is a sanitizer finding.
std::vector<char> unterminated(const std::string &s) {
    // The vector holds the characters only, with no '\0' after them, so data() points at exactly
    // s.size() readable bytes.
    return std::vector<char>(s.begin(), s.end());
}

TEST(WriterFields, NamesArePaddedToEightAndFoundAgain) {
    Writable w(objects());
    int st = 0;
    EXPECT_EQ(sfw_name(&st, w.sfid(), "SIG", "NEW"), 1);
    // The name occupies bytes 0 to 7 of the header and is blank-padded: "NEW" is stored as "NEW"
    // followed by five blanks.
    EXPECT_EQ(std::string(w.base() + header_at(1, 0), w.base() + header_at(1, 8)), "NEW     ");
    // The lookup matches the unpadded name against the padded field. The old name is gone after
    // the rename.
    EXPECT_EQ(sfrw_getobjnr(w.sfid(), "NEW"), 1);
    EXPECT_EQ(sfrw_objexists(w.sfid(), "SIG"), 0);
    // A longer name is cut to eight; the object type behind it stays.
    EXPECT_EQ(sfw_name(&st, w.sfid(), "NEW", "ABCDEFGHIJ"), 1);
    EXPECT_EQ(std::string(w.base() + header_at(1, 0), w.base() + header_at(1, 8)), "ABCDEFGH");
    EXPECT_EQ(sfr_objtype(&st, w.sfid(), "ABCDEFGH"), fx::SIGNAL);
    // Eight characters with no terminator are read no further.
    auto eight = unterminated("EIGHTCHR");
    EXPECT_EQ(sfw_name(&st, w.sfid(), "ABCDEFGH", eight.data()), 1);
    EXPECT_EQ(sfrw_getobjnr(w.sfid(), "EIGHTCHR"), 1);
    // Renaming an object that does not exist writes nothing and returns SFRW_NOTFOUND.
    EXPECT_EQ(sfw_name(&st, w.sfid(), "MISSING", "X"), 0);
    EXPECT_EQ(st, SFRW_NOTFOUND);
}

TEST(WriterFields, TextsAreBlankPaddedToSixtyFour) {
    Writable w(objects());
    int st = 0;
    EXPECT_EQ(sfw_text(&st, w.sfid(), "SIG", "a signal"), 1);
    // The text field is bytes 64 to 127 of the header, which ends where header 2 begins: 8
    // characters of text plus 56 blanks.
    EXPECT_EQ(std::string(w.base() + header_at(1, 64), w.base() + header_at(2, 0)),
              "a signal" + std::string(56, ' '));
    const std::string longer(70, 'x');
    EXPECT_EQ(sfw_text(&st, w.sfid(), "SIG", longer.c_str()), 1);
    EXPECT_EQ(std::string(w.base() + header_at(1, 64), w.base() + header_at(2, 0)),
              std::string(64, 'x'));
    EXPECT_EQ(std::string(w.base() + header_at(2, 0), w.base() + header_at(2, 3)), "GRP")
        << "the next header is untouched";
    auto full = unterminated(std::string(64, 'y'));
    EXPECT_EQ(sfw_text(&st, w.sfid(), "SIG", full.data()), 1);
    // 64 characters plus the terminator that sfr_text adds.
    char back[65];
    // On success this reader returns 0, while the setters return 1.
    EXPECT_EQ(sfr_text(&st, w.sfid(), "SIG", back), 0);
    EXPECT_EQ(std::string(back), std::string(64, 'y'));
    // A null text blanks the whole field.
    EXPECT_EQ(sfw_text(&st, w.sfid(), "SIG", nullptr), 1);
    EXPECT_EQ(std::string(w.base() + header_at(1, 64), w.base() + header_at(2, 0)),
              std::string(64, ' '));
}

TEST(WriterFields, TheDiagnosticCodeIsFourCharacters) {
    Writable w(objects());
    int st = 0;
    const fx::Bytes before = w.image();
    EXPECT_EQ(sfw_di_diagcode(&st, w.sfid(), "AB"), 1);
    // The code occupies bytes 40 to 43 of header 0. "AB" is padded with two blanks.
    EXPECT_EQ(w.image(), patched(before, 40, {'A', 'B', ' ', ' '}));
    // Patched against the first snapshot, so the four letters must fully replace the earlier "AB
    // ".
    EXPECT_EQ(sfw_di_diagcode(&st, w.sfid(), "XYZWVU"), 1);
    EXPECT_EQ(w.image(), patched(before, 40, {'X', 'Y', 'Z', 'W'}));
    // Four bytes: the reader gives back the first three characters and a terminator, hence "XYZ"
    // and not "XYZW".
    char code[4];
    EXPECT_EQ(sfr_di_diagcode(&st, w.sfid(), code), 0);
    EXPECT_STREQ(code, "XYZ");
    // Exactly four bytes with no terminator: the setter reads those four and no more.
    auto four = unterminated("QRST");
    EXPECT_EQ(sfw_di_diagcode(&st, w.sfid(), four.data()), 1);
    EXPECT_EQ(w.image(), patched(before, 40, {'Q', 'R', 'S', 'T'}));
}

TEST(WriterFields, NameAndTypeByIndexCreateObjectsInTheHeaderTable) {
    fx::Shotfile sf = objects();
    // The image still holds all fifteen headers; only the announced count drops to 3.
    sf.num_objs(3); // the table has room for more headers than it announces
    Writable w(sf);
    int st = 0;
    // Index 3, one past the announced count, is accepted. The name is padded to eight, and the
    // type goes into byte 9.
    EXPECT_EQ(sfw_name_type_at_index(&st, w.sfid(), 3, "NEWTB", fx::TIME_BASE), 1);
    EXPECT_EQ(std::string(w.base() + header_at(3, 0), w.base() + header_at(3, 8)), "NEWTB   ");
    EXPECT_EQ(w.base()[header_at(3, 9)], fx::TIME_BASE);
    const fx::Bytes before = w.image();
    // Index 4 and index -1 are both refused with SFRW_OUTRANGE, and neither changes the image.
    EXPECT_EQ(sfw_name_type_at_index(&st, w.sfid(), 4, "X", fx::SIGNAL), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    EXPECT_EQ(sfw_name_type_at_index(&st, w.sfid(), -1, "X", fx::SIGNAL), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    EXPECT_EQ(w.image(), before);
    // The announced count may not reach past the file.
    EXPECT_EQ(sfw_di_numobjs(&st, w.sfid(), 65535), 1);
    // With 65535 announced, index 60000 would start at 128 × 60000 = 7,680,000 bytes, far past
    // this small file, so it is refused.
    EXPECT_EQ(sfw_name_type_at_index(&st, w.sfid(), 60000, "X", fx::SIGNAL), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
}

} // namespace
