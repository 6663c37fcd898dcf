// The dispatcher's own checks, before any routine runs: the argument count of
// every routine in the table, routine names compared exactly over their
// `slen` characters, and calls without arguments. A refused call touches no
// argument but the error variable.
#include "idl_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace sfkit::test {
namespace {

// Whether argv[1] is the caller's error variable.
enum class Err { caller, own };

struct Row {
    const char *name;
    int argc; // 0: any count from 2 on
    Err err;
};

// Every routine IDL programs may call, with the count each requires.
constexpr Row table[] = {
    {"ddopen", 8, Err::caller},    {"ddclose", 3, Err::caller},
    {"ddobjname", 5, Err::caller}, {"ddobjdata", 7, Err::caller},
    {"ddobjval", 6, Err::caller},  {"ddobjhdr", 6, Err::caller},
    {"ddsinfo", 7, Err::caller},   {"ddqget", 7, Err::caller},
    {"ddsignal", 10, Err::caller}, {"ddxtrsignal", 11, Err::caller},
    {"ddsgroup", 10, Err::caller}, {"ddtbase", 10, Err::caller},
    {"ddtrange", 8, Err::caller},  {"dddtrange", 8, Err::caller},
    {"ddtindex", 8, Err::caller},  {"dddtindex", 8, Err::caller},
    {"ddgetsig", 15, Err::caller}, {"dddgetsig", 15, Err::caller},
    {"ddgetsgr", 16, Err::caller}, {"dddgetsgr", 16, Err::caller},
    {"ddcsgnl", 12, Err::caller},  {"ddcxsig", 13, Err::caller},
    {"ddcsgrp", 12, Err::caller},  {"ddccsgnl", 12, Err::caller},
    {"ddccxsig", 13, Err::caller}, {"ddccsgrp", 12, Err::caller},
    {"ddagroup", 10, Err::caller}, {"ddainfo", 7, Err::caller},
    {"ddainfo2", 9, Err::caller},  {"ddmapinfo", 7, Err::caller},
    {"dd_prinfo", 8, Err::caller}, {"ddprinfo", 9, Err::caller},
    {"ddparm", 9, Err::caller},    {"dddim", 4, Err::caller},
    {"dddelay", 6, Err::caller},   {"ddevent", 9, Err::caller},
    {"ddflist", 6, Err::caller},   {"dduprot", 10, Err::caller},
    {"ddtmout", 3, Err::caller},   {"ddwait", 3, Err::caller},
    {"ddwaitt", 4, Err::caller},   {"ddlastshotnr", 3, Err::caller},
    {"ddcshotnr", 5, Err::own},    {"ddshot_prefetch", 8, Err::own},
    {"wwopen", 9, Err::caller},    {"wwtbase", 8, Err::caller},
    {"wwsignal", 8, Err::caller},  {"wwinsert", 9, Err::caller},
    {"wwparm", 9, Err::caller},    {"wwpred", 7, Err::caller},
    {"wwsfile", 4, Err::caller},   {"wwonline", 5, Err::caller},
    {"wwclear", 4, Err::caller},   {"wwainsert", 9, Err::caller},
    {"wwqset", 7, Err::caller},    {"wwclose", 5, Err::caller},
    {"xxerror", 4, Err::caller},   {"xxerrprt", 6, Err::own},
    {"xxcom", 0, Err::own},        {"xxnote", 0, Err::own},
    {"xxsev", 0, Err::own},        {"xxwarn", 0, Err::own},
};

constexpr int sentinel = 0x5A5A5A5A;
constexpr int max_args = 20;

// An argument vector of sentinel variables: argv[1] an error variable, every
// other argument a block of words that a refused call must leave alone.
class Vector {
  public:
    explicit Vector(const char *name) : name_(name) {
        for (auto &b : blocks_) b.fill(sentinel);
        argv_[0] = name_.p();
        for (int i = 1; i < max_args; ++i) argv_[i] = blocks_[i].data();
    }
    int call(int argc) { return ddgetkyr(argc, argv_.data()); }
    int error() const { return blocks_[1][0]; }
    // Whether every block but the error variable holds its sentinels.
    bool untouched() const {
        for (int i = 2; i < max_args; ++i)
            for (int w : blocks_[i])
                if (w != sentinel) return false;
        return blocks_[1][1] == sentinel;
    }

