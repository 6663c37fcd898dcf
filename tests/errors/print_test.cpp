// What xxrprt, xxerror and xxerrprt print, byte for byte, in both calling
// conventions; the ctrl digits; the classification routines.
#include "sfkit/errors.h"

#include "errors/codes.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using sfkit::err::make;
using sfkit::test::Capture;

// The packed value of make(33, 1, 0, 6), which is 0x21010006: pack 33 in the top byte, then
// routine 1, severity 0 and number 6 in the low byte. The Xxerr cases check the same literal.
constexpr int kOpen6 = 553713670;            // DDopen 6, error
const int kTbaseW1 = make(33, 4, 1, 1);      // DDtbase 1, warning
// These three share pack, routine and number with kOpen6 but have severity 1, 2 and 3. Only the
// severity-0 row is listed, so they reach the illegal-code paths and the severity classifiers.
const int kOpen6Warn = make(33, 1, 1, 6);    // not in the table
const int kOpen6Note = make(33, 1, 2, 6);    // not in the table
const int kOpen6Comment = make(33, 1, 3, 6); // not in the table

// Runs the C form with standard output captured. text() is read while the Capture is still alive,
// before the descriptor is restored.
std::string rprt(int code) {
    Capture out(1);
    xxrprt(code);
    return out.text();
}

// The Fortran form takes the code by address and must print the same bytes as the C form.
std::string rprt_fortran(int code) {
    Capture out(1);
    xxrprt_(&code);
    return out.text();
}

TEST(Xxrprt, PrintsTableCodesAndIllegalCodesExactly) {
    struct Case {
        int code;
        const char *want;
    };
    // A listed code prints a newline, the severity word, " by ", the routine label exactly as
    // stored (trailing blanks as in "WWsfile  " included), the pack label and the message. An
    // unlisted code prints its four bytes from low to high as signed chars, then decimal and
    // lowercase hex: 0xFF80FE81 gives -127, -2, -128, -1. Code 0 prints nothing.
    const Case cases[] = {
        {0, ""},
        {kOpen6, "\nError by DDopen (8.1): shot file not found\n"},
        {kTbaseW1, "\nWarning by DDtbase (8.1): timevalues not relative to TS06\n"},
        {make(35, 1, 0, 1), "\nError by ed_install (8.1): edition facility for file exists\n"},
        {make(35, 2, 0, 16),
         "\nError by ed_openwork (8.1):  initiate working edition failed: no space\n"},
        {make(32, 14, 0, 10), "\nError by WWinsert (8.1): WW procedure not permitted\n"},
        {make(33, 45, 0, 10), "\nError by DDtrange (8.1): malloc intermediate buffer failed\n"},
        {make(32, 12, 0, 1), "\nError by WWsfile  (8.1): DIAREF1 illegal\n"},
        {make(32, 13, 1, 1), "\nWarning by WWpred   (8.1): Close of DD-file failed\n"},
        {make(24, 0, 0, 1), "\nError by DDB???? (8.1): feature not yet implemented !!!\n"},
        {make(24, 7, 0, 110), "\nError by DDBupdate (8.1): system error\n"},
        {kOpen6Warn, "\nxxrprt: illegal error code :6,1,1,33; 553713926 = 0x21010106\n"},
        {kOpen6Note, "\nxxrprt: illegal error code :6,2,1,33; 553714182 = 0x21010206\n"},
        {make(33, 20, 0, 1), "\nxxrprt: illegal error code :1,0,20,33; 554958849 = 0x21140001\n"},
        {static_cast<int>(0xFF80FE81u),
         "\nxxrprt: illegal error code :-127,-2,-128,-1; -8323455 = 0xff80fe81\n"},
        {1, "\nxxrprt: illegal error code :1,0,0,0; 1 = 0x1\n"},
        {-1, "\nxxrprt: illegal error code :-1,-1,-1,-1; -1 = 0xffffffff\n"},
    };
    // Both forms must agree on every case, and the streamed code names the failing row.
    for (const Case &c : cases) {
        EXPECT_EQ(rprt(c.code), c.want) << "code " << c.code;
        EXPECT_EQ(rprt_fortran(c.code), c.want) << "code " << c.code;
    }
}

