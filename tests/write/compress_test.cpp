// Compaction of a file being closed: a table of files "as written" (placed as
// a closed edition and opened as a copy) and where each listed object's data
// end up; a table of files the compaction must refuse, leaving the image as
// it was; the handle checks and the order of the records.
#include "close_support.hpp"

#include "common/bytes.hpp"
#include "read/descriptors.hpp"

#include <sfkit/container.h>
#include <sfkit/read.h>
#include <sfkit/write.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace sfkit::test {
namespace {

namespace fx = sfkit::fixtures;

// A float signal holding `n` values (0.5, 1.0, ...) in room for `room` values.
fx::Object &float_signal(fx::Shotfile &sf, const char *name, int n, int room) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(0.5 * (i + 1));
    return sf.add(name, fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("num_dimension", 1)
        .set("index_1", n)
        .set("index_2", 1)
        .set("index_3", 1)
        .set("index_4", 1)
        .data(fx::be_values(fx::IEEE_FLOAT, v), static_cast<std::size_t>(room) * 4);
}

fx::Bytes float_bytes(int n) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(0.5 * (i + 1));
    return fx::be_values(fx::IEEE_FLOAT, v);
}

fx::Bytes three_records() {
    return fx::sf_list_records({{0, "KYRD", "TST12345", "TST", 1, "SHOT", 100, 1},
                                {1, "KYRD", "AAA11000", "AAA", 3, "SHOT", 90, 1},
                                {1, "KYRD", "BBB11000", "BBB", 1, "SHOT", 80, 1}});
}

// A file whose "SIGNALS " list names the objects of `listed` (by name).
struct Layout {
    fx::Shotfile sf{"TST", 12345};
    fx::Object *list = nullptr;
    Layout() {
        sf.level(1).edition(1).experiment(1);
        list = &sf.add("SIGNALS", fx::LIST).format(fx::SHORT_INT).in_header_area();
    }
    void listing(std::initializer_list<const char *> names) {
        fx::Bytes b;
        for (const char *n : names) {
            const fx::Bytes one = fx::be_u16({sf.object(n).nr()});
            b.insert(b.end(), one.begin(), one.end());
        }
        list->records(b, static_cast<std::int64_t>(names.size()));
    }
};

// Where a listed object's data must be after the compaction: `offset` from the
// start of the data part (-1: dropped, address 0), its length, and the bytes
// found there (data, then any status words).
struct Placed {
    std::string name;
    int offset;
    int length;
    fx::Bytes bytes;
};

struct Case {
    const char *what;
    std::function<void(Layout &)> build;
    std::vector<Placed> placed;
    int end; // the new end, from the start of the data part
};

class CompressTest : public ::testing::Test {
  protected:
    WriteSite site;
    int error = 0;

    std::unique_ptr<Writer> open_copy(const fx::Shotfile &sf) {
        // Every case starts from an archive that holds only its own file.
        std::filesystem::remove_all(kyrd_dir(site));
        site.put_template(sf);
        put_closed(site, sf.bytes());
        auto w = std::make_unique<Writer>("KYRD", "TST", 12345, "NEW", 0);
        EXPECT_EQ(w->error(), 0);
        return w;
    }
    static diag_descr *slot(const Writer &w) {
        diag_descr *s = nullptr;
        ww_get_sfiddg(w.diaref(), &s);
        return s;
    }
    static fx::Bytes image(const Writer &w) {
        const diag_descr *s = slot(w);
        return fx::Bytes(s->a_sfseg, s->a_sfseg + s->l_sfseg);
    }
    static const unsigned char *at(const Writer &w, std::int64_t address) {
        return slot(w)->a_sfseg + address;
    }
};

