// The read routines through ddgetkyr against a fixture shotfile, group by
// group: opening and queries, signals and groups (numbers and characters),
// time bases, parameters, units and timing. Where a routine's own answer is
// not the point, the dispatcher must answer exactly as its Fortran form does.
#include "idl_support.hpp"

#include "read_support.hpp"

#include <sfkit/read.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace sfkit::test {
namespace {

namespace dd = sfkit::err::dd;

// Each test opens the fixture shotfile afresh through OpenedShotfile and passes `ref`, its handle,
// to every dispatched read; `error` is the Fortran-style status variable that the dispatcher
// writes alongside its answer.
class IdlRead : public ::testing::Test {
  protected:
    // Declared before `ref` on purpose: members are initialised in declaration order, so `file` is
    // already open when `ref` takes its handle.
    OpenedShotfile file{idl_file()};
    int ref = file.diaref();
    // Starts at -1, not 0, so an expectation of `error == 0` proves the routine actually wrote it.
    int error = -1;
};

// ---- open, close, queries ----------------------------------------------------------------

TEST_F(IdlRead, OpenAndCloseThroughStrings) {
    // `time` is 18 '#' characters, so the checks below can tell whether the open wrote the whole
    // string; `exp` and `diag` are sized to their text.
    Str exp("KYRD"), diag("TST"), time(18, '#');
    int shot = 12345, edition = 0, diaref = 0;
    // The arguments go by address in the Fortran order: status, experiment, diagnostic, shot,
    // edition, returned handle, time string. The dispatcher's answer is 0 on success.
    EXPECT_EQ(idl("ddopen", {&error, exp.p(), diag.p(), &shot, &edition, &diaref, time.p()}), 0);
    EXPECT_EQ(error, 0);
    EXPECT_NE(diaref, 0);
    EXPECT_EQ(time.str().find('#'), std::string::npos) << time.str();
    EXPECT_EQ(time.str()[9], ';') << time.str();
    EXPECT_EQ(idl("ddclose", {&error, &diaref}), 0);
    // The handle is gone after the first close, so a second close is the close routine's error 1,
    // both as the answer and in `error`.
    EXPECT_EQ(idl("ddclose", {&error, &diaref}), dd_code(dd::Close, 1));
    EXPECT_EQ(error, dd_code(dd::Close, 1));
    // A shot that is nowhere: the open's own error, in the variable and as the answer.
    shot = 12346;
    // Swallows descriptor 2 for the rest of the test, so the failed open's messages stay out of
    // the test log.
    Capture quiet(2);
    const int answer =
        idl("ddopen", {&error, exp.p(), diag.p(), &shot, &edition, &diaref, time.p()});
    // Whatever the number is, the answer and the variable agree. `routine_of` then shows the code
    // is the open's own, not one made by the dispatcher.
    EXPECT_EQ(answer, error);
    EXPECT_EQ(err::routine_of(error), dd::Open);
}

TEST_F(IdlRead, ObjectQueries) {
    // Eight characters of room for a two-letter name: the result "LT" plus six blanks shows that
    // short names are blank-filled to the string's length.
    Str name(8, '#');
    int objnr = 1;
    EXPECT_EQ(idl("ddobjname", {&error, &ref, &objnr, name.p()}), 0);
    EXPECT_EQ(name.str(), "LT      ");

    Str sig("SIG");
    int length = 4, leng = 0;
    std::array<int, 4> data{};
    // `length` counts four ints, while `leng` comes back as 16, which is 4 values × 4 bytes.
    EXPECT_EQ(idl("ddobjdata", {&error, &ref, sig.p(), &length, data.data(), &leng}), 0);
    EXPECT_EQ(leng, 16);
    EXPECT_EQ(data, (std::array<int, 4>{1, 2, 3, 4}));

    // Room for 26 header words and 64 characters of text; the first header word is compared with
    // the type that ddsinfo reports below (7).
    std::array<int, 26> hdr{};
    Str text(64, '#');
    EXPECT_EQ(idl("ddobjhdr", {&error, &ref, sig.p(), hdr.data(), text.p()}), 0);
    EXPECT_EQ(hdr[0], 7);
    // The 14 characters of the text plus 50 blanks make exactly the string's 64.
    EXPECT_EQ(text.str(), "plasma current" + std::string(50, ' '));

    int type = 0;
    Str tname(8, '#');
    std::array<int, 4> dims{};
    EXPECT_EQ(idl("ddsinfo", {&error, &ref, sig.p(), &type, tname.p(), dims.data()}), 0);
    EXPECT_EQ(type, 7);
    EXPECT_EQ(tname.str(), "TIME    ");

    // `status` starts at -9 so that reading 0 afterwards proves the query wrote it.
    int status = -9, nbuf = 0, qbuf = 0;
    EXPECT_EQ(idl("ddqget", {&error, &ref, sig.p(), &status, &nbuf, &qbuf}), 0);
    EXPECT_EQ(status, 0);
}

TEST_F(IdlRead, ObjectTextGoesIntoAStringOtherFieldsIntoAVariable) {
    Str sig("SIG"), field("text"), upper("TEXTUAL"), level("LEVEL");
    Str text(20, '#'), shorter(5, '#');
    EXPECT_EQ(idl("ddobjval", {&error, &ref, sig.p(), field.p(), text.p()}), 0);
    // A 20-character string takes the 14-character text plus six blanks.
    EXPECT_EQ(text.str(), "plasma current      ");
    // Cut to the string's length; the sanitizers see nothing written beyond it.
    EXPECT_EQ(idl("ddobjval", {&error, &ref, sig.p(), upper.p(), shorter.p()}), 0);
    // Five characters of room: the first five of the text, with nothing past the fifth byte
    // written.
    EXPECT_EQ(shorter.str(), "plasm");
    // A string without storage takes nothing.
    STRING empty{0, 0, nullptr};
    // An IDL string descriptor with zero length and no storage: the call still answers 0 and
    // dereferences nothing.
    EXPECT_EQ(idl("ddobjval", {&error, &ref, sig.p(), field.p(), &empty}), 0);
    std::array<int, 4> value{-1, -1, -1, -1};
    EXPECT_EQ(idl("ddobjval", {&error, &ref, sig.p(), level.p(), value.data()}), 0);
    // A numeric field is written into a plain variable: only the first int changes to 0, and the
    // other three keep -1, so the field is one int wide.
    EXPECT_EQ(value, (std::array<int, 4>{0, -1, -1, -1}));
    // A failed query leaves the string as it was.
    Str none("NONE");
    Str kept(6, '#');
    // Six '#' characters that must survive the failed query. NONE is no object, so the answer is
    // the object-value routine's error 3.
    EXPECT_EQ(idl("ddobjval", {&error, &ref, none.p(), field.p(), kept.p()}),
              dd_code(dd::Objval, 3));
    EXPECT_EQ(kept.str(), "######");
}

// ---- signals, groups, area bases -------------------------------------------------------------

TEST_F(IdlRead, SignalValuesInTheCallersType) {
    Str sig("SIG");
    // `k1` 2 to `k2` 9 asks for more than the signal holds, yet `leng` comes back 3. `type` 2
    // matches the float buffer, so the values are converted into the caller's type.
    int k1 = 2, k2 = 9, type = 2, lbuf = 4, leng = 0;
    std::array<float, 4> f{};
    EXPECT_EQ(idl("ddsignal", {&error, &ref, sig.p(), &k1, &k2, &type, &lbuf, f.data(), &leng}), 0);
    EXPECT_EQ(leng, 3);
    // Samples 2 to 4 land in the first three floats; the fourth float is never written and stays
    // 0.
    EXPECT_EQ(f, (std::array<float, 4>{2, 3, 4, 0}));
    // Errors of the routine reach the caller unchanged.
    lbuf = 2;
    // With `lbuf` lowered to 2 there is no room for the three values, and the signal routine's
    // error 6 comes back unchanged, both as the answer and in `error`.
    EXPECT_EQ(idl("ddsignal", {&error, &ref, sig.p(), &k1, &k2, &type, &lbuf, f.data(), &leng}),
              dd_code(dd::Signal, 6));
    EXPECT_EQ(error, dd_code(dd::Signal, 6));
}

TEST_F(IdlRead, SingleCharactersSpreadOverOneCharacterStringsOrFillOneString) {
    Str tsig("TSIG");
    int k1 = 1, k2 = 5, type = 6, lbuf = 5, leng = 0;
    // Six one-character strings for five characters (`type` 6, `k1` 1 to `k2` 5), so the sixth
    // string shows whether anything was written past the delivered count.
    StrArr chars(6, 1, '#');
    EXPECT_EQ(idl("ddsignal", {&error, &ref, tsig.p(), &k1, &k2, &type, &lbuf, chars.p(), &leng}),
              0);
    // One character goes into each string, in order; the sixth keeps its '#'.
    EXPECT_EQ(chars.all(), (std::vector<std::string>{"h", "e", "l", "l", "o", "#"}));
    // Three delivered: three strings.
    StrArr three(5, 1, '#');
    // Asking for only three characters fills three strings and leaves the remaining two as they
    // were.
    k2 = 3;
    EXPECT_EQ(idl("ddsignal", {&error, &ref, tsig.p(), &k1, &k2, &type, &lbuf, three.p(), &leng}),
              0);
    EXPECT_EQ(three.all(), (std::vector<std::string>{"h", "e", "l", "#", "#"}));
    // One longer string: the text, blank-filled or cut to its length.
    Str one(8, '#'), small(2, '#');
    k2 = 5;
    EXPECT_EQ(idl("ddsignal", {&error, &ref, tsig.p(), &k1, &k2, &type, &lbuf, one.p(), &leng}), 0);
    EXPECT_EQ(one.str(), "hello   ");
    EXPECT_EQ(idl("ddsignal", {&error, &ref, tsig.p(), &k1, &k2, &type, &lbuf, small.p(), &leng}),
              0);
    EXPECT_EQ(small.str(), "he");
}

TEST_F(IdlRead, CharacterReadsThatFailLeaveTheStrings) {
    Str csig("CSIG");
    // `leng` starts at -1 so the test can show that a call refused before the routine runs never
    // touches it.
    int k1 = 1, k2 = 3, type = 6, lbuf = 16, leng = -1;
    StrArr codes(3, 8, '#');
    // 16 bytes cannot hold three codes of 8.
    EXPECT_EQ(idl("ddsignal", {&error, &ref, csig.p(), &k1, &k2, &type, &lbuf, codes.p(), &leng}),
              dd_code(dd::Signal, 6));
    // Both the size error and the unknown-object error leave the three eight-character strings all
    // '#': no conversion happens on failure.
    EXPECT_EQ(codes.all(), (std::vector<std::string>(3, "########")));
    // An unknown object: the routine's own error, nothing converted.
    Str none("NONE");
    // NONE is not in the file, so the answer is the signal routine's own error 3.
    EXPECT_EQ(idl("ddsignal", {&error, &ref, none.p(), &k1, &k2, &type, &lbuf, codes.p(), &leng}),
              dd_code(dd::Signal, 3));
    EXPECT_EQ(codes.all(), (std::vector<std::string>(3, "########")));
    // No such handle: the dispatcher's row 3 before anything else.
    int bad = 0;
    // Handle 0 is never open. Both ddsignal and ddsgroup get the dispatcher's own error 3 before
    // the routine is called.
    for (const char *routine : {"ddsignal", "ddsgroup"}) {
        SCOPED_TRACE(routine);
        EXPECT_EQ(idl(routine, {&error, &bad, csig.p(), &k1, &k2, &type, &lbuf, codes.p(), &leng}),
                  getkyr_code(3));
        EXPECT_EQ(error, getkyr_code(3));
    }
    // ddxtrsignal takes an index array after the range but meets the same handle check.
    std::array<int, 3> ind{1, 1, 1};
    EXPECT_EQ(idl("ddxtrsignal",
                  {&error, &bad, csig.p(), &k1, &k2, ind.data(), &type, &lbuf, codes.p(), &leng}),
              getkyr_code(3));
    EXPECT_EQ(codes.all(), (std::vector<std::string>(3, "########")));
    // Still -1: the refused call neither converted nor reported a length.
    EXPECT_EQ(leng, -1);
}

TEST_F(IdlRead, GroupsOfCodesFillOneStringPerElementOfEveryColumn) {
    Str cgrp("CGRP");
    // CGRP holds eight-byte codes. `lbuf` 16 is one column of two codes (k1 to k2 = 1 to 2), yet
    // four strings are given for the whole group.
    int k1 = 1, k2 = 2, type = 6, lbuf = 16, leng = 0;
    // Two columns of LBUF bytes: the whole group, though LBUF is one column.
    StrArr all(4, 8, '#');
    EXPECT_EQ(idl("ddsgroup", {&error, &ref, cgrp.p(), &k1, &k2, &type, &lbuf, all.p(), &leng}), 0);
    // The column order shows: the two elements of the first column, then the two of the second.
    EXPECT_EQ(all.all(),
              (std::vector<std::string>{"a1      ", "a2      ", "b1      ", "b2      "}));
    // Index 2 in the first position picks the second column, so only "b1" and "b2" arrive.
    std::array<int, 3> ind{2, 1, 1};
    StrArr one(2, 8, '#');
    EXPECT_EQ(idl("ddxtrsignal",
                  {&error, &ref, cgrp.p(), &k1, &k2, ind.data(), &type, &lbuf, one.p(), &leng}),
              0);
    EXPECT_EQ(one.all(), (std::vector<std::string>{"b1      ", "b2      "}));
    // Numbers go straight into the caller's array.
    Str grp("GRP");
    // `type` 11 matches the short array: with `lbuf` 4 and `k2` 4, two columns of four shorts fill
    // all eight.
    std::array<short, 8> s{};
    type = 11;
    lbuf = 4;
    k2 = 4;
    EXPECT_EQ(idl("ddsgroup", {&error, &ref, grp.p(), &k1, &k2, &type, &lbuf, s.data(), &leng}), 0);
    // Values 1 to 4 come from the first column and 11 to 14 from the second, in that order.
    EXPECT_EQ(s, (std::array<short, 8>{1, 2, 3, 4, 11, 12, 13, 14}));
}

TEST_F(IdlRead, AreaBases) {
    Str ab("AB"), sig("SIG");
    // `lbuf` 3 per step with steps 1 to 2 gives six floats.
    int k1 = 1, k2 = 2, type = 2, lbuf = 3, leng = 0;
    std::array<float, 6> v{};
    EXPECT_EQ(idl("ddagroup", {&error, &ref, ab.p(), &k1, &k2, &type, &lbuf, v.data(), &leng}), 0);
    // Step one's three values, then step two's.
    EXPECT_EQ(v, (std::array<float, 6>{1, 2, 3, 11, 12, 13}));
    std::array<int, 3> sizes{}, units{};
    int dimindex = -1;
    EXPECT_EQ(idl("ddainfo", {&error, &ref, sig.p(), sizes.data(), units.data(), &dimindex}), 0);
    // The sizes of the area base's dimensions. `dimindex` starts at -1 but is not checked here.
    EXPECT_EQ(sizes, (std::array<int, 3>{2, 1, 0}));
    int nsteps = 0, count = 0;
    Str abname(8, '#');
    EXPECT_EQ(idl("ddainfo2",
                  {&error, &ref, sig.p(), &nsteps, sizes.data(), units.data(), abname.p(), &count}),
              0);
    // Two time steps and one area base, named AB and blank-padded to the string's eight
    // characters.
    EXPECT_EQ(nsteps, 2);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(abname.str(), "AB      ");
    std::array<int, 3> ind{1, 1, 1};
    int channel = 0;
    Str devname(8, '#');
    // The index {1,1,1} selects the signal's first element, which maps to device DEV, channel 5.
    EXPECT_EQ(idl("ddmapinfo", {&error, &ref, sig.p(), ind.data(), devname.p(), &channel}), 0);
    EXPECT_EQ(devname.str(), "DEV     ");
    EXPECT_EQ(channel, 5);
}

// ---- time bases, time index and range ----------------------------------------------------------

TEST_F(IdlRead, TimeBasesRangesAndIndices) {
    Str sig("SIG");
    int k1 = 1, k2 = 4, type = 2, lbuf = 4, leng = 0;
    std::array<float, 4> t{};
    // Samples 1 to 4 of the time base come back as floats, because `type` 2 matches the array.
    EXPECT_EQ(idl("ddtbase", {&error, &ref, sig.p(), &k1, &k2, &type, &lbuf, t.data(), &leng}), 0);
    EXPECT_EQ(t, (std::array<float, 4>{0.0f, 0.1f, 0.2f, 0.3f}));

    float fbeg = -1, fend = -1;
    double dbeg = -1, dend = -1;
    int nsteps = 0, npre = -1;
    // ddtrange writes float limits; `nsteps` 4 agrees with the four samples read above.
    EXPECT_EQ(idl("ddtrange", {&error, &ref, sig.p(), &fbeg, &fend, &nsteps, &npre}), 0);
    EXPECT_FLOAT_EQ(fbeg, 0.0f);
    EXPECT_FLOAT_EQ(fend, 0.3f);
    EXPECT_EQ(nsteps, 4);
    // The double form, dddtrange, gives the same end, within 1e-7.
    EXPECT_EQ(idl("dddtrange", {&error, &ref, sig.p(), &dbeg, &dend, &nsteps, &npre}), 0);
    EXPECT_NEAR(dend, 0.3, 1e-7);

    float f1 = 0.1f, f2 = 0.2f;
    double d1 = 0.1, d2 = 0.2;
    // Times 0.1 and 0.2 are the second and third samples (counting from 1), so `k1` becomes 2 and
    // `k2` becomes 3.
    EXPECT_EQ(idl("ddtindex", {&error, &ref, sig.p(), &f1, &f2, &k1, &k2}), 0);
    EXPECT_EQ(k1, 2);
    EXPECT_EQ(k2, 3);
    // Both are reset to 0 so the double form, dddtindex, must write them itself.
    k1 = k2 = 0;
    EXPECT_EQ(idl("dddtindex", {&error, &ref, sig.p(), &d1, &d2, &k1, &k2}), 0);
    EXPECT_EQ(k1, 2);
    EXPECT_EQ(k2, 3);
}

// ---- parameters, units, timing
// -------------------------------------------------------------------

TEST_F(IdlRead, ParameterRecords) {
    Str parms("PARMS"), gain("GAIN");
    // `sentinel` is the extra argument that only dd_prinfo's call has; it keeps 77 to show it is
    // never written.
    int items = 0, sentinel = 77;
    short format = 0;
    // dd_prinfo takes one argument more than its Fortran form; it is not used.
    EXPECT_EQ(idl("dd_prinfo", {&error, &ref, parms.p(), gain.p(), &items, &format, &sentinel}), 0);
    // Three items in format 5 for GAIN; the format is delivered as a short.
    EXPECT_EQ(items, 3);
    EXPECT_EQ(format, 5);
    EXPECT_EQ(sentinel, 77);

    int npar = 3;
    std::array<int, 3> nitems{}, status{};
    std::array<short, 3> formats{};
    // 24 characters is room for three names of eight characters each.
    Str pnames(24, '#');
    EXPECT_EQ(idl("ddprinfo", {&error, &ref, parms.p(), &npar, pnames.p(), nitems.data(),
                               formats.data(), status.data()}),
              0);
    // The names are NUL-padded inside their eight-byte slots, not blank-padded.
    EXPECT_EQ(pnames.str(), std::string("NAMES\0\0\0LABEL\0\0\0GAIN\0\0\0\0", 24));
    EXPECT_EQ(nitems, (std::array<int, 3>{2, 5, 3}));
    // A string shorter than the names takes what fits; room for one name
    // only is the routine's warning, its name still delivered.
    Str shorter(10, '#');
    // Ten characters of room hold the first name and two bytes of the second; the call still
    // answers 0.
    EXPECT_EQ(idl("ddprinfo", {&error, &ref, parms.p(), &npar, shorter.p(), nitems.data(),
                               formats.data(), status.data()}),
              0);
    EXPECT_EQ(shorter.str(), std::string("NAMES\0\0\0LA", 10));
    // With `npar` 1 there is room for one name only, and the routine answers with its warning 1
    // instead of 0.
    npar = 1;
    Str first(16, '#');
    EXPECT_EQ(idl("ddprinfo", {&error, &ref, parms.p(), &npar, first.p(), nitems.data(),
                               formats.data(), status.data()}),
              dd_code(dd::Prinfo, 1, err::Severity::Warning));
    // The one eight-byte name comes first, and the other eight characters of the string are
    // blank-filled.
    EXPECT_EQ(first.str(), std::string("NAMES\0\0\0", 8) + std::string(8, ' '));
}

TEST_F(IdlRead, ParameterValuesAndTexts) {
    Str parms("PARMS"), gain("GAIN"), names("NAMES"), label("LABEL");
    // `type` 2 asks for three GAIN values as floats; `physdim` returns the parameter's unit code,
    // 4.
    int type = 2, length = 3, physdim = 0;
    std::array<float, 3> g{};
    EXPECT_EQ(
        idl("ddparm", {&error, &ref, parms.p(), gain.p(), &type, &length, g.data(), &physdim}), 0);
    EXPECT_EQ(g, (std::array<float, 3>{1, 2, 3}));
    EXPECT_EQ(physdim, 4);

    // Room for one item: only the first string is touched.
    type = 6;
    // With `type` 6 and `length` 8 there is room for one eight-byte item, so of the two strings
    // only the first is written.
    length = 8;
    StrArr two(2, 8, '#');
    EXPECT_EQ(
        idl("ddparm", {&error, &ref, parms.p(), names.p(), &type, &length, two.p(), &physdim}), 0);
    EXPECT_EQ(two.all(), (std::vector<std::string>{"ONE     ", "########"}));
    // A text longer than its string: cut to the string.
    length = 5;
    // A five-character read into a three-character string is cut to the string: "hel".
    Str three(3, '#');
    EXPECT_EQ(
        idl("ddparm", {&error, &ref, parms.p(), label.p(), &type, &length, three.p(), &physdim}),
        0);
    EXPECT_EQ(three.str(), "hel");
    // Less text asked than the string holds: the rest of the string blank.
    length = 2;
    // Two characters asked into six characters of room: "he" followed by four blanks.
    Str wide(6, '#');
    EXPECT_EQ(
        idl("ddparm", {&error, &ref, parms.p(), label.p(), &type, &length, wide.p(), &physdim}), 0);
    EXPECT_EQ(wide.str(), "he    ");
    // A refused read leaves the strings.
    length = 17;
    // `length` 17 is refused with the parameter routine's error 4, and the strings keep what the
    // earlier read put there.
    EXPECT_EQ(
        idl("ddparm", {&error, &ref, parms.p(), names.p(), &type, &length, two.p(), &physdim}),
        dd_code(dd::Parm, 4));
    EXPECT_EQ(two.all(), (std::vector<std::string>{"ONE     ", "########"}));
    // Handle 0 gets the dispatcher's error 3 here as well.
    int bad = 0;
    EXPECT_EQ(
        idl("ddparm", {&error, &bad, parms.p(), names.p(), &type, &length, two.p(), &physdim}),
        getkyr_code(3));
}

TEST_F(IdlRead, UnitsEventsAndTimerRecords) {
    // Unit code 4 gives DIMENSION[4], blank-padded or cut to the twelve-character string.
    int code = 4;
    Str unit(12, '#');
    EXPECT_EQ(idl("dddim", {&error, &code, unit.p()}), 0);
    EXPECT_EQ(unit.str(), (std::string(DIMENSION[4]) + std::string(12, ' ')).substr(0, 12));

    Str ttb("TTB");
    int type = 3;
    // Both start at 9. The delay is read once through the dispatcher and once through the C
    // routine dddelay, and the two must agree.
    double delay = 9, direct = 9;
    EXPECT_EQ(idl("dddelay", {&error, &ref, ttb.p(), &type, &delay}), 0);
    EXPECT_EQ(dddelay(&error, ref, "TTB", 3, &direct), 0);
    EXPECT_DOUBLE_EQ(delay, direct);
    // Both equal 0.3 - 0.1, within 1e-6.
    EXPECT_NEAR(delay, 0.3 - 0.1, 1e-6);

    // The event by its code (a number) and by its name (a string).
    int codetype = 0, event = 20362;
    // `codetype` 0 passes the event as an int, and 1 passes it as a string name. The second lookup
    // must give the same time, 0.3.
    double at = -1;
    float resol = 0;
    EXPECT_EQ(idl("ddevent", {&error, &ref, ttb.p(), &codetype, &event, &type, &at, &resol}), 0);
    EXPECT_DOUBLE_EQ(at, 0.3);
    EXPECT_EQ(resol, 1.0e7f);
    // `at` is reset to -1 so the second lookup has to write it itself.
    codetype = 1;
    at = -1;
    Str ts06("TS06");
    EXPECT_EQ(idl("ddevent", {&error, &ref, ttb.p(), &codetype, ts06.p(), &type, &at, &resol}), 0);
    EXPECT_DOUBLE_EQ(at, 0.3);

    // 88 bytes of room for the file list; `leng` reports all 88 used.
    std::array<unsigned char, 88> recs{};
    int length = 88, leng = 0;
    EXPECT_EQ(idl("ddflist", {&error, &ref, &length, recs.data(), &leng}), 0);
    EXPECT_EQ(leng, 88);
    // Bytes 2 to 5 of the list hold the lowercase experiment name.
    EXPECT_EQ(std::memcmp(recs.data() + 2, "kyrd", 4), 0);

    float t2 = 0;
    // `l` 2 is the room in each output array; `vl` reports two entries filled.
    int l = 2, vl = 0;
    std::array<float, 2> times{};
    std::array<int, 2> events{}, flags{};
    EXPECT_EQ(idl("dduprot",
                  {&error, &ref, ttb.p(), &t2, &l, times.data(), events.data(), flags.data(), &vl}),
              0);
    EXPECT_EQ(vl, 2);
    // The second entry's time is the 0.3 that ddevent found for the same event code.
    EXPECT_EQ(events, (std::array<int, 2>{8074, 20362}));
    EXPECT_FLOAT_EQ(times[1], 0.3f);
}

} // namespace
} // namespace sfkit::test