// A quiet site keeps standard output for the program: the lines come on
// standard error, unchanged.
TEST(Xxrprt, QuietSitePrintsOnStandardError) {
    // The variable is set before the captures exist, so both calls run quiet. Standard output is
    // captured as well, so any stray byte there fails the check.
    setenv("SFKIT_QUIET", "1", 1);
    std::string err, out;
    {
        Capture e(2), o(1);
        xxrprt(kOpen6);
        // With ctrl 11 the warning is printed, and its ID line follows on the same stream.
        xxerror(kTbaseW1, 11, "id");
        err = e.text();
        out = o.text();
    }
    // It is cleared only after the inner block has restored both descriptors, so the last check
    // shows output going back to standard output.
    unsetenv("SFKIT_QUIET");
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "\nError by DDopen (8.1): shot file not found\n"
                   "\nWarning by DDtbase (8.1): timevalues not relative to TS06\nid\n");
    EXPECT_EQ(rprt(kOpen6), "\nError by DDopen (8.1): shot file not found\n");
}

TEST(Xxrprt, NeverPrintsAfterAFailedLookupFromBeyondTheTable) {
    // Codes just past the last rows of each pack: the scan must end at the
    // table's last row and report them as illegal.
    for (int code : {make(33, 50, 1, 3), make(32, 17, 0, 7), make(35, 4, 0, 14),
                     make(24, 7, 0, 111), make(36, 0, 0, 1)}) {
        // Each lookup must fall through to the illegal-code line. rfind at position 0 tests only
        // the prefix, whatever numbers follow.
        const std::string out = rprt(code);
        EXPECT_EQ(out.rfind("\nxxrprt: illegal error code :", 0), 0u) << out;
    }
}

// Holds what a call wrote to standard output together with its return value.
struct Printed {
    std::string out;
    int result;
};

// C form: id is a NUL-terminated string or null.
Printed error_plain(int code, int ctrl, const char *id) {
    Capture out(1);
    int r = xxerror(code, ctrl, id);
    return {out.text(), r};
}

// Fortran form: the hidden length of id comes after all the pointer arguments.
Printed error_fortran(int code, int ctrl, const char *id, int id_len) {
    Capture out(1);
    int r = xxerror_(&code, &ctrl, id, id_len);
    return {out.text(), r};
}

// The cases bear out these rules for the last two decimal digits of ctrl. The line is printed when
// the severity is at most the units digit or equals the tens digit, and the result is 1 exactly
// when the severity equals the tens digit. A warning (severity 1) with ctrl 31 prints but returns
// 0, while with ctrl 10 it prints and returns 1. Code 0 prints nothing and returns 0.
TEST(Xxerror, CtrlDigitsChooseWhatIsPrintedAndWhenToStop) {
    const std::string e = "\nError by DDopen (8.1): shot file not found\nprog\n";
    const std::string w = "\nWarning by DDtbase (8.1): timevalues not relative to TS06\nprog\n";
    // Severity 3 is not listed for DDopen 6, so the illegal-code line is printed, followed by the
    // ID line as usual.
    const std::string c3 = "\nxxrprt: illegal error code :6,3,1,33; 553714438 = 0x21010306\nprog\n";
    struct Case {
        int code, ctrl;
        std::string out;
        int result;
    };
    const Case cases[] = {
        {0, 3, "", 0},
        {0, 0, "", 0},
        {kOpen6, 0, e, 1},
        {kOpen6, 3, e, 1},
        {kOpen6, 13, e, 0},
        {kOpen6, 10, e, 0},
        {kOpen6, 1, e, 1},
        {kTbaseW1, 0, "", 0},
        {kTbaseW1, 1, w, 0},
        {kTbaseW1, 10, w, 1},
        {kTbaseW1, 3, w, 0},
        {kTbaseW1, 13, w, 1},
        {kTbaseW1, 31, w, 0},
        {kOpen6Comment, 2, "", 0},
        {kOpen6Comment, 3, c3, 0},
        {kOpen6Comment, 30, c3, 1},
        {kOpen6Comment, 33, c3, 1},
        {kOpen6Comment, 13, c3, 0},
        {kOpen6, 103, e, 1}, // only the last two digits count
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + " ctrl " + std::to_string(c.ctrl));
        Printed p = error_plain(c.code, c.ctrl, "prog");
        EXPECT_EQ(p.out, c.out);
        EXPECT_EQ(p.result, c.result);
        // A hidden length of 4 matches "prog" exactly, so the Fortran form sees the same ID.
        Printed f = error_fortran(c.code, c.ctrl, "prog", 4);
        EXPECT_EQ(f.out, c.out);
        EXPECT_EQ(f.result, c.result);
    }
}