const std::vector<Case> &cases() {
    static const std::vector<Case> all = {
        {"two signals with room for 1000 floats written with 10 lie 40 bytes apart",
         [](Layout &l) {
             float_signal(l.sf, "SIG1", 10, 1000);
             float_signal(l.sf, "SIG2", 10, 1000);
             l.listing({"SIG1", "SIG2"});
         },
         {{"SIG1", 0, 40, float_bytes(10)}, {"SIG2", 40, 40, float_bytes(10)}},
         80},
        {"a listed signal never written keeps no space",
         [](Layout &l) {
             float_signal(l.sf, "SIG1", 10, 1000);
             float_signal(l.sf, "SIG2", 0, 1000).status(-1);
             l.listing({"SIG2", "SIG1"});
         },
         {{"SIG1", 0, 40, float_bytes(10)}, {"SIG2", -1, 0, {}}},
         40},
        {"six bytes of a signal are followed by the next object 8 bytes later",
         [](Layout &l) {
             l.sf.add("S16", fx::SIGNAL)
                 .format(fx::SHORT_INT)
                 .set("index_1", 3)
                 .data(fx::be_i16({1, -2, 3}), 200);
             float_signal(l.sf, "SIG2", 2, 100);
             l.listing({"S16", "SIG2"});
         },
         {{"S16", 0, 6, fx::be_i16({1, -2, 3})}, {"SIG2", 8, 8, float_bytes(2)}},
         16},
        {"an SF_LIST of 3 records keeps 138 bytes of a larger area",
         [](Layout &l) {
             l.sf.add("SFLIST", fx::SF_LIST).set("items", 3).data(three_records(), 6 * 44);
             float_signal(l.sf, "SIG1", 10, 1000);
             l.listing({"SFLIST", "SIG1"});
         },
         {{"SFLIST", 0, 138, three_records()}, {"SIG1", 144, 40, float_bytes(10)}},
         184},
        {"an SF_LIST whose area holds just its records keeps them, not the next object",
         [](Layout &l) {
             l.sf.add("SFLIST", fx::SF_LIST).set("items", 3).data(three_records(), 3 * 44);
             float_signal(l.sf, "SIG1", 10, 10);
             l.listing({"SFLIST", "SIG1"});
         },
         {{"SFLIST", 0, 132, three_records()}, {"SIG1", 136, 40, float_bytes(10)}},
         176},
        {"an SF_LIST at the end of the file keeps no byte beyond it",
         [](Layout &l) {
             float_signal(l.sf, "SIG1", 10, 1000);
             l.sf.add("SFLIST", fx::SF_LIST).set("items", 3).data(three_records(), 3 * 44);
             l.listing({"SIG1", "SFLIST"});
         },
         {{"SIG1", 0, 40, float_bytes(10)}, {"SFLIST", 40, 132, three_records()}},
         176},
        {"a group's status words follow its data",
         [](Layout &l) {
             float_signal(l.sf, "SIG1", 10, 1000);
             l.sf.add("GRP", fx::SIG_GROUP)
                 .format(fx::SHORT_INT)
                 .set("num_dimension", 2)
                 .set("index_1", 4)
                 .set("index_2", 3)
                 .set("index_3", 1)
                 .set("index_4", 1)
                 .data(fx::be_i16({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), 3 * 8 * 2)
                 .status_words({0, 0, -1});
             l.listing({"SIG1", "GRP"});
         },
         {{"SIG1", 0, 40, float_bytes(10)},
          {"GRP", 40, 24,
           fx::concat({fx::be_i16({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), fx::be_i16({0, 0, -1})})}},
         72},
        {"an area base's status words follow its data",
         [](Layout &l) {
             float_signal(l.sf, "SIG1", 10, 1000);
             l.sf.add("AB", fx::AREA_BASE)
                 .format(fx::IEEE_FLOAT)
                 .set("size_x", 2)
                 .set("size_y", 1)
                 .set("size_z", 0)
                 .set("n_steps", 4)
                 .data(float_bytes(12))
                 .status_words({0, 0, 0, -1});
             l.listing({"AB", "SIG1"});
         },
         {{"SIG1", 0, 40, float_bytes(10)},
          {"AB", 40, 48, fx::concat({float_bytes(12), fx::be_i16({0, 0, 0, -1})})}},
         96},
        {"time bases keep their steps or their bursts",
         [](Layout &l) {
             l.sf.add("TIME", fx::TIME_BASE)
                 .format(fx::IEEE_FLOAT)
                 .set("timebase_type", 2)
                 .set("n_steps", 5)
                 .data(float_bytes(5), 100 * 4);
             l.sf.add("CTB", fx::TIME_BASE)
                 .format(fx::CONDENSED_TB)
                 .set("timebase_type", 5)
                 .set("n_steps", 30)
                 .set("burstcount", 2)
                 .data(fx::condensed({{0.0, 10, 0.1}, {5.0, 20, 0.01}}), 1000 * 8);
             l.listing({"CTB", "TIME"});
         },
         {{"TIME", 0, 20, float_bytes(5)},
          {"CTB", 24, 48, fx::condensed({{0.0, 10, 0.1}, {5.0, 20, 0.01}})}},
         72},
        {"the list's order does not matter, the addresses do",
         [](Layout &l) {
             float_signal(l.sf, "SIG1", 3, 50);
             float_signal(l.sf, "SIG2", 5, 50);
             float_signal(l.sf, "SIG3", 1, 50);
             l.listing({"SIG3", "SIG1", "SIG2"});
         },
         {{"SIG1", 0, 12, float_bytes(3)},
          {"SIG2", 16, 20, float_bytes(5)},
          {"SIG3", 40, 4, float_bytes(1)}},
         48},
        {"an unlisted object never written may be overwritten",
         [](Layout &l) {
             float_signal(l.sf, "SIG1", 10, 1000);
             float_signal(l.sf, "NOTLISTED", 0, 10).status(-1);
             float_signal(l.sf, "SIG2", 10, 1000);
             l.listing({"SIG1", "SIG2"});
         },
         {{"SIG1", 0, 40, float_bytes(10)}, {"SIG2", 40, 40, float_bytes(10)}},
         80},
    };
    return all;
}

TEST_F(CompressTest, WhereTheListedObjectsEndUp) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        Layout l;
        c.build(l);
        auto w = open_copy(l.sf);
        const std::int64_t d = w->i32("TST", 32);
        ASSERT_EQ(wwcompr_sf(w->diaref()), 0);
        for (const Placed &p : c.placed) {
            SCOPED_TRACE(p.name);
            const std::int32_t address = w->i32(p.name, 32);
            EXPECT_EQ(address, p.offset < 0 ? 0 : d + p.offset);
            EXPECT_EQ(w->i32(p.name, 36), p.length);
            if (p.offset >= 0) {
                EXPECT_EQ(fx::Bytes(at(*w, address), at(*w, address) + p.bytes.size()), p.bytes);
            }
        }
        EXPECT_EQ(slot(*w)->ra_next, static_cast<std::uint32_t>(d + c.end));
    }
}

