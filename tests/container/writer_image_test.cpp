// A whole shotfile filled through the writer's setters equals, byte for byte,
// the image the fixture builder computes on its own: once starting from the
// unwritten file, once the way a write open starts, from the header template
// copied into a new file sized and mapped by the writer.
#include "writer_support.hpp"

#include "sfkit/container.h"

#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

using namespace sfkit::testing;

// Returns a copy of p with its status and dimension replaced, so one parameter definition can
// serve both the unwritten and the written image.
fx::Param with(fx::Param p, std::int16_t status, std::int16_t dimension) {
    p.status = status;
    p.dimension = dimension;
    return p;
}

// Derives every field from k; k = 2 gives device 2, channel 3, address 0x20000 (too wide for 16
// bits) and sgroup -2.
fx::MapRec map_rec(std::int16_t k) {
    fx::MapRec r;
    r.device = k;
    r.channel = static_cast<std::int16_t>(k + 1);
    r.address = 0x10000 * k;
    r.sgroup = -k;
    r.ind = {1, 2, 3};
    return r;
}

// The 16-bit words are negative and the last coefficient needs more than 32 bits, so sign and
// width errors in the writer show up in the image.
fx::ExtMapRec ext_rec() {
    fx::ExtMapRec r;
    r.w16a = {1, 2, 3, 4};
    r.w32a = {5, 6, 7, 8};
    r.w16b = {-1, -2, -3, -4, -5, -6};
    r.w32b = 9;
    r.coef = {1, -1, 0x123456789A};
    return r;
}

// fill builds its modpar from this record too, so the builder and the writer start from the same
// values.
fx::ModRec mod_rec() {
    fx::ModRec r;
    r.previewname = "PREVIEW";
    r.status = 1;
    r.typ = 2;
    r.case_min = "min";
    r.case_max = "max";
    r.objnr = 3;
    r.recname = "REC";
    r.index = 4;
    r.format = fx::INTEGER;
    r.value = 123456;
    return r;
}

// Used both by image(true) and by fill's field-by-field SF list setters.
fx::SfRec sf_rec() {
    fx::SfRec r;
    r.hierarchy = 0;
    r.user = "KYRD";
    r.file = "DEM04711";
    r.seg = "DEM";
    r.edition = 2;
    r.seg_class = "SHOT";
    r.time = 1700000000;
    r.level = 1;
    return r;
}

