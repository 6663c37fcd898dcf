// The database client on the wire: the byte order of both records, address
// resolution, and the 60 request bytes of every operation class as the
// stand-in server received them.
#include "ddb_support.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace sfkit::test;
namespace ddb = sfkit::err::ddb;

// Hex of the `n` bytes at `p` in memory order, so a record as it lies in memory can be compared
// with hex strings built by be32 and hex_chars.
std::string hex_of(const void *p, std::size_t n) {
    return hex_chars(std::string(static_cast<const char *>(p), n));
}

TEST(DdbRecords, RequestGoesOutBigEndianCharactersAsTheyAre) {
    // The request is filled in host order. Once swapped, its bytes must equal the hand-built
    // 60-byte wire form, and a second swap must give the host record back, so the swap undoes
    // itself.
    cntr_request rq{};
    rq.type = 0;
    rq.oper = 3;
    rq.ddb.action = 3;
    rq.ddb.ruid = 1000;
    std::memcpy(rq.ddb.exper, "KYRD    ", 8);
    std::memcpy(rq.ddb.diag, "XYZ ", 4);
    rq.ddb.shotnr = 30123;
    rq.ddb.edition = 2;
    rq.ddb.status = -99;
    rq.ddb.verification = -99;
    rq.ddb.quality = -99;
    rq.ddb.buf_lrec = 41;
    rq.ddb.buf_nrec = 5;
    rq.ddb.user = -99;
    // Host-order copy, kept for the byte-for-byte comparison after the second swap.
    const cntr_request host = rq;
    ddb_swap_request(&rq);
    EXPECT_EQ(
        hex_of(&rq, sizeof rq),
        (WireRequest{3, 3, 1000, "KYRD    ", "XYZ ", 30123, 2, -99, -99, -99, 41, 5, -99}.hex()));
    // Hex offset 32 is byte 16, after the first four 32-bit words. The 24 hex digits are the 8
    // experiment bytes and the 4 diagnostic bytes, which the swap must leave in their order,
    // blanks included.
    EXPECT_EQ(hex_of(&rq, sizeof rq).substr(32, 24), "4b59524420202020"
                                                     "58595a20");
    ddb_swap_request(&rq);
    EXPECT_EQ(std::memcmp(&rq, &host, sizeof rq), 0);
}

TEST(DdbRecords, ResponseIntegersSwapCapabilityAndMessageStay) {
    // The response is written as it arrives on the wire: seven big-endian integers, the 4
    // capability characters and the 60-byte message. Its hex is twice the record's size, which the
    // ASSERT checks before the bytes are copied in.
    std::string wire = be32(0x18020000 + 28) + be32(7) + be32(1) + be32(0) + be32(2) + be32(3) +
                       be32(4) + hex_chars("dq  ") + hex_chars(std::string(60, 'm'));
    ddb_response r{};
    ASSERT_EQ(wire.size(), 2 * sizeof r);
    // Each pair of hex digits becomes one byte of the record, in order, as if read off the socket.
    for (std::size_t i = 0; i < sizeof r; ++i)
        reinterpret_cast<unsigned char *>(&r)[i] =
            static_cast<unsigned char>(std::stoi(wire.substr(2 * i, 2), nullptr, 16));
    // After the swap the integers are in host order and the character fields keep their bytes. The
    // first word, 0x18020000 + 28, is expected to equal the code of insert number 28.
    ddb_swap_response(&r);
    EXPECT_EQ(r.user_err, ddb_code(ddb::Insert, 28));
    EXPECT_EQ(r.ddb_err, 7);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.verification, 0);
    EXPECT_EQ(r.quality, 2);
    EXPECT_EQ(r.edition, 3);
    EXPECT_EQ(r.buf_nrec, 4);
    EXPECT_EQ(std::string(r.capability, 4), "dq  ");
    EXPECT_EQ(std::string(r.msg, 60), std::string(60, 'm'));
}

TEST(DdbAddress, NumericAndNamedHostsGiveTheIpv4AddressAndPort) {
    for (const char *host : {"127.0.0.1", "localhost"}) {
        sockaddr_in sa;
        // Filling with 0xff bytes shows that family, port and address were each written by the
        // call and were not left over from zeroed memory.
        std::memset(&sa, 0xff, sizeof sa);
        char message[512] = {};
        ASSERT_EQ(bb_host_to_sin(&sa, host, 10007, message), 0) << host << ": " << message;
        EXPECT_EQ(sa.sin_family, AF_INET);
        EXPECT_EQ(ntohs(sa.sin_port), 10007);
        EXPECT_EQ(ntohl(sa.sin_addr.s_addr), INADDR_LOOPBACK);
        EXPECT_STREQ(message, "");
    }
}