TEST_F(CompressTest, ACompactedSfListIsFixed) {
    Layout l;
    l.sf.add("SFLIST", fx::SF_LIST).set("items", 3).data(three_records(), 6 * 44);
    l.listing({"SFLIST"});
    auto w = open_copy(l.sf);
    EXPECT_EQ(w->status("SFLIST"), 0);
    ASSERT_EQ(wwcompr_sf(w->diaref()), 0);
    EXPECT_EQ(w->status("SFLIST"), 1);
}

TEST_F(CompressTest, FilesOfOtherVersionsAlignToFourBytes) {
    Layout l;
    l.sf.add("S16", fx::SIGNAL).format(fx::SHORT_INT).set("index_1", 3).data(fx::be_i16({1, 2, 3}));
    float_signal(l.sf, "SIG2", 1, 1);
    l.listing({"S16", "SIG2"});
    auto w = open_copy(l.sf);
    // The container aligns by the version of the header it sees.
    diag_descr *s = slot(*w);
    bytes::store_u16(s->a_sfseg + 60, 3);
    int st = 0;
    char msg[512] = {};
    bbinternal_update(&st, w->sfid(), msg);
    const std::int64_t d = w->i32("TST", 32);
    ASSERT_EQ(wwcompr_sf(w->diaref()), 0);
    EXPECT_EQ(w->i32("SIG2", 32), d + 8);
    EXPECT_EQ(s->ra_next, static_cast<std::uint32_t>(d + 12));
    bytes::store_u16(s->a_sfseg + 60, 4);
}

