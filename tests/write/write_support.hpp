// A site for the write tests: the read tests' private cache and archive cell,
// plus a private working directory (the process's current one while the
// site lives) for the header templates "%s00000.sfh"; opening write handles,
// ending them without the close (wwfclose "NODDB" and ww_internalclose), and
// the template most tests write into.
#pragma once

#include "errors/codes.hpp"
#include "fixtures/shotfile_builder.hpp"
#include "read_support.hpp"

#include <sfkit/write.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sfkit::test {

// Error (or warning) `number` of write-family routine `routine`.
constexpr int ww_code(std::uint8_t routine, std::uint8_t number,
                      err::Severity sev = err::Severity::Error) {
    return err::make(err::Pack::Write, routine, number, sev);
}

class WriteSite : public ReadSite {
  public:
    WriteSite();
    ~WriteSite();
    WriteSite(const WriteSite &) = delete;
    WriteSite &operator=(const WriteSite &) = delete;

    // The working directory the templates live in.
    const std::string &workdir() const { return work_.path(); }
    // Writes `sf`'s unwritten template as "<DIAG>00000.sfh" there.
    std::string put_template(const fixtures::Shotfile &sf, const std::string &diag = "TST") const;
    std::string put_template_bytes(const fixtures::Bytes &bytes,
                                   const std::string &diag = "TST") const;
    // Directories of the two layouts below the cell root.
    std::string level1_dir(const std::string &exp, const std::string &diag, int shot) const;
    std::string classic_dir(const std::string &exp, const std::string &diag, int shot) const;

  private:
    fixtures::TempDir work_;
    std::string old_cwd_;
    ScopedEnv fetch_{"SFKIT_FETCH_CMD", SFKIT_TEST_FETCH_OK};
};

// What wwopen answered.
struct Opened {
    int result = 0;
    int error = 0;
    int diaref = 0;
    int edition = 0;
    std::string time;
};
// wwopen_ (Fortran form) with the given mode and input edition.
Opened open_write(const std::string &exp, const std::string &diag, int shot,
                  const std::string &mode = "NEW", int edition = -1, int time_len = 18);

// Ends a write handle without the close: the file closed with `dispose`
// (wwfclose), the container handle closed (ww_internalclose), the slot freed.
// Returns wwfclose's result; its error code into `error` when given.
int end_file(int diaref, int dispose = WW_DISP_NODDB, int *error = nullptr);

// A write handle opened for a test and ended (wwfclose "PURGE") when it goes,
// unless the test ended it itself; with readers of its header fields and data
// areas in the mapped image.
class Writer {
  public:
    explicit Writer(const std::string &exp = "KYRD", const std::string &diag = "TST",
                    int shot = 12345, const std::string &mode = "NEW", int edition = -1);
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    int diaref() const { return opened_.diaref; }
    int error() const { return opened_.error; }
    int edition() const { return opened_.edition; }
    int sfid() const;
    // Ends the handle as end_file() does.
    int end(int dispose = WW_DISP_NODDB);

    // Fields of an object's header (offsets as in the stored layout).
    std::int16_t i16(const std::string &object, std::size_t offset) const;
    std::int32_t i32(const std::string &object, std::size_t offset) const;
    std::int16_t status(const std::string &object) const { return i16(object, 12); }
    // The object's data area in the image, and the status word i behind it.
    const unsigned char *data(const std::string &object) const;
    std::int16_t status_word(const std::string &object, int i) const;

  private:
    const unsigned char *header(const std::string &object) const;
    Opened opened_;
    bool ended_ = false;
};

// The whole of a file.
fixtures::Bytes file_bytes(const std::string &path);
// An image with the diagnostic header's creation time zeroed.
fixtures::Bytes masked(fixtures::Bytes image);

// The error file "/tmp/fort.<pid>": its length now, and what was appended
// since a length taken before.
std::size_t log_size();
std::string log_since(std::size_t size);

// Write slots and container slots in use.
int write_slots_in_use();
int container_slots_in_use();

// The template most tests write into: diagnostic TST with a time base TIME
// (Datablock, 8 float steps), a condensed time base CTIME (room for 1000
// doubles), signals SIG (8 int32 on TIME) and FSIG (8 floats, no time base),
// a group GRP (3 SHORT_INT signals of 8 on TIME), an area base AB (sizes
// 2, 1, 0; 8 float steps on TIME), a qualifier QUAL of signal QSIG, a
// parameter set PARAMS (GAIN: 3 floats in 0..10; NAMES: 2 CHAR_8; N: one
// int32 in -5..5) and an SF_LIST SFLIST with room for 6 records. Every
// object as written (status 0, zero data) unless `gain` asks for other values.
fixtures::Shotfile standard_file(int shot = 12345, std::vector<double> gain = {1, 2, 3});

// A one-dimensional signal `name` of `n` values in `format` added to `sf`,
// with room for them and nothing written.
fixtures::Object &reserved_signal(fixtures::Shotfile &sf, const char *name, std::uint16_t format,
                                  int n);

} // namespace sfkit::test
