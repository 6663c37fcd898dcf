// The write tests' site, open and end of write handles, and their template.
#include "write_support.hpp"

#include "common/bytes.hpp"
#include "common/text.hpp"
#include "container/table.hpp"
#include "read/descriptors.hpp"
#include "write/open.hpp"

#include <sfkit/container.h>
#include <sfkit/read.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace sfkit::test {

namespace fx = sfkit::fixtures;

// Saves the current directory, throwing if its path does not fit in 4096 bytes, then moves into
// the work directory so that relative paths, such as the template's file name, resolve there.
WriteSite::WriteSite() {
    char buf[4096];
    if (::getcwd(buf, sizeof buf) == nullptr) throw std::runtime_error("getcwd");
    old_cwd_ = buf;
    if (::chdir(work_.path().c_str()) != 0) throw std::runtime_error("chdir");
}

// Returns to the saved directory. A failure is reported rather than thrown, since a throw from a
// destructor would end the program.
WriteSite::~WriteSite() {
    if (::chdir(old_cwd_.c_str()) != 0) std::perror("chdir back");
}

// The template goes into the work directory as <diag>00000.sfh, e.g. THR00000.sfh, and its path is
// returned.
std::string WriteSite::put_template(const fx::Shotfile &sf, const std::string &diag) const {
    return put_template_bytes(sf.unwritten_template(), diag);
}

std::string WriteSite::put_template_bytes(const fx::Bytes &bytes, const std::string &diag) const {
    const std::string path = work_.file(diag + "00000.sfh");
    fx::write_file(path, bytes);
    return path;
}

// The shot is divided by 10 and padded to four digits: exp "kyrd", diag "THR" and shot 12345 give
// <cell>/u/kyrd/shots/1234/L1/THR.
std::string WriteSite::level1_dir(const std::string &exp, const std::string &diag, int shot) const {
    return cell() + text::format("/u/%s/shots/%04d/L1/%s", exp.c_str(), shot / 10, diag.c_str());
}

std::string WriteSite::classic_dir(const std::string &exp, const std::string &diag,
                                   int shot) const {
    // The shot is divided by 1000 and padded to two digits, so 12345 gives .../shotfiles/<diag>/12
    // and 999 gives .../00.
    return cell() + text::format("/u/%s/shotfiles/%s/%02d", exp.c_str(), diag.c_str(), shot / 1000);
}

// Calls the Fortran-style wwopen_, passing every number by pointer and each string's length
// separately. The edition goes in through o.edition and comes back there.
Opened open_write(const std::string &exp, const std::string &diag, int shot,
                  const std::string &mode, int edition, int time_len) {
    Opened o;
    o.edition = edition;
    // The time buffer is one byte longer than the length passed and filled with '#', so o.time
    // shows which characters the call wrote.
    std::string time(static_cast<std::size_t>(time_len) + 1, '#');
    o.result = wwopen_(&o.error, exp.data(), diag.data(), &shot, mode.data(), &o.edition, &o.diaref,
                       time.data(), static_cast<int>(exp.size()), static_cast<int>(diag.size()),
                       static_cast<int>(mode.size()), time_len);
    o.time = time;
    return o;
}

// Throws when diaref has no write slot. Otherwise it closes with dispose, then closes the
// container file and releases the slot whatever wwfclose returned. The message text is discarded,
// and error is set only when it is given.
int end_file(int diaref, int dispose, int *error) {
    diag_descr *slot = nullptr;
    if (ww_get_sfiddg(diaref, &slot) < 0 || slot == nullptr)
        throw std::runtime_error("end_file: no write handle");
    int e = 0;
    const int rc = wwfclose(&e, slot, dispose);
    char msg[512] = {};
    ww_internalclose(&slot->sfid, msg);
    write::release_slot(*slot);
    if (error != nullptr) *error = e;
    return rc;
}

Writer::Writer(const std::string &exp, const std::string &diag, int shot, const std::string &mode,
               int edition)
    : opened_(open_write(exp, diag, shot, mode, edition)) {}

