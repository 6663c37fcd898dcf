// Object lookup by number and by name, and the header accessors.
#include "support.hpp"

#include <climits>
#include <cstring>

namespace fx = sfkit::fixtures;
using sfkit::testing::Opened;

namespace {

// A diagnostic with one object of most kinds, fields set to distinct values.
fx::Shotfile sample() {
    // The builder's second argument is the shot number that sfr_di_shotnr later reads back as
    // 40123; "ABC" is the diagnostic code, found as object 0 by that name.
    fx::Shotfile sf("ABC", 40123);
    // Each header field gets its own distinct value so that a getter reading the wrong word fails
    // DiagnosticHeader. The edition (3) is later read through sfr_errcode on the header object.
    // The version is not set here, yet sfr_di_version reads 4.
    sf.level(2).c_time(1700000000).experiment(7).edition(3).diag_type(5).up_limit(9).s_type(11);
    sf.diagnostic().text("diagnostic text");
    // TIME is the first object after the header, so it is number 1; tb.nr() feeds the relations of
    // SIG and GRP. Its three 4-byte floats give the length of 12 that CommonFields reads.
    auto &tb = sf.add("TIME", fx::TIME_BASE)
                   .format(fx::IEEE_FLOAT)
                   .set("n_steps", 3)
                   .set("burstcount", 4)
                   .set("event", 6)
                   .set("timebase_type", 2)
                   .set("s_rate", 1000)
                   .set("dummy", -5)
                   .set("n_pre", 8)
                   .data(fx::be_f32({0.f, .5f, 1.f}));
    // AREA is object 2. Its three units 1, 2, 3 are what sfr_ab_physunit returns for indices 0, 1
    // and 2; index 3 is out of range.
    auto &ab = sf.add("AREA", fx::AREA_BASE)
                   .format(fx::IEEE_FLOAT)
                   .set("phys_unit_x", 1)
                   .set("phys_unit_y", 2)
                   .set("phys_unit_z", 3)
                   .set("size_x", 4)
                   .set("size_y", 5)
                   .set("size_z", 6)
                   .set("n_steps", 7);
    // SIG is object 3, which ByNumberAndByName relies on. phys_unit 87 gives a lookup size of
    // 8192, as in the LookupSizeByUnit table. Relation 0 points at TIME; relations 1 to 7 stay
    // unset.
    sf.add("SIG", fx::SIGNAL)
        .format(fx::INTEGER)
        .level(1)
        .status(0)
        .errcode(-4)
        .set("phys_unit", 87)
        .set("num_dimension", 1)
        .set("stat_extension", -2)
        .set("index_1", 3)
        .set("index_2", 1)
        .set("index_3", 1)
        .set("index_4", 1)
        .rel(0, tb.nr())
        .text("a signal")
        .data(fx::be_i32({1, 2, 3}));
    // GRP's index_2, index_3 and index_4 multiply to 2 * 3 * 4 = 24 for sfr_si_index234. Relation
    // 1 points at TIME, which Relations reads back by type and name.
    sf.add("GRP", fx::SIG_GROUP)
        .format(fx::SHORT_INT)
        .set("num_dimension", 3)
        .set("index_2", 2)
        .set("index_3", 3)
        .set("index_4", 4)
        .rel(0, ab.nr())
        .rel(1, tb.nr());
    // The device fields take the values 1 to 7 in order, so a getter reading a neighbouring field
    // would return the wrong number.
    sf.add("DEV", fx::DEVICE)
        .format(fx::U_SHORT)
        .set("acquseq", 1)
        .set("dev_type", 2)
        .set("dev_addr", 3)
        .set("n_chan", 4)
        .set("task", 5)
        .set("dev_num", 6)
        .set("n_steps", 7);
    // A negative calib_type checks that sfr_ps_calibtype comes back signed.
    sf.add("PARS", fx::PARAM_SET).set("calib_type", -1);
    sf.add("MAP", fx::MAP_FUNC).set("map_type", 3).set("task", 4);
    // "host1" is shorter than the 8-character field; sfr_al_hostname returns it padded with
    // blanks. The date fills all eight characters.
    sf.add("ALG", fx::ALGORITHM)
        .set("num_cpus", 2)
        .set("first_cpu", 1)
        .set_chars("hostname", "host1")
        .set_chars("date", "01.02.03");
    // items is set on this update set, and sfr_items returns it here but refuses it on a signal.
    sf.add("UPD", fx::UPDATE_SET)
        .set("items", 1)
        .set("input_vals", -3)
        .set("next_index", 5)
        .set("size", 6);
    sf.add("TIMER", fx::LOC_TIMER).format(fx::INTEGER).set("resolution", 3).set("size", 0);
    // QUAL has a data format, so sfr_dataformat answers for it as well as for SIG. Its index
    // fields are set in reverse order to catch swapped getters.
    sf.add("QUAL", fx::QUALIFIER)
        .format(fx::BYTE)
        .set("num_dimension", 2)
        .set("qsub_typ", 3)
        .set("index_4", 4)
        .set("index_3", 5)
        .set("index_2", 6)
        .set("max_sections", 7);
    sf.add("EXT", fx::EXTD_MAP_FUNC)
        .set("mapalg", 1)
        .set("tbeg", -10)
        .set("tend", 20)
        .set("val0", 1)
        .set("val1", 2)
        .set("val2", 3)
        .set("val3", 4);
    // MOD and PRED carry no fields. They only raise the object count to 16: the header plus the 15
    // objects added here.
    sf.add("MOD", fx::MODOBJ);
    sf.add("LST", fx::LIST).format(fx::SHORT_INT).set("ordering", 2).set("list_type", 3);
    sf.add("PRED", fx::SF_LIST);
    return sf;
}

// Each test opens a fresh copy of sample(). The status starts at 12345, so a later check for 0
// proves that the call wrote it.
class Lookup : public ::testing::Test {
  protected:
    Opened f{sample()};
    int sfid() const { return f.sfid(); }
    int st = 12345;
};

TEST_F(Lookup, ByNumberAndByName) {
    ASSERT_EQ(f.status(), 0);
    // Object 0 is the diagnostic header itself, found under the diagnostic code.
    EXPECT_EQ(sfrw_getobjbyname(sfid(), "ABC"), sfrw_getobjbynr(sfid(), 0));
    EXPECT_EQ(sfrw_getobjnr(sfid(), "ABC"), 0);
    EXPECT_EQ(sfrw_getobjnr(sfid(), "SIG"), 3);
    // A name that is not found and a file id that is not open both give 65535 rather than an error
    // code.
    EXPECT_EQ(sfrw_getobjnr(sfid(), "NONE"), 65535);
    EXPECT_EQ(sfrw_getobjnr(77, "SIG"), 65535);
    // The object records are contiguous and 128 bytes apart, so record 3 starts 384 bytes after
    // record 0.
    EXPECT_EQ(static_cast<char *>(sfrw_getobjbynr(sfid(), 3)),
              static_cast<char *>(sfrw_getobjbynr(sfid(), 0)) + 3 * 128);
    // The object count is one past the last valid number.
    EXPECT_EQ(sfrw_getobjbynr(sfid(), sfrw_numobjs(sfid())), nullptr);
    // The number is taken as unsigned 16-bit.
    EXPECT_EQ(sfrw_getobjbynr(sfid(), 65536 + 3), sfrw_getobjbynr(sfid(), 3));
    EXPECT_TRUE(sfrw_objexists(sfid(), "TIME"));
    EXPECT_FALSE(sfrw_objexists(sfid(), "TIM"));
    // A null name gives false instead of being dereferenced.
    EXPECT_FALSE(sfrw_objexists(sfid(), nullptr));
    EXPECT_FALSE(sfrw_objexists(-1, "TIME"));
}

// Names are compared over eight characters, with the stored name padded with blanks. The test file
// holds the header, EIGHTCHR as 1 and AB as 2.
TEST_F(Lookup, NamesArePaddedAndCutToEight) {
    fx::Shotfile sf("ABC");
    sf.add("EIGHTCHR", fx::SIGNAL);
    sf.add("AB", fx::SIGNAL);
    Opened g(sf);
    EXPECT_EQ(sfrw_getobjnr(g.sfid(), "EIGHTCHRX"), 1); // nine characters: the first eight count
    EXPECT_EQ(sfrw_getobjnr(g.sfid(), "EIGHTCH"),
              65535); // stored name goes on with 'R', not a blank
    EXPECT_EQ(sfrw_getobjnr(g.sfid(), "AB"), 2);
    EXPECT_EQ(sfrw_getobjnr(g.sfid(), "AB      "), 2);
    EXPECT_EQ(sfrw_getobjnr(g.sfid(), "ab"), 65535); // case-sensitive
}

// A file with nothing but the header counts one object, so number 1 is already past the end.
TEST_F(Lookup, OnlyTheDiagnosticHeader) {
    Opened g(fx::Shotfile("ABC"));
    EXPECT_EQ(sfrw_numobjs(g.sfid()), 1);
    EXPECT_EQ(sfrw_getobjnr(g.sfid(), "ABC"), 0);
    EXPECT_EQ(sfrw_getobjbyname(g.sfid(), "SIG"), nullptr);
    EXPECT_EQ(sfrw_getobjbynr(g.sfid(), 1), nullptr);
}

TEST_F(Lookup, ObjectNames) {
    // Nine bytes hold the eight name characters plus the terminating NUL.
    char name[9] = "xxxxxxxx";
    EXPECT_EQ(sfrw_getobjname(sfid(), 3, name), 0);
    // The returned name has its blank padding cut.
    EXPECT_STREQ(name, "SIG");
    // Failed calls leave the buffer as it was, which the check on "SIG" below confirms.
    EXPECT_EQ(sfrw_getobjname(sfid(), sfrw_numobjs(sfid()), name), SFRW_OUTRANGE);
    EXPECT_EQ(sfrw_getobjname(sfid(), -1, name), SFRW_OUTRANGE);
    // An id of 128 is refused with ILLSFID, not with OUTRANGE.
    EXPECT_EQ(sfrw_getobjname(128, 0, name), SFRW_ILLSFID);
    EXPECT_STREQ(name, "SIG");

    // Refill the first eight bytes so the next check proves sfr_name wrote and terminated the text
    // itself; name[8] is still NUL.
    std::memset(name, 'x', 8);
    EXPECT_EQ(sfr_name(&st, sfid(), 1, name), 0);
    EXPECT_STREQ(name, "TIME");
    uint16_t type = 0;
    EXPECT_EQ(sfr_name_and_objtype(&st, sfid(), 2, name, &type), 0);
    EXPECT_STREQ(name, "AREA");
    EXPECT_EQ(type, fx::AREA_BASE);
    // Number 99 lies past the 16 objects. Here the return value and the status carry the same
    // code, and the buffer keeps "AREA".
    EXPECT_EQ(sfr_name(&st, sfid(), 99, name), SFRW_NOTFOUND);
    EXPECT_EQ(st, SFRW_NOTFOUND);
    EXPECT_STREQ(name, "AREA");
}

TEST_F(Lookup, CommonFields) {
    EXPECT_EQ(sfr_objtype(&st, sfid(), "SIG"), fx::SIGNAL);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(sfr_level(&st, sfid(), "SIG"), 1);
    EXPECT_EQ(sfr_status(&st, sfid(), "SIG"), 0);
    EXPECT_EQ(sfr_errcode(&st, sfid(), "SIG"), -4);
    // TIME's data starts right after the 16 object records of 128 bytes, at 2048.
    EXPECT_EQ(sfr_address(&st, sfid(), "TIME"), 16 * 128);
    EXPECT_EQ(sfr_length(&st, sfid(), "TIME"), 12);
    // Address plus length: 2048 + 12 = 2060.
    EXPECT_EQ(sfr_addresslength(&st, sfid(), "TIME"), 16 * 128 + 12);
    char text[65];
    EXPECT_EQ(sfr_text(&st, sfid(), "SIG", text), 0);
    EXPECT_STREQ(text, "a signal");
    // Text made only of blanks comes back empty, so trailing blanks are cut.
    EXPECT_EQ(sfr_text(&st, sfid(), "TIME", text), 0); // all blanks
    EXPECT_STREQ(text, "");
}

// Defaults for a missing object: 0 (16-bit), -1001 (32-bit) and the noted exceptions.
TEST_F(Lookup, MissingObjectDefaults) {
    struct Case {
        const char *what;
        long result, expected;
    };
    // All calls run while the cases array is built, before the loop. Each call therefore gets its
    // own status slot; a shared one would keep only the last status.
    int s[20];
    // The defaults differ by getter: 0 for most 16-bit fields, -1001 for most 32-bit ones, 65535
    // for a relation, and 0 for both address and address-plus-length.
    Case cases[] = {
        {"objtype", sfr_objtype(&s[0], sfid(), "NONE"), 0},
        {"level", sfr_level(&s[1], sfid(), "NONE"), 0},
        {"status", sfr_status(&s[2], sfid(), "NONE"), -1001},
        {"errcode", sfr_errcode(&s[3], sfid(), "NONE"), -1001},
        {"rel", sfr_rel(&s[4], sfid(), "NONE", 0), 65535},
        {"address", sfr_address(&s[5], sfid(), "NONE"), 0},
        {"length", sfr_length(&s[6], sfid(), "NONE"), -1001},
        {"addresslength", sfr_addresslength(&s[7], sfid(), "NONE"), 0},
        {"statextension", sfr_si_statextension(&s[8], sfid(), "NONE"), -1001},
        {"index1", sfr_si_index1(&s[9], sfid(), "NONE"), -1001},
        {"physunit", sfr_si_physunit(&s[10], sfid(), "NONE"), 0},
        {"di_shotnr", sfr_di_shotnr(&s[11], 100), -1001},
        {"di_numobjs", sfr_di_numobjs(&s[12], 100), 0},
    };
    // i walks s in step with cases, so case k must have used slot k.
    int i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, c.expected);
        EXPECT_EQ(s[i++], SFRW_NOTFOUND);
    }
}

