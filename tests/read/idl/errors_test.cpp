// The error routines through ddgetkyr: xxerror answers with the error
// variable, xxerrprt with its own result and its line in an IDL string.
#include "idl_support.hpp"

#include "read_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sfkit::test {
namespace {

const int open_error = err::make(err::Pack::Read, err::dd::Open, 6);
const int open_warning = err::make(err::Pack::Read, err::dd::Open, 6, err::Severity::Warning);

TEST(IdlErrors, XxerrorPrintsAndAnswersWithTheErrorVariable) {
    int code = open_error, ctrl = 0;
    Str id("myprog");
    Capture out(1);
    EXPECT_EQ(idl("xxerror", {&code, &ctrl, id.p()}), open_error);
    const std::string text = out.text();
    EXPECT_NE(text.find("Error by DDopen"), std::string::npos) << text;
    EXPECT_NE(text.find("myprog"), std::string::npos) << text;
    EXPECT_EQ(code, open_error);
}

TEST(IdlErrors, XxerrprtWritesItsLineIntoTheString) {
    int unit = -1, code = open_error, ctrl = 0;
    Str text(40, '#'), id("myprog");
    // The result is the routine's: 1 when the severity is the one asked for.
    EXPECT_EQ(idl("xxerrprt", {&unit, text.p(), &code, &ctrl, id.p()}), 1);
    EXPECT_EQ(text.str().substr(0, 15), "Error by DDopen");
    EXPECT_EQ(text.str().back(), ' ');
    EXPECT_EQ(text.str().find('#'), std::string::npos);
    // A warning above the control's severity prints nothing: 0, the text left.
    Str kept(10, '#');
    code = open_warning;
    EXPECT_EQ(idl("xxerrprt", {&unit, kept.p(), &code, &ctrl, id.p()}), 0);
    EXPECT_EQ(kept.str(), "##########");
    // A string without storage takes nothing.
    code = open_error;
    STRING empty{0, 0, nullptr};
    EXPECT_EQ(idl("xxerrprt", {&unit, &empty, &code, &ctrl, id.p()}), 1);
}

} // namespace
} // namespace sfkit::test
