// The database client against the stand-in server: local checks that send
// nothing, registration with predecessors, queries, changes and lists, the
// layout of the local edition check, user look-ups, and records that outlive
// a restart of the server.
#include "ddb_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace sfkit::test;
namespace ddb = sfkit::err::ddb;

// ---------------------------------------------------------------- local checks

TEST(DdbChecks, FailedLocalChecksSendNothing) {
    // Every case must be refused by the client before it connects. The server runs only so that
    // any connection would appear in its log.
    DdbCell cell;
    DdbServer server;
    // XYZ is set up so that edition 3 lies above its last closed edition, and ABC so that none is
    // closed; the later cases rely on both.
    cell.control("KYRD", "XYZ", 30123, 2, 3);
    cell.control("KYRD", "ABC", 30123, -1, 1);
    // Four lines of 41 bytes, matching the line length passed to each call.
    std::vector<char> buf(41 * 4);
    char capability[4];
    int no_lines = 4, edition = 1, s = 0, v = 0, q = 0;

    struct Case {
        const char *what;
        std::function<int(int *)> call;
        std::int32_t code;
    };
    // Experiment names of 2 or 9 characters, or holding a path step, are refused, while 4
    // characters pass. A diagnostic must be exactly 3 characters, not all blanks and without a
    // quote.
    const std::vector<Case> cases = {
        {"action beyond the table",
         [&](int *e) {
             // Actions 12 and -1 both fall outside the action table and give the generic code 1.
             return ddb_do_send(e, "KYRD", "XYZ", 1, &edition, nullptr, nullptr, nullptr, 5,
                                nullptr, nullptr, 12, 0, -99, 4, 3);
         },
         ddb_code(ddb::Generic, 1)},
        {"negative action",
         [&](int *e) {
             return ddb_do_send(e, "KYRD", "XYZ", 1, &edition, nullptr, nullptr, nullptr, 5,
                                nullptr, nullptr, -1, 0, -99, 4, 3);
         },
         ddb_code(ddb::Generic, 1)},
        {"experiment of 2", [&](int *e) { return mod_status(e, "KY", "XYZ", 30123, 1, 1, 5); },
         ddb_code(ddb::Modify, 1)},
        {"experiment of 9",
         [&](int *e) { return mod_status(e, "KYRDKYRDK", "XYZ", 30123, 1, 1, 5); },
         ddb_code(ddb::Modify, 1)},
        {"diagnostic of 2", [&](int *e) { return mod_status(e, "KYRD", "XY", 30123, 1, 1, 5); },
         ddb_code(ddb::Modify, 2)},
        {"diagnostic of 4", [&](int *e) { return mod_status(e, "KYRD", "XYZW", 30123, 1, 1, 5); },
         ddb_code(ddb::Modify, 2)},
        {"blank diagnostic", [&](int *e) { return mod_status(e, "KYRD", "   ", 30123, 1, 1, 5); },
         ddb_code(ddb::Modify, 2)},
        {"experiment climbing",
         [&](int *e) { return mod_status(e, "../x", "XYZ", 30123, 1, 1, 5); },
         ddb_code(ddb::Modify, 1)},
        {"diagnostic with a quote",
         [&](int *e) { return mod_status(e, "KYRD", "X'Z", 30123, 1, 1, 5); },
         ddb_code(ddb::Modify, 2)},
        {"shot 100000",
         [&](int *e) {
             // no_lines is set again in each lambda, because earlier cases may have changed it.
             no_lines = 4;
             // Shot 100000 is out of range and is refused as Query 3.
             return query_file(e, "KYRD", "XYZ", 100000, &edition, &s, &v, &q, 5, buf, 41,
                               &no_lines);
         },
         ddb_code(ddb::Query, 3)},
        {"negative edition", [&](int *e) { return remove(e, "KYRD", "XYZ", 30123, -1, 5); },
         ddb_code(ddb::Delete, 4)},
        {"capability of 3",
         [&](int *e) {
             int t = 5;
             // The capability gets hidden length 3 instead of 4 and is refused as Query 8. The
             // login is real, so only the length is at fault.
             return ddb_query_user_(e, "KYRD", "XYZ", my_login().c_str(), &t, capability, 4, 3,
                                    static_cast<int>(my_login().size()), 3);
         },
         ddb_code(ddb::Query, 8)},
        {"unknown user",
         [&](int *e) { return query_user(e, "KYRD", "XYZ", "no-such-user-here", 5, capability); },
         ddb_code(ddb::Query, 6)},
        {"time_out -2", [&](int *e) { return mod_quality(e, "KYRD", "XYZ", 30123, 1, 1, -2); },
         ddb_code(ddb::Modify, 5)},
        {"query with time_out 0",
         [&](int *e) {
             no_lines = 4;
             // A time_out of 0 is refused for queries and lists, and -2 for changes and lists. The
             // value -1 is accepted further down.
             return query_file(e, "KYRD", "XYZ", 30123, &edition, &s, &v, &q, 0, buf, 41,
                               &no_lines);
         },
         ddb_code(ddb::Query, 5)},
        {"list with time_out 0",
         [&](int *e) {
             no_lines = 4;
             return list(8, e, "KYRD", "XYZ", 30123, &edition, 0, buf, 41, &no_lines);
         },
         ddb_code(ddb::List, 6)},
        {"list with time_out -2",
         [&](int *e) {
             no_lines = 4;
             return list(7, e, "KYRD", "XYZ", 30123, &edition, -2, buf, 41, &no_lines);
         },
         ddb_code(ddb::List, 6)},
        {"list of no lines",
         [&](int *e) {
             no_lines = 0;
             return list(9, e, "KYRD", "XYZ", 30123, &edition, 5, buf, 41, &no_lines);
         },
         ddb_code(ddb::List, 7)},
        {"insert of -1 lines",
         [&](int *e) {
             no_lines = -1;
             return insert(e, "KYRD", "XYZ", 30123, 1, 5, buf, 41, &no_lines);
         },
         ddb_code(ddb::Insert, 7)},
        {"a buffer beyond 32 bits",
         [&](int *e) {
             // INT_MAX / 8 lines of 41 bytes make 268435455 * 41, about 1.1e10 bytes, more than 32
             // bits can hold. The call is refused as List 7 instead of wrapping.
             no_lines = INT_MAX / 8;
             return list(8, e, "KYRD", "XYZ", 30123, &edition, 5, buf, 41, &no_lines);
         },
         ddb_code(ddb::List, 7)},
        {"edition above the last closed",
         [&](int *e) { return mod_status(e, "KYRD", "XYZ", 30123, 3, 1, 5); },
         ddb_code(ddb::Modify, 4)},
        {"edition 0 of a file with editions",
         [&](int *e) { return mod_quality(e, "KYRD", "XYZ", 30123, 0, 1, 5); },
         ddb_code(ddb::Modify, 4)},
        {"edition of a file without editions",
         [&](int *e) { return mod_quality(e, "KYRD", "QRS", 30123, 1, 1, 5); },
         ddb_code(ddb::Modify, 13)},
        {"edition of a file with none closed",
         [&](int *e) {
             no_lines = 0;
             return insert(e, "KYRD", "ABC", 30123, 1, 5, buf, 41, &no_lines);
         },
         ddb_code(ddb::Insert, 4)},
        {"insert of a file that cannot be opened",
         [&](int *e) {
             no_lines = 0;
             // Edition 2 of XYZ passes the edition checks, but its file cannot be opened. The
             // error is therefore the read family's open code 22, not a database code.
             return insert(e, "KYRD", "XYZ", 30123, 2, 5, buf, 41, &no_lines);
         },
         sfkit::err::make(sfkit::err::Pack::Read, sfkit::err::dd::Open, 22)},
    };
    for (const Case &c : cases) {
        int e = 0;
        const int edition_before = edition;
        EXPECT_EQ(c.call(&e), 1) << c.what;
        // Each call must return 1 with exactly that code and leave edition untouched.
        EXPECT_EQ(e, c.code) << c.what << ": " << std::hex << e;
        EXPECT_EQ(edition, edition_before) << c.what;
    }
    // Not one connection: no request, not even an empty one.
    for (const Entry &e : read_log(server.log()))
        EXPECT_TRUE(e.at("kind") == "start") << "logged: " << e.begin()->first;
}