TEST_F(Lookup, DiagnosticHeader) {
    EXPECT_EQ(sfr_di_shotnr(&st, sfid()), 40123);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(sfr_di_ctime(&st, sfid()), 1700000000);
    EXPECT_EQ(sfr_di_experiment(&st, sfid()), 7);
    EXPECT_EQ(sfr_di_version(&st, sfid()), 4);
    // 16 counts the header plus the 15 objects sample() adds.
    EXPECT_EQ(sfr_di_numobjs(&st, sfid()), 16);
    EXPECT_EQ(sfr_di_diagtype(&st, sfid()), 5);
    EXPECT_EQ(sfr_di_uplimit(&st, sfid()), 9);
    EXPECT_EQ(sfr_di_stype(&st, sfid()), 11);
    EXPECT_EQ(sfr_di_level(&st, sfid()), 2);
    EXPECT_EQ(sfr_errcode(&st, sfid(), "ABC"), 3); // the edition
    // The diagnostic's address equals TIME's, the first data in the file.
    EXPECT_EQ(sfr_di_address(&st, sfid()), 16 * 128);
    // Four bytes hold the three-character code and its NUL.
    char code[4];
    EXPECT_EQ(sfr_di_diagcode(&st, sfid(), code), 0);
    EXPECT_STREQ(code, "ABC");
    // The data area ends exactly at the end of the file's bytes.
    const auto total = static_cast<int32_t>(sample().bytes().size());
    EXPECT_EQ(sfr_di_address(&st, sfid()) + sfr_di_length(&st, sfid()), total);
}