TEST(Xxerror, IdIsTrimmedCutAtNulAndMayBeLong) {
    const std::string head = "\nError by DDopen (8.1): shot file not found\n";
    // Trailing blanks are dropped and the ID stops at its first NUL within the hidden length. A
    // null pointer, a zero length or a negative length each give an empty ID line, but the newline
    // is still written.
    EXPECT_EQ(error_fortran(kOpen6, 0, "myprog  ", 8).out, head + "myprog\n");
    EXPECT_EQ(error_fortran(kOpen6, 0, "ab\0cd", 5).out, head + "ab\n");
    EXPECT_EQ(error_fortran(kOpen6, 0, "", 0).out, head + "\n");
    EXPECT_EQ(error_fortran(kOpen6, 0, nullptr, 5).out, head + "\n");
    EXPECT_EQ(error_fortran(kOpen6, 0, "abc", -3).out, head + "\n");
    EXPECT_EQ(error_plain(kOpen6, 0, nullptr).out, head + "\n");

    // An ID of exactly its length in a heap block: the sanitizer build sees
    // any read past it.
    const std::size_t n = 100000;
    // No terminator follows the 100000 bytes, so the routine must go by the length alone.
    std::unique_ptr<char[]> id(new char[n]);
    std::memset(id.get(), 'x', n);
    EXPECT_EQ(error_fortran(kOpen6, 0, id.get(), static_cast<int>(n)).out,
              head + std::string(n, 'x') + "\n");
}

// Unit -1 makes xxerrprt_ compose the line into text instead of printing it. Standard output is
// captured so the tests can check that nothing reached it.
Printed errprt_text(int code, int ctrl, char *text, int text_len, const char *id, int id_len) {
    int unit = -1;
    Capture out(1);
    int r = xxerrprt_(&unit, text, &code, &ctrl, id, text_len, id_len);
    return {out.text(), r};
}

TEST(Xxerrprt, UnitZeroIsXxerror) {
    for (int code : {0, kOpen6, kTbaseW1, kOpen6Comment}) {
        for (int ctrl : {0, 1, 3, 10, 13, 30}) {
            Printed want = error_fortran(code, ctrl, "id", 2);
            int unit = 0;
            char text[8] = "unused";
            Capture out(1);
            // Unit 0 behaves as xxerror: the same bytes on standard output and the same result.
            // Text is left as it was even though its hidden length is 7.
            int r = xxerrprt_(&unit, text, &code, &ctrl, "id", 7, 2);
            EXPECT_EQ(out.text(), want.out);
            EXPECT_EQ(r, want.result);
            EXPECT_STREQ(text, "unused");
            Capture out2(1);
            EXPECT_EQ(xxerrprt(0, text, code, ctrl, "id"), want.result);
            EXPECT_EQ(out2.text(), want.out);
        }
    }
}