// ---------------------------------------------------------------- registration

struct Site {
    // Holds the cell and a server with the given users. By default the current uid has capability
    // "dqs".
    DdbCell cell;
    std::unique_ptr<DdbServer> server;
    explicit Site(DdbServer::Options o = with_users({{my_uid(), "dqs"}}))
        : server(std::make_unique<DdbServer>(o)) {}
};

TEST(DdbInsert, PredecessorsMissingFromTheDatabaseComeBackOneLineEach) {
    Site site;
    // XYZ names ABC and QRS as predecessors. Only ABC gets a file here, and neither is registered
    // yet.
    site.cell.put(
        "KYRD", "XYZ", 30123, 1,
        shotfile_with("XYZ", 30123, {{"KYRD", "ABC", 30123, 1}, {"KYRD", "QRS", 30100, 2}}, 0));
    site.cell.put("KYRD", "ABC", 30123, 1, shotfile_with("ABC", 30123, {}, 3));
    int err = 0, no_lines = 4;
    std::vector<char> buf(41 * 4, '#');
    // The server refuses with Insert 28 and sends one 41-byte line per missing predecessor.
    // no_lines becomes 2, and nothing is written after those lines.
    EXPECT_EQ(insert(&err, "KYRD", "XYZ", 30123, 1, 5, buf, 41, &no_lines), 1);
    EXPECT_EQ(err, ddb_code(ddb::Insert, 28));
    ASSERT_EQ(no_lines, 2);
    EXPECT_EQ(line(buf, 41, 0), "KYRD     ABC  30123     1 not in DDB");
    EXPECT_EQ(line(buf, 41, 1), "KYRD     QRS  30100     2 not in DDB");
    EXPECT_EQ(buf[2 * 41], '#') << "nothing beyond the lines received";

    // The predecessors first; then the file goes in.
    no_lines = 0;
    // no_lines 0 suffices here, because ABC and QRS have no predecessors to report.
    ASSERT_EQ(insert(&err, "KYRD", "ABC", 30123, 1, 5, buf, 41, &no_lines), 0) << err;
    site.cell.put("KYRD", "QRS", 30100, 2, shotfile_with("QRS", 30100, {}, std::nullopt));
    // time_out -1 is accepted here, unlike -2 among the local checks.
    ASSERT_EQ(insert(&err, "KYRD", "QRS", 30100, 2, -1, buf, 41, &no_lines), 0) << err;
    no_lines = 4;
    ASSERT_EQ(insert(&err, "KYRD", "XYZ", 30123, 1, 5, buf, 41, &no_lines), 0) << err;
    EXPECT_EQ(no_lines, 0);
    // A second insert of the same edition is refused as Insert 21.
    EXPECT_EQ(insert(&err, "KYRD", "XYZ", 30123, 1, 5, buf, 41, &no_lines), 1);
    EXPECT_EQ(err, ddb_code(ddb::Insert, 21));

    // Verification and quality as the qualifiers rate them: status 3 (0, -1),
    // status 0 (0, 0), no qualifier at all (-2, -1).
    struct Want {
        const char *diag;
        int shot, edition, verification, quality;
    } wants[] = {{"ABC", 30123, 1, 0, -1}, {"XYZ", 30123, 1, 0, 0}, {"QRS", 30100, 2, -2, -1}};
    for (const Want &w : wants) {
        int edition = 0, status = 9, verification = 9, quality = 9;
        no_lines = 2;
        // Each query offers room for two 30-byte lines and must report one.
        std::vector<char> qbuf(30 * 2);
        ASSERT_EQ(query_file(&err, "KYRD", w.diag, w.shot, &edition, &status, &verification,
                             &quality, 5, qbuf, 30, &no_lines),
                  0)
            << w.diag << " " << err;
        EXPECT_EQ(edition, w.edition) << w.diag;
        EXPECT_EQ(status, 0) << w.diag;
        EXPECT_EQ(verification, w.verification) << w.diag;
        EXPECT_EQ(quality, w.quality) << w.diag;
        EXPECT_EQ(no_lines, 1) << w.diag;
    }
    // The insert request carried what the qualifiers gave.
    const auto requests = site.server->requests();
    // requests[0] is the refused XYZ insert, so index 1 is the ABC insert. Its qualifier status 3
    // gave verification 0 and quality -1.
    EXPECT_EQ(requests[1].at("verification"), "0");
    EXPECT_EQ(requests[1].at("quality"), "-1");
}

