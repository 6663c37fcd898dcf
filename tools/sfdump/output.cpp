// The three ways sfdump writes its sections: text (each view's own layout),
// CSV (one table, RFC 4180 quoting) and JSON (one object).
#include "output.hpp"

#include "sfkit/errors.h"

#include <charconv>
#include <cinttypes>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace sfdump {
namespace {

// The shortest decimal form that reads back as the same float or double.
std::string shortest(const Value &v) {
    // to_chars with no precision gives the shortest form that reads back exactly; a real32 is
    // narrowed to float first, so 0.1f prints as "0.1" rather than the "0.10000000149011612" of
    // its double widening.
    char b[64];
    const auto r = v.kind == Value::Kind::real32
                       ? std::to_chars(b, b + sizeof b, static_cast<float>(v.d))
                       : std::to_chars(b, b + sizeof b, v.d);
    return std::string(b, r.ptr);
}

// none gives an empty cell; a list becomes one cell of its items joined by ';', each item
// formatted on its own first.
std::string csv_cell(const Value &v) {
    std::string s;
    switch (v.kind) {
    case Value::Kind::none:
        return s;
    case Value::Kind::integer:
        return std::to_string(v.i);
    case Value::Kind::count:
        return std::to_string(v.u);
    case Value::Kind::real32:
    case Value::Kind::real64:
        return shortest(v);
    case Value::Kind::text:
    case Value::Kind::raw:
        s = v.s;
        break;
    case Value::Kind::list:
        for (std::size_t k = 0; k < v.items.size(); ++k) s += (k ? ";" : "") + csv_cell(v.items[k]);
        break;
    }
    // Quoting happens only when needed: a comma, quote, CR or LF anywhere, or a leading blank;
    // inner quotes are doubled, so a"b becomes "a""b".
    if (s.find_first_of(",\"\r\n") == std::string::npos && (s.empty() || s.front() != ' '))
        return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

std::string json_string(std::string_view s) {
    std::string q = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            // Stored texts are bytes of no stated encoding: anything outside
            // printable ASCII is escaped as the code point of its byte.
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            q += b;
        } else {
            q += static_cast<char>(c);
        }
    }
    return q + "\"";
}

std::string json_value(const Value &v) {
    switch (v.kind) {
    case Value::Kind::none:
        return "null";
    case Value::Kind::integer:
        return std::to_string(v.i);
    case Value::Kind::count:
        return std::to_string(v.u);
    case Value::Kind::real32:
    case Value::Kind::real64: {
        // JSON has no NaN or infinity, so those are written as null.
        if (!std::isfinite(v.d)) return "null";
        // A real stays a real for the reader, also when it is whole.
        const std::string s = shortest(v);
        // Whole values such as "3" become "3.0"; forms with an exponent, such as "1e+20", already
        // read as reals.
        return s.find_first_of(".e") == std::string::npos ? s + ".0" : s;
    }
    case Value::Kind::text:
    case Value::Kind::raw:
        return json_string(v.s);
    case Value::Kind::list: {
        std::string s = "[";
        for (std::size_t k = 0; k < v.items.size(); ++k)
            s += (k ? ", " : "") + json_value(v.items[k]);
        return s + "]";
    }
    }
    return "null";
}

void write_csv(std::FILE *out, const Section &s) {
    auto row = [out](const std::vector<std::string> &cells) {
        std::string line;
        for (std::size_t k = 0; k < cells.size(); ++k) line += (k ? "," : "") + cells[k];
        std::fprintf(out, "%s\n", line.c_str());
    };
    // A section without columns becomes a two-column field/value table; one with columns writes
    // only its header row and rows, leaving its fields out.
    if (s.columns.empty()) {
        row({"field", "value"});
        for (const auto &[name, value] : s.fields)
            row({csv_cell(Value::text(name)), csv_cell(value)});
        return;
    }
    std::vector<std::string> cells;
    for (const std::string &c : s.columns) cells.push_back(csv_cell(Value::text(c)));
    row(cells);
    for (const auto &r : s.rows) {
        cells.clear();
        for (const Value &v : r) cells.push_back(csv_cell(v));
        row(cells);
    }
}

std::string json_fields(const Fields &fields) {
    std::string s;
    for (const auto &[name, value] : fields)
        s += (s.empty() ? "" : ", ") + json_string(name) + ": " + json_value(value);
    return s;
}

