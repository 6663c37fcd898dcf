// The message table XXr_msg against the list of codes as published to users
// (messages.txt), row by row; the pack labels; building codes with xxerr.
#include "sfkit/errors.h"

#include "errors/codes.hpp"
#include "errors/messages.hpp"
#include "errors/report.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One row as the list gives it, with the list line it came from for failure messages. Severity
// stays 0 unless the entry is marked warning.
struct ListedRow {
    int pack, routine, severity, number;
    std::string label, text;
    int line;
};

// A small recursive-descent reader of the list form:
//   pack/routine "label": number [(warning)] "text" [(label "other")]; ... .
class ListParser {
  public:
    ListParser(std::string line, int lineno) : s_(std::move(line)), lineno_(lineno) {}

    // Pack, routine and label are shared by every entry on the line. Each entry starts a row with
    // them, may set severity 1, and may replace the label for that row alone. Entries are
    // separated by "; ", and the line must end at the final "."; anything after it throws.
    void parse(std::vector<ListedRow> &out) {
        const int pack = number();
        expect("/");
        const int routine = number();
        expect(" ");
        const std::string label = quoted();
        expect(": ");
        for (;;) {
            ListedRow row{pack, routine, 0, number(), label, {}, lineno_};
            expect(" ");
            if (accept("(warning) ")) row.severity = 1;
            row.text = quoted();
            if (accept(" (label ")) {
                row.label = quoted();
                expect(")");
            }
            out.push_back(row);
            if (accept(".")) break;
            expect("; ");
        }
        if (pos_ != s_.size()) fail("text after the final '.'");
    }

  private:
    // It throws rather than asserting, so a malformed list stops the test with the line and the
    // 1-based column.
    [[noreturn]] void fail(const std::string &what) {
        throw std::runtime_error("messages.txt line " + std::to_string(lineno_) + " column " +
                                 std::to_string(pos_ + 1) + ": " + what);
    }
    // The literal is consumed only on an exact match at the current position. At the end of the
    // string, compare reports a mismatch and nothing moves.
    bool accept(const std::string &lit) {
        if (s_.compare(pos_, lit.size(), lit) != 0) return false;
        pos_ += lit.size();
        return true;
    }
    void expect(const std::string &lit) {
        if (!accept(lit)) fail("expected '" + lit + "'");
    }
    // Accepts unsigned decimal only; a sign or an empty run of digits fails.
    int number() {
        std::size_t start = pos_;
        while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        if (start == pos_) fail("expected a number");
        return std::stoi(s_.substr(start, pos_ - start));
    }
    // There are no escapes: the text runs to the next double quote, so a message can never contain
    // one.
    std::string quoted() {
        expect("\"");
        std::size_t end = s_.find('"', pos_);
        if (end == std::string::npos) fail("unterminated string");
        std::string text = s_.substr(pos_, end - pos_);
        pos_ = end + 1;
        return text;
    }
    std::string s_;
    int lineno_;
    std::size_t pos_ = 0;
};

std::vector<ListedRow> read_list() {
    std::ifstream in(SFKIT_ERRORS_LIST);
    // SFKIT_ERRORS_LIST is a string literal, joined to the message at compile time.
    if (!in) throw std::runtime_error("cannot read " SFKIT_ERRORS_LIST);
    std::vector<ListedRow> rows;
    std::string line;
    for (int lineno = 1; std::getline(in, line); ++lineno) {
        // Blank and '#' lines are skipped but still counted, so the reported line numbers match
        // the file.
        if (line.empty() || line[0] == '#') continue;
        ListParser(line, lineno).parse(rows);
    }
    return rows;
}

TEST(MessageTable, MatchesThePublishedListRowByRow) {
    const std::vector<ListedRow> listed = read_list();
    // Three sizes must agree: the parsed list, the declared row count and the array itself. Row i
    // of the table must then match entry i of the list, so the order counts too.
    ASSERT_EQ(listed.size(), 751u);
    ASSERT_EQ(static_cast<std::size_t>(XXR_MSG_ROWS), listed.size());
    ASSERT_EQ(sizeof XXr_msg / sizeof XXr_msg[0], listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const ListedRow &want = listed[i];
        const err_text &got = XXr_msg[i];
        SCOPED_TRACE("row " + std::to_string(i) + " (list line " + std::to_string(want.line) + ")");
        EXPECT_EQ(got.code[0], want.pack);
        EXPECT_EQ(got.code[1], want.routine);
        EXPECT_EQ(got.code[2], want.severity);
        EXPECT_EQ(got.code[3], want.number);
        ASSERT_NE(got.fct, nullptr);
        ASSERT_NE(got.text, nullptr);
        EXPECT_EQ(std::string(got.fct), want.label);
        EXPECT_EQ(std::string(got.text), want.text);
    }
}

