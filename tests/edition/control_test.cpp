// The control file: entry layout, lookup, adding entries, reading, writing
// and byte order, refusing damaged files, the entry copy and the diagnostics.
#include "edition_support.hpp"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace edtest;
using ::testing::HasSubstr;

namespace {

// An image read for update from `dir`, released at the end of the scope.
struct Held {
    const TempDir &dir;
    ed_file *image = nullptr;
    int fd = -1;
    int err = 0;
    // Flag 1 holds the file for update and creates it when missing; the tests expect fd to be a
    // descriptor (>= 0) on success, and err to carry errno on failure (for example ENOENT).
    explicit Held(const TempDir &d, int flag = 1) : dir(d) {
        fd = ed_blk_cntl(dir.c_str(), &image, flag, &err, "ed_test");
    }
    int release() {
        // Only a successful hold is released, so a failed hold or a second call returns 0 without
        // calling the library. The fields are reset so the destructor does not release twice.
        int rc = fd >= 0 ? ed_unblk_cntl(dir.c_str(), image, fd, &err, "ed_test") : 0;
        fd = -1;
        image = nullptr;
        return rc;
    }
    // Releases a hold the test did not release itself, which puts the file back at mode 0400
    // before `dir` goes away.
    ~Held() { release(); }
};

// The name starts 16 bytes into an entry, after `last`, `last_closed` and `ed_count` (4 bytes
// each) and `status` and `l_name` (2 bytes each). It has no terminator, so `l_name` gives its
// length.
std::string name_of(const ed_entry *e) {
    return std::string(reinterpret_cast<const char *>(e) + 16, static_cast<std::size_t>(e->l_name));
}

// Entries take 16 bytes plus the name length rounded down to a multiple of 4, plus 4. For example
// "123" gives 16+0+4=20, "1234" gives 16+4+4=24, 21 chars give 16+20+4=40 and 101 give
// 16+100+4=120, so there is always at least one zero byte after the name.
TEST(EditionControl, EntryLengthFollowsTheNameLength) {
    struct Case {
        std::string name;
        std::int32_t length;
    };
    const std::vector<Case> cases = {
        {"1", 20},
        {"12", 20},
        {"123", 20},
        {"1234", 24},
        {"12345", 24},
        {"12345678", 28},
        {std::string(20, 'a'), 40},
        {std::string(21, 'b'), 40},
        {std::string(24, 'c'), 44},
        {std::string(101, 'd'), 120},
    };
    for (const Case &c : cases) {
        TempDir dir;
        int error = 1;
        ASSERT_EQ(ed_install(dir.c_str(), c.name.c_str(), &error), 0) << c.name;
        EXPECT_EQ(error, 0);
        Bytes b = read_bytes(dir / "ed_cntl");
        // The file is the 12-byte header (l_total, n, last) followed by the single entry.
        EXPECT_EQ(b.size(), static_cast<std::size_t>(12 + c.length)) << c.name;
        Decoded d = decode(b);
        ASSERT_EQ(d.entries.size(), 1u);
        // Entry's == ignores pos and last, so the chain fields are checked on the next lines. A
        // fresh entry has last_closed -1, ed_count 1 and status 0.
        EXPECT_EQ(d.entries[0], (Entry{c.name, -1, 1, 0})) << c.name;
        // The only entry sits at offset 0 and is also the newest. Its own `last` is -1 (decode
        // checks it against the previous entry).
        EXPECT_EQ(d.entries[0].pos, 0);
        EXPECT_EQ(d.last, 0);
        EXPECT_EQ(mode_of(dir / "ed_cntl"), 0400u);
    }
}

TEST(EditionControl, MissingOrEmptyControlFileHasNoEntries) {
    TempDir dir;
    Log log;
    ed_file *image = nullptr;
    int err = 0;
    // Reading (flag 0) a missing file fails with -1 and leaves the image pointer null.
    EXPECT_EQ(ed_blk_cntl(dir.c_str(), &image, 0, &err, "ed_test"), -1);
    EXPECT_EQ(image, nullptr);
    int lc = 7, we = 7;
    EXPECT_EQ(ed_info(dir.c_str(), "123", &lc, &we), -1);

    write_bytes(dir / "ed_cntl", {}); // length 0
    EXPECT_EQ(ed_blk_cntl(dir.c_str(), &image, 0, &err, "ed_test"), -1);
    EXPECT_EQ(ed_info(dir.c_str(), "123", &lc, &we), -1);
    EXPECT_EQ(log.text(), "") << "a missing or empty file is not worth a line";

    // An empty file held for update yields an in-memory header of 12 bytes, no entries and no
    // newest entry (-1). Nothing is written, so the file stays empty.
    Held h(dir);
    ASSERT_GE(h.fd, 0);
    EXPECT_EQ(h.image->head.l_total, 12);
    EXPECT_EQ(h.image->head.n, 0);
    EXPECT_EQ(h.image->head.last, -1);
    EXPECT_EQ(mode_of(dir / "ed_cntl"), 0600u) << "held for update";
    EXPECT_EQ(h.release(), 0);
    EXPECT_EQ(mode_of(dir / "ed_cntl"), 0400u) << "at rest";
}

TEST(EditionControl, LockingCreatesTheFileUnlessFlagTwo) {
    TempDir dir;
    Log log;
    {
        ed_file *image = nullptr;
        int err = 0;
        // Flag 2 does not create the file: it fails with -2 and ENOENT and logs the CHMOD1.1 step.
        EXPECT_EQ(ed_blk_cntl(dir.c_str(), &image, 2, &err, "ed_test"), -2);
        EXPECT_EQ(err, ENOENT);
        EXPECT_FALSE(exists(dir / "ed_cntl"));
        EXPECT_EQ(log.text(),
                  "ed_test-CHMOD1.1 " + (dir / "ed_cntl") + ": No such file or directory\n");
    }
    {
        Held h(dir, 1);
        ASSERT_GE(h.fd, 0);
        EXPECT_TRUE(exists(dir / "ed_cntl"));
        // Creating the file through a hold writes no header; the file stays at length 0.
        EXPECT_EQ(size_of(dir / "ed_cntl"), 0);
    }
    EXPECT_EQ(mode_of(dir / "ed_cntl"), 0400u);

    // A directory that does not exist cannot hold a control file.
    log.clear();
    ed_file *image = nullptr;
    int err = 0;
    const std::string gone = dir / "no-such-dir";
    // With the directory missing the open step fails (OPEN1.2), again -2 with ENOENT.
    EXPECT_EQ(ed_blk_cntl(gone.c_str(), &image, 1, &err, "ed_test"), -2);
    EXPECT_EQ(err, ENOENT);
    EXPECT_THAT(log.text(), HasSubstr("ed_test-OPEN1.2 " + gone + "/ed_cntl: "));
}

TEST(EditionControl, NewEntriesChainNewestFirstAndLookupMatchesWholeNames) {
    TempDir dir;
    int error = 0;
    for (const char *n : {"12", "1234", "123", "12345"})
        ASSERT_EQ(ed_install(dir.c_str(), n, &error), 0) << n;
    Decoded d = decode(read_bytes(dir / "ed_cntl"));
    ASSERT_EQ(d.entries.size(), 4u);
    // Entries are appended in install order. "12" (20 bytes) is at 0, "1234" (24) at 20, "123"
    // (20) at 44 and "12345" at 64, and the header's `last` names the newest, 64.
    EXPECT_EQ(d.entries[0].pos, 0);
    EXPECT_EQ(d.entries[1].pos, 20);
    EXPECT_EQ(d.entries[2].pos, 44);
    EXPECT_EQ(d.entries[3].pos, 64);
    EXPECT_EQ(d.last, 64);

    ed_file *image = nullptr;
    int err = 0;
    // Flag 0 returns 0, not a descriptor, so only the image is freed afterwards.
    ASSERT_EQ(ed_blk_cntl(dir.c_str(), &image, 0, &err, "ed_test"), 0);
    for (const char *n : {"12", "1234", "123", "12345"}) {
        ed_entry *e = ed_get_cntl_e(n, image);
        ASSERT_NE(e, nullptr) << n;
        EXPECT_EQ(name_of(e), n);
    }
    // A prefix, an extension, another name and the empty name are all missed, as names must match
    // whole.
    for (const char *n : {"1", "123456", "2", ""}) EXPECT_EQ(ed_get_cntl_e(n, image), nullptr) << n;
    std::free(image);

    // Two entries of one name (written by hand): the newest is found.
    write_bytes(dir / "ed_cntl", build_cntl({{"777", 3, 4, 0}, {"888"}, {"777", 9, 10, 1}}));
    ASSERT_EQ(ed_blk_cntl(dir.c_str(), &image, 0, &err, "ed_test"), 0);
    ed_entry *e = ed_get_cntl_e("777", image);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->last_closed, 9);
    EXPECT_EQ(e->ed_count, 10);
    std::free(image);
}

