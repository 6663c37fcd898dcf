// A fixture shotfile opened through ddopen in one line: it is placed in the
// cache of a private site (<cache>/<EXP>/<DIAG><shot:05d>) and closed again
// when the object goes. Also the packed codes the read routines answer.
#pragma once

#include "read_support.hpp"

#include "errors/codes.hpp"

#include <sfkit/read.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace sfkit::test {

// Error (or warning) `number` of read-family routine `routine`.
constexpr int dd_code(std::uint8_t routine, std::uint8_t number,
                      err::Severity sev = err::Severity::Error) {
    return err::make(err::Pack::Read, routine, number, sev);
}

class OpenedShotfile {
  public:
    explicit OpenedShotfile(const fixtures::Bytes &bytes, const std::string &diag = "TST",
                            int shot = 12345, const std::string &exp = "KYRD") {
        char name[16];
        std::snprintf(name, sizeof name, "%s%05d", diag.c_str(), shot);
        site_.put_cache(exp + "/" + name, bytes);
        int error = 0;
        char time[19] = "..................";
        if (ddopen(&error, exp.c_str(), diag.c_str(), shot, 0, &diaref_, time) != 0)
            throw std::runtime_error("ddopen of a fixture failed: " + std::to_string(error));
    }
    explicit OpenedShotfile(const fixtures::Shotfile &sf, const std::string &diag = "TST",
                            int shot = 12345)
        : OpenedShotfile(sf.bytes(), diag, shot) {}
    ~OpenedShotfile() {
        int error = 0;
        ddclose(&error, diaref_);
    }
    OpenedShotfile(const OpenedShotfile &) = delete;
    OpenedShotfile &operator=(const OpenedShotfile &) = delete;

    int diaref() const { return diaref_; }

  private:
    ReadSite site_;
    int diaref_ = 0;
};

} // namespace sfkit::test
