// sfdump opening a shotfile by experiment, diagnostic, shot and edition, run
// as a process against the test site.
#include "read_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace sfkit::test {
namespace {

// Stderr is thrown away here, so out holds only sfdump's standard output and rc its exit status.
ProgramRun sfdump(const std::string &args) {
    return run_program(std::string(SFKIT_SFDUMP) + " " + args + " 2>/dev/null");
}

// Two editions of shot 30123 lie in the archive directory beside a control entry; with no edition
// given, edition 2 must be opened, and an edition argument picks the other.
TEST(SfdumpByName, OpensTheNewestClosedEditionOrTheOneAskedFor) {
    ReadSite site;
    const std::string dir = site.cell() + "/u/kyrd/shots/3012/L1/XYZ";
    fixtures::Shotfile one("XYZ", 30123), two("XYZ", 30123);
    one.edition(1);
    two.edition(2);
    ReadSite::put(dir + "/30123.1", one.bytes());
    ReadSite::put(dir + "/30123.2", two.bytes());
    ReadSite::put_control(dir, "30123", 2, 3, 0);

    ProgramRun newest = sfdump("KYRD XYZ 30123");
    EXPECT_EQ(newest.rc, 0);
    // rfind with position 0 only matches at the very start, so this checks that the output begins
    // with the file line.
    EXPECT_EQ(newest.out.rfind("file        KYRD:XYZ shot 30123 edition 2, written", 0), 0u)
        << newest.out;
    EXPECT_NE(newest.out.find("\nedition     2\n"), std::string::npos);

    // Experiment and diagnostic in lower case still find the file, and the trailing 1 asks for the
    // older edition.
    ProgramRun first = sfdump("kyrd xyz 30123 1");
    EXPECT_EQ(first.rc, 0);
    EXPECT_NE(first.out.find("\nedition     1\n"), std::string::npos);

    // A shot with no file is a failed read (1), while a shot that is not a number or is left out
    // is a usage error (2).
    ProgramRun missing = sfdump("KYRD XYZ 30999");
    EXPECT_EQ(missing.rc, 1);
    EXPECT_EQ(sfdump("KYRD XYZ shot").rc, 2);
    EXPECT_EQ(sfdump("KYRD XYZ").rc, 2);
}

namespace fx = sfkit::fixtures;

// S: 10, 20, 30, 40 calibrated by 2x + 1 into volts; CNT: 5 counts each
// sample, 0.5 s apart; on the reference time base of REF: 0.25, 0.75, 1.25.
TEST(SfdumpByName, CalibratedAndResampledReads) {
    ReadSite site;
    fx::Shotfile sf("XYZ", 30123);
    // Four single-precision times 0, 0.5, 1 and 1.5 s; the signals below point to this object
    // through relation slot 0.
    auto &tb = sf.add("TIME", fx::TIME_BASE)
                   .format(fx::IEEE_FLOAT)
                   .set("n_steps", 4)
                   .set("timebase_type", 2)
                   .data(fx::be_f32({0, 0.5f, 1, 1.5f}));
    auto shift = fx::Param::numeric("SHIFTB00", fx::IEEE_DOUBLE, {1}, -1e9, 1e9);
    shift.dimension = 3; // V
    // NCALSTEP 1, MULTIA00 2 and SHIFTB00 1 make one calibration step of 2x + 1.
    auto &cal = sf.add("CAL", fx::PARAM_SET)
                    .set("calib_type", 1)
                    .param(fx::Param::numeric("NCALSTEP", fx::INTEGER, {1}, 0, 9))
                    .param(fx::Param::numeric("MULTIA00", fx::IEEE_DOUBLE, {2}, -1e9, 1e9))
                    .param(std::move(shift));
    // Each signal is four integer samples in one dimension, tied to TIME; the caller adds its own
    // further relations or settings to the returned object.
    auto signal = [&](const char *name, std::vector<double> v) -> fx::Object & {
        return sf.add(name, fx::SIGNAL)
            .format(fx::INTEGER)
            .set("num_dimension", 1)
            .set("index_1", 4)
            .rel(0, tb.nr())
            .data(fx::be_values(fx::INTEGER, v));
    };
    // Only S is linked to CAL, in relation slot 1, so only S calibrates; CNT stays counts.
    signal("S", {10, 20, 30, 40}).rel(1, cal.nr());
    signal("CNT", {5, 5, 5, 5}).set("phys_unit", 23);
    site.put_cache("KYRD/XYZ30123", sf.bytes());
    fx::Shotfile ref("REF", 30123);
    ref.add("T1", fx::TIME_BASE)
        .format(fx::IEEE_FLOAT)
        .set("n_steps", 3)
        .set("timebase_type", 2)
        .data(fx::be_f32({0.25f, 0.75f, 1.25f}));
    site.put_cache("KYRD/REF30123", ref.bytes());

    // -k 2:3 keeps samples 2 and 3 only: 2*20+1 = 41 and 2*30+1 = 61.
    ProgramRun c = sfdump("-s S -C -k 2:3 KYRD XYZ 30123");
    EXPECT_EQ(c.rc, 0);
    EXPECT_NE(c.out.find("S calibrated: 1 step, unit \"V\"\nS(2) = 41\nS(3) = 61\n"),
              std::string::npos)
        << c.out;
    // Each sample's 5 counts over the 0.5 s step gives a rate of 10.
    ProgramRun r = sfdump("-s CNT -r KYRD XYZ 30123");
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.out.find("CNT(2) = 10\nCNT(3) = 10\n"), std::string::npos) << r.out;
    // Both on REF's times: S interpolated, the counts as rates.
    ProgramRun on = sfdump("-R S,CNT -B REF KYRD XYZ 30123");
    EXPECT_EQ(on.rc, 0);
    EXPECT_NE(on.out.find("S [V]"), std::string::npos) << on.out;
    EXPECT_NE(on.out.find("CNT [cnts/s]"), std::string::npos) << on.out;
    for (const char *row : {"\n0.25 ", "\n0.75 ", "\n1.25 "})
        EXPECT_NE(on.out.find(row), std::string::npos) << row << on.out;
    // At 0.25 s S lies halfway between 10 and 20, so 15 calibrates to 31; at 1.25 s, 35 gives 71.
    // CNT is 10 on every row.
    EXPECT_NE(on.out.find("             31              10\n"), std::string::npos) << on.out;
    EXPECT_NE(on.out.find("             71              10\n"), std::string::npos) << on.out;
    // Calibrated values are real numbers; a resampled read needs names.
    EXPECT_EQ(sfdump("-s S -C -t 1 KYRD XYZ 30123").rc, 2);
    // Counts become rates in single precision only: the library says so.
    EXPECT_EQ(sfdump("-s CNT -r -t 3 KYRD XYZ 30123").rc, 1);
    // An empty signal list is a usage error.
    EXPECT_EQ(sfdump("-R '' KYRD XYZ 30123").rc, 2);
    // A window must be two numbers joined by a colon; a lone number, a missing bound, words or
    // trailing letters are all usage errors.
    for (const char *window : {"0.1", "0.1:", ":0.2", "a:b", "0.1:0.2x"})
        EXPECT_EQ(sfdump(std::string("-R S -W ") + window + " KYRD XYZ 30123").rc, 2) << window;
    EXPECT_EQ(sfdump("-R S XYZ.sf").rc, 2); // a path has no shotfile name to read by
    // A name the file does not hold is a read failure (1), not a usage error.
    EXPECT_EQ(sfdump("-R NOSUCH KYRD XYZ 30123").rc, 1);