void write_json(std::FILE *out, const Section &s) {
    // Each section is a member of the report's single object, named by its key.
    std::fprintf(out, "%s: ", json_string(s.key).c_str());
    if (s.columns.empty()) {
        std::fprintf(out, "{%s}", json_fields(s.fields).c_str());
        return;
    }
    auto row_object = [&s](const std::vector<Value> &r) {
        std::string o;
        // Cells pair with columns up to the shorter of the two, so extra cells are dropped and
        // missing ones leave their columns out of that row.
        for (std::size_t k = 0; k < s.columns.size() && k < r.size(); ++k)
            o += (k ? ", " : "") + json_string(s.columns[k]) + ": " + json_value(r[k]);
        return "{" + o + "}";
    };
    // Columnar form: the fields, then one array per column holding every row's cell; r.at(k)
    // throws std::out_of_range when a row is shorter than the columns.
    if (s.columnar) {
        std::string body = json_fields(s.fields);
        for (std::size_t k = 0; k < s.columns.size(); ++k) {
            std::string column;
            for (const auto &r : s.rows)
                column += (column.empty() ? "" : ", ") + json_value(r.at(k));
            body += (body.empty() ? "\n  " : ",\n  ") + json_string(s.columns[k]) + ": [" + column +
                    "]";
        }
        std::fprintf(out, "{%s}", body.c_str());
        return;
    }
    std::string rows;
    for (const auto &r : s.rows) rows += (rows.empty() ? "\n  " : ",\n  ") + row_object(r);
    // Without fields the rows are a bare array; with fields they go under "rows" beside them.
    if (s.fields.empty())
        std::fprintf(out, "[%s]", rows.c_str());
    else
        std::fprintf(out, "{%s, \"rows\": [%s]}", json_fields(s.fields).c_str(), rows.c_str());
}

} // namespace

// Text output: reals get 7 or 9 significant digits by kind; quoted wraps text in double quotes
// without escaping, raw text is never quoted, and list items are joined by blanks.
std::string shown(const Value &v, bool quoted) {
    char b[64];
    switch (v.kind) {
    case Value::Kind::none:
        return "-";
    case Value::Kind::integer:
        return std::to_string(v.i);
    case Value::Kind::count:
        return std::to_string(v.u);
    case Value::Kind::real32:
        std::snprintf(b, sizeof b, "%.7g", v.d);
        return b;
    case Value::Kind::real64:
        std::snprintf(b, sizeof b, "%.9g", v.d);
        return b;
    case Value::Kind::text:
        return quoted ? "\"" + v.s + "\"" : v.s;
    case Value::Kind::raw:
        return v.s;
    case Value::Kind::list: {
        std::string s;
        for (const Value &item : v.items) s += (s.empty() ? "" : " ") + shown(item, quoted);
        return s;
    }
    }
    return "-";
}

// Returns the first field of that name, or a static none Value when none matches, so the reference
// stays valid either way.
const Value &Section::field(std::string_view name) const {
    static const Value nothing;
    for (const auto &[n, v] : fields)
        if (n == name) return v;
    return nothing;
}

// Each section is written at once; sections_ counts them so that text puts a blank line between
// sections and JSON a comma, with the opening brace before the first.
void Report::add(const Section &s) {
    switch (format_) {
    case Format::text:
        if (sections_ > 0) std::fprintf(out_, "\n");
        s.text(s, out_);
        break;
    case Format::csv:
        write_csv(out_, s);
        break;
    case Format::json:
        std::fputs(sections_ == 0 ? "{\n" : ",\n", out_);
        write_json(out_, s);
        break;
    }
    ++sections_;
}

// Meant to be called once, after the last add: JSON gets its closing brace here, or "{}" when no
// section was added.
int Report::finish() {
    if (format_ == Format::json) std::fputs(sections_ == 0 ? "{}\n" : "\n}\n", out_);
    // Values that did not reach their reader are a failure (a full disk, a
    // closed pipe).
    if (std::fflush(out_) != 0 || std::ferror(out_) != 0) {
        std::fprintf(stderr, "sfdump: standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

int Report::fail(std::string_view what) const {
    // %.*s prints the view by its own length, since it need not end in a NUL.
    std::fprintf(stderr, "sfdump: %s: %.*s\n", subject_.c_str(), static_cast<int>(what.size()),
                 what.data());
    // Returns 1 so callers can OR it into the exit status.
    return 1;
}

void Report::warn(std::string_view what) const {
    // Same message as fail; its status is dropped.
    fail(what);
}

std::string error_text(int error) {
    char text[256];
    // Units digit 3: the line is composed for every severity up to notes, so
    // that warnings carry their text too.
    const int unit = -1, ctrl = 3;
    // Arguments go by address, with the buffer's length passed after them; the text comes back in
    // the fixed buffer.
    xxerrprt_(&unit, text, &error, &ctrl, "", static_cast<int>(sizeof text), 0);
    // The last byte is left out and blanks and newlines are trimmed at both ends; an all-blank
    // result ends empty.
    std::string s(text, sizeof text - 1);
    s.erase(s.find_last_not_of(" \n") + 1);
    s.erase(0, s.find_first_not_of(" \n"));
    return s;
}

} // namespace sfdump
