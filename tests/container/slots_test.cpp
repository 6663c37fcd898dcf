// The open-file table: opening, closing, slot reuse, template reads and the
// refusal of files too short for their header table.
#include "support.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace fx = sfkit::fixtures;
using sfkit::testing::Opened;

namespace {

// Returns a raw read-only descriptor; the tests pass it to bbsfr_open and do not close it
// themselves.
int open_fd(const std::string &path) {
    return ::open(path.c_str(), O_RDONLY);
}

// Counts the legal sfids in the whole table, which lets a test show that a refused open took no
// slot.
int open_slots() {
    int n = 0;
    for (int i = 0; i < SFRW_MAXOPEN; ++i) n += is_sfid_legal(i);
    return n;
}

// One added signal gives 2 objects, so the builder's file holds one object besides SIG; version 4
// gives an alignment of 8.
TEST(Slots, OpenReadsHeaderAndCloseFreesTheSlot) {
    fx::Shotfile sf("ABC");
    sf.add("SIG", fx::SIGNAL);
    Opened f(sf);
    ASSERT_EQ(f.status(), 0) << f.message();
    ASSERT_GE(f.sfid(), 0);
    EXPECT_TRUE(is_sfid_legal(f.sfid()));
    EXPECT_FALSE(is_writable(f.sfid()));
    EXPECT_EQ(sfrw_numobjs(f.sfid()), 2);
    EXPECT_EQ(sfh_version(f.sfid()), 4);
    EXPECT_EQ(sfh_align(f.sfid()), 8);
}

// Version 3 is kept as read but gives an alignment of 4 instead of 8.
TEST(Slots, VersionOtherThanFourAlignsToFour) {
    fx::Shotfile sf("ABC");
    sf.version(3);
    Opened f(sf);
    ASSERT_EQ(f.status(), 0);
    EXPECT_EQ(sfh_version(f.sfid()), 3);
    EXPECT_EQ(sfh_align(f.sfid()), 4);
}

// Every open of the same file gets the next sfid in order from 0, so after SFRW_MAXOPEN opens the
// table is full and one more open fails.
TEST(Slots, TableFullAt129AndFreedSlotIsReused) {
    fx::TempDir dir;
    std::string path = fx::Shotfile("ABC").write(dir.file("a.sf"));
    std::vector<int> sfids;
    int ierp = 0;
    char msg[SFRW_MSGLEN];
    for (int i = 0; i < SFRW_MAXOPEN; ++i) {
        int sfid = bbsfr_open(&ierp, open_fd(path), msg);
        ASSERT_EQ(ierp, 0);
        ASSERT_EQ(sfid, i);
        sfids.push_back(sfid);
    }
    // This descriptor is kept for the open after slot 57 is freed.
    int fd = open_fd(path);
    EXPECT_EQ(bbsfr_open(&ierp, fd, msg), -1);
    EXPECT_EQ(ierp, SFRW_MAXOPENERR);
    EXPECT_NE(std::strstr(msg, "bbsfr_open("), nullptr);
    // The message names the failing call and the error, and ends with a newline.
    EXPECT_NE(std::strstr(msg, "): SFRW_MAXOPENERR\n"), nullptr);

    EXPECT_EQ(bbsfr_close(&ierp, 57, msg), 0);
    EXPECT_EQ(ierp, 0);
    // Slot 57, the only free one, is handed out again.
    EXPECT_EQ(bbsfr_open(&ierp, fd, msg), 57);
    // Closing every slot, including the reopened 57, leaves the table empty for later tests; the
    // codes of these closes are not checked.
    for (int sfid : sfids) bbsfr_close(&ierp, sfid, msg);
}

TEST(Slots, CloseTwiceAndOutOfRange) {
    Opened f(fx::Shotfile("ABC"));
    int sfid = f.sfid();
    int ierp = 0;
    char msg[SFRW_MSGLEN];
    // Close through a second handle on the same slot: the helper's own close
    // then finds it already closed, which is harmless.
    EXPECT_EQ(bbsfr_close(&ierp, sfid, msg), 0);
    // A second close of the same slot returns -6 (OPENERR) with a fixed message, rather than
    // touching the slot again.
    EXPECT_EQ(bbsfr_close(&ierp, sfid, msg), -6);
    EXPECT_EQ(ierp, SFRW_OPENERR);
    EXPECT_STREQ(msg, "sfid already closed.");
    // 128 is one past the last slot; like -1 it is refused with -4 (MAXOPENERR) before any slot is
    // read.
    EXPECT_EQ(bbsfr_close(&ierp, 128, msg), -4);
    EXPECT_EQ(ierp, SFRW_MAXOPENERR);
    EXPECT_STREQ(msg, "sfid out of range.");
    EXPECT_EQ(bbsfr_close(&ierp, -1, msg), -4);
    // After the close, the queries on the freed slot give false or 0.
    EXPECT_FALSE(is_sfid_legal(sfid));
    EXPECT_EQ(sfh_align(sfid), 0);
    EXPECT_EQ(sfrw_numobjs(sfid), 0);
}

TEST(Slots, StatFailureOnABadDescriptor) {
    int ierp = 0;
    char msg[SFRW_MSGLEN] = {};
    // A descriptor of -1 makes the stat step fail, so the open reports OPENERR with "stat failed"
    // in the message.
    EXPECT_EQ(bbsfr_open(&ierp, -1, msg), -1);
    EXPECT_EQ(ierp, SFRW_OPENERR);
    EXPECT_NE(std::strstr(msg, "stat failed"), nullptr);
}

// A file shorter than one header, or than the table its header announces, is
// refused before any lookup and leaves the slot free.
TEST(Slots, ShortFilesAreRefused) {
    // The cases cut the same one-signal file at 127 bytes and at 200 bytes, where 200 ends inside
    // the second 128-byte header; num_objs is also raised beyond the file, up to 65535.
    fx::Shotfile sf("ABC");
    sf.add("SIG", fx::SIGNAL);
    fx::Bytes whole = sf.bytes();
    struct Case {
        const char *what;
        fx::Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"127 bytes", fx::Bytes(whole.begin(), whole.begin() + 127)},
        {"second header cut", fx::Bytes(whole.begin(), whole.begin() + 200)},
        {"num_objs beyond file", fx::Shotfile("ABC").num_objs(5).bytes()},
        {"num_objs 65535", fx::Shotfile("ABC").num_objs(65535).bytes()},
    };
    for (const auto &c : cases) {
        // Labels any failure with the case that caused it.
        SCOPED_TRACE(c.what);
        int before = open_slots();
        Opened f(c.bytes);
        EXPECT_EQ(f.sfid(), -1);
        EXPECT_EQ(f.status(), SFRW_OPENERR);
        EXPECT_NE(f.message().find("too short"), std::string::npos) << f.message();
        EXPECT_EQ(open_slots(), before);
    }
}