// ---- refusals ----------------------------------------------------------------------------

struct Refusal {
    const char *what;
    std::function<void(Layout &)> build;
    // A change of the opened image before the compaction (headers by name).
    std::function<void(Writer &)> change;
    const char *logged;
};

unsigned char *header_of(Writer &w, const char *name) {
    return static_cast<unsigned char *>(sfrw_getobjbyname(w.sfid(), name));
}

const std::vector<Refusal> &refusals() {
    static const std::vector<Refusal> all = {
        {"a listed number that is no object",
         [](Layout &l) {
             float_signal(l.sf, "SIG1", 10, 100);
             l.list->records(fx::be_u16({l.sf.object("SIG1").nr(), 99}), 2);
         },
         nullptr, "wwcompress: SIGNALS -List names object number 99, no object of the file\n"},
        {"object 0 listed",
         [](Layout &l) {
             float_signal(l.sf, "SIG1", 10, 100);
             l.list->records(fx::be_u16({0, l.sf.object("SIG1").nr()}), 2);
         },
         nullptr, "names object number 0"},
        {"an object listed twice",
         [](Layout &l) {
             float_signal(l.sf, "SIG1", 10, 100);
             l.listing({"SIG1", "SIG1"});
         },
         nullptr, "wwcompress: object SIG1 is listed twice in SIGNALS -List\n"},
        {"a data area beyond the file",
         [](Layout &l) {
             float_signal(l.sf, "SIG1", 10, 100).length(1 << 24);
             l.listing({"SIG1"});
         },
         nullptr, "wwcompress: data of object SIG1 lie outside the file\n"},
        {"a group's status words beyond the file",
         [](Layout &l) {
             float_signal(l.sf, "SIG1", 10, 100);
             l.sf.add("GRP", fx::SIG_GROUP)
                 .format(fx::SHORT_INT)
                 .set("index_1", 1)
                 .set("index_2", 100000)
                 .set("index_3", 1)
                 .set("index_4", 1)
                 .data(fx::be_i16({1}));
             l.listing({"SIG1", "GRP"});
         },
         nullptr, "data of object GRP lie outside the file"},
        {"an area base's status words beyond the file",
         [](Layout &l) {
             l.sf.add("AB", fx::AREA_BASE)
                 .format(fx::IEEE_FLOAT)
                 .set("size_x", 1)
                 .set("n_steps", 1)
                 .data(float_bytes(1));
             l.listing({"AB"});
         },
         [](Writer &w) { bytes::store_i32(header_of(w, "AB") + 60, 1 << 20); },
         "data of object AB lie outside the file"},
        {"a negative length",
         [](Layout &l) {
             float_signal(l.sf, "SIG1", 10, 100).length(-4);
             l.listing({"SIG1"});
         },
         nullptr, "data of object SIG1 lie outside the file"},
        {"an unlisted written object where the data would go",
         [](Layout &l) {
             float_signal(l.sf, "KEEP", 10, 10);
             float_signal(l.sf, "SIG1", 10, 1000);
             l.listing({"SIG1"});
         },
         nullptr, "wwcompress: object KEEP is not in SIGNALS -List and would be overwritten\n"},
        {"an unlisted written object beyond the new end",
         [](Layout &l) {
             float_signal(l.sf, "SIG1", 10, 1000);
             float_signal(l.sf, "KEEP", 10, 10);
             l.listing({"SIG1"});
         },
         nullptr, "object KEEP is not in SIGNALS -List and would be overwritten"},
        {"two listed objects sharing data",
         [](Layout &l) {
             float_signal(l.sf, "SIG1", 10, 10);
             float_signal(l.sf, "SIG2", 10, 10);
             l.listing({"SIG1", "SIG2"});
         },
         [](Writer &w) {
             const std::int32_t a = w.i32("SIG1", 32);
             bytes::store_i32(header_of(w, "SIG2") + 32, a + 8);
         },
         "wwcompress: object SIG1 shares data with the next object\n"},
        {"data moved forward over the next object's",
         [](Layout &l) {
             l.sf.add("HDR", fx::LIST)
                 .format(fx::SHORT_INT)
                 .in_header_area()
                 .records(fx::be_i16({1, 2, 3, 4, 5, 6, 7, 8}), 8);
             float_signal(l.sf, "SIG1", 10, 10);
             l.listing({"HDR", "SIG1"});
         },
         nullptr, "wwcompress: moving object HDR would overwrite the next object\n"},
        {"an empty list",
         [](Layout &l) {
             float_signal(l.sf, "SIG1", 10, 10);
             l.list->records({}, 0);
         },
         nullptr, "wwcompress: has no items \n"},
        {"a list shorter than its item count",
         [](Layout &l) {
             float_signal(l.sf, "SIG1", 10, 10);
             l.listing({"SIG1"});
         },
         [](Writer &w) { bytes::store_u16(header_of(w, "SIGNALS") + 42, 4000); },
         "wwcompress: failed to read contents of SIGNALS -List\n"},
        {"no DIAGNOSTIC object by the diagnostic's name",
         [](Layout &l) {
             float_signal(l.sf, "SIG1", 10, 10);
             l.listing({"SIG1"});
         },
         [](Writer &w) { std::memcpy(header_of(w, "TST"), "XYZ", 3); },
         "wwcompress: DIAGNOSTIC object TST not found \n"},
    };
    return all;
}

