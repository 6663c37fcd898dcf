// Deleting a shotfile through the database client: the file must exist, be
// marked invalid, and the requester must hold the right to delete; only then
// the file (an edition through the edition control) goes and the database is
// told. Every refusal leaves the file where it was.
#include "ddb_support.hpp"

#include <gtest/gtest.h>

#include <sfkit/edition.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

using namespace sfkit::test;
namespace ddb = sfkit::err::ddb;

bool exists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Editions 1 and 2 of KYRD:XYZ 30123 in the cell, edition 2 registered with
// the given status, the server run with the given users.
struct Registered {
    DdbCell cell;
    sfkit::fixtures::TempDir keep;
    // Initialised from keep, which is declared just above and so constructed first; placing db
    // before keep would read an unconstructed member.
    std::string db = keep.file("records.sqlite");
    std::string first, second;
    // Optional so that the tested server starts only after the setup server below has registered
    // the file and gone.
    std::optional<DdbServer> server;

    // Each put rewrites the edition control with its own edition as last closed, so after both
    // puts edition 2 is the last closed.
    Registered(int status, DdbServer::Options options) {
        first = cell.put("KYRD", "XYZ", 30123, 1, shotfile_with("XYZ", 30123, {}, 0));
        second = cell.put("KYRD", "XYZ", 30123, 2, shotfile_with("XYZ", 30123, {}, 0));
        {
            // The setup server uses the same database file and stops at the end of this block, so
            // the tested server finds the registration and status already there.
            DdbServer setup({}, db);
            int err = 0;
            EXPECT_EQ(register_file("KYRD", "XYZ", 30123, 2), 0);
            // Status 0 skips the change and leaves whatever status registration gave; the refusal
            // table uses it for a file that is not invalid.
            if (status != 0) {
                EXPECT_EQ(mod_status(&err, "KYRD", "XYZ", 30123, 2, status, 5), 0);
            }
        }
        server.emplace(options, db);
    }
    // Returns the last closed edition ed_info reports for the shot's directory; the -9 start value
    // comes back if it sets nothing.
    int last_closed() const {
        const std::string dir = cell.cell() + "/u/kyrd/shots/3012/L1/XYZ";
        int last = -9, work = -9;
        ed_info(dir.c_str(), "30123", &last, &work);
        return last;
    }
    // True while the database still answers a query for edition 2; the buffer is a single 1-byte
    // line because only the return code is used.
    bool registered() {
        int err = 0, edition = 2, s = 0, v = 0, q = 0, no_lines = 0;
        std::vector<char> buf(1);
        return query_file(&err, "KYRD", "XYZ", 30123, &edition, &s, &v, &q, 5, buf, 1, &no_lines) ==
               0;
    }
    std::vector<int> actions() const {
        std::vector<int> out;
        for (const Entry &e : server->requests()) out.push_back(std::stoi(e.at("action")));
        return out;
    }
};

// Per the refusal table, a status refusal stops after action 3 and a rights refusal after 3 and 4,
// so 10 is sent only once both checks pass.
TEST(DdbDelete, InvalidFileOfAnAuthorisedUserGoes) {
    for (int time_out : {5, 0, -1}) {
        // A fresh cell and server for each time-out, so each run starts with both editions in
        // place.
        Registered r(1, with_users({{my_uid(), "qd"}}));
        // Starts at 9 so that a success which leaves err unset would be caught.
        int err = 9;
        // Edition 0: the last closed edition, 2.
        ASSERT_EQ(remove(&err, "KYRD", "XYZ", 30123, 0, time_out), 0) << time_out << " " << err;
        EXPECT_EQ(err, 0);
        EXPECT_FALSE(exists(r.second));
        EXPECT_TRUE(exists(r.first));
        // Deleting the last closed edition leaves edition 1 as the last closed.
        EXPECT_EQ(r.last_closed(), 1);
        EXPECT_EQ(r.actions(), (std::vector<int>{3, 4, 10}));
        EXPECT_EQ(r.server->requests().back().at("edition"), "2");
        EXPECT_FALSE(r.registered());
    }
}

TEST(DdbDelete, RefusalsLeaveTheFileInPlace) {
    struct Case {
        const char *what;
        int status;
        DdbServer::Options server;
        int edition, time_out;
        std::int32_t code;
        std::vector<int> actions;
    };
    // No such file fails before any request at all; edition 1 is on disk but unregistered, so the
    // file query itself fails with a Query code.
    const Case cases[] = {
        {"status not invalid",
         0,
         with_users({{my_uid(), "d"}}),
         2,
         5,
         ddb_code(ddb::Delete, 10),
         {3}},
        {"no right to delete",
         1,
         with_users({{my_uid(), "qs"}}),
         2,
         5,
         ddb_code(ddb::Delete, 9),
         {3, 4}},
        {"user unknown to the database", 1, {}, 2, 5, ddb_code(ddb::Delete, 8), {3, 4}},
        {"no such file", 1, with_users({{my_uid(), "d"}}), 5, 5, ddb_code(ddb::Delete, 6), {}},
        {"file not in the database",
         1,
         with_users({{my_uid(), "d"}}),
         1,
         5,
         ddb_code(ddb::Query, 21),
         {3}},
        {"no answer in time", 1, serving("ack-only"), 2, 1, ddb_code(ddb::Delete, 12), {3}},
    };
    for (const Case &c : cases) {
        Registered r(c.status, c.server);
        int err = 0;
        EXPECT_EQ(remove(&err, "KYRD", "XYZ", 30123, c.edition, c.time_out), 1) << c.what;
        EXPECT_EQ(err, c.code) << c.what << ": " << std::hex << err;
        EXPECT_TRUE(exists(r.first)) << c.what;
        EXPECT_TRUE(exists(r.second)) << c.what;
        EXPECT_EQ(r.last_closed(), 2) << c.what;
        EXPECT_EQ(r.actions(), c.actions) << c.what;
    }
}

// Edition 0 is the plain file: put writes no edition control for it, and the delete unlinks it
// with action 10 carrying edition 0.
TEST(DdbDelete, UnversionedFileIsUnlinked) {
    DdbCell cell;
    DdbServer server(with_users({{my_uid(), "d"}}));
    const std::string path = cell.put("KYRD", "XYZ", 30123, 0, shotfile_with("XYZ", 30123, {}, 0));
    ASSERT_EQ(register_file("KYRD", "XYZ", 30123, 0), 0);
    int err = 0;
    ASSERT_EQ(mod_status(&err, "KYRD", "XYZ", 30123, 0, 1, 5), 0) << err;
    ASSERT_EQ(remove(&err, "KYRD", "XYZ", 30123, 0, 5), 0) << err;
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(server.requests().back().at("action"), "10");
    EXPECT_EQ(server.requests().back().at("edition"), "0");
}

} // namespace
