// The database client against a dead or misbehaving server: every fault ends
// in its code, the caller's outputs stay as they were, no answer line is read
// beyond the caller's buffer, and the caller's SIGALRM handler, alarm and
// interval timer are back as they were after every exchange.
#include "ddb_support.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace sfkit::test;
namespace ddb = sfkit::err::ddb;

// A loopback port nobody listens on (taken and given back at once).
int dead_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

// The outputs of a file query, set to values no answer carries.
struct QueryOutputs {
    int edition = 4, status = 777, verification = 777, quality = 777, no_lines = 3;
    std::vector<char> buf = std::vector<char>(41 * 3, '#');

    int run(int *err, int time_out) {
        return query_file(err, "KYRD", "XYZ", 30123, &edition, &status, &verification, &quality,
                          time_out, buf, 41, &no_lines);
    }
    void expect_unchanged(const char *what) const {
        EXPECT_EQ(edition, 4) << what;
        EXPECT_EQ(status, 777) << what;
        EXPECT_EQ(verification, 777) << what;
        EXPECT_EQ(quality, 777) << what;
        EXPECT_EQ(no_lines, 0) << what << ": no line arrived";
        EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string(buf.size(), '#')) << what;
    }
};

TEST(DdbFaults, DatabaseDownIsNoConnection) {
    ScopedEnv port("SFKIT_DDB_PORT", std::to_string(dead_port()));
    ScopedEnv host("SFKIT_DDB_HOST", "localhost");
    ScopedEnv named("ddbhost", nullptr);
    CallerAlarm caller(100);
    QueryOutputs out;
    int err = 0;
    EXPECT_EQ(out.run(&err, 5), 1);
    EXPECT_EQ(err, ddb_code(ddb::Control, 1));
    out.expect_unchanged("down");
    caller.expect_unchanged();
}

// A server that never accepts: a loopback listener whose backlog is full, so
// that the kernel drops further connection requests and the connect hangs.
class FullBacklog {
  public:
    FullBacklog() {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        ::listen(listen_, 0);
        socklen_t len = sizeof sa;
        ::getsockname(listen_, reinterpret_cast<sockaddr *>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        for (int i = 0; i < 4; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
            fillers_.push_back(fd);
        }
        usleep(200 * 1000);
    }
    ~FullBacklog() {
        for (int fd : fillers_) ::close(fd);
        ::close(listen_);
    }
    int port() const { return port_; }

  private:
    int listen_ = -1, port_ = 0;
    std::vector<int> fillers_;
};

TEST(DdbFaults, AServerThatNeverAcceptsIsNoConnectionWithinTheBound) {
    FullBacklog server;
    ScopedEnv port("SFKIT_DDB_PORT", std::to_string(server.port()));
    ScopedEnv host("SFKIT_DDB_HOST", "127.0.0.1");
    ScopedEnv named("ddbhost", nullptr);
    CallerAlarm caller(100);
    QueryOutputs out;
    int err = 0;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(out.run(&err, 2), 1);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(err, ddb_code(ddb::Control, 1));
    EXPECT_LT(took, 6.0) << "the connect outlasted the bound of 2 s";
    out.expect_unchanged("never accepted");
    caller.expect_unchanged();
}

TEST(DdbFaults, UnknownHostIsNoConnectionAndLogged) {
    ScopedEnv named("ddbhost", "no such ddb host.invalid");
    QueryOutputs out;
    int err = 0;
    EXPECT_EQ(out.run(&err, 5), 1);
    EXPECT_EQ(err, ddb_code(ddb::Control, 1));
    std::ifstream log("/tmp/fort." + std::to_string(getpid()));
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("bb_host_to_sin(93): error in getaddrinfo: "), std::string::npos);
}

// Each misbehaviour, with the caller's timer running (a plain alarm, and an
// interval timer): the code, the outputs untouched, the timer state restored.
TEST(DdbFaults, EveryFaultEndsInItsCode) {
    struct Case {
        const char *what;
        DdbServer::Options server;
        int time_out;
        std::int32_t code;
        const char *printed; // on standard error, or ""
    };
    const Case cases[] = {
        {"silent", serving("silent"), 1, ddb_code(ddb::Control, 2), ""},
        {"short acknowledgement", serving("short-ack"), 1, ddb_code(ddb::Control, 2),
         "******** request received ******** only 40 bytes received\n"},
        {"no final answer in time", serving("ack-only"), 1, ddb_code(ddb::Control, 2), ""},
        {"final answer later than what is left of the bound", serving("normal", -1, 1500), 1,
         ddb_code(ddb::Control, 2), ""},
        {"closed during the answer", serving("close-mid-answer"), 5, ddb_code(ddb::Control, 4),
         "******** response received ******** only 50 bytes received\n"},
        {"queue full", serving("queue-full"), 5, ddb_code(ddb::Control, 5), ""},
        {"negative line count", serving("bad-count", -1), 5, ddb_code(ddb::Control, 4), ""},
        {"line count beyond 32 bits", serving("bad-count", 0x7fffffff), 5,
         ddb_code(ddb::Control, 4), ""},
        {"garbage acknowledgement", serving("garbage-ack", 0x12345678), 5,
         ddb_code(ddb::Control, 4), ""},
        {"acknowledgement with a code of another family", serving("garbage-ack", 0x21010006), 5,
         ddb_code(ddb::Control, 4), ""},
    };
    for (const Case &c : cases) {
        for (long interval : {0L, 50L}) {
            DdbServer server(c.server);
            CallerAlarm caller(100, interval);
            QueryOutputs out;
            int err = 0;
            StderrCapture captured;
            EXPECT_EQ(out.run(&err, c.time_out), 1) << c.what;
            const std::string printed = captured.text();
            EXPECT_EQ(err, c.code) << c.what << ": " << std::hex << err;
            out.expect_unchanged(c.what);
            caller.expect_unchanged();
            if (*c.printed != '\0') {
                EXPECT_NE(printed.find(c.printed), std::string::npos) << c.what << ": " << printed;
            }
            EXPECT_EQ(server.requests().size(), 1u) << c.what;
        }
    }
}