TEST(DdbLists, PredecessorsSuccessorsAndAllAncestors) {
    Site site;
    site.cell.put("KYRD", "ABC", 30123, 1, shotfile_with("ABC", 30123, {}, 0));
    site.cell.put("KYRD", "QRS", 30123, 1,
                  shotfile_with("QRS", 30123, {{"KYRD", "ABC", 30123, 1}}, 0));
    site.cell.put("KYRD", "XYZ", 30123, 1,
                  shotfile_with("XYZ", 30123, {{"KYRD", "QRS", 30123, 1}}, 0));
    // ABC precedes QRS, which precedes XYZ, and all three are registered before listing.
    for (const char *d : {"ABC", "QRS", "XYZ"})
        ASSERT_EQ(register_file("KYRD", d, 30123, 1), 0) << d;
    int err = 0, no_lines = 0;

    // Kind 8 gives the direct predecessor only, 9 every ancestor nearest first, and 7 the
    // successors; ABC's successor is QRS and XYZ has none. Lines are 40 bytes each.
    struct Case {
        int kind;
        const char *diag;
        std::vector<std::string> lines;
    } cases[] = {
        {8, "XYZ", {"KYRD     QRS  30123     1   0   0   0"}},
        {9,
         "XYZ",
         {"KYRD     QRS  30123     1   0   0   0", "KYRD     ABC  30123     1   0   0   0"}},
        {7, "ABC", {"KYRD     QRS  30123     1   0   0   0"}},
        {7, "XYZ", {}},
    };
    for (const Case &c : cases) {
        int edition = 0;
        no_lines = 5;
        std::vector<char> lbuf(40 * 5, '#');
        ASSERT_EQ(list(c.kind, &err, "KYRD", c.diag, 30123, &edition, 5, lbuf, 40, &no_lines), 0)
            << c.kind << c.diag << " " << err;
        // The server fills in the edition, which is 1 for each of these files.
        EXPECT_EQ(edition, 1);
        ASSERT_EQ(no_lines, static_cast<int>(c.lines.size())) << c.kind << c.diag;
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(line(lbuf, 40, static_cast<int>(i)), c.lines[i]) << c.kind << c.diag;
    }
    int edition = 1;
    no_lines = 5;
    std::vector<char> lbuf(40 * 5);
    // MNO is not registered, so the call fails with List 21 and no_lines comes back 0 instead of
    // the 5 offered.
    EXPECT_EQ(list(8, &err, "KYRD", "MNO", 30123, &edition, 5, lbuf, 40, &no_lines), 1);
    EXPECT_EQ(err, ddb_code(ddb::List, 21));
    EXPECT_EQ(no_lines, 0);
}