TEST(EditionControl, LongNamesEnlargeTheImage) {
    TempDir dir;
    const std::string long_name(300, 'x');
    Held h(dir);
    ASSERT_GE(h.fd, 0);
    ed_entry *e = nullptr;
    int err = 0;
    // The image pointer is passed by address because the library may enlarge it. `e` then points
    // into the image as it is after the call.
    ASSERT_EQ(ed_new_cntl_e(long_name.c_str(), &h.image, &e, &err, "ed_test"), 0);
    ASSERT_NE(e, nullptr);
    // 12 + entry_len(300) = 12 + (16 + 300 + 4) = 332.
    EXPECT_EQ(h.image->head.l_total, 12 + entry_len(300));
    EXPECT_EQ(name_of(e), long_name);
    // A second entry on the same image (beyond the room kept for one).
    ASSERT_EQ(ed_new_cntl_e("123", &h.image, &e, &err, "ed_test"), 0);
    ASSERT_EQ(ed_new_cntl_e("456", &h.image, &e, &err, "ed_test"), 0);
    EXPECT_EQ(h.image->head.n, 3);
    // "456" follows the 320-byte long entry and the 20-byte "123" entry, at 320 + 20 = 340.
    EXPECT_EQ(h.image->head.last, entry_len(300) + 20);
    ASSERT_EQ(ed_write_cntl(h.image, h.fd, &err, "ed_test"), 0);
    ASSERT_EQ(h.release(), 0);
    Decoded d = decode(read_bytes(dir / "ed_cntl"));
    ASSERT_EQ(d.entries.size(), 3u);
    EXPECT_EQ(d.entries[0].name, long_name);
    EXPECT_EQ(d.entries[1].name, "123");
    EXPECT_EQ(d.entries[2].name, "456");
}