TEST_F(Lookup, TypeSpecificFields) {
    struct Case {
        const char *what;
        long result, expected;
    };
    // Every call shares st and all run before the loop. The check after the loop therefore sees
    // only the status of the last call, li_listtype.
    Case cases[] = {
        {"tb_burstcount", sfr_tb_burstcount(&st, sfid(), "TIME"), 4},
        {"tb_event", sfr_tb_event(&st, sfid(), "TIME"), 6},
        {"tb_type", sfr_tb_timebasetype(&st, sfid(), "TIME"), 2},
        {"tb_srate", sfr_tb_srate(&st, sfid(), "TIME"), 1000},
        {"tb_dummy", sfr_tb_dummy(&st, sfid(), "TIME"), -5},
        {"tb_npre", sfr_tb_npre(&st, sfid(), "TIME"), 8},
        {"tb_nsteps", sfr_tb_nsteps(&st, sfid(), "TIME"), 3},
        {"ab_physunit2", sfr_ab_physunit(&st, sfid(), "AREA", 2), 3},
        {"ab_sizex", sfr_ab_sizex(&st, sfid(), "AREA"), 4},
        {"ab_sizey", sfr_ab_sizey(&st, sfid(), "AREA"), 5},
        {"ab_sizez", sfr_ab_sizez(&st, sfid(), "AREA"), 6},
        {"ab_nsteps", sfr_ab_nsteps(&st, sfid(), "AREA"), 7},
        {"si_physunit", sfr_si_physunit(&st, sfid(), "SIG"), 87},
        {"si_numdim", sfr_si_numdimension(&st, sfid(), "SIG"), 1},
        {"si_statext", sfr_si_statextension(&st, sfid(), "SIG"), -2},
        {"si_index1", sfr_si_index1(&st, sfid(), "SIG"), 3},
        {"si_index234", sfr_si_index234(&st, sfid(), "GRP"), 24},
        {"si_lookupsize", sfr_si_lookupsize(&st, sfid(), "SIG"), 8192},
        {"dv_acquseq", sfr_dv_acquseq(&st, sfid(), "DEV"), 1},
        {"dv_devtype", sfr_dv_devtype(&st, sfid(), "DEV"), 2},
        {"dv_devaddr", sfr_dv_devaddr(&st, sfid(), "DEV"), 3},
        {"dv_nchan", sfr_dv_nchan(&st, sfid(), "DEV"), 4},
        {"dv_task", sfr_dv_task(&st, sfid(), "DEV"), 5},
        {"dv_devnum", sfr_dv_devnum(&st, sfid(), "DEV"), 6},
        {"dv_nsteps", sfr_dv_nsteps(&st, sfid(), "DEV"), 7},
        {"ps_calibtype", sfr_ps_calibtype(&st, sfid(), "PARS"), -1},
        {"mp_maptype", sfr_mp_maptype(&st, sfid(), "MAP"), 3},
        {"mp_task", sfr_mp_task(&st, sfid(), "MAP"), 4},
        {"re_numcpus", sfr_re_numcpus(&st, sfid(), "ALG"), 2},
        {"re_firstcpu", sfr_re_firstcpu(&st, sfid(), "ALG"), 1},
        {"up_inputvals", sfr_up_inputvals(&st, sfid(), "UPD"), -3},
        {"up_nextindex", sfr_up_nextindex(&st, sfid(), "UPD"), 5},
        {"up_size", sfr_up_size(&st, sfid(), "UPD"), 6},
        {"lt_resolution", sfr_lt_resolution(&st, sfid(), "TIMER"), 3},
        {"lt_size", sfr_lt_size(&st, sfid(), "TIMER"), 0},
        {"qu_numdim", sfr_qu_numdimension(&st, sfid(), "QUAL"), 2},
        {"qu_qsubtyp", sfr_qu_qsubtyp(&st, sfid(), "QUAL"), 3},
        {"qu_index4", sfr_qu_index4(&st, sfid(), "QUAL"), 4},
        {"qu_index3", sfr_qu_index3(&st, sfid(), "QUAL"), 5},
        {"qu_index2", sfr_qu_index2(&st, sfid(), "QUAL"), 6},
        {"qu_maxsections", sfr_qu_maxsections(&st, sfid(), "QUAL"), 7},
        {"me_mapalg", sfr_me_mapalg(&st, sfid(), "EXT"), 1},
        {"me_tbeg", sfr_me_tbeg(&st, sfid(), "EXT"), -10},
        {"me_tend", sfr_me_tend(&st, sfid(), "EXT"), 20},
        {"me_val0", sfr_me_val0(&st, sfid(), "EXT"), 1},
        {"me_val1", sfr_me_val1(&st, sfid(), "EXT"), 2},
        {"me_val2", sfr_me_val2(&st, sfid(), "EXT"), 3},
        {"me_val3", sfr_me_val3(&st, sfid(), "EXT"), 4},
        {"li_ordering", sfr_li_ordering(&st, sfid(), "LST"), 2},
        {"li_listtype", sfr_li_listtype(&st, sfid(), "LST"), 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, c.expected);
    }
    EXPECT_EQ(st, 0);
    // The string getters fill eight characters plus a NUL.
    char buf[9];
    EXPECT_EQ(sfr_al_hostname(&st, sfid(), "ALG", buf), 0);
    EXPECT_STREQ(buf, "host1   ");
    EXPECT_EQ(sfr_al_date(&st, sfid(), "ALG", buf), 0);
    EXPECT_STREQ(buf, "01.02.03");
}