// Addresses are offsets from the start of the file.
TEST(Slots, LegalityAndAddresses) {
    Opened f(fx::Shotfile("ABC"));
    const int sfid = f.sfid();
    auto size = static_cast<uint32_t>(fx::Shotfile("ABC").bytes().size());
    EXPECT_TRUE(is_address_legal(sfid, 0));
    // An address equal to the file size is legal, while size + 1 is not.
    EXPECT_TRUE(is_address_legal(sfid, size));
    EXPECT_FALSE(is_address_legal(sfid, size + 1));
    // Slot 127 is not open here, so no address in it is legal.
    EXPECT_FALSE(is_address_legal(127, 0));
    // Object 0 lies at address 0, and to_abs_addr maps an offset onto the mapped base; an illegal
    // sfid or offset gives nullptr.
    EXPECT_EQ(to_abs_addr(sfid, 0), sfrw_getobjbynr(sfid, 0));
    EXPECT_EQ(static_cast<char *>(to_abs_addr(sfid, 16)),
              static_cast<char *>(to_abs_addr(sfid, 0)) + 16);
    EXPECT_EQ(to_abs_addr(sfid, size + 1), nullptr);
    EXPECT_EQ(to_abs_addr(-3, 0), nullptr);
}

TEST(Slots, ErrorNames) {
    struct {
        int code;
        const char *name;
    } cases[] = {{0, "OK"},
                 {-1, "NOTFOUND"},
                 {-2, "OUTRANGE"},
                 {-3, "WRONGTYPE"},
                 {-4, "MAXOPENERR"},
                 {-5, "OPENMODEERR"},
                 {-6, "OPENERR"},
                 {-7, "ACCESSERR"},
                 {-8, "ILLSFID"},
                 {-9, "NOTWRITEABLE"},
                 {-10, "ILLADDR"},
                 {-1001, "UNDEFINED"},
                 {-1002, "NOTYETIMPL"},
                 {-11, "unknown"},
                 {5, "unknown"}};
    for (const auto &c : cases) {
        // bberrprint returns a newly allocated string that the caller frees; codes it does not
        // know, such as -11 and 5, give "unknown".
        char *s = bberrprint(c.code);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s, c.name);
        std::free(s);
    }
}