// The shotfile before (`written` false) and after the writer filled it.
fx::Shotfile image(bool written) {
    // Both states add the same objects in the same order with the same sizes, so the layouts match
    // and only the contents differ.
    fx::Shotfile sf("DEM", written ? 4711 : 0);
    if (written) sf.c_time(1700000000).experiment(3).edition(2).level(1).diag_type(5);
    auto &list = sf.add("SIGNALS", fx::LIST);
    if (written)
        list.format(fx::SHORT_INT).records(fx::be_i16({2, 3, 4}), 3);
    else
        list.records(fx::Bytes(6, 0), 0);

    auto &tb = sf.add("TIME", fx::TIME_BASE).format(fx::IEEE_FLOAT);
    if (written)
        tb.set("n_steps", 4)
            .set("timebase_type", 2)
            .data(fx::concat({fx::be_f32({0, .1f, .2f, .3f}), fx::Bytes(16, 0)}));
    else
        tb.status(-1).set("n_steps", 8).reserve(32);

    // rel 0 points SIG at the time base by its object number in both states.
    auto &sig = sf.add("SIG", fx::SIGNAL).format(fx::SHORT_INT).rel(0, tb.nr()).set("index_1", 4);
    if (written)
        sig.data(fx::be_i16({1, -1, 32767, -32768}))
            .text("a signal")
            .level(1)
            .rel(1, 5)
            .set("num_dimension", 1)
            .set("stat_extension", -2);
    else
        sig.status(-1).reserve(8);

    auto &grp = sf.add("GRP", fx::SIG_GROUP)
                    .format(fx::INTEGER)
                    .set("index_1", 2)
                    .set("index_2", 2)
                    .set("index_3", 1)
                    .set("index_4", 1);
    if (written)
        grp.data(fx::be_i32({10, 11, 0, 0})).status_words({0, -1});
    else
        grp.status(-1).reserve(16).status_words({-1, -1});

    auto &ab = sf.add("AB", fx::AREA_BASE).format(fx::IEEE_FLOAT);
    if (written)
        ab.set("size_x", 2).set("n_steps", 2).data(fx::be_f32({1, 2, 3, 4})).status_words({0, 0});
    else
        ab.status(-1).reserve(16).status_words({-1, -1});

    auto &qu = sf.add("QU", fx::QUALIFIER).format(fx::INTEGER);
    if (written)
        qu.status(1)
            .set("num_dimension", 1)
            .set("qsub_typ", 2)
            .set("index_2", 1)
            .set("index_3", 1)
            .set("index_4", 1)
            .set("max_sections", 2)
            .data(fx::be_i32({0, 1, 2, 3}));
    else
        qu.status(-1).reserve(16);

    // DEV and PAR lie in the header area, and their parameters differ between the states only in
    // values, status and dimension.
    auto &dev = sf.add("DEV", fx::DEVICE).in_header_area();
    const auto rate = fx::Param::numeric("RATE", fx::INTEGER, {written ? 500.0 : 0.0}, 0, 1000);
    if (written)
        dev.set("acquseq", 1)
            .set("dev_type", 2)
            .set("n_chan", 16)
            .set("n_steps", 1024)
            .param(with(rate, 0, 0));
    else
        dev.param(with(rate, -1, 0));

    auto &par = sf.add("PAR", fx::PARAM_SET).in_header_area();
    if (written)
        par.param(with(fx::Param::numeric("GAIN", fx::IEEE_DOUBLE, {1.5, 2.5}, -1, 20), 0, 1))
            .param(with(fx::Param::strings("NAMES", fx::CHAR_8, {"ALPHA", "BETA"}, ' ', '~'), 0, 1))
            .param(with(fx::Param::numeric("COUNT", fx::U_SHORT, {65535}, 0, 65535), 0, 1));
    else
        par.status(-1)
            .param(with(fx::Param::numeric("GAIN", fx::IEEE_DOUBLE, {0, 0}, 0, 0), -1, 0))
            .param(with(fx::Param::strings("NAMES", fx::CHAR_8, {"", ""}, ' ', '~'), -1, 0))
            .param(with(fx::Param::numeric("COUNT", fx::U_SHORT, {0}, 0, 65535), -1, 0));

    auto &map = sf.add("MAP", fx::MAP_FUNC);
    if (written)
        map.records(fx::map_records({map_rec(1), map_rec(2)}), 2);
    else
        map.records(fx::Bytes(32, 0), 0);

    auto &ext = sf.add("EXT", fx::EXTD_MAP_FUNC).set("mapalg", 2);
    if (written)
        ext.records(fx::ext_map_records({ext_rec()}), 1);
    else
        ext.records(fx::Bytes(64, 0), 0);

    auto &mod = sf.add("MOD", fx::MODOBJ);
    if (written)
        mod.records(fx::modpar_records({mod_rec()}), 1);
    else
        mod.records(fx::Bytes(68, 0), 0);

    auto &sfl = sf.add("SFL", fx::SF_LIST);
    if (written)
        sfl.records(fx::concat({fx::sf_list_records({sf_rec()}), fx::Bytes(44, 0)}), 1);
    else
        sfl.records(fx::Bytes(88, 0), 0);

    auto &lt = sf.add("LT", fx::LOC_TIMER).format(fx::INTEGER).reserve(8);
    if (written) lt.set("size", 1);

    // OLD in the unwritten image is renamed to NEW by sfw_name in fill.
    sf.add(written ? "NEW" : "OLD", fx::SIGNAL).format(fx::IEEE_FLOAT);
    auto &spare = sf.add("SPARE", fx::SIGNAL);
    // Only the written SPARE carries an address of 4096 and a length of 56, set by sfw_address and
    // sfw_length.
    if (written) spare.address(4096).length(56);
    return sf;
}

