// The write routines through ddgetkyr: a new edition opened, every object
// kind written (numbers, strings gathered from IDL strings), predecessors,
// the announcement to the synchronisation stand-in, and the close; then the
// edition read back through ddgetkyr.
#include "idl_support.hpp"

#include "write_support.hpp"

#include "common/text.hpp"

#include <sfkit/shotnr.h>
#include <sfkit/write.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace sfkit::test {
namespace {

namespace ww = sfkit::err::ww;
namespace fx = sfkit::fixtures;

// Each test starts with a fresh template and a NEW edition opened through wwopen; `ref` is that
// write handle and `error` is its status variable.
class IdlWrite : public ::testing::Test {
  protected:
    WriteSite site;
    int error = -1;
    int ref = 0;

    // ASSERT_EQ stops the test when the open fails, so no write runs without a valid `ref`.
    void SetUp() override {
        site.put_template(idl_template());
        // `edition` goes in as -1 and must come back as 1, the first edition of the shot.
        Str exp("KYRD"), diag("TST"), mode("NEW"), time(18, '#');
        int shot = 12345, edition = -1;
        Capture quiet(2);
        ASSERT_EQ(
            idl("wwopen", {&error, exp.p(), diag.p(), &shot, mode.p(), &edition, &ref, time.p()}),
            0);
        // The time string must be filled completely, with no '#' left.
        EXPECT_EQ(edition, 1);
        EXPECT_EQ(time.str().find('#'), std::string::npos) << time.str();
    }