// ---- header templates read into a caller's buffer ----------------------------------

struct Template {
    // dir is declared before path because members are built in declaration order and path is made
    // from dir.file().
    fx::TempDir dir;
    std::string path;
    std::vector<unsigned char> buffer;
    explicit Template(const fx::Bytes &bytes)
        : path(dir.file("ABC00000.sfh")), buffer(bytes.size() + 64) {
        fx::write_file(path, bytes);
    }
};

TEST(TemplateOpen, ReadsTheWholeFileIntoTheBuffer) {
    fx::Shotfile sf("ABC");
    // reserve(40) gives SIG a length of 40 with no data in the template.
    sf.add("SIG", fx::SIGNAL).format(fx::INTEGER).reserve(40);
    Template t(sf.header_template());
    int ierp = 0;
    char msg[SFRW_MSGLEN] = {};
    int sfid = bbsfh_open(&ierp, t.path.c_str(), BB_READONLY, msg, t.buffer.data());
    ASSERT_EQ(ierp, 0) << msg;
    ASSERT_GE(sfid, 0);
    EXPECT_EQ(
        std::memcmp(t.buffer.data(), sf.header_template().data(), sf.header_template().size()), 0);
    EXPECT_EQ(sfh_align(sfid), 8);
    EXPECT_EQ(sfrw_numobjs(sfid), 2);
    // Object headers are 128 bytes each, and object 1's header lies in the caller's buffer, so the
    // slot reads through that buffer.
    EXPECT_EQ(sfrw_getobjbynr(sfid, 1), t.buffer.data() + 128);
    // Addresses of unwritten objects are assigned but lie beyond the template.
    EXPECT_EQ(sfr_address(&ierp, sfid, "SIG"), 256);
    EXPECT_EQ(sfr_length(&ierp, sfid, "SIG"), 40);
    // bbsfh_closero frees the slot, and a second close reports -6 with "sfid already closed."
    EXPECT_EQ(bbsfh_closero(&ierp, sfid, msg), 0);
    EXPECT_FALSE(is_sfid_legal(sfid));
    EXPECT_EQ(bbsfh_closero(&ierp, sfid, msg), -6);
    EXPECT_STREQ(msg, "sfid already closed.");
}

