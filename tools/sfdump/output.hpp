// What sfdump shows, as data: sections of named fields and tables of values,
// written as text for people, or as CSV or JSON for scripts. Values go to
// standard output only; errors and warnings to standard error.
#pragma once

#include "options.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sfdump {

// One value: nothing, an integer, a real read as float or double (text shows
// them with the digits of their type), a string, bytes shown in hex, or a
// list of values.
struct Value {
    enum class Kind { none, integer, count, real32, real64, text, raw, list } kind = Kind::none;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    std::string s;
    std::vector<Value> items;

    static Value integer(int64_t v) {
        return make(Kind::integer, [&](Value &x) { x.i = v; });
    }
    static Value count(uint64_t v) {
        return make(Kind::count, [&](Value &x) { x.u = v; });
    }
    static Value real32(float v) {
        return make(Kind::real32, [&](Value &x) { x.d = v; });
    }
    static Value real64(double v) {
        return make(Kind::real64, [&](Value &x) { x.d = v; });
    }
    static Value text(std::string v) {
        return make(Kind::text, [&](Value &x) { x.s = v; });
    }
    static Value raw(std::string hex) {
        return make(Kind::raw, [&](Value &x) { x.s = hex; });
    }
    static Value list(std::vector<Value> v) {
        return make(Kind::list, [&](Value &x) { x.items = std::move(v); });
    }

  private:
    template <class F> static Value make(Kind k, F set) {
        Value x;
        x.kind = k;
        set(x);
        return x;
    }
};

// The value as text output shows it: reals with the digits of their type,
// strings quoted when `quoted`, nothing as "-".
std::string shown(const Value &v, bool quoted = true);

using Fields = std::vector<std::pair<std::string, Value>>;

// A view's output. `key` names it in JSON; `fields` describe it; the table
// holds its rows (with `columnar`, JSON gives each column as an array, as
// suits samples and times; otherwise an array of objects, one per row).
// `text` writes it for people.
struct Section {
    Section(std::string k, void (*t)(const Section &, std::FILE *)) : key(std::move(k)), text(t) {}

    std::string key;
    Fields fields;
    std::vector<std::string> columns;
    std::vector<std::vector<Value>> rows;
    bool columnar = false;
    void (*text)(const Section &, std::FILE *);

    const Value &field(std::string_view name) const;
};

// Writes the sections in the chosen format as they come, and the messages of
// failures on standard error, each naming the shotfile.
class Report {
  public:
    // `out` receives the values.
    Report(Format format, std::FILE *out) : format_(format), out_(out) {}
    Report(const Report &) = delete;
    Report &operator=(const Report &) = delete;

    void subject(std::string label) { subject_ = std::move(label); }
    const std::string &subject() const { return subject_; }

    void add(const Section &s);
    // Prints "sfdump: <subject>: <what>" on standard error; returns 1.
    int fail(std::string_view what) const;
    // A warning of the library: its text, on standard error.
    void warn(std::string_view what) const;
    // Ends the output (closes the JSON object); 1 when it could not be
    // written (told).
    int finish();

  private:
    Format format_;
    std::FILE *out_;
    std::string subject_;
    int sections_ = 0;
};

// The message line of a packed error code of any severity, trimmed.
std::string error_text(int error);

} // namespace sfdump