TEST(Xxerrprt, NegativeUnitComposesTheLineIntoText) {
    struct Case {
        int code, ctrl, len;
        std::string want; // the whole text afterwards; "" = untouched
        int result;
    };
    // The composed line differs from the printed one. It has no leading newline, and the ID
    // follows the message after one blank on the same line; this line is 46 bytes.
    const std::string line = "Error by DDopen (8.1): shot file not found ID\n";
    // At most len - 1 bytes of the line are written, blanks fill the rest, and the last byte is
    // always a blank. So len 20 keeps 19 bytes and a blank, len 46 drops the newline, and len 47
    // keeps it. The result follows the severity, not whether the code is listed: the unlisted
    // severity-0 code returns 1.
    const Case cases[] = {
        {kOpen6, 0, 20, line.substr(0, 19) + " ", 1},
        {kOpen6, 0, 80, line + std::string(80 - line.size(), ' '), 1},
        {kOpen6, 0, static_cast<int>(line.size()), line.substr(0, line.size() - 1) + " ", 1},
        {kOpen6, 0, static_cast<int>(line.size()) + 1, line + " ", 1},
        {kOpen6, 0, 2, "E ", 1},
        {kOpen6, 0, 1, " ", 1},
        {kOpen6, 0, 0, "", 1},
        {kOpen6, 0, -5, "", 1},
        {kTbaseW1, 13, 70,
         "Warning by DDtbase (8.1): timevalues not relative to TS06 ID\n" + std::string(9, ' '), 1},
        {kTbaseW1, 0, 30, "", 0}, // not printed: text untouched
        {kOpen6Warn, 1, 40, "xxerrprt: illegal error code ID\n" + std::string(8, ' '), 0},
        {make(35, 4, 0, 14), 0, 40, "xxerrprt: illegal error code ID\n" + std::string(8, ' '), 1},
        {0, 3, 30, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + " len " + std::to_string(c.len));
        // Exactly len bytes on the heap between two guard regions.
        const std::size_t room = c.len > 0 ? static_cast<std::size_t>(c.len) : 0;
        std::unique_ptr<char[]> block(new char[room + 16]);
        std::memset(block.get(), '#', room + 16);
        char *text = block.get() + 8;
        Printed p = errprt_text(c.code, c.ctrl, text, c.len, "ID", 2);
        EXPECT_EQ(p.out, "");
        EXPECT_EQ(p.result, c.result);
        const std::string got(text, room);
        // An empty want means every byte of text must still hold the '#' fill.
        EXPECT_EQ(got, c.want.empty() ? std::string(room, '#') : c.want);
        EXPECT_EQ(std::string(block.get(), 8), std::string(8, '#'));
        EXPECT_EQ(std::string(text + room, 8), std::string(8, '#'));
    }
}

TEST(Xxerrprt, TextOfNoRoomIsNeverWritten) {
    // Fortran form with a null text and the plain form with an empty string.
    int unit = -1, code = kOpen6, ctrl = 0;
    // With a null text, or a plain string of length 0, nothing is written, yet the result still
    // reports the error as 1.
    EXPECT_EQ(xxerrprt_(&unit, nullptr, &code, &ctrl, "ID", 40, 2), 1);
    char empty[4] = {'\0', '#', '#', '#'};
    EXPECT_EQ(xxerrprt(-1, empty, kOpen6, 0, "ID"), 1);
    EXPECT_EQ(std::string(empty, 4), std::string("\0###", 4));
    EXPECT_EQ(xxerrprt(-1, nullptr, kOpen6, 0, "ID"), 1);
}

TEST(Xxerrprt, PlainFormUsesTheStringsCurrentLength) {
    char text[16] = "abcdefghij"; // 10 characters, then NULs
    // The plain form takes strlen(text), here 10. That gives nine bytes of "Error by " and the
    // closing blank, leaving the six NULs behind it untouched.
    EXPECT_EQ(xxerrprt(-1, text, kOpen6, 3, "ID"), 1);
    EXPECT_EQ(std::string(text, 16), std::string("Error by ", 9) + " " + std::string(6, '\0'));
}

TEST(Xxerrprt, LongOrNulIdIsCutToText) {
    const std::string head = "Error by DDopen (8.1): shot file not found ";
    char text[61];
    text[60] = '@';
    const std::string id(5000, 'y');
    errprt_text(kOpen6, 0, text, 60, id.c_str(), static_cast<int>(id.size()));
    // The head is 43 bytes, so 60 bytes leave room for 16 of the 5000 'y's before the closing
    // blank. The '@' at index 60 proves nothing was written past the length.
    EXPECT_EQ(std::string(text, 60), head + std::string(59 - head.size(), 'y') + " ");
    EXPECT_EQ(text[60], '@');
    errprt_text(kOpen6, 0, text, 60, "ab\0cd", 5);
    // An ID cut at its NUL keeps its newline, and the remaining 14 bytes are blanks.
    EXPECT_EQ(std::string(text, 60), head + "ab\n" + std::string(60 - head.size() - 3, ' '));
    EXPECT_EQ(text[60], '@');
}