TEST(EditionControl, WriteKeepsTheImageInHostOrderOnEveryPath) {
    TempDir dir;
    write_bytes(dir / "ed_cntl",
                build_cntl({{"11111", 3, 4, 1}, {"222", -1, 1, 0}, {"333333333", 7, 9, 2}}));
    Log log;
    Held h(dir);
    ASSERT_GE(h.fd, 0);
    auto check_host_order = [&](const char *when) {
        // 84 = 12 + 24 ("11111") + 20 ("222") + 28 ("333333333": 16+8+4). The newest entry's
        // `last` of 24 is the offset of "222".
        EXPECT_EQ(h.image->head.l_total, 12 + 24 + 20 + 28) << when;
        EXPECT_EQ(h.image->head.n, 3) << when;
        ed_entry *a = ed_get_cntl_e("11111", h.image);
        ed_entry *c = ed_get_cntl_e("333333333", h.image);
        ASSERT_NE(a, nullptr) << when;
        ASSERT_NE(c, nullptr) << when;
        EXPECT_EQ(a->ed_count, 4) << when;
        EXPECT_EQ(a->status, 1) << when;
        EXPECT_EQ(c->last_closed, 7) << when;
        EXPECT_EQ(c->status, 2) << when;
        EXPECT_EQ(c->last, 24) << when;
    };
    check_host_order("after reading");
    int err = 0;
    // Failures: no descriptor, then a descriptor open for reading only.
    EXPECT_EQ(ed_write_cntl(h.image, -1, &err, "ed_test"), -6);
    EXPECT_EQ(err, EBADF);
    check_host_order("after a failed seek");
    // A read-only descriptor gets past the seek and fails at the write step (WRITE3).
    int ro = ::open((dir / "ed_cntl").c_str(), O_RDONLY);
    ASSERT_GE(ro, 0);
    EXPECT_EQ(ed_write_cntl(h.image, ro, &err, "ed_test"), -6);
    EXPECT_EQ(err, EBADF);
    ::close(ro);
    check_host_order("after a failed write");
    EXPECT_THAT(log.text(), HasSubstr("ed_test-LSEEK3 file 'ed_cntl': Bad file descriptor\n"));
    EXPECT_THAT(log.text(), HasSubstr("ed_test-WRITE3 file 'ed_cntl': Bad file descriptor\n"));

    // A change written after the failures reaches the disk big-endian.
    ed_get_cntl_e("222", h.image)->ed_count = 0x01020304;
    ASSERT_EQ(ed_write_cntl(h.image, h.fd, &err, "ed_test"), 0);
    check_host_order("after writing");
    ASSERT_EQ(h.release(), 0);
    Bytes b = read_bytes(dir / "ed_cntl");
    Decoded d = decode(b);
    ASSERT_EQ(d.entries.size(), 3u);
    EXPECT_EQ(d.entries[1], (Entry{"222", -1, 0x01020304, 0}));
    // ed_count is 8 bytes into the "222" entry, which starts at 12 + 24. Big-endian puts 0x01
    // first and 0x04 last.
    EXPECT_EQ(b[12 + 24 + 8], 0x01);
    EXPECT_EQ(b[12 + 24 + 11], 0x04);
}