TEST(DdbModify, StatusAndQualityChangeAsTheServerAllows) {
    Site site;
    site.cell.put("KYRD", "XYZ", 30123, 1, shotfile_with("XYZ", 30123, {}, 0));
    ASSERT_EQ(register_file("KYRD", "XYZ", 30123, 1), 0);
    int err = 0, no_lines = 0;
    std::vector<char> buf(41);
    ASSERT_EQ(mod_quality(&err, "KYRD", "XYZ", 30123, 1, 2, 5), 0) << err;
    // Quality 2 is accepted and 5 is refused as Modify 32. After status 1 is set, a change to 0 is
    // refused as Modify 29.
    EXPECT_EQ(mod_quality(&err, "KYRD", "XYZ", 30123, 1, 5, 5), 1);
    EXPECT_EQ(err, ddb_code(ddb::Modify, 32));
    ASSERT_EQ(mod_status(&err, "KYRD", "XYZ", 30123, 1, 1, -1), 0) << err;
    EXPECT_EQ(mod_status(&err, "KYRD", "XYZ", 30123, 1, 0, 5), 1);
    EXPECT_EQ(err, ddb_code(ddb::Modify, 29));

    int edition = 0, status = 0, verification = 0, quality = 0;
    no_lines = 0;
    // The query shows both accepted changes; the refused ones left nothing behind.
    ASSERT_EQ(query_file(&err, "KYRD", "XYZ", 30123, &edition, &status, &verification, &quality, 5,
                         buf, 41, &no_lines),
              0);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(quality, 2);
    EXPECT_EQ(edition, 1);
    EXPECT_EQ(no_lines, 0) << "no lines asked, none counted";
}