    // For scripts: the samples with their times, and the signals on one axis.
    EXPECT_EQ(sfdump("--csv -s S -C -T KYRD XYZ 30123").out,
              "sample,time,value\n1,0,21\n2,0.5,41\n3,1,61\n4,1.5,81\n");
    // The header row is time, then each signal in the order given; at 0.75 s, S halfway between 20
    // and 30 is 25, calibrated 51.
    EXPECT_EQ(sfdump("--csv -R S,CNT -B REF KYRD XYZ 30123").out,
              "time,S,CNT\n0.25,31,10\n0.75,51,10\n1.25,71,10\n");

    // A reference diagnostic with two time bases: the first is taken, and the
    // warning that says so is told with its text.
    fx::Shotfile two("TWO", 30123);
    // TWO holds two time bases with equal times, so taking the first gives the same rows as REF.
    for (const char *name : {"T1", "T2"})
        two.add(name, fx::TIME_BASE)
            .format(fx::IEEE_FLOAT)
            .set("n_steps", 3)
            .set("timebase_type", 2)
            .data(fx::be_f32({0.25f, 0.75f, 1.25f}));
    site.put_cache("KYRD/TWO30123", two.bytes());
    // The redirections run left to right: stderr goes to the capture and stdout is then discarded,
    // so out holds only the progress and warning lines.
    const std::string warn =
        std::string(SFKIT_SFDUMP) + " -R S -B TWO KYRD XYZ 30123 2>&1 >/dev/null";
    ProgramRun warned = run_program(warn);
    EXPECT_EQ(warned.rc, 0);
    const std::string line = "sfdump: KYRD:XYZ shot 30123, written 1Jan1970;00:00:00: "
                             "Warning by dddgetsig (8.1): More than one timebase found, "
                             "first one used\n";
    EXPECT_NE(warned.out.find("Requesting shot 30123 of KYRD:TWO"), std::string::npos)
        << warned.out;
    // Compares the output's tail with line; std::min keeps the start position at zero when the
    // output is shorter than line, so substr cannot run past the end.
    EXPECT_EQ(warned.out.substr(warned.out.size() - std::min(line.size(), warned.out.size())),
              line);
    // A quiet site: no progress lines, only what sfdump tells.
    ProgramRun quiet = run_program("SFKIT_QUIET=1 " + warn);
    EXPECT_EQ(quiet.rc, 0);
    EXPECT_EQ(quiet.out, line);
}