  private:
    Str name_;
    std::array<std::array<int, 16>, max_args> blocks_{};
    std::array<void *, max_args> argv_{};
};

TEST(IdlCounts, EveryRoutineRefusesOneArgumentTooFewOrTooMany) {
    for (const Row &r : table) {
        if (r.argc == 0) continue;
        for (int argc : {r.argc - 1, r.argc + 1, 2, 1}) {
            if (argc == r.argc) continue;
            SCOPED_TRACE(std::string(r.name) + " with argc " + std::to_string(argc));
            Vector v(r.name);
            EXPECT_EQ(v.call(argc), -2);
            // The error variable argv[1] says why, when the routine has one
            // and the caller passed it.
            const bool told = r.err == Err::caller && argc >= 2;
            EXPECT_EQ(v.error(), told ? getkyr_code(2) : sentinel);
            EXPECT_TRUE(v.untouched());
        }
    }
}

TEST(IdlCounts, SeverityTestsNeedTheirCodeAndTakeAnyCountBeyond) {
    for (const Row &r : table) {
        if (r.argc != 0) continue;
        SCOPED_TRACE(r.name);
        Vector v(r.name);
        EXPECT_EQ(v.call(1), -2);
        EXPECT_EQ(v.error(), sentinel);
        // A code 0x5A5A5A5A has severity 0x5A: no severity test answers yes.
        for (int argc : {2, 3, 12}) EXPECT_EQ(v.call(argc), 0);
        EXPECT_TRUE(v.untouched());
    }
    // The answer is the test's own, not an error code.
    int warning = err::make(err::Pack::Read, err::dd::Open, 3, err::Severity::Warning);
    int error = err::make(err::Pack::Read, err::dd::Open, 3);
    int notice = err::make(err::Pack::Read, err::dd::Open, 3, err::Severity::Notice);
    int comment = err::make(err::Pack::Read, err::dd::Open, 3, err::Severity::Comment);
    EXPECT_EQ(idl("xxsev", {&error}), 1);
    EXPECT_EQ(idl("xxsev", {&warning}), 0);
    EXPECT_EQ(idl("xxwarn", {&warning}), 1);
    EXPECT_EQ(idl("xxcom", {&notice}), 1);
    EXPECT_EQ(idl("xxnote", {&comment}), 1);
    EXPECT_EQ(idl("xxnote", {&notice, &comment}), 0);
}

TEST(IdlCounts, NamesMustMatchExactlyOverTheirLength) {
    // argv[0] of each case: its characters, and what lies behind them.
    const struct {
        std::string storage;
        int slen;
        bool known;
    } cases[] = {
        {"ddclose", 7, true},  {"ddcloseXYZ", 7, true}, {"DDCLOSE", 7, false},
        {"ddClose", 7, false}, {"ddclose ", 8, false},  {std::string("ddclose\0", 8), 8, false},
        {"ddclos", 6, false},  {"ddclose_", 8, false},  {"ddlnames", 8, false},
        {"", 0, false},        {"ddclose", 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("'" + c.storage.substr(0, static_cast<std::size_t>(c.slen)) + "'");
        std::vector<char> storage(c.storage.begin(), c.storage.end());
        STRING name{c.slen, 0, storage.empty() ? nullptr : storage.data()};
        int error = sentinel;
        int diaref = 0; // no handle: a dispatched ddclose fails with DDclose 1
        void *argv[] = {&name, &error, &diaref};
        const int answer = ddgetkyr(3, argv);
        if (c.known) {
            EXPECT_EQ(answer, err::make(err::Pack::Read, err::dd::Close, 1));
            EXPECT_EQ(error, answer);
        } else {
            EXPECT_EQ(answer, getkyr_code(1));
            EXPECT_EQ(error, sentinel);
        }
        EXPECT_EQ(diaref, 0);
    }
}

TEST(IdlCounts, NoArgumentsAtAll) {
    Vector v("ddclose");
    EXPECT_EQ(v.call(0), getkyr_code(2));
    EXPECT_EQ(v.call(-1), getkyr_code(2));
    EXPECT_EQ(v.error(), sentinel);
    EXPECT_TRUE(v.untouched());
    EXPECT_EQ(ddgetkyr(3, nullptr), getkyr_code(2));
    // A name descriptor missing altogether names no routine.
    void *argv[] = {nullptr};
    EXPECT_EQ(ddgetkyr(1, argv), getkyr_code(1));
}

} // namespace
} // namespace sfkit::test
