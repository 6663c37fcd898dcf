// Shared helpers of the container tests: a shotfile built by the fixture
// builder, written to a private directory and opened through bbsfr_open.
#pragma once

#include "fixtures/shotfile_builder.hpp"
#include "sfkit/container.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace sfkit::testing {

namespace fx = sfkit::fixtures;

// An open container slot over a file of the given bytes; closed at the end.
class Opened {
  public:
    explicit Opened(const fx::Bytes &bytes) {
        path_ = dir_.file("test.sf");
        fx::write_file(path_, bytes);
        int fd = ::open(path_.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        char msg[SFRW_MSGLEN] = {};
        sfid_ = bbsfr_open(&status_, fd, msg);
        message_ = msg;
        if (sfid_ < 0) ::close(fd);
    }
    explicit Opened(const fx::Shotfile &sf) : Opened(sf.bytes()) {}
    ~Opened() {
        if (sfid_ >= 0) {
            int ierp = 0;
            char msg[SFRW_MSGLEN];
            bbsfr_close(&ierp, sfid_, msg);
        }
    }
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;

    int sfid() const { return sfid_; }
    int status() const { return status_; }
    const std::string &message() const { return message_; }
    const std::string &path() const { return path_; }

  private:
    fx::TempDir dir_;
    std::string path_;
    int sfid_ = -1;
    int status_ = 0;
    std::string message_;
};

} // namespace sfkit::testing
