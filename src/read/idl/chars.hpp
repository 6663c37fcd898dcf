// Character data between the library's fixed-length character buffers and
// IDL strings: signals and parameters read as characters, strings written
// as signals and parameters, object texts and parameter names, and string
// arrays passed as lists of names.
#pragma once

#include "read/idl/args.hpp"

#include <cstdint>
#include <vector>

namespace sfkit::idl {

// ddsignal, ddsgroup, ddxtrsignal: user type 6 goes through a scratch buffer
// into the IDL strings, every other type straight into the caller's array.
enum class Reader { signal, group, extract };
void read_values(Args &a, Reader r);

// ddparm: user type 6 through a scratch buffer filled from the strings first.
void read_parameter(Args &a);

// wwsignal, wwinsert, wwparm: user type 6 gathered from the strings first.
enum class Writer { signal, insert, parm };
void write_values(Args &a, Writer w);

// ddobjval: the field "TEXT" into a string, other fields into a variable.
void object_value(Args &a);

// ddprinfo: the parameter names into one string.
void parameter_names(Args &a);

// A string-array argument of `count` strings as the Fortran convention
// takes a character array: one buffer of equal fields, as wide as the
// longest string; back() copies the fields into the strings again.
class List {
  public:
    List(STRING *list, std::int32_t count);
    // Never null: a list of empty strings is one blank of length 0.
    char *data() { return fields_.data(); }
    int width() const { return static_cast<int>(width_); }
    void back() const;

  private:
    STRING *list_;
    std::size_t count_;
    std::size_t width_;
    std::vector<char> fields_;
};

} // namespace sfkit::idl
