// Slot routines of the writer: a descriptor made a writable slot and mapped
// shared, the header refresh routines, closing, and the header-template
// routines (opened by diagnostic name relative to the current directory).
#include "writer_support.hpp"

#include "sfkit/container.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace sfkit::testing;

// Three objects: the DEM header as object 0, SIG as 1, and PAR as 2, whose parameter lies in the
// header area.
fx::Shotfile demo() {
    fx::Shotfile sf("DEM", 4711);
    sf.add("SIG", fx::SIGNAL).format(fx::INTEGER).set("index_1", 2).data(fx::be_i32({1, 2}));
    sf.add("PAR", fx::PARAM_SET)
        .param(fx::Param::numeric("GAIN", fx::IEEE_FLOAT, {1.5f}, 0, 10))
        .in_header_area();
    return sf;
}

// Uses EXPECT rather than ASSERT because an ASSERT cannot appear in a function that returns a
// value.
std::uint64_t file_size(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return static_cast<std::uint64_t>(st.st_size);
}

// The length check keeps head and tail from overlapping. For example, "bbsfw_open(3):
// SFRW_MAXOPENERR\n" matches head "bbsfw_open(" and tail "): SFRW_MAXOPENERR\n".
bool starts_ends(const std::string &s, const std::string &head, const std::string &tail) {
    return s.size() >= head.size() + tail.size() && s.compare(0, head.size(), head) == 0 &&
           s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Runs a test in a private current directory and returns to the old one.
class InTempCwd {
  public:
    InTempCwd() {
        char buf[PATH_MAX];
        EXPECT_NE(::getcwd(buf, sizeof buf), nullptr);
        // Saved before the change so the destructor can return to it.
        old_ = buf;
        EXPECT_EQ(::chdir(dir_.path().c_str()), 0);
    }
    // The destructor body runs before the members are destroyed, so the old directory is entered
    // again before dir_ goes.
    ~InTempCwd() { EXPECT_EQ(::chdir(old_.c_str()), 0); }
    const fx::TempDir &dir() const { return dir_; }

  private:
    // Declared before old_, so it is built before the constructor body enters it.
    fx::TempDir dir_;
    std::string old_;
};

// ---------------------------------------------------------------------------

TEST(WriterSlots, OpenSizesTheFileAndMapsItShared) {
    const fx::Shotfile sf = demo();
    const fx::Bytes full = sf.bytes();
    // The file holds only the header template; the slot's length is the full size.
    Writable w(sf.header_template(), full.size());
    // Writable asked for the full length, so the template-only file has grown to the full size.
    EXPECT_EQ(file_size(w.path()), full.size());
    EXPECT_EQ(sfrw_numobjs(w.sfid()), 3);
    EXPECT_EQ(sfh_version(w.sfid()), 4);
    EXPECT_EQ(sfh_align(w.sfid()), 8);
    EXPECT_TRUE(is_writable(w.sfid()));
    EXPECT_EQ(to_abs_addr(w.sfid(), 0), w.base());
    // What goes into the mapping reaches the file.
    w.base()[full.size() - 1] = 0x5A;
    w.close();
    // The byte written through the mapping is on disk after close, which shows the mapping is
    // shared.
    EXPECT_EQ(read_file(w.path()).back(), 0x5A);
}

TEST(WriterSlots, AnAddressHintIsOnlyAHint) {
    fx::TempDir dir;
    const std::string path = demo().write(dir.file("hint.sf"));
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    int st = -1;
    char msg[SFRW_MSGLEN] = {};
    const int sfid = bbsfw_open(&st, fd, static_cast<int64_t>(file_size(path)), msg);
    ASSERT_GE(sfid, 0);
    // Only a non-null base is required here; the test does not expect the mapping to land at the
    // hinted address.
    void *base = bbsfw_voidp(sfid, reinterpret_cast<void *>(0x400000));
    ASSERT_NE(base, nullptr);
    // A second request hands out the same mapping.
    EXPECT_EQ(bbsfw_voidp(sfid, nullptr), base);
    EXPECT_EQ(bbsfw_close(&st, sfid, msg), 0);
    ::close(fd);
}

TEST(WriterSlots, TheTableFullMessageNamesTheRoutine) {
    std::vector<int> taken;
    int st = 0;
    char msg[SFRW_MSGLEN] = {};
    // One attempt more than the table can hold, so the table must fill. The loop stops at the
    // first refusal.
    for (int i = 0; i <= SFRW_MAXOPEN; ++i) {
        const int sfid = bbsfw_open(&st, -1, 1, msg);
        if (sfid < 0) break;
        taken.push_back(sfid);
    }
    ASSERT_FALSE(taken.empty());
    // Other tests in the process may hold slots, so only an upper bound is checked.
    ASSERT_LE(taken.size(), static_cast<std::size_t>(SFRW_MAXOPEN));
    EXPECT_EQ(st, SFRW_MAXOPENERR);
    EXPECT_TRUE(starts_ends(msg, "bbsfw_open(", "): SFRW_MAXOPENERR\n")) << msg;
    // A freed slot is taken again.
    const int freed = taken.back();
    EXPECT_EQ(bbsfw_close(&st, freed, msg), 0);
    // The id just closed is the one handed out again.
    EXPECT_EQ(bbsfw_open(&st, -1, 1, msg), freed);
    for (int sfid : taken) EXPECT_EQ(bbsfw_close(&st, sfid, msg), 0);
}

TEST(WriterSlots, MappingIsRefusedWithoutHarm) {
    // Ids -1 and SFRW_MAXOPEN lie outside the table and get a null base.
    EXPECT_EQ(bbsfw_voidp(-1, nullptr), nullptr);
    EXPECT_EQ(bbsfw_voidp(SFRW_MAXOPEN, nullptr), nullptr);
    fx::TempDir dir;
    const fx::Bytes bytes = demo().bytes();
    const std::string path = dir.file("keep.sf");
    fx::write_file(path, bytes);
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    int st = 0;
    char msg[SFRW_MSGLEN] = {};
    // Length 0 cannot be mapped, and the file is not cut to nothing first.
    int sfid = bbsfw_open(&st, fd, 0, msg);
    ASSERT_GE(sfid, 0);
    EXPECT_EQ(bbsfw_voidp(sfid, nullptr), nullptr);
    // The open with length 0 left the file as it was, even though the mapping was refused.
    EXPECT_EQ(read_file(path), bytes);
    EXPECT_EQ(bbsfw_close(&st, sfid, msg), 0);
    // Once closed, the slot's id yields no mapping.
    EXPECT_EQ(bbsfw_voidp(sfid, nullptr), nullptr) << "closed slot";
    // A negative length is no length.
    EXPECT_EQ(bbsfw_open(&st, fd, -5, msg), -1);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    ::close(fd);
    // A descriptor that cannot be written fails the sizing.
    const int ro = ::open(path.c_str(), O_RDONLY);
    // The open itself succeeds, although the descriptor cannot grow the file by 100 bytes. The
    // refusal shows up at bbsfw_voidp.
    sfid = bbsfw_open(&st, ro, static_cast<int64_t>(bytes.size()) + 100, msg);
    ASSERT_GE(sfid, 0);
    EXPECT_EQ(bbsfw_voidp(sfid, nullptr), nullptr);
    EXPECT_EQ(bbsfw_close(&st, sfid, msg), 0);
    // A read-only slot of the reader is no writer's slot.
    sfid = bbsfr_open(&st, ro, msg);
    ASSERT_GE(sfid, 0);
    EXPECT_EQ(bbsfw_voidp(sfid, nullptr), nullptr);
    EXPECT_FALSE(is_writable(sfid));
    EXPECT_EQ(bbsfr_close(&st, sfid, msg), 0);
}

// The slot is first opened over an older, shorter header. The newer header is then copied in, and
// the update must make the slot's view follow it.
TEST(WriterSlots, InternalUpdateRereadsTheHeader) {
    fx::Shotfile old_header("OLD");
    old_header.version(3);
    old_header.add("A", fx::SIGNAL);
    const fx::Bytes full = demo().bytes();
    Writable w(old_header.bytes(), full.size());
    EXPECT_EQ(sfh_version(w.sfid()), 3);
    EXPECT_EQ(sfh_align(w.sfid()), 4);
    // A new header copied into the mapping, as the write open does.
    std::copy(full.begin(), full.end(), w.base());
    int st = -1;
    char msg[SFRW_MSGLEN] = {};
    // The return value equals the stored status: 0 here, and the error codes below.
    EXPECT_EQ(bbinternal_update(&st, w.sfid(), msg), 0);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(sfrw_numobjs(w.sfid()), 3);
    EXPECT_EQ(sfh_version(w.sfid()), 4);
    EXPECT_EQ(sfh_align(w.sfid()), 8);
    // Object numbers come from the new header table, so PAR is found at 2.
    EXPECT_EQ(sfrw_getobjnr(w.sfid(), "PAR"), 2);

    EXPECT_EQ(bbinternal_update(&st, SFRW_MAXOPEN, msg), SFRW_MAXOPENERR);
    EXPECT_EQ(st, SFRW_MAXOPENERR);
    EXPECT_STREQ(msg, "sfid out of range.");
    // Saved before close, because Writable::close sets its own id to -1.
    const int sfid = w.sfid();
    w.close();
    EXPECT_EQ(bbinternal_update(&st, sfid, msg), SFRW_OPENERR);
    EXPECT_EQ(st, SFRW_OPENERR);
    EXPECT_STREQ(msg, "sfid already closed.");
}

TEST(WriterSlots, TemplateInMemoryBecomesTheSlotsBase) {
    fx::Bytes buffer = demo().header_template();
    int st = -1;
    char msg[SFRW_MSGLEN] = {};
    const int sfid = bbsfw_open(&st, -1, 0, msg);
    ASSERT_GE(sfid, 0);
    // 3 announces three headers, and the buffer becomes the slot's base.
    EXPECT_EQ(bbsfhinternal_update(&st, sfid, 3, buffer.data(), msg), 0);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(sfrw_numobjs(sfid), 3);
    // Header 1 starts at byte 128 of the buffer.
    EXPECT_EQ(sfrw_getobjbyname(sfid, "SIG"), buffer.data() + 128);
    // The setters write into the buffer, within the headers it announces.
    EXPECT_EQ(sfw_status(&st, sfid, "SIG", -1), 1);
    // -1 in the 16-bit status field at offset 12 becomes FF FF. Its high byte is checked.
    EXPECT_EQ(buffer[header_at(1, 12)], 0xFF);
    EXPECT_EQ(bbsfw_close(&st, sfid, msg), 0);
    // Writing to the buffer after close would fault if close had unmapped it.
    buffer[0] = 'X'; // still the caller's, and not unmapped

    // -3 lies outside the table. The slot closed above is refused with SFRW_OPENERR.
    EXPECT_EQ(bbsfhinternal_update(&st, -3, 1, buffer.data(), msg), SFRW_MAXOPENERR);
    EXPECT_STREQ(msg, "sfid out of range.");
    EXPECT_EQ(bbsfhinternal_update(&st, sfid, 1, buffer.data(), msg), SFRW_OPENERR);
    EXPECT_STREQ(msg, "sfid already closed.");
}

TEST(WriterSlots, AMappedSlotGivesItsMappingUpForABuffer) {
    const fx::Shotfile sf = demo();
    Writable w(sf);
    fx::Bytes buffer = sf.header_template();
    int st = -1;
    char msg[SFRW_MSGLEN] = {};
    // The slot already has a file mapping; the update replaces that base with the caller's buffer.
    EXPECT_EQ(bbsfhinternal_update(&st, w.sfid(), 3, buffer.data(), msg), 0);
    EXPECT_EQ(to_abs_addr(w.sfid(), 0), buffer.data());
    EXPECT_EQ(sfw_level(&st, w.sfid(), "SIG", 7), 1);
    // 7 in the 16-bit level field at offset 10 puts 7 in its low byte, 11.
    EXPECT_EQ(buffer[header_at(1, 11)], 7);
    w.close(); // must not unmap the buffer
    buffer[5] = 1;
}

TEST(WriterSlots, CloseKeepsTheDescriptorAndFreesTheSlot) {
    Writable w(demo());
    const int sfid = w.sfid(), fd = w.fd();
    // Writable now neither frees the slot nor closes the descriptor, leaving both to the test.
    w.release();
    int st = -1;
    char msg[SFRW_MSGLEN] = {};
    EXPECT_EQ(bbsfw_close(&st, sfid, msg), 0);
    EXPECT_EQ(st, 0);
    EXPECT_FALSE(is_sfid_legal(sfid));
    // F_GETFD succeeds only on an open descriptor, so bbsfw_close left it open.
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the descriptor is its owner's to close";
    // A second close of the same slot is refused with SFRW_OPENERR.
    EXPECT_EQ(bbsfw_close(&st, sfid, msg), SFRW_OPENERR);
    EXPECT_EQ(st, SFRW_OPENERR);
    EXPECT_STREQ(msg, "sfid already closed.");
    EXPECT_EQ(bbsfw_close(&st, SFRW_MAXOPEN, msg), SFRW_MAXOPENERR);
    EXPECT_STREQ(msg, "sfid out of range.");
    ::close(fd);
}

// ---------------------------------------------------------------------------
// Header templates.

TEST(WriterTemplates, AThreeLetterNameOpensItsTemplateInTheCurrentDirectory) {
    InTempCwd cwd;
    const fx::Shotfile sf = demo();
    // The three-letter name is completed to NAME00000.sfh in the current directory, which
    // InTempCwd has made private.
    sf.write_template("ABC00000.sfh");
    int st = -1;
    char msg[SFRW_MSGLEN] = {};
    const int sfid = bbwwsfh_open(&st, "ABC", BB_READONLY, msg);
    ASSERT_GE(sfid, 0) << msg;
    EXPECT_EQ(st, 0);
    EXPECT_FALSE(is_writable(sfid));
    EXPECT_EQ(sfrw_numobjs(sfid), 3);
    EXPECT_EQ(sfh_align(sfid), 8);
    // The size of a new shotfile: the header area plus the data area.
    const int size = sfr_di_address(&st, sfid) + sfr_di_length(&st, sfid);
    // For demo() this sum equals the size of the complete shotfile, not of the template.
    EXPECT_EQ(static_cast<std::size_t>(size), sf.bytes().size());
    EXPECT_EQ(sfr_objtype(&st, sfid, "PAR"), fx::PARAM_SET);
    // Setters do not write into a template mapped read-only.
    EXPECT_EQ(sfw_status(&st, sfid, "SIG", 0), 0);
    EXPECT_EQ(st, SFRW_NOTWRITEABLE);
    EXPECT_EQ(bbsfr_close(&st, sfid, msg), 0);
    EXPECT_EQ(st, 0);

    // Any other name is a path.
    const std::string path = cwd.dir().file("ABC00000.sfh");
    // A name that is not three letters is used as a path as it stands.
    const int again = bbwwsfh_open(&st, path.c_str(), BB_READONLY, msg);
    ASSERT_GE(again, 0) << msg;
    EXPECT_EQ(bbsfr_close(&st, again, msg), 0);
}

TEST(WriterTemplates, OpenFailuresSayWhatWentWrong) {
    InTempCwd cwd;
    int st = 0;
    char msg[SFRW_MSGLEN] = {};
    EXPECT_EQ(bbwwsfh_open(&st, "XYZ", BB_READONLY, msg), -1);
    EXPECT_EQ(st, SFRW_OPENERR);
    // The message names the completed file name and adds the system's error text.
    EXPECT_STREQ(msg, "<XYZ00000.sfh>: open failed: No such file or directory\n");

    const std::string long_name(129, 'a');
    // 129 characters is one more than the 128-byte buffer for the name.
    EXPECT_EQ(bbwwsfh_open(&st, long_name.c_str(), BB_READONLY, msg), -1);
    EXPECT_EQ(st, SFRW_OPENERR);
    EXPECT_STREQ(msg, "Length of diagname=129 exceeds internal buffer=128");

    fx::write_file("EMP00000.sfh", {});
    EXPECT_EQ(bbwwsfh_open(&st, "EMP", BB_READONLY, msg), -1);
    EXPECT_EQ(st, SFRW_OPENERR);
    // An empty template fails at the mapping. Only the start and end of the message are fixed,
    // since the middle is the system's error text.
    EXPECT_TRUE(starts_ends(msg, "<EMP00000.sfh>: mmap failed: ", "\n")) << msg;

    // A template shorter than the header table it announces.
    fx::Bytes cut = demo().header_template();
    // Three announced headers of 128 bytes need 384 bytes, so 200 bytes is too short.
    cut.resize(200);
    fx::write_file("CUT00000.sfh", cut);
    EXPECT_EQ(bbwwsfh_open(&st, "CUT", BB_READONLY, msg), -1);
    EXPECT_EQ(st, SFRW_OPENERR);
    EXPECT_STREQ(msg, "<CUT00000.sfh>: file too short: 200 bytes, header table needs 384\n");

    demo().write_template("ABC00000.sfh");
    // BB_READWRITE without a buffer is reported as not yet implemented. Mode 7 is no mode at all.
    EXPECT_EQ(bbwwsfh_open(&st, "ABC", BB_READWRITE, msg), -1);
    EXPECT_EQ(st, SFRW_NOTYETIMPL);
    EXPECT_EQ(bbwwsfh_open(&st, "ABC", 7, msg), -1);
    EXPECT_EQ(st, SFRW_OPENMODEERR);
    EXPECT_TRUE(starts_ends(msg, "bbwwsfh_open(", "): SFRW_OPENMODEERR\n")) << msg;
}

// A template read into a buffer is the caller's memory: it may be edited in
// place (and written out under another name by the template close).
TEST(WriterTemplates, ATemplateReadIntoABufferTakesStores) {
    fx::TempDir dir;
    const fx::Shotfile sf = demo();
    const std::string path = sf.write_template(dir.file("DEM00000.sfh"));
    // The buffer is sized to hold the whole template.
    std::vector<unsigned char> buffer(sf.header_template().size());
    int st = -1;
    char msg[SFRW_MSGLEN] = {};
    // With a buffer given, the template is read into it, and the slot works on the caller's
    // memory.
    const int sfid = bbsfh_open(&st, path.c_str(), BB_READONLY, msg, buffer.data());
    ASSERT_GE(sfid, 0) << msg;
    EXPECT_FALSE(is_writable(sfid));
    // The slot is not writable, yet setters succeed because their writes land in the caller's
    // buffer.
    EXPECT_EQ(sfw_text(&st, sfid, "SIG", "edited"), 1);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(std::string(buffer.begin() + header_at(1, 64), buffer.begin() + header_at(1, 70)),
              "edited");
    const float gain = 2.5f;
    EXPECT_EQ(sfw_par_values(&st, sfid, "PAR", "GAIN", &gain, 2, 1), 1);
    // None of the edits reached the template file.
    EXPECT_EQ(read_file(path), sf.header_template()) << "the file is not touched";
    EXPECT_EQ(bbsfh_closero(&st, sfid, msg), 0);
}

TEST(WriterTemplates, ATemplateBuiltInMemoryIsWrittenOutOnTheSecondClose) {
    fx::TempDir dir;
    const std::string path = dir.file("NEW00000.sfh");
    // 512 zeros give room for four 128-byte headers.
    std::vector<unsigned char> buffer(512, 0);
    int st = -1;
    char msg[SFRW_MSGLEN] = {};
    const int sfid = bbsfh_open(&st, path.c_str(), BB_READWRITE, msg, buffer.data());
    ASSERT_GE(sfid, 0) << msg;
    EXPECT_TRUE(is_writable(sfid));
    // 2 announces two headers, which bounds the writes below.
    EXPECT_EQ(bbsfhinternal_update(&st, sfid, 2, buffer.data(), msg), 0);
    EXPECT_EQ(sfw_di_numobjs(&st, sfid, 2), 1);
    EXPECT_EQ(sfw_di_version(&st, sfid, 4), 1);
    EXPECT_EQ(sfw_name_type_at_index(&st, sfid, 0, "NEW", fx::DIAGNOSTIC), 1);
    EXPECT_EQ(sfw_name_type_at_index(&st, sfid, 1, "SIG", fx::SIGNAL), 1);
    // Beyond the headers the buffer announces nothing is written.
    EXPECT_EQ(sfw_name_type_at_index(&st, sfid, 2, "OUT", fx::SIGNAL), 0);
    EXPECT_EQ(st, SFRW_OUTRANGE);
    // Lookup finds the object just created at index 1.
    EXPECT_EQ(sfrw_getobjnr(sfid, "SIG"), 1);

    SFHdescr sfh{};
    std::strncpy(sfh.name, path.c_str(), sizeof sfh.name - 1);
    sfh.stbuf.st_size = 256;
    sfh.objp = buffer.data();
    // First close: the descriptor goes, the slot stays.
    EXPECT_EQ(bbsfh_close(&st, sfid, msg, &sfh), 0);
    EXPECT_TRUE(is_sfid_legal(sfid));
    // The file was created at the open: it must not exist for the write-out.
    EXPECT_EQ(bbsfh_close(&st, sfid, msg, &sfh), SFRW_OPENERR);
    EXPECT_EQ(st, SFRW_OPENERR);
    EXPECT_TRUE(is_sfid_legal(sfid));
    // Once the file is removed, the next close can create it and write it out.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    // This close writes the buffer out and frees the slot.
    EXPECT_EQ(bbsfh_close(&st, sfid, msg, &sfh), 0) << msg;
    EXPECT_EQ(st, 0);
    EXPECT_FALSE(is_sfid_legal(sfid));
    const fx::Bytes written = read_file(path);
    // Only the first 256 of the buffer's 512 bytes are written, as st_size asked.
    EXPECT_EQ(written, fx::Bytes(buffer.begin(), buffer.begin() + 256));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // umask(umask(0)) reads the current mask and puts it back. The file's mode is 0644 less that
    // mask.
    EXPECT_EQ(info.st_mode & 0777, 0644u & ~static_cast<unsigned>(::umask(::umask(0))));

    EXPECT_EQ(bbsfh_close(&st, sfid, msg, &sfh), SFRW_OPENERR);
    EXPECT_STREQ(msg, "sfid already closed.");
    // 200 is outside the slot table, so the close is refused as out of range.
    EXPECT_EQ(bbsfh_close(&st, 200, msg, &sfh), SFRW_MAXOPENERR);
    EXPECT_STREQ(msg, "sfid out of range.");
}

} // namespace