// Only a handle that is not yet ended and has a nonzero reference is ended here, with
// WW_DISP_PURGE.
Writer::~Writer() {
    if (!ended_ && opened_.diaref != 0) end(WW_DISP_PURGE);
}

int Writer::sfid() const {
    return ww_get_sfid(opened_.diaref);
}

// ended_ is set first, so the destructor does not end the handle again even if end_file throws.
int Writer::end(int dispose) {
    ended_ = true;
    return end_file(opened_.diaref, dispose);
}

// Throws on an unknown object name, so a test fails at the lookup instead of reading through a
// null header.
const unsigned char *Writer::header(const std::string &object) const {
    auto *h = static_cast<const unsigned char *>(sfrw_getobjbyname(sfid(), object.c_str()));
    if (h == nullptr) throw std::runtime_error("no object " + object);
    return h;
}

std::int16_t Writer::i16(const std::string &object, std::size_t offset) const {
    return bytes::load_i16(header(object) + offset);
}

std::int32_t Writer::i32(const std::string &object, std::size_t offset) const {
    return bytes::load_i32(header(object) + offset);
}

// The 32-bit value at header byte 32 is a relative address, turned into a pointer for this
// handle's file by to_abs_addr.
const unsigned char *Writer::data(const std::string &object) const {
    return static_cast<const unsigned char *>(
        to_abs_addr(sfid(), static_cast<std::uint32_t>(i32(object, 32))));
}

// Status words start at the data area plus the offset held at header byte 36, two bytes each, so
// word i lies at that offset plus 2 * i.
std::int16_t Writer::status_word(const std::string &object, int i) const {
    return bytes::load_i16(data(object) + i32(object, 36) + 2 * i);
}

fx::Bytes file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return fx::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Takes the image by value and zeroes bytes 52 to 55 of the copy, so comparisons of two masked
// images ignore them. Images shorter than 56 bytes come back unchanged.
fx::Bytes masked(fx::Bytes image) {
    if (image.size() >= 56) std::fill(image.begin() + 52, image.begin() + 56, 0);
    return image;
}

namespace {
// One log file per process, e.g. /tmp/fort.4242 for process 4242.
std::string log_path() {
    return text::format("/tmp/fort.%d", static_cast<int>(::getpid()));
}
} // namespace

