// Shared helpers of the writer tests: a file of given bytes in a private
// directory, made a writable container slot and mapped shared, and closed
// (slot and descriptor) at the end.
#pragma once

#include "fixtures/shotfile_builder.hpp"
#include "sfkit/container.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <unistd.h>

namespace sfkit::testing {

namespace fx = sfkit::fixtures;

inline fx::Bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return fx::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A writable, mapped slot over a file holding `bytes`, mapped at `length`
// bytes (the size of `bytes` when 0).
class Writable {
  public:
    explicit Writable(const fx::Bytes &bytes, std::uint64_t length = 0) {
        path_ = dir_.file("write.sf");
        fx::write_file(path_, bytes);
        fd_ = ::open(path_.c_str(), O_RDWR);
        EXPECT_GE(fd_, 0);
        length_ = length != 0 ? length : bytes.size();
        char msg[SFRW_MSGLEN] = {};
        int st = -99;
        sfid_ = bbsfw_open(&st, fd_, static_cast<int64_t>(length_), msg);
        EXPECT_EQ(st, 0) << msg;
        base_ = static_cast<unsigned char *>(bbsfw_voidp(sfid_, nullptr));
        EXPECT_NE(base_, nullptr);
    }
    explicit Writable(const fx::Shotfile &sf) : Writable(sf.bytes()) {}
    ~Writable() { close(); }
    Writable(const Writable &) = delete;
    Writable &operator=(const Writable &) = delete;

    // Frees the slot and closes the descriptor; the file keeps what was written.
    void close() {
        if (sfid_ >= 0) {
            int st = 0;
            char msg[SFRW_MSGLEN];
            EXPECT_EQ(bbsfw_close(&st, sfid_, msg), 0) << msg;
            sfid_ = -1;
        }
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        base_ = nullptr;
    }

    // Hands slot and descriptor over to the test, which closes them itself.
    void release() {
        sfid_ = -1;
        fd_ = -1;
    }

    int sfid() const { return sfid_; }
    int fd() const { return fd_; }
    unsigned char *base() const { return base_; }
    std::uint64_t length() const { return length_; }
    const std::string &path() const { return path_; }
    // The mapped image as it stands.
    fx::Bytes image() const { return base_ ? fx::Bytes(base_, base_ + length_) : fx::Bytes(); }
    // The file's bytes on disk.
    fx::Bytes file() const { return read_file(path_); }

  private:
    fx::TempDir dir_;
    std::string path_;
    int fd_ = -1;
    int sfid_ = -1;
    std::uint64_t length_ = 0;
    unsigned char *base_ = nullptr;
};

// Byte `off` of object header `nr` in an image.
inline std::size_t header_at(unsigned nr, std::size_t off) {
    return 128 * nr + off;
}

// Big-endian bytes of a value, as a shotfile holds them (written out here by
// hand, independent of the library).
inline fx::Bytes be16(unsigned v) {
    return {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}
inline fx::Bytes be32(std::uint32_t v) {
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

// `image` with `patch` laid over it at `at`.
inline fx::Bytes patched(fx::Bytes image, std::size_t at, const fx::Bytes &patch) {
    std::copy(patch.begin(), patch.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    return image;
}

} // namespace sfkit::testing