TEST_F(Lookup, DataFormatAndItemsCheckTheType) {
    EXPECT_EQ(sfr_dataformat(&st, sfid(), "SIG"), fx::INTEGER);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(sfr_dataformat(&st, sfid(), "QUAL"), fx::BYTE);
    // A parameter set has no data format, so the result is 0 with UNDEFINED; sfr_items on a signal
    // is refused the same way.
    EXPECT_EQ(sfr_dataformat(&st, sfid(), "PARS"), 0);
    EXPECT_EQ(st, SFRW_UNDEFINED);
    EXPECT_EQ(sfr_items(&st, sfid(), "SIG"), 0);
    EXPECT_EQ(st, SFRW_UNDEFINED);
    EXPECT_EQ(sfr_items(&st, sfid(), "UPD"), 1);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(sfr_items(&st, sfid(), "NONE"), 0);
    EXPECT_EQ(st, SFRW_NOTFOUND);
}

TEST_F(Lookup, Relations) {
    // Relation 0 returns the object number of TIME, which is 1.
    EXPECT_EQ(sfr_rel(&st, sfid(), "SIG", 0), 1);
    // An unset slot reads 65535 with status 0; only a slot past 7 (8 here) is OUTRANGE, so there
    // are eight slots, 0 to 7.
    EXPECT_EQ(sfr_rel(&st, sfid(), "SIG", 1), 65535);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(sfr_rel(&st, sfid(), "SIG", 7), 65535);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(sfr_rel(&st, sfid(), "SIG", 8), 65535);
    EXPECT_EQ(st, SFRW_OUTRANGE);

    EXPECT_EQ(sfr_objtype_from_rel(&st, sfid(), "SIG", 0), fx::TIME_BASE);
    EXPECT_EQ(st, 0);
    // Following an unset slot gives type 0 and UNDEFINED, unlike reading the slot itself.
    EXPECT_EQ(sfr_objtype_from_rel(&st, sfid(), "SIG", 1), 0);
    EXPECT_EQ(st, SFRW_UNDEFINED);
    EXPECT_EQ(sfr_objtype_from_rel(&st, sfid(), "SIG", 8), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);

    char name[9] = "unset";
    EXPECT_EQ(sfr_objtype_and_name_from_rel(&st, sfid(), "GRP", 1, name), fx::TIME_BASE);
    EXPECT_STREQ(name, "TIME");
    // Slot 2 of GRP is refused with OUTRANGE, and the name buffer keeps "TIME" from the previous
    // call.
    EXPECT_EQ(sfr_objtype_and_name_from_rel(&st, sfid(), "GRP", 2, name), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    EXPECT_STREQ(name, "TIME");
}

TEST_F(Lookup, RelationToAMissingObject) {
    fx::Shotfile sf("ABC");
    // In this file SIG is object 1. Relation 0 names object 500, which does not exist, and
    // relation 1 names SIG itself.
    sf.add("SIG", fx::SIGNAL).rel(0, 500).rel(1, 1);
    Opened g(sf);
    EXPECT_EQ(sfr_objtype_from_rel(&st, g.sfid(), "SIG", 0), 0);
    EXPECT_EQ(st, SFRW_NOTFOUND);
    EXPECT_EQ(sfr_objtype_from_rel(&st, g.sfid(), "SIG", 1), fx::SIGNAL);
}

// T is object 1 and A is object 2. The expected codes depend on which bases the relations hold and
// in what order: only T gives 1, only A gives 0, none gives 99, T before A gives 1 and A before T
// gives 3.
TEST_F(Lookup, BaseOrder) {
    fx::Shotfile sf("ABC");
    auto &tb = sf.add("T", fx::TIME_BASE);
    auto &ab = sf.add("A", fx::AREA_BASE);
    sf.add("ONLYT", fx::SIGNAL).rel(0, tb.nr());
    sf.add("ONLYA", fx::SIGNAL).rel(2, ab.nr());
    sf.add("NONE", fx::SIGNAL);
    sf.add("TA", fx::SIG_GROUP).rel(0, tb.nr()).rel(1, ab.nr()).set("num_dimension", 3);
    sf.add("AT", fx::SIG_GROUP).rel(0, ab.nr()).rel(1, tb.nr()).set("num_dimension", 3);
    Opened g(sf);
    EXPECT_EQ(sfr_baseorder(&st, g.sfid(), "ONLYT"), 1);
    EXPECT_EQ(sfr_baseorder(&st, g.sfid(), "ONLYA"), 0);
    EXPECT_EQ(sfr_baseorder(&st, g.sfid(), "NONE"), 99);
    EXPECT_EQ(sfr_baseorder(&st, g.sfid(), "TA"), 1);
    EXPECT_EQ(sfr_baseorder(&st, g.sfid(), "AT"), 3);
    // st is shared, so this checks only the last call.
    EXPECT_EQ(st, 0);
}

TEST_F(Lookup, AreaBaseUnitIndex) {
    EXPECT_EQ(sfr_ab_physunit(&st, sfid(), "AREA", 0), 1);
    // Index 3 follows the three units at indices 0 to 2.
    EXPECT_EQ(sfr_ab_physunit(&st, sfid(), "AREA", 3), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
}

TEST_F(Lookup, LookupSizeByUnit) {
    struct {
        int unit, size;
    } cases[] = {{21, 4096},   {86, 4096},   {87, 8192},  {94, 8192},   {95, 16384}, {102, 16384},
                 {103, 32768}, {110, 32768}, {75, 65536}, {116, 65536}, {117, 0},    {0, 0}};
    for (const auto &c : cases) {
        // Each unit gets its own one-signal file.
        fx::Shotfile sf("ABC");
        sf.add("SIG", fx::SIGNAL).set("phys_unit", c.unit);
        Opened g(sf);
        EXPECT_EQ(sfr_si_lookupsize(&st, g.sfid(), "SIG"), c.size) << c.unit;
    }
}

// Sums and products that leave 32 bits are refused, not wrapped.
TEST_F(Lookup, WideResultsAreRefused) {
    fx::Shotfile sf("ABC");
    // 65536 * 65536 * 2 is 2^33, which does not fit in 32 bits.
    sf.add("BIG", fx::SIG_GROUP).set("index_2", 65536).set("index_3", 65536).set("index_4", 2);
    // 65535 * 32768 = 2147450880, just below INT_MAX, so it must still be returned.
    sf.add("EDGE", fx::SIG_GROUP).set("index_2", 65535).set("index_3", 32768).set("index_4", 1);
    sf.add("HUGE", fx::SIG_GROUP)
        .set("index_2", INT_MAX)
        .set("index_3", INT_MAX)
        .set("index_4", INT_MAX);
    // INT_MAX + 1 leaves 32 bits, while NEAR's (INT_MAX - 1) + 1 is exactly INT_MAX and is
    // accepted.
    sf.add("FAR", fx::SIGNAL).address(INT_MAX).length(1);
    sf.add("NEAR", fx::SIGNAL).address(INT_MAX - 1).length(1);
    Opened g(sf);
    EXPECT_EQ(sfr_si_index234(&st, g.sfid(), "BIG"), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    EXPECT_EQ(sfr_si_index234(&st, g.sfid(), "HUGE"), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    EXPECT_EQ(sfr_si_index234(&st, g.sfid(), "EDGE"), 65535 * 32768);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(sfr_addresslength(&st, g.sfid(), "FAR"), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    EXPECT_EQ(sfr_addresslength(&st, g.sfid(), "NEAR"), INT_MAX);
    EXPECT_EQ(st, 0);
}

} // namespace

// 16-bit header fields with the top bit set: each getter keeps the sign its
// declaration promises (unsigned words come back as 32768 and up, signed
// ones as negative numbers), and a num_objs above 32767 still counts objects.
TEST(HighBitFields, KeepTheirSignThroughTheGetters) {
    fx::Shotfile sf("HBT", 1);
    // Stored as 16 bits, -32768 is 0x8000. The unsigned header words come back as 32768, 32769,
    // 32770, 32771 and 65534.
    sf.level(-32768).diag_type(-32767).up_limit(-32766).experiment(-32765).s_type(-2);
    // On this signal the level reads unsigned (32769), while the status and the error code keep
    // their negative sign.
    sf.add("SIG", fx::SIGNAL)
        .format(fx::SHORT_INT)
        .level(-32767)
        .status(-32766)
        .errcode(-2)
        .set("phys_unit", 0x8001)
        .set("num_dimension", 0x8002)
        .set("stat_extension", 0x8003);
    sf.add("TIME", fx::TIME_BASE)
        .set("burstcount", 0x8001)
        .set("event", 0xFFFF)
        .set("timebase_type", 0x8002);
    sf.add("DEV", fx::DEVICE)
        .set("acquseq", 0x8001)
        .set("dev_type", 0x8002)
        .set("task", 0x8003)
        .set("dev_num", 0x8004);
    sf.add("PARS", fx::PARAM_SET).set("calib_type", 0x8001);
    sf.add("MAP", fx::MAP_FUNC).set("map_type", 0x8001).set("task", 0x8002);
    sf.add("ALG", fx::ALGORITHM).set("num_cpus", 0x8001).set("first_cpu", 0x8002);
    sf.add("UPD", fx::UPDATE_SET).set("input_vals", 0x8001);
    sf.add("TIMER", fx::LOC_TIMER).set("resolution", 0x8001);
    sf.add("AREA", fx::AREA_BASE).set("phys_unit_z", 0x8001);
    sf.add("QUAL", fx::QUALIFIER).set("num_dimension", 0x8001).set("qsub_typ", 0x8002);
    sf.add("EXT", fx::EXTD_MAP_FUNC).set("mapalg", 0x8001).set("val0", 0x8002).set("val1", 0x8003);
    sf.add("LST", fx::LIST).set("ordering", 0x8001).set("list_type", 0x8002);
    // The loop body is empty because add() runs in the condition. It adds FILL objects until the
    // newest is number 0x8000, which makes 32769 objects in all.
    while (sf.add("FILL", fx::LIST).nr() < 0x8000) {
    }
    Opened f(sf);
    // If the open fails, the message is printed and the test stops.
    ASSERT_GE(f.sfid(), 0) << f.message();
    const int id = f.sfid();
    // -99 makes the final check prove that the last getter wrote 0.
    int st = -99;
    struct Case {
        const char *what;
        long result, expected;
    };
    const Case cases[] = {
        {"di_level", sfr_di_level(&st, id), 32768},
        {"di_numobjs", sfr_di_numobjs(&st, id), 32769},
        {"di_diagtype", sfr_di_diagtype(&st, id), 32769},
        {"di_uplimit", sfr_di_uplimit(&st, id), 32770},
        {"di_experiment", sfr_di_experiment(&st, id), 32771},
        {"di_stype", sfr_di_stype(&st, id), 65534},
        {"level", sfr_level(&st, id, "SIG"), 32769},
        {"status", sfr_status(&st, id, "SIG"), -32766},
        {"errcode", sfr_errcode(&st, id, "SIG"), -2},
        {"si_physunit", sfr_si_physunit(&st, id, "SIG"), 0x8001},
        {"si_numdim", sfr_si_numdimension(&st, id, "SIG"), 0x8002},
        {"si_statext", sfr_si_statextension(&st, id, "SIG"), 0x8003 - 0x10000},
        {"tb_burstcount", sfr_tb_burstcount(&st, id, "TIME"), 0x8001},
        {"tb_event", sfr_tb_event(&st, id, "TIME"), 0xFFFF},
        {"tb_type", sfr_tb_timebasetype(&st, id, "TIME"), 0x8002},
        {"dv_acquseq", sfr_dv_acquseq(&st, id, "DEV"), 0x8001},
        {"dv_devtype", sfr_dv_devtype(&st, id, "DEV"), 0x8002},
        {"dv_task", sfr_dv_task(&st, id, "DEV"), 0x8003},
        {"dv_devnum", sfr_dv_devnum(&st, id, "DEV"), 0x8004},
        {"ps_calibtype", sfr_ps_calibtype(&st, id, "PARS"), 0x8001 - 0x10000},
        {"mp_maptype", sfr_mp_maptype(&st, id, "MAP"), 0x8001},
        {"mp_task", sfr_mp_task(&st, id, "MAP"), 0x8002},
        {"re_numcpus", sfr_re_numcpus(&st, id, "ALG"), 0x8001},
        {"re_firstcpu", sfr_re_firstcpu(&st, id, "ALG"), 0x8002},
        {"up_inputvals", sfr_up_inputvals(&st, id, "UPD"), 0x8001 - 0x10000},
        {"lt_resolution", sfr_lt_resolution(&st, id, "TIMER"), 0x8001},
        {"ab_physunit2", sfr_ab_physunit(&st, id, "AREA", 2), 0x8001},
        {"qu_numdim", sfr_qu_numdimension(&st, id, "QUAL"), 0x8001},
        {"qu_qsubtyp", sfr_qu_qsubtyp(&st, id, "QUAL"), 0x8002},
        {"me_mapalg", sfr_me_mapalg(&st, id, "EXT"), 0x8001},
        {"me_val0", sfr_me_val0(&st, id, "EXT"), 0x8002},
        {"me_val1", sfr_me_val1(&st, id, "EXT"), 0x8003},
        {"li_ordering", sfr_li_ordering(&st, id, "LST"), 0x8001},
        {"li_listtype", sfr_li_listtype(&st, id, "LST"), 0x8002},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, c.expected);
    }
    EXPECT_EQ(st, 0);
    // The last of the 32769 objects is found by number.
    char name[9];
    // 0x8000 is the highest object number, so lookup by number must work past 32767.
    EXPECT_EQ(sfr_name(&st, id, 0x8000, name), 0);
    EXPECT_STREQ(name, "FILL");
}