TEST(TemplateOpen, Failures) {
    int ierp = 0;
    char msg[SFRW_MSGLEN] = {};
    std::vector<unsigned char> buf(4096);
    fx::TempDir dir;

    std::string missing = dir.file("NOP00000.sfh");
    EXPECT_EQ(bbsfh_open(&ierp, missing.c_str(), BB_READONLY, msg, buf.data()), -1);
    EXPECT_EQ(ierp, SFRW_OPENERR);
    // The open error quotes the path in angle brackets followed by the system's error text.
    EXPECT_EQ(std::string(msg), "<" + missing + ">: open failed: No such file or directory\n");

    fx::Shotfile v3("ABC");
    v3.version(3);
    std::string p3 = v3.write_template(dir.file("V3.sfh"));
    // A version-3 template returns -3 and names both the version found and the 4 that is required.
    EXPECT_EQ(bbsfh_open(&ierp, p3.c_str(), BB_READONLY, msg, buf.data()), -3);
    EXPECT_EQ(ierp, SFRW_OPENERR);
    EXPECT_EQ(std::string(msg),
              "<" + p3 + ">: version of cuckoos egg <3d> shows not a SFH, has to be <4>\n");

    std::string shortp = dir.file("SHORT.sfh");
    // 100 zero bytes are shorter than one 128-byte header.
    fx::write_file(shortp, fx::Bytes(100, 0));
    EXPECT_EQ(bbsfh_open(&ierp, shortp.c_str(), BB_READONLY, msg, buf.data()), -1);
    EXPECT_EQ(ierp, SFRW_OPENERR);

    // A header that announces nine objects over a file without them is refused like a short file.
    std::string table = fx::Shotfile("ABC").num_objs(9).write_template(dir.file("T.sfh"));
    EXPECT_EQ(bbsfh_open(&ierp, table.c_str(), BB_READONLY, msg, buf.data()), -1);
    EXPECT_EQ(ierp, SFRW_OPENERR);

    // A 129-character name is refused before any open, with its length and the 128-byte limit in
    // the message.
    std::string longp(129, 'x');
    EXPECT_EQ(bbsfh_open(&ierp, longp.c_str(), BB_READONLY, msg, buf.data()), -1);
    EXPECT_EQ(ierp, SFRW_OPENERR);
    EXPECT_STREQ(msg, "Length of diagname=129 exceeds internal buffer=128");
    // 128 characters fit: the open itself is tried (and fails).
    std::string p128 = dir.path() + "/" + std::string(128 - dir.path().size() - 1, 'y');
    ASSERT_EQ(p128.size(), 128u);
    EXPECT_EQ(bbsfh_open(&ierp, p128.c_str(), BB_READONLY, msg, buf.data()), -1);
    EXPECT_NE(std::strstr(msg, "open failed"), nullptr);

    std::string good = fx::Shotfile("ABC").write_template(dir.file("G.sfh"));
    // Mode 2 is refused with OPENMODEERR, even for a valid template.
    EXPECT_EQ(bbsfh_open(&ierp, good.c_str(), 2, msg, buf.data()), -1);
    EXPECT_EQ(ierp, SFRW_OPENMODEERR);
    EXPECT_NE(std::strstr(msg, "bbsfh_open("), nullptr);
    EXPECT_NE(std::strstr(msg, "SFRW_OPENMODEERR\n"), nullptr);
}

TEST(TemplateOpen, ModeOneCreatesTheFileExclusively) {
    fx::TempDir dir;
    std::string path = dir.file("NEW00000.sfh");
    std::vector<unsigned char> buf(1024);
    int ierp = 0;
    char msg[SFRW_MSGLEN] = {};
    // With BB_READWRITE the file is created, and the slot reports itself writable.
    int sfid = bbsfh_open(&ierp, path.c_str(), BB_READWRITE, msg, buf.data());
    ASSERT_EQ(ierp, 0) << msg;
    EXPECT_TRUE(is_writable(sfid));
    EXPECT_EQ(::access(path.c_str(), F_OK), 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Mask 0133 covers owner execute, group and other write, and group and other execute; none may
    // be set.
    EXPECT_EQ(st.st_mode & 0133, 0u); // 0644 at most
    // Nothing was read: no object can be found in an empty template.
    EXPECT_EQ(sfrw_getobjbynr(sfid, 0), nullptr);
    EXPECT_EQ(bbsfh_closero(&ierp, sfid, msg), 0);
    // A second create of the same file fails.
    EXPECT_EQ(bbsfh_open(&ierp, path.c_str(), BB_READWRITE, msg, buf.data()), -1);
    EXPECT_EQ(ierp, SFRW_OPENERR);
    EXPECT_NE(std::strstr(msg, "open failed: File exists"), nullptr);
}

} // namespace