// Every row of the table, read from the table itself, round-trips through
// xxerrprt into a text: label and message come back exactly.
TEST(Xxerrprt, EveryTableRowRoundTrips) {
    static const char *const words[] = {"Error", "Warning", "Notice", "Comment"};
    for (int i = 0; i < XXR_MSG_ROWS; ++i) {
        const err_text &row = XXr_msg[i];
        // The four row bytes are joined with the pack byte highest, the same order make uses, so
        // the lookup must find this row again.
        const int code =
            static_cast<int>((unsigned{row.code[0]} << 24) | (unsigned{row.code[1]} << 16) |
                             (unsigned{row.code[2]} << 8) | row.code[3]);
        // The severity byte indexes words, and a value above 3 would read past its four entries.
        ASSERT_LE(row.code[2], 3) << "row " << i;
        const std::string want = std::string(words[row.code[2]]) + " by " + row.fct +
                                 " (8.1): " + row.text + " R" + std::to_string(i) + "\n";
        const std::string id = "R" + std::to_string(i);
        char text[200];
        const int ctrl = 3; // print every severity, stop on errors
        int unit = -1;
        // sizeof text passes 200 as the hidden length.
        const int r = xxerrprt_(&unit, text, &code, &ctrl, id.c_str(), sizeof text,
                                static_cast<int>(id.size()));
        // The line must be shorter than text, so at least the closing blank follows it.
        ASSERT_LT(want.size(), sizeof text) << "row " << i;
        EXPECT_EQ(std::string(text, want.size()), want) << "row " << i;
        EXPECT_EQ(std::string(text + want.size(), sizeof text - want.size()),
                  std::string(sizeof text - want.size(), ' '))
            << "row " << i;
        // With ctrl 3 the tens digit is 0, so only severity-0 rows return 1.
        EXPECT_EQ(r, row.code[2] == 0 ? 1 : 0) << "row " << i;
    }
}

TEST(Classification, SeverityTests) {
    struct Case {
        int code, sev, warn, com, note;
    };
    // These cases show the classifiers go by the severity byte alone, without the table. xxsev
    // flags byte 0 of a nonzero code, xxwarn byte 1, xxcom byte 2 and xxnote byte 3; severity 4
    // matches none of them.
    const Case cases[] = {
        {0, 0, 0, 0, 0},
        {kOpen6, 1, 0, 0, 0},
        {kTbaseW1, 0, 1, 0, 0},
        {kOpen6Note, 0, 0, 1, 0},
        {kOpen6Comment, 0, 0, 0, 1},
        {make(33, 1, 4, 6), 0, 0, 0, 0},
        {make(0, 0, 0, 1), 1, 0, 0, 0}, // not in the table, still an error by severity
        {static_cast<int>(0xFF000101u), 0, 1, 0, 0},
        {static_cast<int>(0x80000300u), 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        EXPECT_EQ(xxsev(c.code), c.sev);
        EXPECT_EQ(xxwarn(c.code), c.warn);
        EXPECT_EQ(xxcom(c.code), c.com);
        EXPECT_EQ(xxnote(c.code), c.note);
        // The Fortran forms take the code by address and must agree with the C forms.
        EXPECT_EQ(xxsev_(&c.code), c.sev);
        EXPECT_EQ(xxwarn_(&c.code), c.warn);
        EXPECT_EQ(xxcom_(&c.code), c.com);
        EXPECT_EQ(xxnote_(&c.code), c.note);
    }
}

TEST(Classification, NoRoutineChangesTheCode) {
    int code = kOpen6, ctrl = 3, unit = -1;
    char text[8];
    Capture out(1);
    xxrprt_(&code);
    xxerror_(&code, &ctrl, "x", 1);
    xxerrprt_(&unit, text, &code, &ctrl, "x", 8, 1);
    xxsev_(&code);
    xxwarn_(&code);
    xxcom_(&code);
    xxnote_(&code);
    // The pointer arguments are read only, so each one must read back unchanged after all seven
    // calls.
    EXPECT_EQ(code, kOpen6);
    EXPECT_EQ(ctrl, 3);
    EXPECT_EQ(unit, -1);
}

} // namespace