// The local edition check looks where the write family puts the file: for a
// new level-1 diagnostic the level-1 tree only for the official experiment.
TEST(DdbModify, EditionCheckUsesTheWriteFamilyLayout) {
    Site site;
    site.cell.control("MYEXP", "EQH", 30123, 1, 2); // classic: /u/myexp/shotfiles/EQH/30, "123"
    site.cell.control("KYRD", "EQH", 30123, 1, 2);  // level-1: /u/kyrd/shots/3012/L1/EQH, "30123"
    struct stat st {};
    // control has made the ed_cntl file at each layout's place.
    ASSERT_EQ(::stat((site.cell.cell() + "/u/myexp/shotfiles/EQH/30/ed_cntl").c_str(), &st), 0);
    ASSERT_EQ(::stat((site.cell.cell() + "/u/kyrd/shots/3012/L1/EQH/ed_cntl").c_str(), &st), 0);
    for (const char *exp : {"MYEXP", "KYRD"}) {
        int err = 0;
        // Edition 1 passes the local check: the server does not know the file.
        EXPECT_EQ(mod_status(&err, exp, "EQH", 30123, 1, 1, 5), 1);
        EXPECT_EQ(err, ddb_code(ddb::Modify, 21)) << exp;
        // Edition 2 fails the local check in both layouts and is never sent.
        EXPECT_EQ(mod_status(&err, exp, "EQH", 30123, 2, 1, 5), 1);
        EXPECT_EQ(err, ddb_code(ddb::Modify, 4)) << exp;
    }
    // Only the two edition-1 calls reached the server.
    EXPECT_EQ(site.server->requests().size(), 2u);
}

// ---------------------------------------------------------------- users

TEST(DdbUsers, UserQueryGivesTheCapabilityLetters) {
    Site site(with_users({{my_uid(), "dq"}}));
    int err = 0;
    char capability[4] = {'#', '#', '#', '#'};
    // The login name ends at a blank, a newline or the string's length.
    for (const std::string &name : {my_login(), my_login() + " trailing", my_login() + "\nx"}) {
        std::memset(capability, '#', 4);
        ASSERT_EQ(query_user(&err, "kyrd", "xyz", name, 5, capability), 0) << name << err;
        // Capability "dq" comes back padded with blanks to four bytes.
        EXPECT_EQ(std::string(capability, 4), "dq  ");
    }
    // The request carries the numeric uid, not the login name.
    EXPECT_EQ(site.server->requests().back().at("user"), std::to_string(my_uid()));

    DdbServer nobody; // no users: the server refuses
    std::memset(capability, '#', 4);
    // A server without users refuses with Query 24, and capability keeps its '#' fill.
    EXPECT_EQ(query_user(&err, "KYRD", "XYZ", my_login(), 5, capability), 1);
    EXPECT_EQ(err, ddb_code(ddb::Query, 24));
    EXPECT_EQ(std::string(capability, 4), "####");
}

