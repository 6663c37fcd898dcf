// Verification and quality of a shotfile from the qualifiers of its signals
// and signal groups: every row of the rating, the failures with their codes,
// and an insert that does not send when the rating fails.
#include "ddb_support.hpp"

#include <gtest/gtest.h>

#include <sfkit/read.h>

#include <string>
#include <vector>

namespace {

using namespace sfkit::test;
namespace fx = sfkit::fixtures;
namespace ddb = sfkit::err::ddb;

// One signal (or signal group) and the qualifiers it relates to, in order;
// -1 in `quals` is a relation to the time base instead.
struct Sig {
    std::vector<int> quals;
    bool group = false;
};

// A shotfile with qualifiers of the given statuses (numbered from 0) and the
// given signals relating to them.
fx::Bytes rated(const std::vector<int> &qualifier_status, const std::vector<Sig> &sigs) {
    fx::Shotfile sf("XYZ", 30123);
    auto &tb = sf.add("TIME", fx::TIME_BASE)
                   .format(fx::IEEE_FLOAT)
                   .set("n_steps", 2)
                   .data(fx::be_f32({0.f, .1f}));
    std::vector<std::uint16_t> q;
    for (std::size_t i = 0; i < qualifier_status.size(); ++i)
        q.push_back(sf.add("Q" + std::to_string(i), fx::QUALIFIER)
                        .format(fx::INTEGER)
                        .status(static_cast<std::int16_t>(qualifier_status[i]))
                        .set("index_2", 1)
                        .set("index_3", 1)
                        .set("index_4", 1)
                        .set("max_sections", 1)
                        .data(fx::be_i32({0, 2}))
                        .nr());
    for (std::size_t i = 0; i < sigs.size(); ++i) {
        auto &s = sf.add("S" + std::to_string(i), sigs[i].group ? fx::SIG_GROUP : fx::SIGNAL)
                      .format(fx::INTEGER)
                      .set("index_1", 2)
                      .set("index_2", 1)
                      .data(fx::be_i32({1, 2}));
        for (std::size_t r = 0; r < sigs[i].quals.size(); ++r)
            s.rel(static_cast<unsigned>(r), sigs[i].quals[r] < 0 ? tb.nr() : q[sigs[i].quals[r]]);
    }
    return sf.bytes();
}

// Opens the bytes as KYRD:XYZ 30123 edition 1 of a private cell.
class Opened {
  public:
    explicit Opened(const fx::Bytes &bytes) {
        cell_.put("KYRD", "XYZ", 30123, 1, bytes);
        int err = 0, shot = 30123, edition = 1;
        char created[18];
        EXPECT_EQ(ddopen_(&err, "KYRD", "XYZ", &shot, &edition, &diaref_, created, 4, 3, 18), 0)
            << std::hex << err;
    }
    ~Opened() {
        int err = 0;
        if (diaref_ != 0) ddclose_(&err, &diaref_);
    }
    int diaref() const { return diaref_; }