    // Opens the newest closed edition for reading.
    int reopen() {
        // Edition 0 asks for the newest closed edition, so reopen is only useful after a close()
        // has succeeded.
        Str exp("KYRD"), diag("TST"), time(18, ' ');
        int shot = 12345, edition = 0, rref = 0;
        Capture quiet(2);
        EXPECT_EQ(idl("ddopen", {&error, exp.p(), diag.p(), &shot, &edition, &rref, time.p()}), 0);
        return rref;
    }
    // Closes the write handle with the given disposition and MAXSPACE. The dispatcher's answer is
    // returned, and `error` is updated by the same call.
    int close(const char *disposition) {
        Str disp(disposition), space("MAXSPACE");
        Capture quiet(2);
        return idl("wwclose", {&error, &ref, disp.p(), space.p()});
    }
};

TEST_F(IdlWrite, EveryObjectKindFromOpenToCloseAndBack) {
    Str time("TIME"), sig("SIG"), grp("GRP"), ab("AB"), params("PARAMS"), gain("GAIN");
    Str tsig("TSIG"), qsig("QSIG"), fsig("FSIG");
    // The arrays are const, so they are passed as `(void *)` to fit the argument list's pointer
    // type.
    const std::array<float, 8> t{0, 1, 2, 3, 4, 5, 6, 7};
    const std::array<int, 8> v{10, 20, 30, 40, 50, 60, 70, 80};
    const std::array<short, 8> g{1, 2, 3, 4, 5, 6, 7, 8};
    const std::array<float, 6> a{1, 2, 3, 4, 5, 6};
    const std::array<float, 3> gv{4, 5, 6};
    // `length` 8 and `stride` 1 are used for the time base, the signal and the group insert.
    int type = 2, length = 8, stride = 1;
    EXPECT_EQ(idl("wwtbase", {&error, &ref, time.p(), &type, &length, (void *)t.data(), &stride}),
              0);
    type = 1;
    EXPECT_EQ(idl("wwsignal", {&error, &ref, sig.p(), &type, &length, (void *)v.data(), &stride}),
              0);
    type = 11;
    // The group is written into its second column. The read-back further on uses the same `ind`,
    // which is how it finds the column again.
    std::array<int, 3> ind{2, 1, 1};
    EXPECT_EQ(idl("wwinsert",
                  {&error, &ref, grp.p(), &type, &length, (void *)g.data(), &stride, ind.data()}),
              0);
    int k1 = 1, k2 = 2;
    type = 2;
    // Sizes {2,1,0} with steps `k1` 1 to `k2` 2 cover the six floats of `a`.
    std::array<int, 3> sizes{2, 1, 0};
    EXPECT_EQ(
        idl("wwainsert", {&error, &ref, ab.p(), &k1, &k2, &type, (void *)a.data(), sizes.data()}),
        0);
    length = 3;
    EXPECT_EQ(idl("wwparm",
                  {&error, &ref, params.p(), gain.p(), &type, &length, (void *)gv.data(), &stride}),
              0);
    // Single characters: the one string's text.
    Str hello("hello world");
    type = 6;
    length = 5;
    // `type` 6 with `length` 5 takes only "hello" from the eleven-character string; the read-back
    // finds exactly five characters.
    EXPECT_EQ(idl("wwsignal", {&error, &ref, tsig.p(), &type, &length, hello.p(), &stride}), 0);
    short qstatus = 0;
    int bufsize = 0, qbuf = 0;
    // Q-status, buffer size and buffer are all 0 for QSIG.
    EXPECT_EQ(idl("wwqset", {&error, &ref, qsig.p(), &qstatus, &bufsize, &qbuf}), 0);
    // Written, then made unwritten again.
    type = 2;
    length = 8;
    EXPECT_EQ(idl("wwsignal", {&error, &ref, fsig.p(), &type, &length, (void *)t.data(), &stride}),
              0);
    // FSIG is written and then cleared, so it counts as unwritten at close.
    EXPECT_EQ(idl("wwclear", {&error, &ref, fsig.p()}), 0);
    // Errors of the routines come through unchanged.
    Str none("NONE");
    // NONE is not in the template: the answer is wwsignal's own code, and `error` holds the same
    // number.
    const int answer =
        idl("wwsignal", {&error, &ref, none.p(), &type, &length, (void *)t.data(), &stride});
    EXPECT_EQ(err::routine_of(answer), ww::Signal);
    EXPECT_EQ(error, answer);
    // The close with NODDB must succeed and reset `error` to 0 after the failure above.
    EXPECT_EQ(close("NODDB"), 0);
    EXPECT_EQ(error, 0);

    // The read-back compares each object read from the newest closed edition with the arrays that
    // were written.
    int rref = reopen();
    int leng = 0, lbuf = 8;
    k1 = 1;
    k2 = 8;
    type = 1;
    std::array<int, 8> vin{};
    EXPECT_EQ(idl("ddsignal", {&error, &rref, sig.p(), &k1, &k2, &type, &lbuf, vin.data(), &leng}),
              0);
    EXPECT_EQ(vin, v);
    std::array<short, 8> gin{};
    type = 11;
    EXPECT_EQ(idl("ddxtrsignal",
                  {&error, &rref, grp.p(), &k1, &k2, ind.data(), &type, &lbuf, gin.data(), &leng}),
              0);
    EXPECT_EQ(gin, g);
    type = 2;
    length = 3;
    int physdim = 0;
    std::array<float, 3> gain_in{};
    EXPECT_EQ(idl("ddparm",
                  {&error, &rref, params.p(), gain.p(), &type, &length, gain_in.data(), &physdim}),
              0);
    EXPECT_EQ(gain_in, gv);
    // Five one-character strings, with no fill character, take the five characters of TSIG.
    StrArr chars(5, 1);
    type = 6;
    lbuf = 5;
    k2 = 5;
    EXPECT_EQ(idl("ddsignal", {&error, &rref, tsig.p(), &k1, &k2, &type, &lbuf, chars.p(), &leng}),
              0);
    EXPECT_EQ(chars.all(), (std::vector<std::string>{"h", "e", "l", "l", "o"}));
    EXPECT_EQ(idl("ddclose", {&error, &rref}), 0);
}

TEST_F(IdlWrite, StringsAreGatheredAtTheElementLength) {
    // Nine-byte elements: each string cut or blank-filled to nine characters,
    // of which the signal keeps eight.
    StrArr codes({"ONE", "TWOTWOTWOTWO", ""});
    // Three strings of different lengths are gathered into one buffer of nine-byte elements.
    Str csig("CSIG"), params("PARAMS"), names("NAMES");
    // `length` 27 is 3 × 9 bytes. "" becomes nine blanks and "TWOTWOTWOTWO" is cut to nine
    // characters; the signal then keeps eight of them.
    int type = 6, length = 27, stride = 9;
    EXPECT_EQ(idl("wwsignal", {&error, &ref, csig.p(), &type, &length, codes.p(), &stride}), 0);
    // A parameter of two items from a single string, at its length: "abcdefgh"
    // and "ijkl" from 16 characters.
    Str text("abcdefghijkl");
    // 16 bytes with `stride` 8 is two items: "abcdefgh" exactly, and "ijkl" blank-filled to eight
    // characters.
    length = 16;
    stride = 8;
    StrArr two({"abcdefgh", "ijkl"});
    EXPECT_EQ(
        idl("wwparm", {&error, &ref, params.p(), names.p(), &type, &length, two.p(), &stride}), 0);
    EXPECT_EQ(close("NODDB"), 0);

    int rref = reopen();
    // `lbuf` 24 is the three eight-byte codes read back into three eight-character strings.
    StrArr back(3, 8, '#');
    int k1 = 1, k2 = 3, lbuf = 24, leng = 0;
    EXPECT_EQ(idl("ddsignal", {&error, &rref, csig.p(), &k1, &k2, &type, &lbuf, back.p(), &leng}),
              0);
    // The read-back shows the cut and the blank-fill: the nine-byte element lost its last
    // character, and the empty string reads as blanks.
    EXPECT_EQ(back.all(), (std::vector<std::string>{"ONE     ", "TWOTWOTW", "        "}));
    StrArr items(2, 8, '#');
    int physdim = 0;
    EXPECT_EQ(
        idl("ddparm", {&error, &rref, params.p(), names.p(), &type, &length, items.p(), &physdim}),
        0);
    // The blank-filled second item comes back as "ijkl" plus four blanks.
    EXPECT_EQ(items.all(), (std::vector<std::string>{"abcdefgh", "ijkl    "}));
    EXPECT_EQ(idl("ddclose", {&error, &rref}), 0);
}

TEST_F(IdlWrite, PredecessorsAndTheAnnouncement) {
    // Two closed files before shot 5000 (no SF list needed): one named, one
    // open for reading.
    for (int shot : {4989, 4999}) {
        // A closed edition 1 with c_time 500 for each shot.
        fx::Shotfile src("SRC", shot);
        src.level(0).c_time(500).edition(1);
        // `shot / 10` padded to four digits: 4999 gives "0499", and 4989 gives "0498".
        const std::string rel = text::format("/u/kyrd/shots/%04d/L1/SRC", shot / 10);
        site.put_archive(rel + text::format("/%05d.1", shot), src.bytes());
        // Writes a control file for the shot into its directory of the cell.
        ReadSite::put_control(site.cell() + rel, text::format("%05d", shot), 1, 2, 0);
    }
    Str exp("KYRD"), srcdiag("SRC"), tst("TST"), time(18, ' ');
    int shot = 4999, edition = 0;
    {
        Capture quiet(2);
        // wwpred names shot 4999 of SRC as a predecessor, by experiment, diagnostic and shot, with
        // edition 0.
        EXPECT_EQ(idl("wwpred", {&error, &ref, exp.p(), srcdiag.p(), &shot, &edition}), 0);
    }
    int rref = 0;
    shot = 4989;
    edition = 0;
    {
        Capture quiet(2);
        ASSERT_EQ(idl("ddopen", {&error, exp.p(), srcdiag.p(), &shot, &edition, &rref, time.p()}),
                  0);
    }
    // wwsfile makes the file open under `rref` (shot 4989) the other predecessor. The read handle
    // is closed only after this call.
    EXPECT_EQ(idl("wwsfile", {&error, &ref, &rref}), 0);
    EXPECT_EQ(idl("ddclose", {&error, &rref}), 0);

    // `rpc` is the RpcSite the announcement goes to, and its diagsync log receives the record.
    RpcSite rpc;
    int state = 2;
    // wwonline also stores the experiment and diagnostic in global_exp and global_diag, which the
    // next two lines check.
    EXPECT_EQ(idl("wwonline", {&error, exp.p(), tst.p(), &state}), 0);
    EXPECT_STREQ(global_exp, "KYRD");
    EXPECT_STREQ(global_diag, "TST");
    // Exactly one ds_status record must have been logged, and it must name TST.
    auto sent = entries(rpc.diagsync_log(), "record", "ds_status");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["diag"], "TST");
    // The edition is still closed normally after the announcement.
    EXPECT_EQ(close("NODDB"), 0);
}

} // namespace
} // namespace sfkit::test
