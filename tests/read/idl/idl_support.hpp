// The C harness of IDL's side seen from the GoogleTest cases: strings and
// string arrays that free themselves, calls with an argument list, and the
// codes of the dispatcher.
#pragma once

#include "idl_harness.h"

#include "errors/codes.hpp"
#include "fixtures/shotfile_builder.hpp"

#include <initializer_list>
#include <string>
#include <vector>

namespace sfkit::test {

// One IDL string, storage exactly its length.
class Str {
  public:
    explicit Str(const char *text) : d_(idl_string(text)) {}
    explicit Str(const std::string &text) : d_(idl_string(text.c_str())) {}
    // `slen` copies of `fill`.
    Str(int slen, char fill) : d_(idl_blank(slen)) {
        for (int i = 0; i < slen; ++i) d_.s[i] = fill;
    }
    ~Str() { idl_free(&d_); }
    Str(const Str &) = delete;
    Str &operator=(const Str &) = delete;
    STRING *p() { return &d_; }
    std::string str() const { return d_.slen > 0 ? std::string(d_.s, d_.slen) : std::string(); }

  private:
    STRING d_;
};

// An IDL string array.
class StrArr {
  public:
    StrArr(int n, int slen, char fill = ' ') : n_(n), a_(idl_strarr(n, slen)) {
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < slen; ++k) a_[i].s[k] = fill;
    }
    explicit StrArr(const std::vector<std::string> &texts)
        : n_(static_cast<int>(texts.size())), a_(idl_strarr(n_, 0)) {
        for (int i = 0; i < n_; ++i) a_[i] = idl_string(texts[i].c_str());
    }
    ~StrArr() { idl_free_strarr(a_, n_); }
    StrArr(const StrArr &) = delete;
    StrArr &operator=(const StrArr &) = delete;
    STRING *p() { return a_; }
    std::string str(int i) const {
        return a_[i].slen > 0 ? std::string(a_[i].s, a_[i].slen) : std::string();
    }
    std::vector<std::string> all() const {
        std::vector<std::string> v;
        for (int i = 0; i < n_; ++i) v.push_back(str(i));
        return v;
    }

  private:
    int n_;
    STRING *a_;
};

// ddgetkyr(args.size() + 1, {routine, args...}).
inline int idl(const char *routine, std::initializer_list<void *> args) {
    std::vector<void *> v(args);
    return idl_callv(routine, static_cast<int>(v.size()), v.data());
}

// Row `number` of DDgetkyr.
constexpr int getkyr_code(std::uint8_t number) {
    return err::make(err::Pack::Read, err::dd::Getkyr, number);
}

} // namespace sfkit::test

namespace sfkit::test {

// The file the read cases open (KYRD TST 12345): a time base TIME of 4
// floats (0, 0.1, 0.2, 0.3); a time base TTB triggered by TS10 on timer LT
// (TS10 at 0.1 s, TS06 at 0.3 s); SIG, integers 1..4
// on TIME with area base AB (x 2, y 1; 2 steps) and qualifier QUAL (status
// 0), text "plasma current", mapped to channel 5 of device DEV; CSIG, CHAR_8
// "ALPHA", "BETA", "GAMMA"; TSIG, CHAR "hello"; GRP, SHORT_INT 4 x 2 on TIME;
// CGRP, CHAR_8 2 x 2 ("a1", "a2" | "b1", "b2"); PARMS with NAMES (CHAR_8
// "ONE", "TWO"), LABEL (CHAR "hello"), GAIN (floats 1, 2, 3, unit 4); an
// SF list SFL of 2 records.
fixtures::Shotfile idl_file();

// The template the write cases write into: the write tests' standard file,
// a CHAR_8 signal CSIG of 3 and a CHAR signal TSIG of 5.
fixtures::Shotfile idl_template();

} // namespace sfkit::test