// What a writer does to turn image(false) into image(true).
void fill(int id) {
    int st = 0;
    // Every setter checked through ok must return 1 and leave st at 0; the label names the failing
    // step.
    auto ok = [&](int rc, const char *what) {
        EXPECT_EQ(rc, 1) << what;
        EXPECT_EQ(st, 0) << what;
    };
    ok(sfw_di_shotnr(&st, id, 4711), "shot");
    ok(sfw_di_ctime(&st, id, 1700000000), "ctime");
    ok(sfw_di_experiment(&st, id, 3), "experiment");
    ok(sfw_errcode(&st, id, "DEM", 2), "edition");
    ok(sfw_di_level(&st, id, 1), "level");
    ok(sfw_di_diagtype(&st, id, 5), "diag type");
    ok(sfw_di_diagcode(&st, id, "DEM"), "code");
    ok(sfw_di_version(&st, id, 4), "version");

    // Data is written at the address each object already has in the slot, not at a computed one.
    auto at = [&](const char *name) { return static_cast<uint32_t>(sfr_address(&st, id, name)); };
    const int16_t members[] = {2, 3, 4};
    // sfw_data returns the number of values written, here 3.
    EXPECT_EQ(sfw_data(&st, id, members, at("SIGNALS"), 11, fx::SHORT_INT, 3, 1), 3);
    ok(sfw_dataformat(&st, id, "SIGNALS", fx::SHORT_INT), "list format");
    ok(sfw_items(&st, id, "SIGNALS", 3), "list items");

    const float times[] = {0, .1f, .2f, .3f};
    EXPECT_EQ(sfw_data(&st, id, times, at("TIME"), 2, fx::IEEE_FLOAT, 4, 1), 4);
    ok(sfw_tb_nsteps(&st, id, "TIME", 4), "steps");
    ok(sfw_tb_timebasetype(&st, id, "TIME", 2), "tb type");
    ok(sfw_tb_npre(&st, id, "TIME", 0), "npre");
    ok(sfw_status(&st, id, "TIME", 0), "tb status");

    const int32_t values[] = {1, -1, 32767, -32768};
    // The source holds 32-bit ints while the target format is SHORT_INT; the image expects the
    // 16-bit values, including the limits 32767 and -32768.
    EXPECT_EQ(sfw_data(&st, id, values, at("SIG"), 1, fx::SHORT_INT, 4, 1), 4);
    ok(sfw_text(&st, id, "SIG", "a signal"), "text");
    ok(sfw_level(&st, id, "SIG", 1), "sig level");
    ok(sfw_rel(&st, id, "SIG", 1, 5), "rel");
    ok(sfw_si_numdim(&st, id, "SIG", 1), "numdim");
    ok(sfw_si_statextension(&st, id, "SIG", -2), "statext");
    ok(sfw_si_index1(&st, id, "SIG", 4), "index1");
    ok(sfw_status(&st, id, "SIG", 0), "sig status");

    const int64_t group[] = {10, 11};
    // Both group status words are first reset to -1, and only word 0 is then set to 0, so word 1
    // stays -1 as in status_words({0, -1}).
    for (int i = 0; i < 2; ++i) ok(sfw_status_at_index(&st, id, "GRP", i, -1), "group reset");
    // Two 64-bit values written as INTEGER fill the first 8 of 16 reserved bytes; the rest stay
    // zero, as in the builder's data.
    EXPECT_EQ(sfw_data(&st, id, group, at("GRP"), 10, fx::INTEGER, 2, 1), 2);
    ok(sfw_status_at_index(&st, id, "GRP", 0, 0), "group signal status");
    ok(sfw_status(&st, id, "GRP", 0), "group status");

    const float area[] = {1, 2, 3, 4};
    ok(sfw_ab_sizex(&st, id, "AB", 2), "sizex");
    // Size y and z are set to 0 explicitly, matching the builder, which sets only size_x.
    ok(sfw_ab_sizey(&st, id, "AB", 0), "sizey");
    ok(sfw_ab_sizez(&st, id, "AB", 0), "sizez");
    ok(sfw_ab_nsteps(&st, id, "AB", 2), "ab steps");
    EXPECT_EQ(sfw_data(&st, id, area, at("AB"), 2, fx::IEEE_FLOAT, 4, 1), 4);
    for (int i = 0; i < 2; ++i) ok(sfw_status_at_index(&st, id, "AB", i, 0), "ab step status");
    ok(sfw_status(&st, id, "AB", 0), "ab status");

    const int32_t pairs[] = {0, 1, 2, 3};
    ok(sfw_qu_numdimension(&st, id, "QU", 1), "qu dims");
    ok(sfw_qu_qsubtyp(&st, id, "QU", 2), "qsubtyp");
    ok(sfw_qu_index2(&st, id, "QU", 1), "qu i2");
    ok(sfw_qu_index3(&st, id, "QU", 1), "qu i3");
    ok(sfw_qu_index4(&st, id, "QU", 1), "qu i4");
    ok(sfw_qu_maxsections(&st, id, "QU", 2), "sections");
    EXPECT_EQ(sfw_data(&st, id, pairs, at("QU"), 1, fx::INTEGER, 4, 1), 4);
    ok(sfw_status(&st, id, "QU", 1), "qu status");

    const int32_t rate = 500;
    ok(sfw_dv_acquseq(&st, id, "DEV", 1), "acquseq");
    ok(sfw_dv_devtype(&st, id, "DEV", 2), "devtype");
    ok(sfw_dv_nchan(&st, id, "DEV", 16), "nchan");
    ok(sfw_dv_nsteps(&st, id, "DEV", 1024), "dev steps");
    ok(sfw_par_values(&st, id, "DEV", "RATE", &rate, 1, 1), "rate");
    ok(sfw_par_status(&st, id, "DEV", "RATE", 0), "rate status");

    const double gain_limits[] = {20, -1}; // swapped on the way in
    const double gains[] = {1.5, 2.5};
    const uint16_t count = 65535;
    // Unlike the other setters, sfw_par_minmax returns 0; the builder's GAIN limits are -1 and 20.
    EXPECT_EQ(sfw_par_minmax(&st, id, "PAR", "GAIN", &gain_limits[0], &gain_limits[1], 3), 0);
    ok(sfw_par_values(&st, id, "PAR", "GAIN", gains, 3, 2), "gain");
    // Two names of eight characters each, blank-padded, give the 16 bytes of NAMES.
    ok(sfw_par_values(&st, id, "PAR", "NAMES", "ALPHA   BETA    ", 6, 16), "names");
    ok(sfw_par_values(&st, id, "PAR", "COUNT", &count, 12, 1), "count");
    for (const char *p : {"GAIN", "NAMES", "COUNT"}) {
        ok(sfw_par_status(&st, id, "PAR", p, 0), p);
        ok(sfw_par_dimension(&st, id, "PAR", p, 1), p);
    }
    ok(sfw_status(&st, id, "PAR", 0), "par status");

    // Records go behind the last one, then the count is raised.
    for (int16_t k = 1; k <= 2; ++k) {
        const fx::MapRec f = map_rec(k);
        const mtr m{f.device, f.channel, f.address, f.sgroup, {f.ind[0], f.ind[1], f.ind[2]}};
        // Record k - 1 is the slot right after the k - 1 already written; the count is raised only
        // after the record is in place.
        ok(sfw_mtr(&st, id, "MAP", k - 1, &m), "map record");
        ok(sfw_items(&st, id, "MAP", k), "map items");
    }
    const fx::ExtMapRec e = ext_rec();
    extd_mtr x{};
    // Copies the builder's record into the C struct that sfw_extd_mtr takes.
    std::copy(e.w16a.begin(), e.w16a.end(), x.w16a);
    std::copy(e.w32a.begin(), e.w32a.end(), x.w32a);
    std::copy(e.w16b.begin(), e.w16b.end(), x.w16b);
    x.w32b = e.w32b;
    std::copy(e.coef.begin(), e.coef.end(), x.coef);
    ok(sfw_extd_mtr(&st, id, "EXT", 0, &x), "ext record");
    ok(sfw_items(&st, id, "EXT", 1), "ext items");

    const fx::ModRec mr = mod_rec();
    modpar m{};
    // previewname and recname are blank-padded by hand, while case_min and case_max keep the NUL
    // padding of the zeroed struct.
    std::memcpy(m.previewname, "PREVIEW ", 8);
    m.status = mr.status;
    m.typ = mr.typ;
    std::memcpy(m.case_min, "min", 3);
    std::memcpy(m.case_max, "max", 3);
    m.objnr = mr.objnr;
    std::memcpy(m.recname, "REC     ", 8);
    m.index = mr.index;
    m.format = static_cast<int16_t>(mr.format);
    m.value = mr.value;
    ok(sfw_modpar(&st, id, "MOD", 0, &m), "modpar");
    ok(sfw_items(&st, id, "MOD", 1), "mod items");

    const fx::SfRec r = sf_rec();
    // The SF record is set one field at a time at index 0, and only then is the count set to 1.
    ok(sfw_sf_hierarchy(&st, id, "SFL", 0, r.hierarchy), "hierarchy");
    ok(sfw_sf_userid(&st, id, "SFL", 0, r.user.c_str()), "user");
    ok(sfw_sf_filename(&st, id, "SFL", 0, r.file.c_str()), "file");
    ok(sfw_sf_segname(&st, id, "SFL", 0, r.seg.c_str()), "seg");
    ok(sfw_sf_edition(&st, id, "SFL", 0, r.edition), "edition");
    ok(sfw_sf_segclass(&st, id, "SFL", 0, r.seg_class.c_str()), "class");
    ok(sfw_sf_time(&st, id, "SFL", 0, r.time), "time");
    ok(sfw_sf_level(&st, id, "SFL", 0, r.level), "sf level");
    ok(sfw_items(&st, id, "SFL", 1), "sf items");

    ok(sfw_lt_size(&st, id, "LT", 1), "lt size");
    ok(sfw_name(&st, id, "OLD", "NEW"), "rename");
    ok(sfw_address(&st, id, "SPARE", 4096), "address");
    ok(sfw_length(&st, id, "SPARE", 56), "length");
}