// Returns 0 when the file does not exist yet, so log_since of that mark returns everything written
// afterwards.
std::size_t log_size() {
    struct stat st {};
    return ::stat(log_path().c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

std::string log_since(std::size_t size) {
    std::ifstream in(log_path(), std::ios::binary);
    if (!in) return {};
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Empty when the file is missing or has not grown past size.
    return size < all.size() ? all.substr(size) : std::string();
}

int write_slots_in_use() {
    int n = 0;
    // A diagctrl entry with a nonzero package counts as a write slot in use.
    for (const auto &d : descr::diagctrl()) n += d.package != 0 ? 1 : 0;
    return n;
}

int container_slots_in_use() {
    int n = 0;
    // A sfrwctrl entry counts as in use when its opened field is nonzero.
    for (const auto &s : container::sfrwctrl()) n += s.opened != 0 ? 1 : 0;
    return n;
}

// TIME (float, kind 2, 8 steps) is the time base related to SIG, GRP and AB. CTIME is a kind-5
// double base of 1000 steps, and QSIG is related to QUAL. The gain vector is moved into the GAIN
// parameter.
fx::Shotfile standard_file(int shot, std::vector<double> gain) {
    fx::Shotfile sf("TST", shot);
    sf.level(1).edition(1).experiment(1);
    auto &list = sf.add("SIGNALS", fx::LIST).format(fx::SHORT_INT).in_header_area();
    auto &time = sf.add("TIME", fx::TIME_BASE)
                     .format(fx::IEEE_FLOAT)
                     .set("timebase_type", 2)
                     .set("n_steps", 8)
                     .text("time base")
                     .reserve(8 * 4);
    sf.add("CTIME", fx::TIME_BASE)
        .format(fx::IEEE_DOUBLE)
        .set("timebase_type", 5)
        .set("n_steps", 1000)
        .reserve(1000 * 8);
    auto &sig = sf.add("SIG", fx::SIGNAL)
                    .format(fx::INTEGER)
                    .set("num_dimension", 1)
                    .set("index_1", 8)
                    .set("index_2", 1)
                    .set("index_3", 1)
                    .set("index_4", 1)
                    .rel(0, time.nr())
                    .text("a signal")
                    .reserve(8 * 4);
    auto &fsig = sf.add("FSIG", fx::SIGNAL)
                     .format(fx::IEEE_FLOAT)
                     .set("num_dimension", 1)
                     .set("index_1", 8)
                     .set("index_2", 1)
                     .set("index_3", 1)
                     .set("index_4", 1)
                     .reserve(8 * 4);
    // Reserves 3 * 8 * 2 = 48 bytes for three signals of eight SHORT_INT values, followed by three
    // status words.
    auto &grp = sf.add("GRP", fx::SIG_GROUP)
                    .format(fx::SHORT_INT)
                    .set("num_dimension", 2)
                    .set("index_1", 8)
                    .set("index_2", 3)
                    .set("index_3", 1)
                    .set("index_4", 1)
                    .rel(0, time.nr())
                    .reserve(3 * 8 * 2)
                    .status_words({0, 0, 0});
    sf.add("AB", fx::AREA_BASE)
        .format(fx::IEEE_FLOAT)
        .set("size_x", 2)
        .set("size_y", 1)
        .set("size_z", 0)
        .set("n_steps", 8)
        .rel(0, time.nr())
        .reserve(3 * 8 * 4)
        .status_words({0, 0, 0, 0, 0, 0, 0, 0});
    auto &qual = sf.add("QUAL", fx::QUALIFIER)
                     .format(fx::INTEGER)
                     .set("num_dimension", 1)
                     .set("max_sections", 2)
                     .set("index_2", 3)
                     .set("index_3", 1)
                     .set("index_4", 1)
                     .reserve(2 * 2 * 3 * 4);
    auto &qsig = sf.add("QSIG", fx::SIGNAL)
                     .format(fx::IEEE_FLOAT)
                     .set("num_dimension", 1)
                     .set("index_1", 8)
                     .set("index_2", 1)
                     .set("index_3", 1)
                     .set("index_4", 1)
                     .rel(0, qual.nr())
                     .reserve(8 * 4);
    sf.add("PARAMS", fx::PARAM_SET)
        .in_header_area()
        .param(fx::Param::numeric("GAIN", fx::IEEE_FLOAT, std::move(gain), 0, 10))
        .param(fx::Param::strings("NAMES", fx::CHAR_8, {"a", "b"}))
        .param(fx::Param::numeric("N", fx::INTEGER, {0}, -5, 5));
    // Reserves 6 * 44 bytes.
    sf.add("SFLIST", fx::SF_LIST).reserve(6 * 44);
    // The list holds the numbers of SIG, FSIG, GRP and QSIG, so it is filled only after they have
    // been added; 4 is its record count.
    list.records(fx::be_i16({sig.nr(), fsig.nr(), grp.nr(), qsig.nr()}), 4);
    return sf;
}

// Adds a one-dimensional signal of n values and reserves n times the element length of format
// bytes for it.
fixtures::Object &reserved_signal(fixtures::Shotfile &sf, const char *name, std::uint16_t format,
                                  int n) {
    return sf.add(name, fixtures::SIGNAL)
        .format(format)
        .set("num_dimension", 1)
        .set("index_1", n)
        .set("index_2", 1)
        .set("index_3", 1)
        .set("index_4", 1)
        .reserve(static_cast<std::size_t>(n) * fixtures::element_length(format));
}

} // namespace sfkit::test