TEST(MessageTable, CodesAreUniqueAndBigEndianInTheRow) {
    std::set<std::int32_t> seen;
    // Each code rebuilt from the row bytes must equal code_of, appear only once, and lead find
    // back to that very row.
    for (const err_text &row : sfkit::err::rows()) {
        const std::int32_t code = static_cast<std::int32_t>(
            (std::uint32_t{row.code[0]} << 24) | (std::uint32_t{row.code[1]} << 16) |
            (std::uint32_t{row.code[2]} << 8) | row.code[3]);
        EXPECT_EQ(sfkit::err::code_of(row), code);
        EXPECT_TRUE(seen.insert(code).second) << "duplicate code " << code;
        EXPECT_EQ(sfkit::err::find(code), &row);
    }
}

TEST(MessageTable, LookupRefusesNearMisses) {
    using sfkit::err::find;
    // Each near miss differs from a listed code in one field, severity, number or pack, and 0 and
    // -1 are never listed.
    EXPECT_EQ(find(0), nullptr);
    EXPECT_EQ(find(sfkit::err::make(33, 1, 1, 6)), nullptr); // only severity 0 is listed
    EXPECT_EQ(find(sfkit::err::make(33, 1, 0, 29)), nullptr);
    EXPECT_EQ(find(sfkit::err::make(34, 1, 0, 1)), nullptr);
    EXPECT_EQ(find(-1), nullptr);
    ASSERT_NE(find(553713670), nullptr);
    EXPECT_STREQ(find(553713670)->text, "shot file not found");
}

TEST(MessageTable, PackLabels) {
    // Exactly these six packs carry "(8.1)". Every other byte value, and 256 just beyond a byte,
    // give an empty label.
    const std::set<unsigned> labelled = {24, 32, 33, 34, 35, 36};
    for (unsigned pack = 0; pack < 256; ++pack)
        EXPECT_STREQ(sfkit::err::pack_label(pack), labelled.count(pack) ? "(8.1)" : "")
            << "pack " << pack;
    EXPECT_STREQ(sfkit::err::pack_label(256), "");
}

TEST(Xxerr, BuildsThePackedCodeAndReturnsOne) {
    struct Case {
        int pack, routine, sev, number, code;
    };
    // The fields fill the bytes from pack down to number. Number 0x1FF shows that each field keeps
    // only its low byte, and four bytes of 255 make -1.
    const Case cases[] = {
        {33, 1, 0, 6, 553713670},
        {33, 1, 0, 6, 0x21010006},
        {32, 14, 0, 10, 0x200E000A},
        {24, 2, 0, 112, 0x18020070},
        {35, 2, 0, 22, 0x23020016},
        {33, 4, 1, 1, 0x21040101},
        {0, 0, 0, 0, 0},
        {255, 255, 255, 255, -1},
        {33, 1, 0, 0x1FF, 0x210100FF}, // each field keeps to its own byte
    };
    for (const Case &c : cases) {
        // It starts from a nonzero value, so a call that left error unset would fail the check.
        int error = 12345;
        EXPECT_EQ(xxerr(&error, c.pack, c.routine, c.sev, c.number), 1);
        EXPECT_EQ(error, c.code);
        int fortran = 12345;
        EXPECT_EQ(xxerr_(&fortran, &c.pack, &c.routine, &c.sev, &c.number), 1);
        EXPECT_EQ(fortran, c.code);
    }
    // A null destination is skipped, and the result is still 1.
    EXPECT_EQ(xxerr(nullptr, 33, 1, 0, 6), 1);
}

TEST(Xxerr, InternalSetAgreesWithXxerr) {
    using namespace sfkit::err;
    int a = 0, b = 0;
    std::int32_t c = 0, d = 0;
    // set, with its default severity of 0, must build the same code as xxerr. Severity::Warning
    // must give byte 1.
    xxerr(&a, 32, ww::Qset, 0, 10);
    EXPECT_EQ(set(&c, Pack::Write, ww::Qset, 10), 1);
    EXPECT_EQ(c, a);
    xxerr(&b, 33, dd::Csgnl, 1, 8);
    EXPECT_EQ(set(&d, Pack::Read, dd::Csgnl, 8, Severity::Warning), 1);
    EXPECT_EQ(d, b);
    EXPECT_EQ(set(nullptr, Pack::Read, dd::Open, 6), 1);
}

} // namespace