TEST(WriterImage, TheSettersFillTheFileTheBuilderComputes) {
    // The builder's written image is the expected result, and its unwritten image is the starting
    // file.
    const fx::Bytes want = image(true).bytes();
    const fx::Bytes start = image(false).bytes();
    ASSERT_EQ(start.size(), want.size()) << "both images share one layout";
    // The writer opens a copy of the unwritten image, fill runs through its slot, and close writes
    // the file back.
    Writable w(start);
    fill(w.sfid());
    w.close();
    const fx::Bytes got = read_file(w.path());
    ASSERT_EQ(got.size(), want.size());
    // Reports only the first differing byte, so a shifted layout gives one failure instead of
    // thousands.
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i]) {
            ADD_FAILURE() << "first difference at byte " << i;
            break;
        }
}

// The way a write open starts: the size from the template opened by its
// diagnostic name, a new file sized and mapped by the writer, the template's
// header area copied in, and the slot's view refreshed.
TEST(WriterImage, AFileStartedFromItsTemplateIsFilledTheSameWay) {
    // The working directory is saved because the template is opened by its diagnostic name from
    // the current directory, and the test returns to it at the end.
    char old_cwd[PATH_MAX];
    ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
    fx::TempDir cwd;
    ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
    image(false).write_template("DEM00000.sfh");

    int st = -1;
    char msg[SFRW_MSGLEN] = {};
    // The template is found through the code "DEM", the name written just before.
    const int tid = bbwwsfh_open(&st, "DEM", BB_READONLY, msg);
    ASSERT_GE(tid, 0) << msg;
    const int header_area = sfr_di_address(&st, tid);
    // The full file size is the header area's address plus its length, and the template file holds
    // exactly the header area.
    const int size = header_area + sfr_di_length(&st, tid);
    EXPECT_EQ(bbsfr_close(&st, tid, msg), 0);
    const fx::Bytes tmpl = read_file("DEM00000.sfh");
    ASSERT_EQ(tmpl.size(), static_cast<std::size_t>(header_area));

    const std::string path = cwd.file("00001.1");
    // O_EXCL makes the open fail if a file of that name already exists.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    const int id = bbsfw_open(&st, fd, size, msg);
    ASSERT_GE(id, 0) << msg;
    // bbsfw_voidp gives the base of the writer's mapping; it must be non-null before the template
    // is copied in.
    auto *base = static_cast<unsigned char *>(bbsfw_voidp(id, reinterpret_cast<void *>(0x400000)));
    ASSERT_NE(base, nullptr);
    std::memcpy(base, tmpl.data(), tmpl.size());
    // Bytes copied straight into the mapping are not seen by the slot until bbinternal_update
    // rereads them; afterwards the version reads as 4.
    EXPECT_EQ(bbinternal_update(&st, id, msg), 0);
    EXPECT_EQ(sfh_version(id), 4);
    fill(id);
    // bbsfw_close ends the slot, and the descriptor is closed separately; the resulting file must
    // equal the builder's written image.
    EXPECT_EQ(bbsfw_close(&st, id, msg), 0);
    ::close(fd);
    EXPECT_EQ(read_file(path), image(true).bytes());
    ASSERT_EQ(::chdir(old_cwd), 0);
}

} // namespace