TEST(DdbAddress, FailedLookUpLeavesTheAddressZeroAndSaysWhy) {
    sockaddr_in sa;
    std::memset(&sa, 0xff, sizeof sa);
    char message[512] = {};
    // A failed look-up returns -1, writes a message that begins with the function's fixed prefix
    // and ends with a newline, and zeroes the whole address that started as all 0xff bytes.
    EXPECT_EQ(bb_host_to_sin(&sa, "no such host.invalid", 10007, message), -1);
    EXPECT_EQ(std::string(message).rfind("bb_host_to_sin(93): error in getaddrinfo: ", 0), 0u)
        << message;
    EXPECT_EQ(message[std::strlen(message) - 1], '\n');
    const sockaddr_in zero{};
    EXPECT_EQ(std::memcmp(&sa, &zero, sizeof sa), 0);
}

// Every operation class as the server received it: experiment "KYRD" and
// four blanks, the diagnostic and a blank, integers big-endian, names
// upper-cased whatever the caller's case.
TEST(DdbWire, EveryOperationClassGoesOutAsSixtyBigEndianBytes) {
    DdbCell cell;
    // The caller's uid gets capability letters "dqs" in the server's database before remove asks
    // the server for the requester's rights.
    DdbServer server(with_users({{my_uid(), "dqs"}}));
    const int uid = static_cast<int>(my_uid());
    cell.put("KYRD", "XYZ", 30123, 1, shotfile_with("XYZ", 30123, {}, 0));

    int err = 0, no_lines = 2;
    std::vector<char> buf(41 * 2, '#');
    // Lower-case names on purpose: the checks below expect them upper-cased on the wire.
    ASSERT_EQ(insert(&err, "kyrd", "xyz", 30123, 1, 5, buf, 41, &no_lines), 0) << err;
    int edition = 1, status = 0, verification = 0, quality = 0;
    // no_lines is passed by pointer, so it is set again before each call that asks for answer
    // lines.
    no_lines = 2;
    std::vector<char> qbuf(30 * 2);
    ASSERT_EQ(query_file(&err, "KYRD", "XYZ", 30123, &edition, &status, &verification, &quality, 5,
                         qbuf, 30, &no_lines),
              0)
        << err;
    ASSERT_EQ(mod_status(&err, "KYRD", "XYZ", 30123, 1, 1, 5), 0) << err;
    edition = 1;
    no_lines = 3;
    std::vector<char> lbuf(20 * 3);
    ASSERT_EQ(list(8, &err, "KYRD", "XYZ", 30123, &edition, 5, lbuf, 20, &no_lines), 0) << err;
    ASSERT_EQ(remove(&err, "KYRD", "XYZ", 30123, 1, 5), 0) << err;

    // One logged request per message received. remove sends three, so the five calls give seven
    // requests.
    const std::vector<Entry> got = server.requests();
    // Fields in WireRequest order: oper, action, ruid, experiment, diagnostic, shot, edition,
    // status, verification, quality, lrec, nrec, user. The insert carries verification 0 and
    // quality 0 because the fixture has one signal whose qualifier has status 0, the row that
    // rates 0 and 0.
    const std::vector<WireRequest> want = {
        {2, 2, uid, "KYRD    ", "XYZ ", 30123, 1, -99, 0, 0, 41, 2, -99},     // insert
        {3, 3, uid, "KYRD    ", "XYZ ", 30123, 1, -99, -99, -99, 30, 2, -99}, // query
        {4, 6, uid, "KYRD    ", "XYZ ", 30123, 1, 1, -99, -99, 0, 0, -99},    // modify
        {5, 8, uid, "KYRD    ", "XYZ ", 30123, 1, -99, -99, -99, 20, 3, -99}, // list
        // delete: the file's status, the requester's rights, then the delete
        {3, 3, uid, "KYRD    ", "XYZ ", 30123, 1, -99, -99, -99, 0, 0, -99},
        {3, 4, uid, "KYRD    ", "XYZ ", -1, -99, -99, -99, -99, 0, 0, uid},
        {6, 10, uid, "KYRD    ", "XYZ ", 30123, 1, -99, -99, -99, 0, 0, -99},
    };
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].at("raw"), want[i].hex()) << "request " << i;
        // The log writes blanks as \x20, so this confirms that the four padding blanks of the
        // experiment reached the server.
        EXPECT_EQ(got[i].at("exper"), "KYRD\\x20\\x20\\x20\\x20");
        EXPECT_EQ(got[i].at("bytes"), "60");
    }
}

} // namespace
