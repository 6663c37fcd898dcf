// Record readers: lists, map records, condensed time bases, SF lists, timer
// entries, modpars and status words, with their index and reach checks.
#include "support.hpp"

#include <cstring>

namespace fx = sfkit::fixtures;
using sfkit::testing::Opened;

namespace {

fx::Shotfile records_file() {
    fx::Shotfile sf("ABC");
    // Three big-endian 16-bit members with a count of 3, so indexes 0 to 2 are readable and 3 is
    // the first index past the end.
    sf.add("LST", fx::LIST).records(fx::be_i16({3, 1, -2}), 3);
    // The second map record holds the negated fields of the first, so a read of index 1 can be
    // told from index 0 by the signs alone.
    sf.add("MAP", fx::MAP_FUNC)
        .records(fx::map_records({{1, 2, 300, 4, {5, 6, 7}}, {-1, -2, -300, -4, {-5, -6, -7}}}), 2);
    // Two of the three coefficients need more than 32 bits (0x123456789 and 1 << 40), so a read
    // that kept only 32 bits of them would fail the checks in ExtendedMapRecords.
    fx::ExtMapRec e{
        {1, 2, 3, 4}, {10, 20, 30, 40}, {5, 6, 7, 8, 9, 10}, 99, {0x123456789LL, -2, 1LL << 40}};
    // EXT and EXT3 hold the same record and differ only in mapalg; the test expects mapalg 2 to be
    // read and mapalg 3 to be refused with OUTRANGE.
    sf.add("EXT", fx::EXTD_MAP_FUNC).set("mapalg", 2).records(fx::ext_map_records({e}), 1);
    sf.add("EXT3", fx::EXTD_MAP_FUNC).set("mapalg", 3).records(fx::ext_map_records({e}), 1);
    // Each condensed record is begin, count and step; two records, so index 1 is the last valid
    // one.
    sf.add("CTB", fx::TIME_BASE)
        .format(fx::CONDENSED_TB)
        .records(fx::condensed({{0.5, 10, 0.001}, {1.5, 20, 0.002}}), 2);
    // The second record's filename has a NUL after "ab", which SfListRecords uses to show where
    // copying of a stored name stops.
    sf.add("PRED", fx::SF_LIST)
        .records(fx::sf_list_records({{1, "user", "ABC", "seg1", 4, "class", 1234, 2},
                                      {2, "u2", std::string("ab\0cd", 5), "s", 5, "c", 5, 1}}),
                 2);
    // The values sit at width limits: a count of 100000 needs more than 16 bits, and an event of
    // 65535 must come back unsigned.
    sf.add("TIMER", fx::LOC_TIMER)
        .records(fx::timer_entries({{100000, 7, 1, 255}, {5, 65535, 0, 0}}), 2);
    // The first case_max text is 18 characters, two more than its 16-byte field, so only
    // "0123456789abcdef" is kept; the second record pairs INTEGER with 70000, a value too wide for
    // 16 bits.
    sf.add("MOD", fx::MODOBJ)
        .records(fx::modpar_records(
                     {{"prev", 1, 2, "min", "0123456789abcdefXX", 3, "rec", 4, fx::SHORT_INT, -7},
                      {"p2", 0, 0, "", "", 0, "", 0, fx::INTEGER, 70000}}),
                 2);
    // Four 16-bit data values with three status words 0, -1 and 7; StatusWords reads the words
    // back by index.
    sf.add("GRP", fx::SIG_GROUP)
        .format(fx::SHORT_INT)
        .data(fx::be_i16({1, 2, 3, 4}))
        .status_words({0, -1, 7});
    // A plain signal with no status words, used as the wrong-type target of sfr_status_at_index.
    sf.add("SIG", fx::SIGNAL).data(fx::be_i16({1}));
    return sf;
}

// Each test gets a fresh open slot over records_file(); st starts at 12345 so a later check of st
// == 0 shows the reader wrote it.
class Records : public ::testing::Test {
  protected:
    Opened f{records_file()};
    int sfid() const { return f.sfid(); }
    int st = 12345;
};

// A refused read also returns 0, the same as a stored 0, so each failure case checks st as well as
// the return value.
TEST_F(Records, ListMembers) {
    EXPECT_EQ(sfr_li_member(&st, sfid(), "LST", 0), 3);
    EXPECT_EQ(sfr_li_member(&st, sfid(), "LST", 2), -2);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(sfr_li_member(&st, sfid(), "LST", 3), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    EXPECT_EQ(sfr_li_member(&st, sfid(), "LST", -1), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    EXPECT_EQ(sfr_li_member(&st, sfid(), "MAP", 0), 0);
    EXPECT_EQ(st, SFRW_WRONGTYPE);
    EXPECT_EQ(sfr_li_member(&st, sfid(), "NONE", 0), 0);
    EXPECT_EQ(st, SFRW_NOTFOUND);
}

TEST_F(Records, MapRecords) {
    mtr m{};
    EXPECT_EQ(sfr_mtr(&st, sfid(), "MAP", 1, &m), 0);
    EXPECT_EQ(m.device, -1);
    EXPECT_EQ(m.channel, -2);
    EXPECT_EQ(m.address, -300);
    EXPECT_EQ(m.sgroup, -4);
    EXPECT_EQ(m.ind[2], -7);
    // Filling with 0x5a makes any write into the record show as a changed byte; the OUTRANGE read
    // at index 2 must leave every byte as it was.
    mtr untouched;
    std::memset(&untouched, 0x5a, sizeof untouched);
    mtr out = untouched;
    EXPECT_EQ(sfr_mtr(&st, sfid(), "MAP", 2, &out), SFRW_OUTRANGE);
    EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
    // The reader returns the error code itself, not only through st.
    EXPECT_EQ(sfr_mtr(&st, sfid(), "LST", 0, &out), SFRW_WRONGTYPE);
}

TEST_F(Records, ExtendedMapRecords) {
    extd_mtr r{};
    EXPECT_EQ(sfr_extd_mtr(&st, sfid(), "EXT", 0, &r), 0);
    EXPECT_EQ(r.w16a[3], 4);
    EXPECT_EQ(r.w32a[1], 20);
    EXPECT_EQ(r.w16b[5], 10);
    EXPECT_EQ(r.w32b, 99);
    EXPECT_EQ(r.coef[0], 0x123456789LL);
    EXPECT_EQ(r.coef[1], -2);
    EXPECT_EQ(r.coef[2], 1LL << 40);
    extd_mtr other{};
    // With mapalg 3 the record is refused and the zero-initialised output keeps w32b at 0, so
    // nothing was copied.
    EXPECT_EQ(sfr_extd_mtr(&st, sfid(), "EXT3", 0, &other), SFRW_OUTRANGE);
    EXPECT_EQ(other.w32b, 0);
    EXPECT_EQ(sfr_extd_mtr(&st, sfid(), "EXT", 1, &r), SFRW_OUTRANGE);
}

TEST_F(Records, CondensedTimeBase) {
    condtb c{};
    EXPECT_EQ(sfr_condtb(&st, sfid(), "CTB", 1, &c), 0);
    EXPECT_DOUBLE_EQ(c.begin, 1.5);
    EXPECT_EQ(c.count, 20u);
    EXPECT_DOUBLE_EQ(c.step, 0.002);
    EXPECT_EQ(sfr_condtb(&st, sfid(), "CTB", 2, &c), SFRW_OUTRANGE);

    // Room for three records but only two are stored: the call returns 2, the number copied, and
    // all[2] stays zeroed.
    condtb all[3] = {};
    EXPECT_EQ(sfr_tb_ctbvalues(&st, sfid(), "CTB", all, 3), 2);
    EXPECT_DOUBLE_EQ(all[0].begin, 0.5);
    EXPECT_EQ(all[1].count, 20u);
    EXPECT_EQ(all[2].count, 0u);
    // A capacity of 1 caps the copy, so the return value is the smaller of capacity and record
    // count.
    EXPECT_EQ(sfr_tb_ctbvalues(&st, sfid(), "CTB", all, 1), 1);
    EXPECT_EQ(sfr_tb_ctbvalues(&st, sfid(), "LST", all, 1), SFRW_WRONGTYPE);

    // A time base stored as plain floats rather than condensed gives -2, the code ErrorNames lists
    // as OUTRANGE, as a return value.
    fx::Shotfile sf("ABC");
    sf.add("TB", fx::TIME_BASE).format(fx::IEEE_FLOAT);
    Opened g(sf);
    EXPECT_EQ(sfr_tb_ctbvalues(&st, g.sfid(), "TB", all, 3), -2);
}

TEST_F(Records, SfListRecords) {
    SF_list_rec r{};
    EXPECT_EQ(sfr_sf_rec(&st, sfid(), "PRED", 0, &r), 0);
    EXPECT_EQ(r.hierarchy, 1);
    // Stored names come back as 8-byte fields padded with blanks; "user" becomes "user" plus four
    // spaces.
    EXPECT_EQ(std::string(r.userID, 8), "user    ");
    EXPECT_EQ(std::string(r.filename, 8), "ABC     ");
    EXPECT_EQ(r.edition, 4);
    EXPECT_EQ(std::string(r.seg_class, 8), "class   ");
    EXPECT_EQ(r.time, 1234);
    EXPECT_EQ(r.level, 2);
    EXPECT_EQ(sfr_sf_rec(&st, sfid(), "PRED", 1, &r), 0);
    // A NUL ends a stored name; the rest of the field is NUL.
    EXPECT_EQ(std::string(r.filename, 8), std::string("ab\0\0\0\0\0\0", 8));
    EXPECT_EQ(sfr_sf_rec(&st, sfid(), "PRED", 2, &r), SFRW_OUTRANGE);
}

TEST_F(Records, TimerEntries) {
    lt_entry e{};
    EXPECT_EQ(sfr_lt_entry(&st, sfid(), "TIMER", 0, &e), 0);
    EXPECT_EQ(e.count, 100000u);
    EXPECT_EQ(e.event, 7);
    EXPECT_EQ(e.mode, 1);
    EXPECT_EQ(e.addr, 255);
    EXPECT_EQ(sfr_lt_entry(&st, sfid(), "TIMER", 1, &e), 0);
    // An event of 65535 read back unchanged shows the field is not sign-extended.
    EXPECT_EQ(e.event, 65535);
    EXPECT_EQ(sfr_lt_entry(&st, sfid(), "TIMER", 2, &e), SFRW_OUTRANGE);
}

TEST_F(Records, Modpars) {
    modpar m{};
    EXPECT_EQ(sfr_modpar(&st, sfid(), "MOD", 0, &m), 0);
    EXPECT_EQ(std::string(m.previewname, 8), "prev    ");
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.typ, 2);
    // case_min is padded with NUL bytes, unlike previewname, which is blank-padded; case_max keeps
    // only the first 16 of its 18 characters.
    EXPECT_EQ(std::string(m.case_min, 16), std::string("min") + std::string(13, '\0'));
    EXPECT_EQ(std::string(m.case_max, 16), "0123456789abcdef");
    EXPECT_EQ(m.objnr, 3);
    EXPECT_EQ(m.index, 4);
    EXPECT_EQ(m.format, fx::SHORT_INT);
    EXPECT_EQ(m.value, -7);
    EXPECT_EQ(sfr_modpar(&st, sfid(), "MOD", 1, &m), 0);
    EXPECT_EQ(m.value, 70000);

    // sfr_modpar_value writes as many bytes as the record's format needs: 2 for SHORT_INT into an
    // int16_t, 4 for INTEGER into an int32_t.
    int16_t v16 = 0;
    EXPECT_EQ(sfr_modpar_value(&st, sfid(), "MOD", 0, &v16), 0);
    EXPECT_EQ(v16, -7);
    int32_t v32 = 0;
    EXPECT_EQ(sfr_modpar_value(&st, sfid(), "MOD", 1, &v32), 0);
    EXPECT_EQ(v32, 70000);
    EXPECT_EQ(sfr_modpar(&st, sfid(), "MOD", 2, &m), SFRW_OUTRANGE);
}

TEST_F(Records, ModparValueWidths) {
    fx::Shotfile sf("ABC");
    fx::Bytes recs = fx::modpar_records({{"a", 0, 0, "", "", 0, "", 0, fx::CHAR, 0},
                                         {"b", 0, 0, "", "", 0, "", 0, fx::IEEE_DOUBLE, 0},
                                         {"c", 0, 0, "", "", 0, "", 0, fx::IBM_DOUBLE, 0}});
    // The text of the first record's value reaches into the next record.
    std::memcpy(recs.data() + 64, "1.5e3           ", 16);
    fx::Bytes last = fx::modpar_records({{"d", 0, 0, "", "", 0, "", 0, fx::LONGLONG, 0}});
    sf.add("MOD", fx::MODOBJ).records(recs, 3);
    sf.add("LAST", fx::MODOBJ).records(last, 1);
    Opened g(sf);
    // Sized for 16 characters plus the terminator that EXPECT_STREQ needs.
    char text[17];
    EXPECT_EQ(sfr_modpar_value(&st, g.sfid(), "MOD", 0, text), 0);
    EXPECT_STREQ(text, "1.5e3           ");
    int64_t wide = 0;
    // IEEE_DOUBLE fills the 64-bit output, while IBM_DOUBLE is refused with NOTYETIMPL.
    EXPECT_EQ(sfr_modpar_value(&st, g.sfid(), "MOD", 1, &wide), 0);
    EXPECT_EQ(sfr_modpar_value(&st, g.sfid(), "MOD", 2, &wide), SFRW_NOTYETIMPL);
    // A 64-bit value of the last record would read past the object's area.
    wide = 42;
    // wide still holding 42 after the ILLADDR refusal shows nothing was written.
    EXPECT_EQ(sfr_modpar_value(&st, g.sfid(), "LAST", 0, &wide), SFRW_ILLADDR);
    EXPECT_EQ(wide, 42);
}

TEST_F(Records, StatusWords) {
    EXPECT_EQ(sfr_status_at_index(&st, sfid(), "GRP", 0), 0);
    EXPECT_EQ(sfr_status_at_index(&st, sfid(), "GRP", 1), -1);
    EXPECT_EQ(sfr_status_at_index(&st, sfid(), "GRP", 2), 7);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(sfr_status_at_index(&st, sfid(), "SIG", 0), 0);
    EXPECT_EQ(st, SFRW_WRONGTYPE);
    // An sfid with no open file returns -1001, the UNDEFINED code, and sets st to NOTFOUND.
    EXPECT_EQ(sfr_status_at_index(&st, 99, "GRP", 0), -1001);
    EXPECT_EQ(st, SFRW_NOTFOUND);
    EXPECT_EQ(sfr_status_at_index(&st, sfid(), "GRP", -1), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    // Both an index of -1 and 1 << 30, far past three words, give OUTRANGE rather than a read.
    EXPECT_EQ(sfr_status_at_index(&st, sfid(), "GRP", 1 << 30), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
}

// Counts and addresses from the file that point outside it are refused with
// ILLADDR and leave the caller's record as it was.
TEST(RecordsMalformed, RecordsOutsideTheFileAreRefused) {
    // Each object's count, address or length points past the bytes written: 1000 list members over
    // one, addresses of 1 << 30 and -64, record counts over empty data, and a length of
    // 0x7fffffff.
    fx::Shotfile sf("ABC");
    sf.add("LST", fx::LIST).records(fx::be_i16({1}), 1000);
    sf.add("MAP", fx::MAP_FUNC).records(fx::map_records({{}}), 1).address(1 << 30);
    sf.add("NEG", fx::MAP_FUNC).records(fx::map_records({{}}), 1).address(-64);
    sf.add("PRED", fx::SF_LIST).records({}, 5);
    sf.add("TIMER", fx::LOC_TIMER).records({}, 0x7fffffff);
    sf.add("CTB", fx::TIME_BASE).records(fx::condensed({{1, 1, 1}}), 65535);
    sf.add("MOD", fx::MODOBJ).records({}, 2);
    sf.add("EXT", fx::EXTD_MAP_FUNC).records({}, 2);
    sf.add("GRP", fx::AREA_BASE).length(0x7fffffff);
    Opened g(sf);
    int st = 0;
    // Index 999 lies inside the claimed count of 1000, so it passes the range check and is refused
    // with ILLADDR because it lies outside the file.
    EXPECT_EQ(sfr_li_member(&st, g.sfid(), "LST", 999), 0);
    EXPECT_EQ(st, SFRW_ILLADDR);
    mtr m;
    std::memset(&m, 0x11, sizeof m);
    const mtr before = m;
    EXPECT_EQ(sfr_mtr(&st, g.sfid(), "MAP", 0, &m), SFRW_ILLADDR);
    EXPECT_EQ(sfr_mtr(&st, g.sfid(), "NEG", 0, &m), SFRW_ILLADDR);
    EXPECT_EQ(std::memcmp(&m, &before, sizeof m), 0);
    SF_list_rec r{};
    EXPECT_EQ(sfr_sf_rec(&st, g.sfid(), "PRED", 4, &r), SFRW_ILLADDR);
    lt_entry e{};
    // 0x7ffffffe is the last index allowed by the claimed count of 0x7fffffff, and its offset lies
    // far past the end of the file.
    EXPECT_EQ(sfr_lt_entry(&st, g.sfid(), "TIMER", 0x7ffffffe, &e), SFRW_ILLADDR);
    condtb c[4];
    EXPECT_EQ(sfr_condtb(&st, g.sfid(), "CTB", 65534, c), SFRW_ILLADDR);
    EXPECT_EQ(sfr_tb_ctbvalues(&st, g.sfid(), "CTB", c, 4), SFRW_ILLADDR);
    modpar mp{};
    EXPECT_EQ(sfr_modpar(&st, g.sfid(), "MOD", 1, &mp), SFRW_ILLADDR);
    int32_t v = 0;
    EXPECT_EQ(sfr_modpar_value(&st, g.sfid(), "MOD", 1, &v), SFRW_ILLADDR);
    extd_mtr x{};
    EXPECT_EQ(sfr_extd_mtr(&st, g.sfid(), "EXT", 1, &x), SFRW_ILLADDR);
    // GRP has a huge length but no status words, and the test expects OUTRANGE here rather than
    // ILLADDR.
    EXPECT_EQ(sfr_status_at_index(&st, g.sfid(), "GRP", 0), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
}

} // namespace