TEST(DdbUsers, LoginNamesAndUserIds) {
    const std::string me = my_login();
    int err = 9, uid = -1;
    // A name exactly as long as its hidden length, with no terminator after
    // it: the scan must not go beyond (the sanitizer build would see it).
    auto exact = std::make_unique<char[]>(me.size());
    // No terminator follows the name, so the hidden length alone must bound the scan.
    std::memcpy(exact.get(), me.data(), me.size());
    EXPECT_EQ(ddbgetuid_num_(&err, &uid, exact.get(), static_cast<int>(me.size())), 0);
    EXPECT_EQ(uid, my_uid());
    const std::string padded = me + "   ";
    uid = -1;
    // Trailing blanks within the hidden length are ignored.
    EXPECT_EQ(ddbgetuid_num_(&err, &uid, padded.data(), static_cast<int>(padded.size())), 0);
    EXPECT_EQ(uid, my_uid());
    // A longer name whose hidden length cuts it to the login name.
    const std::string longer = me + "zz";
    uid = -1;
    EXPECT_EQ(ddbgetuid_num_(&err, &uid, longer.data(), static_cast<int>(me.size())), 0);
    EXPECT_EQ(uid, my_uid());
    // The full longer name matches no login, so the call returns 1 and sets err to 1; an all-blank
    // name fails too.
    EXPECT_EQ(ddbgetuid_num_(&err, &uid, longer.data(), static_cast<int>(longer.size())), 1);
    EXPECT_EQ(err, 1);
    EXPECT_EQ(ddbgetuid_num_(&err, &uid, "   ", 3), 1);

    int id = static_cast<int>(my_uid());
    std::vector<char> name(me.size() + 4, '#');
    // The name is written padded with blanks to the buffer's full length.
    EXPECT_EQ(ddbgetnum_uid_(&err, &id, name.data(), static_cast<int>(name.size())), 0);
    EXPECT_EQ(std::string(name.data(), name.size()), me + "    ");
    std::vector<char> small(me.size() - 1, '#');
    // With the buffer one byte short, the result is -1 and the buffer holds as much of the name as
    // fits.
    EXPECT_EQ(ddbgetnum_uid_(&err, &id, small.data(), static_cast<int>(small.size())), -1);
    EXPECT_EQ(std::string(small.data(), small.size()), me.substr(0, small.size()));
    int unknown = 987654321;
    // An unknown uid returns 1.
    EXPECT_EQ(ddbgetnum_uid_(&err, &unknown, name.data(), static_cast<int>(name.size())), 1);
}

// ---------------------------------------------------------------- persistence

TEST(DdbServerRestart, RecordsOutliveTheServer) {
    DdbCell cell;
    // The database file lives in a directory that outlasts both servers.
    sfkit::fixtures::TempDir keep;
    const std::string db = keep.file("records.sqlite");
    cell.put("KYRD", "ABC", 30123, 1, shotfile_with("ABC", 30123, {}, 1));
    int err = 0, no_lines = 0;
    std::vector<char> buf(41);
    {
        DdbServer first({}, db);
        ASSERT_EQ(register_file("KYRD", "ABC", 30123, 1), 0);
        ASSERT_EQ(mod_quality(&err, "KYRD", "ABC", 30123, 1, 2, 5), 0) << err;
        // Once stopped, the server can no longer be reached, so the query below fails with Control
        // 1.
        first.stop();
        // Stopped: the client finds no server.
        int e = 0, s = 0, v = 0, q = 0, edition = 1;
        EXPECT_EQ(query_file(&e, "KYRD", "ABC", 30123, &edition, &s, &v, &q, 5, buf, 41, &no_lines),
                  1);
        EXPECT_EQ(e, ddb_code(ddb::Control, 1));
    }
    // The second server opens the same file. The record keeps verification 1 and the quality 2 set
    // earlier, and a repeat insert is still refused as Insert 21.
    DdbServer second({}, db);
    int edition = 0, status = 9, verification = 9, quality = 9;
    ASSERT_EQ(query_file(&err, "KYRD", "ABC", 30123, &edition, &status, &verification, &quality, 5,
                         buf, 41, &no_lines),
              0)
        << err;
    EXPECT_EQ(edition, 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(verification, 1);
    EXPECT_EQ(quality, 2);
    EXPECT_EQ(insert(&err, "KYRD", "ABC", 30123, 1, 5, buf, 41, &no_lines), 1);
    EXPECT_EQ(err, ddb_code(ddb::Insert, 21));
}

} // namespace