TEST(EditionControl, EntryCopyTakesOnlyTheEntrysOwnBytes) {
    TempDir dir;
    // The short name is the last entry, so the image ends 20 bytes after it.
    write_bytes(dir / "ed_cntl", build_cntl({{"123456789", 5, 6, 1}, {"abc", 2, 3, 2}}));
    ed_entry buf;
    ed_entry *e = &buf;
    int err = 0;

    // The 0xAA fill shows which bytes the copy wrote: anything past the entry must come back zero,
    // not 0xAA.
    std::memset(&buf, 0xAA, sizeof buf);
    ASSERT_EQ(ed_rd_cntl_e(dir.c_str(), "abc", &e, &err, "ed_test"), 0);
    ASSERT_EQ(e, &buf);
    // `last` 0 is the chain link to "123456789" at offset 0.
    EXPECT_EQ(buf.last, 0);
    EXPECT_EQ(buf.last_closed, 2);
    EXPECT_EQ(buf.ed_count, 3);
    EXPECT_EQ(buf.status, 2);
    EXPECT_EQ(buf.l_name, 3);
    EXPECT_EQ(std::memcmp(buf.name, "abc\0\0\0\0\0", 8), 0) << "zero-filled past the entry";

    std::memset(&buf, 0xAA, sizeof buf);
    ASSERT_EQ(ed_rd_cntl_e(dir.c_str(), "123456789", &e, &err, "ed_test"), 0);
    EXPECT_EQ(buf.l_name, 9);
    EXPECT_EQ(std::memcmp(buf.name, "12345678", 8), 0);

    // An unknown name is not an error: the call returns 0 and sets the entry pointer to null. A
    // missing control file returns -1 and also nulls it.
    ASSERT_EQ(ed_rd_cntl_e(dir.c_str(), "abcd", &e, &err, "ed_test"), 0);
    EXPECT_EQ(e, nullptr);
    TempDir empty;
    e = &buf;
    EXPECT_EQ(ed_rd_cntl_e(empty.c_str(), "abc", &e, &err, "ed_test"), -1);
    EXPECT_EQ(e, nullptr);
}

// Damaged control files: each refused, never read past its end, never written.
struct Damage {
    const char *what;
    std::function<Bytes()> bytes;
};