TEST_F(CompressTest, RefusalsLeaveTheImageAsItWas) {
    for (const Refusal &r : refusals()) {
        SCOPED_TRACE(r.what);
        Layout l;
        r.build(l);
        auto w = open_copy(l.sf);
        if (r.change) r.change(*w);
        const fx::Bytes before = image(*w);
        const std::uint32_t end = slot(*w)->ra_next;
        const std::size_t logged = log_size();
        EXPECT_EQ(wwcompr_sf(w->diaref()), 15);
        EXPECT_NE(log_since(logged).find(r.logged), std::string::npos) << log_since(logged);
        EXPECT_TRUE(image(*w) == before);
        EXPECT_EQ(slot(*w)->ra_next, end);
    }
}

TEST_F(CompressTest, OnlyAHandleOpenForWritingIsCompacted) {
    Layout l;
    float_signal(l.sf, "SIG1", 10, 100);
    l.listing({"SIG1"});
    site.put_template(l.sf);
    put_closed(site, l.sf.bytes());
    EXPECT_EQ(wwcompr_sf(0), 1);
    EXPECT_EQ(wwcompr_sf(descr::make_handle(3, descr::Family::write)), 1);
    int ref = 0;
    char time[19] = "..................";
    {
        Capture quiet(2);
        ASSERT_EQ(ddopen(&error, "KYRD", "TST", 12345, 0, &ref, time), 0);
    }
    EXPECT_EQ(wwcompr_sf(ref), 1);
    ddclose(&error, ref);
}

TEST(CompressCompare, OrdersByAddressOnly) {
    sig_address_cmp a{"A", 100, 8}, b{"B", 200, 4}, c{"C", 100, 999};
    EXPECT_EQ(sizeof a, 20u);
    EXPECT_EQ(wwcompress_compare_addrs(&a, &b), -1);
    EXPECT_EQ(wwcompress_compare_addrs(&b, &a), 1);
    EXPECT_EQ(wwcompress_compare_addrs(&a, &c), 0);
    sig_address_cmp big{"D", 0xF0000000u, 0};
    EXPECT_EQ(wwcompress_compare_addrs(&big, &a), 1);
}

} // namespace
} // namespace sfkit::test