// One signal from a range of shots: XYZ 30121 (edition 1) and 30123 (edition
// 2, in the archive) hold S, 30122 does not exist, 30124 lacks S; every shot
// keeps its row with its code.
TEST(SfdumpByName, ASignalFromARangeOfShots) {
    ReadSite site;
    // S holds shot, shot and shot + 3, so min is the shot, max the shot + 3 and mean the shot + 1,
    // e.g. 30121, 30124, 30122.
    auto file = [](int shot, int edition, bool with_signal) {
        fx::Shotfile sf("XYZ", shot);
        sf.edition(static_cast<std::int16_t>(edition));
        if (with_signal)
            sf.add("S", fx::SIGNAL)
                .format(fx::IEEE_FLOAT)
                .set("num_dimension", 1)
                .set("index_1", 3)
                .data(fx::be_f32({1.f * shot, 1.f * shot, shot + 3.f}));
        return sf;
    };
    site.put_cache("KYRD/XYZ30121", file(30121, 1, true).bytes());
    site.put_cache("KYRD/XYZ30124", file(30124, 1, false).bytes());
    const std::string dir = site.cell() + "/u/kyrd/shots/3012/L1/XYZ";
    // 30123 is read from the archive as edition 2, not from the cache.
    ReadSite::put(dir + "/30123.2", file(30123, 2, true).bytes());
    ReadSite::put_control(dir, "30123", 2, 3, 0);

    ProgramRun table = sfdump("-S 30121:30124 -s S KYRD XYZ");
    ASSERT_EQ(table.rc, 0) << table.out;
    std::vector<std::string> lines;
    // Splits on newlines; a final line without a newline is still kept, and a trailing newline
    // adds no empty line.
    for (std::size_t from = 0; from < table.out.size();) {
        const std::size_t end = table.out.find('\n', from);
        lines.push_back(table.out.substr(from, end - from));
        from = end == std::string::npos ? table.out.size() : end + 1;
    }
    // One header line plus one line per shot, 30121 through 30124.
    ASSERT_EQ(lines.size(), 5u) << table.out;
    // Splits on whitespace, so the checks do not depend on column widths.
    auto words = [](const std::string &line) {
        std::vector<std::string> w;
        std::istringstream in(line);
        for (std::string x; in >> x;) w.push_back(x);
        return w;
    };
    using W = std::vector<std::string>;
    EXPECT_EQ(words(lines[0]), (W{"shot", "edition", "status", "samples", "min", "max", "mean"}));
    EXPECT_EQ(words(lines[1]), (W{"30121", "1", "0", "3", "30121", "30124", "30122"}));
    const W missing = words(lines[2]);
    // Only the first seven words are compared; any message after them is not checked.
    ASSERT_GE(missing.size(), 7u);
    EXPECT_EQ(W(missing.begin(), missing.begin() + 7),
              (W{"30122", "-1", "553713686", "0", "-", "-", "-"}));
    EXPECT_EQ(words(lines[3]), (W{"30123", "2", "0", "3", "30123", "30126", "30124"}));
    EXPECT_EQ(words(lines[4])[2], "554631171"); // DDobjhdr: object not found
    EXPECT_NE(lines[4].find("not found"), std::string::npos);

    ProgramRun csv = sfdump("-S 30121:30122 -s S --csv KYRD XYZ");
    EXPECT_EQ(csv.rc, 0);
    // CSV has one row per sample; the missing shot keeps a row of its own with empty sample and
    // value.
    EXPECT_EQ(csv.out, "shot,edition,status,sample,value\n30121,1,0,1,30121\n"
                       "30121,1,0,2,30121\n30121,1,0,3,30124\n30122,-1,553713686,,\n")
        << csv.out;

    // Each is a usage error: a start of 0, a reversed range, too wide a range, no signal, a shot
    // given alongside -S, and a range without a colon.
    for (const char *bad :
         {"-S 0:3 -s S KYRD XYZ", "-S 5:4 -s S KYRD XYZ", "-S 1:100000 -s S KYRD XYZ",
          "-S 1:3 KYRD XYZ", "-S 1:3 -s S KYRD XYZ 1", "-S 1 -s S KYRD XYZ"})
        EXPECT_EQ(sfdump(bad).rc, 2) << bad;
}

} // namespace
} // namespace sfkit::test