  private:
    DdbCell cell_;
    int diaref_ = 0;
};

TEST(DdbRating, EveryMaskRow) {
    struct Case {
        std::vector<int> statuses; // one signal per qualifier
        int verification, quality;
    };
    const Case cases[] = {
        {{3}, 0, -1},             // mask 1
        {{2}, 0, 2},              // 2
        {{2, 3}, 0, 2},           // 3
        {{1}, 1, 0},              // 4
        {{1, 3, 2}, 1, 0},        // 7
        {{0}, 0, 0},              // 8
        {{0, 3}, 0, 0},           // 9
        {{0, 2}, 1, 0},           // 10
        {{0, 1, 2, 3}, 1, 0},     // 15
        {{-1}, -1, -1},           // 16
        {{-1, 3}, 1, -1},         // 17
        {{-1, 2}, 1, 1},          // 18
        {{-1, 0, 1, 2, 3}, 1, 1}, // 31
        {{0, 0, 0}, 0, 0},        // the same bit thrice
        {{7}, -99, -99},          // no bit: no row, the start values stay
        {{-2, 4}, -99, -99},
    };
    for (const Case &c : cases) {
        std::vector<Sig> sigs;
        for (std::size_t i = 0; i < c.statuses.size(); ++i)
            sigs.push_back({{static_cast<int>(i)}, i % 2 == 1});
        Opened f(rated(c.statuses, sigs));
        int err = 9, verification = 5, quality = 5;
        EXPECT_EQ(ddb_vq_get(&err, f.diaref(), &verification, &quality), 0);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(verification, c.verification) << ::testing::PrintToString(c.statuses);
        EXPECT_EQ(quality, c.quality) << ::testing::PrintToString(c.statuses);
    }
}

TEST(DdbRating, QualifiersFoundAmongTheRelations) {
    // The first unused qualifier among the eight relations, after other
    // relations and after a qualifier another signal took already.
    Opened f(rated({0, 2}, {{{-1, 0}}, {{-1, 0, -1, 1}}}));
    int err = 0, verification = 0, quality = 0;
    EXPECT_EQ(ddb_vq_get(&err, f.diaref(), &verification, &quality), 0) << std::hex << err;
    EXPECT_EQ(verification, 1); // mask 10
    EXPECT_EQ(quality, 0);
}

TEST(DdbRating, NoQualifiersAtAll) {
    Opened f(rated({}, {{{-1}}, {{}}}));
    int err = 9, verification = 0, quality = 0;
    EXPECT_EQ(ddb_vq_get(&err, f.diaref(), &verification, &quality), 0);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(verification, -2);
    EXPECT_EQ(quality, -1);
}

TEST(DdbRating, FailuresReportTheirCode) {
    struct Case {
        const char *what;
        std::vector<int> statuses;
        std::vector<Sig> sigs;
        int result;
        std::int32_t code;
    };
    const Case cases[] = {
        {"signal without a qualifier", {0}, {{{0}}, {{-1}}}, 3, ddb_code(ddb::Insert, 10)},
        {"two signals, one qualifier", {0}, {{{0}}, {{0}, true}}, 3, ddb_code(ddb::Insert, 10)},
        {"qualifier of no signal", {0, 1}, {{{0}}}, 4, ddb_code(ddb::Insert, 11)},
    };
    for (const Case &c : cases) {
        Opened f(rated(c.statuses, c.sigs));
        int err = 0, verification = 5, quality = 5;
        EXPECT_EQ(ddb_vq_get(&err, f.diaref(), &verification, &quality), c.result) << c.what;
        EXPECT_EQ(err, c.code) << c.what;
        EXPECT_EQ(verification, -99) << c.what;
        EXPECT_EQ(quality, -99) << c.what;
    }
    for (int diaref : {0, -1, 321, (5 << 24) + 321, (3 << 24) + 543}) {
        int err = 0, verification = 5, quality = 5;
        EXPECT_EQ(ddb_vq_get(&err, diaref, &verification, &quality), 1) << diaref;
        EXPECT_EQ(err, ddb_code(ddb::Insert, 9));
        EXPECT_EQ(verification, -99);
        EXPECT_EQ(quality, -99);
    }
}

// An insert whose rating fails sends nothing and leaves no file open.
TEST(DdbRating, InsertOfAnUnratableFileSendsNothing) {
    DdbCell cell;
    DdbServer server;
    cell.put("KYRD", "XYZ", 30123, 1, rated({0, 1}, {{{0}}}));
    int err = 0, no_lines = 0;
    std::vector<char> buf(41);
    for (int i = 0; i < 20; ++i) { // more than the 16 slots: each open was closed
        EXPECT_EQ(insert(&err, "KYRD", "XYZ", 30123, 1, 5, buf, 41, &no_lines), 1);
        EXPECT_EQ(err, ddb_code(ddb::Insert, 11));
    }
    EXPECT_TRUE(server.requests().empty());
}

} // namespace