// A refusal in the acknowledgement ends the exchange: the final response the
// server sends after it is never read.
TEST(DdbFaults, RefusingAcknowledgementIsTheAnswer) {
    DdbServer server(serving("queue-full"));
    for (int time_out : {-1, 0, 5}) {
        int err = 0;
        EXPECT_EQ(mod_status(&err, "KYRD", "XYZ", 30123, 0, 1, time_out), 1);
        EXPECT_EQ(err, ddb_code(ddb::Control, 5)) << time_out;
    }
    // The trap carries capability letters: a user query must not take them.
    char capability[4] = {'#', '#', '#', '#'};
    int err = 0;
    EXPECT_EQ(query_user(&err, "KYRD", "XYZ", my_login(), 5, capability), 1);
    EXPECT_EQ(err, ddb_code(ddb::Control, 5));
    EXPECT_EQ(std::string(capability, 4), "####");
}

TEST(DdbFaults, ChangeWithTimeOutZeroReturnsAfterTheAcknowledgement) {
    DdbServer server(serving("ack-only"));
    CallerAlarm caller(100);
    int err = 9;
    EXPECT_EQ(mod_status(&err, "KYRD", "XYZ", 30123, 0, 1, 0), 0);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(mod_quality(&err, "KYRD", "XYZ", 30123, 0, 1, 0), 0);
    caller.expect_unchanged();
}

TEST(DdbFaults, AnswerWithinWhatIsLeftOfTheBoundIsRead) {
    DdbServer server(serving("normal", -1, 500));
    CallerAlarm caller(100);
    QueryOutputs out;
    int err = 0;
    // The final answer comes: the server does not know the file.
    EXPECT_EQ(out.run(&err, 3), 1);
    EXPECT_EQ(err, ddb_code(ddb::Query, 21));
    caller.expect_unchanged();
}

TEST(DdbFaults, RecordsInPiecesAreReadWhole) {
    DdbCell cell;
    DdbServer server(serving("split"));
    cell.put("KYRD", "XYZ", 30123, 1, shotfile_with("XYZ", 30123, {}, 0));
    StderrCapture captured;
    ASSERT_EQ(register_file("KYRD", "XYZ", 30123, 1), 0);
    int err = 0;
    QueryOutputs out;
    out.edition = 1;
    ASSERT_EQ(out.run(&err, 5), 0) << err;
    const std::string printed = captured.text();
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.edition, 1);
    EXPECT_EQ(out.no_lines, 1);
    // Pieces of 31, 31 and 30 bytes: a read that leaves bytes to come says so.
    for (const char *text :
         {"******** request received ******** only ", "******** response received ******** only "})
        EXPECT_NE(printed.find(text), std::string::npos) << text << printed;
    EXPECT_EQ(printed.find(" only 92 bytes"), std::string::npos) << printed;
}

// More lines offered than the buffer takes: exactly the buffer's lines are
// read and counted, nothing is written beyond them.
TEST(DdbFaults, MoreLinesThanAskedFillTheBufferOnly) {
    DdbCell cell;
    sfkit::fixtures::TempDir keep;
    const std::string db = keep.file("records.sqlite");
    cell.put("KYRD", "ABC", 30123, 1, shotfile_with("ABC", 30123, {}, 0));
    {
        DdbServer normal({}, db);
        ASSERT_EQ(register_file("KYRD", "ABC", 30123, 1), 0);
    }
    int err = 0, no_lines = 0;
    DdbServer server(serving("extra-lines"), db);
    std::vector<char> lbuf(20 * 3 + 20, '#');
    int edition = 1;
    no_lines = 3;
    ASSERT_EQ(list(8, &err, "KYRD", "ABC", 30123, &edition, 5, lbuf, 20, &no_lines), 0) << err;
    EXPECT_EQ(no_lines, 3);
    EXPECT_EQ(line(lbuf, 20, 0), "extra line 1");
    EXPECT_EQ(line(lbuf, 20, 2), "extra line 3");
    EXPECT_EQ(std::string(lbuf.begin() + 60, lbuf.end()), std::string(20, '#'));
    EXPECT_EQ(server.entries("response").at(0).at("buf_nrec"), "5");
}

} // namespace