// "100" is 20 bytes at 0, "20000" is 24 at 20 and "3" is 20 at 44, giving l_total 76, n 3 and
// newest 44. The damages below index into this layout.
Bytes good() {
    return build_cntl({{"100", 1, 2, 0}, {"20000", -1, 1, 2}, {"3"}});
}
// Overwrites 4 big-endian bytes at byte offset `at`. Offsets 0, 4 and 8 are the header's l_total,
// n and last; an entry's link is at 12 + its position.
Bytes patched(std::size_t at, std::int32_t v) {
    Bytes b = good();
    Bytes f;
    put32(f, v);
    std::copy(f.begin(), f.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
}

const std::vector<Damage> &damages() {
    static const std::vector<Damage> d = {
        {"header cut short",
         [] {
             // Five bytes, shorter than the 12-byte header.
             return Bytes{0, 0, 0, 12, 0};
         }},
        {"header only, l_total zero", [] { return Bytes(12, 0); }},
        {"file cut inside an entry",
         [] {
             Bytes b = good();
             // Drops 8 bytes from the end of the "3" entry while l_total still claims 76.
             b.resize(b.size() - 8);
             return b;
         }},
        {"l_total larger than the file",
         [] { return patched(0, static_cast<std::int32_t>(good().size()) + 20); }},
        {"l_total smaller than the file",
         [] { return patched(0, static_cast<std::int32_t>(good().size()) - 20); }},
        {"newest entry outside the file", [] { return patched(8, 4000); }},
        {"newest entry inside another", [] { return patched(8, 4); }},
        {"no newest entry but entries", [] { return patched(8, -1); }},
        {"entry pointing at itself", [] { return patched(12 + 20, 20); }},
        {"entry pointing forward", [] { return patched(12 + 44, 60); }},
        {"entry pointing outside", [] { return patched(12 + 20, -7); }},
        {"n larger than the entries present", [] { return patched(4, 4); }},
        {"n smaller than the entries present", [] { return patched(4, 2); }},
        {"negative n", [] { return patched(4, -1); }},
        {"negative l_name",
         [] {
             Bytes b = good();
             // The l_name field of "20000" is at entry offset 14. 0xFF 0xF0 read as int16 is -16.
             b[12 + 20 + 14] = 0xFF;
             b[12 + 20 + 15] = 0xF0;
             return b;
         }},
        {"l_name running past the file",
         [] {
             Bytes b = good();
             // The low byte of the l_name of "3" is set to 40, so the entry would need
             // entry_len(40) = 60 bytes where only 20 remain.
             b[12 + 44 + 15] = 40;
             return b;
         }},
    };
    return d;
}

TEST(EditionControl, DamagedControlFilesAreRefusedAndLeftAlone) {
    for (const Damage &dmg : damages()) {
        SCOPED_TRACE(dmg.what);
        TempDir dir;
        const Bytes before = dmg.bytes();
        write_bytes(dir / "ed_cntl", before);
        Log log;
        ed_file *image = nullptr;
        int err = 0;
        // Both reading and holding for update refuse with -8, and each logs one BAD EDCNTL line.
        EXPECT_EQ(ed_blk_cntl(dir.c_str(), &image, 0, &err, "ed_test"), -8);
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(ed_blk_cntl(dir.c_str(), &image, 1, &err, "ed_test"), -8);
        EXPECT_EQ(log.text(), "ed_test-BAD EDCNTL: " + (dir / "ed_cntl") + "\n" +
                                  "ed_test-BAD EDCNTL: " + (dir / "ed_cntl") + "\n");

        // Every routine refuses it with its own code.
        int error = 0, lc = 0, we = 0, edition = -1;
        std::int64_t len = 0;
        // code(routine, number) is 35<<24 | routine<<16 | number, so each routine's failure is
        // told apart by the routine field.
        EXPECT_EQ(ed_openwork(dir.c_str(), "3", &edition, 1, &len, &error), -1);
        EXPECT_EQ(error, code(2, 17));
        EXPECT_EQ(ed_closework(dir.c_str(), "20000", 0, 1, &error), -1);
        EXPECT_EQ(error, code(3, 10));
        EXPECT_EQ(ed_install(dir.c_str(), "4", &error), -1);
        EXPECT_EQ(error, code(1, 4));
        EXPECT_EQ(ed_remove(dir.c_str(), "100", 1, &error), -1);
        EXPECT_EQ(error, code(4, 8));
        EXPECT_EQ(ed_info(dir.c_str(), "100", &lc, &we), -2);
        EXPECT_EQ(ed_maint(dir.c_str(), "100", 2, 1, 0, &error), -8);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(ed_displ_cntl(dir.c_str(), "*", 1), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "error during reading file 'ed_cntl', error code = -8\n");

        // Compared byte for byte with what was written, so no refusing path may write the file
        // back.
        EXPECT_EQ(read_bytes(dir / "ed_cntl"), before) << "never overwritten";
        EXPECT_EQ(mode_of(dir / "ed_cntl"), 0400u) << "back at rest";
    }
}

TEST(EditionControl, FlagThreeAcceptsTrailingBytesButNotAShortFile) {
    TempDir dir;
    Bytes b = good();
    b.insert(b.end(), {1, 2, 3, 4, 5, 6, 7});
    write_bytes(dir / "ed_cntl", b);
    ed_file *image = nullptr;
    int err = 0;
    // Without flag 3 the seven bytes after l_total make the file damaged.
    EXPECT_EQ(ed_blk_cntl(dir.c_str(), &image, 1, &err, "ed_test"), -8);
    {
        Held h(dir, 3);
        ASSERT_GE(h.fd, 0);
        EXPECT_EQ(h.image->head.l_total, static_cast<std::int32_t>(good().size()));
        ASSERT_NE(ed_get_cntl_e("20000", h.image), nullptr);
        EXPECT_EQ(ed_get_cntl_e("20000", h.image)->status, 2);
    }
    // Flag 3 still refuses an l_total 4 bytes beyond the file's end.
    write_bytes(dir / "ed_cntl", patched(0, static_cast<std::int32_t>(good().size()) + 4));
    EXPECT_EQ(ed_blk_cntl(dir.c_str(), &image, 3, &err, "ed_test"), -8);
}

TEST(EditionControl, LookupNeverLeavesAHandMadeImage) {
    // Images handed in by callers are walked within their l_total only.
    Bytes b = good();
    Decoded d = decode(b);
    ASSERT_EQ(d.entries.size(), 3u);
    // Eight spare zero bytes keep the walk inside the buffer even where it is checked against
    // l_total alone.
    std::vector<unsigned char> host(b.size() + 8, 0);
    ed_file *img = reinterpret_cast<ed_file *>(host.data());
    // Only the entry at 44 is filled in. It links to itself, so a lookup that follows links
    // without a bound would never end when looking for "9".
    img->head = {static_cast<std::int32_t>(b.size()), 3, 44};
    auto *e = reinterpret_cast<ed_entry *>(host.data() + 12 + 44);
    e->last = 44; // a loop
    e->l_name = 1;
    std::memcpy(host.data() + 12 + 44 + 16, "3", 1);
    EXPECT_EQ(ed_get_cntl_e("9", img), nullptr);
    // A newest offset of 4000 lies far beyond l_total 76.
    img->head.last = 4000;
    EXPECT_EQ(ed_get_cntl_e("3", img), nullptr);
    img->head.last = 44;
    // A name length of 400 would run past l_total, so even the matching "3" must not be reported.
    e->l_name = 400;
    EXPECT_EQ(ed_get_cntl_e("3", img), nullptr);
}

TEST(EditionControl, HelperFailuresAreNamed) {
    TempDir dir;
    Log log;
    int err = 0;
    // Releasing: a descriptor that is not open, and a control file that has gone.
    auto *image = static_cast<ed_file *>(std::malloc(64));
    // Both steps are tried and logged even though the close fails first: CLOSE2 on the bad
    // descriptor, then FCHMOD2 on the absent file.
    EXPECT_EQ(ed_unblk_cntl(dir.c_str(), image, -1, &err, "ed_test"), -7);
    EXPECT_EQ(err, EBADF);
    EXPECT_EQ(log.text(), "ed_test-CLOSE2 file 'ed_cntl': Bad file descriptor\n"
                          "ed_test-FCHMOD2 file 'ed_cntl': No such file or directory\n");

    // Completing through a descriptor that is not open.
    log.clear();
    write_bytes(dir / "ed_cntl", build_cntl({{"123", -1, 1, 2}}));
    {
        Held h(dir);
        ASSERT_GE(h.fd, 0);
        ed_entry *e = ed_get_cntl_e("123", h.image);
        // The -1 descriptor fails the FCHMOD5 step with -11, leaving ed_count and status as read.
        EXPECT_EQ(ed_make_closed(h.image, e, h.fd, -1, &err, "ed_test"), -11);
        EXPECT_EQ(err, EBADF);
        EXPECT_EQ(e->ed_count, 1) << "nothing changes";
        EXPECT_EQ(e->status, 2);
        EXPECT_EQ(log.text(), "ed_test-FCHMOD5 make closed edition 123: Bad file descriptor\n");
        // A name beyond what an entry can say.
        const std::string huge(40000, 'n');
        // 40000 does not fit the int16 l_name field (at most 32767), so the entry is refused with
        // -10 and n stays 1.
        EXPECT_EQ(ed_new_cntl_e(huge.c_str(), &h.image, &e, &err, "ed_test"), -10);
        EXPECT_EQ(h.image->head.n, 1);
    }
    // The failed calls did not write, so the entry on disk is as it was built.
    EXPECT_EQ(entry_on_disk(dir, "123"), (Entry{"123", -1, 1, 2}));

    // "ed_cntl" that is no file.
    TempDir odd;
    ASSERT_EQ(::mkdir((odd / "ed_cntl").c_str(), 0700), 0);
    log.clear();
    ed_file *img = nullptr;
    // A directory named ed_cntl fails to read (READ1, -5, EISDIR) and fails to open for update
    // (OPEN1.2, -2).
    EXPECT_EQ(ed_blk_cntl(odd.c_str(), &img, 0, &err, "ed_test"), -5);
    EXPECT_EQ(err, EISDIR);
    EXPECT_EQ(ed_blk_cntl(odd.c_str(), &img, 1, &err, "ed_test"), -2);
    EXPECT_EQ(log.text(), "ed_test-READ1 " + (odd / "ed_cntl") + ": Is a directory\n" +
                              "ed_test-OPEN1.2 " + (odd / "ed_cntl") + ": Is a directory\n");
}

TEST(EditionControl, DiagnosticLinesTakeFourForms) {
    Log log;
    // A null path and errno 0 give "name: STEP". A path alone follows a dash, errno text follows a
    // colon, and with both the path comes before the errno text.
    ed_print_error("ed_open", "STEP", nullptr, 0);
    ed_print_error("ed_open", "STEP", "/some/path", 0);
    ed_print_error("ed_open", "STEP", nullptr, ENOENT);
    ed_print_error("ed_open", "STEP", "/some/path", EACCES);
    EXPECT_EQ(log.text(), "ed_open: STEP\n"
                          "ed_open-STEP: /some/path\n"
                          "ed_open-STEP: No such file or directory\n"
                          "ed_open-STEP /some/path: Permission denied\n");
}

TEST(EditionControl, ErrPacksPackThirtyFive) {
    int error = 0;
    // 0x23020011 is 35 (0x23), then 2, then 0, then 17 (0x11), one byte each; the call itself
    // returns -1.
    EXPECT_EQ(ed_err(&error, 2, 0, 17), -1);
    EXPECT_EQ(error, 0x23020011);
    EXPECT_EQ(ed_err(&error, 4, 1, 3), -1);
    EXPECT_EQ(error, 0x23040103);
}

// Two threads of one process take turns at the control file as two processes
// do: neither holds it while the other does, and both get it in the end.
TEST(EditionControl, ThreadsOfOneProcessTakeTurnsAtTheControlFile) {
    TempDir dir;
    Log log;
    // `inside` counts threads holding now, `most` is the highest count seen and `held` counts
    // successful holds.
    std::atomic<int> inside{0}, most{0}, held{0};
    auto worker = [&] {
        for (int round = 0; round < 2; ++round) {
            Held h(dir, 1);
            // A failed hold skips the round, which leaves `held` below 4.
            if (h.fd < 0) continue;
            const int now = ++inside;
            int seen = most.load();
            // Raises `most` to `now` when larger. A failed compare_exchange_weak reloads `seen`,
            // so the loop also stops once another thread stored a value at least as large.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // Keeps the file held long enough for the other thread to try while it is taken.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            --inside;
            ++held;
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    // Record locks taken with fcntl belong to the whole process, so this expects the library to
    // keep two threads of one process apart as well.
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(held.load(), 4);
    EXPECT_EQ(mode_of(dir / "ed_cntl"), 0400u);
}

} // namespace
