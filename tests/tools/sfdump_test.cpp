// sfdump run as a process on a good shotfile, on malformed ones and on a
// missing path.
#include "fixtures/shotfile_builder.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace fx = sfkit::fixtures;

namespace {

// Exit code, standard output and standard error of one sfdump run.
struct Outcome {
    int rc;
    std::string out, err;
};

// Runs sfdump through the shell with args appended unquoted, so args may carry pipes and
// redirections; popen gives only stdout, so stderr is sent to a file in dir and read back
// afterwards.
Outcome sfdump(const fx::TempDir &dir, const std::string &args) {
    std::string errfile = dir.file("stderr.txt");
    std::string cmd = std::string(SFDUMP_PATH) + " " + args + " 2>" + errfile;
    // rc stays -1 and both texts stay empty when the shell cannot be started.
    Outcome r{-1, {}, {}};
    FILE *p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int status = ::pclose(p);
    // A normal exit gives its exit code; death by a signal gives 128 plus the signal number, the
    // shell convention, e.g. SIGSEGV (11) gives 139.
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The stderr file is read only after pclose, when the process has ended and written all of it.
    std::ifstream e(errfile);
    std::stringstream ss;
    ss << e.rdbuf();
    r.err = ss.str();
    return r;
}

// A shotfile with a time base TIME of three doubles, a signal Ip of three floats related to TIME,
// and a parameter set CAL holding GAIN (two integers, range 0 to 10) and UNIT (one CHAR_8 string);
// the dump reports four objects for it.
fx::Shotfile good() {
    fx::Shotfile sf("DEM", 31415);
    // c_time 86400 is one day after the Unix epoch, printed by sfdump as "1970-01-02 00:00:00 UTC"
    // and given as the raw 86400 in the CSV header.
    sf.edition(2).experiment(1).c_time(86400);
    auto &tb = sf.add("TIME", fx::TIME_BASE)
                   .format(fx::IEEE_DOUBLE)
                   .set("n_steps", 3)
                   .data(fx::be_f64({0, 0.5, 1}));
    // rel(0, tb.nr()) makes TIME Ip's first relation, so TIME appears in Ip's table row, in its
    // CSV relations field and in its JSON relations list.
    sf.add("Ip", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("num_dimension", 1)
        .set("index_1", 3)
        .rel(0, tb.nr())
        .text("plasma current")
        .data(fx::be_f32({1.25f, -2.5f, 3}));
    sf.add("CAL", fx::PARAM_SET)
        .param(fx::Param::numeric("GAIN", fx::INTEGER, {7, 8}, 0, 10))
        .param(fx::Param::strings("UNIT", fx::CHAR_8, {"kA"}));
    return sf;
}

TEST(Sfdump, PrintsHeaderTableValuesAndParameters) {
    fx::TempDir dir;
    std::string path = good().write(dir.file("good.sf"));
    // -o names the object whose values are printed and -p the parameter set whose parameters are
    // printed, both in one run.
    Outcome r = sfdump(dir, "-o Ip -p CAL " + path);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Each piece is searched for anywhere in stdout, so line order and any other lines are not
    // checked.
    for (const char *line :
         {"diagnostic  DEM\n", "shot        31415\n", "edition     2\n", "version     4\n",
          "objects     4\n", "created     1970-01-02 00:00:00 UTC", "Ip[0] = 1.25\n",
          "Ip[1] = -2.5\n", "Ip[2] = 3\n", "CAL.GAIN.min = 0\n", "CAL.GAIN.max = 10\n",
          "CAL.GAIN[1] = 8\n", "CAL.UNIT[0] = \"kA\"\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    // One table row per object, with type, format, dimensions, relations and text.
    EXPECT_NE(r.out.find("   2  Ip        SIGNAL      IEEE_FLOAT    3"), std::string::npos)
        << r.out;
    // In Ip's table row the relation name TIME comes before the text column.
    EXPECT_NE(r.out.find("TIME                  plasma current"), std::string::npos) << r.out;
}

// -h prints usage on stdout with exit 0, while no arguments print it on stderr with a nonzero
// exit.
TEST(Sfdump, UsageAndBadArguments) {
    fx::TempDir dir;
    Outcome h = sfdump(dir, "-h");
    EXPECT_EQ(h.rc, 0);
    EXPECT_EQ(h.out.rfind("usage: sfdump", 0), 0u);
    Outcome none = sfdump(dir, "");
    EXPECT_NE(none.rc, 0);
    EXPECT_NE(none.err.find("usage: sfdump"), std::string::npos);
    std::string path = good().write(dir.file("good.sf"));
    // Errors about the file's contents have the form "sfdump: <path>: <message>".
    Outcome missing_obj = sfdump(dir, "-o NOPE " + path);
    EXPECT_NE(missing_obj.rc, 0);
    EXPECT_EQ(missing_obj.err, "sfdump: " + path + ": no object NOPE\n");
    // Ip exists but is a signal, so -p refuses it.
    Outcome not_set = sfdump(dir, "-p Ip " + path);
    EXPECT_NE(not_set.rc, 0);
    EXPECT_EQ(not_set.err, "sfdump: " + path + ": Ip: not a parameter set\n");
}

// The message is the system's text for a missing file, and nothing reaches stdout.
TEST(Sfdump, MissingPath) {
    fx::TempDir dir;
    std::string path = dir.file("nothing.sf");
    Outcome r = sfdump(dir, path);
    EXPECT_NE(r.rc, 0);
    EXPECT_EQ(r.err, "sfdump: " + path + ": No such file or directory\n");
    EXPECT_EQ(r.out, "");
}

// Every broken file must give exit code 1 and exactly one line on stderr that begins with the path
// and the expected text.
TEST(Sfdump, MalformedFiles) {
    fx::TempDir dir;
    struct Case {
        const char *what;
        fx::Bytes bytes;
        std::string args, err;
    };
    // FAR claims 64 bytes at address 0x7ffffff0, far past the end of the small file the builder
    // writes.
    fx::Shotfile far("BAD");
    far.add("FAR", fx::SIGNAL).format(fx::INTEGER).address(0x7ffffff0).length(64);
    fx::Shotfile many("BAD");
    // MANY claims 500 items while only parameter A is added, so walking the set reaches records
    // that cannot be read.
    many.add("MANY", fx::PARAM_SET)
        .param(fx::Param::numeric("A", fx::INTEGER, {1}, 0, 2))
        .set("items", 500);
    // "short" is 100 zero bytes; "table" claims 300 objects, more than the file holds room for.
    Case cases[] = {
        {"short", fx::Bytes(100, 0), "", "not a readable shotfile: file too short: 100 bytes"},
        {"table", fx::Shotfile("BAD").num_objs(300).bytes(), "",
         "not a readable shotfile: file too short"},
        {"data outside", far.bytes(), "-o FAR", "FAR: data area outside the file"},
        {"walk outside", many.bytes(), "-p MANY", "MANY: record 1 not readable (status -10)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // All cases use the same path; each write replaces the file of the case before.
        std::string path = dir.file("bad.sf");
        fx::write_file(path, c.bytes);
        Outcome r = sfdump(dir, c.args + " " + path);
        EXPECT_EQ(r.rc, 1);
        // rfind(prefix, 0) == 0 tests only the start of stderr, so a case may add more detail
        // after its expected text.
        EXPECT_EQ(r.err.rfind("sfdump: " + path + ": " + c.err, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    }
}

// The outputs for scripts: CSV holds the one table asked for, JSON one object
// with a member per view; values only on standard output.
TEST(Sfdump, CsvTables) {
    fx::TempDir dir;
    std::string path = good().write(dir.file("good.sf"));
    struct Case {
        std::string args, out;
    };
    // In CSV the parameter set's dims read "2 items", absent formats, relations and min/max are
    // empty fields, and a parameter's values are joined by ';'.
    const Case cases[] = {
        {"--csv", "nr,name,type,format,dims,status,relations,text\n"
                  "1,TIME,TIME_BASE,IEEE_DOUBLE,3,0,,\n"
                  "2,Ip,SIGNAL,IEEE_FLOAT,3,0,TIME,plasma current\n"
                  "3,CAL,PARAM_SET,,2 items,0,,\n"},
        {"--csv --header", "field,value\nfile," + path +
                               "\ndiagnostic,DEM\nshot,31415\nedition,2\nversion,4\nlevel,0\n"
                               "experiment,1\ncreated,86400\ncreated_utc,1970-01-02 00:00:00 UTC\n"
                               "objects,4\nheader,"},
        {"--csv -o Ip", "index,value\n0,1.25\n1,-2.5\n2,3\n"},
        {"--csv -p CAL", "parameter,format,items,dimension,status,min,max,values\n"
                         "GAIN,INTEGER,2,0,0,0,10,7;8\nUNIT,CHAR_8,1,0,0,,,kA\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        Outcome r = sfdump(dir, c.args + " " + path);
        EXPECT_EQ(r.rc, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Only the first c.out.size() characters are compared, so the header case leaves the value
        // after "header," unchecked.
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
    }
    // One table at a time.
    Outcome two = sfdump(dir, "--csv -o Ip -p CAL " + path);
    // Two views with --csv is a usage error: exit 2, nothing on stdout, the reason and then the
    // usage on stderr.
    EXPECT_EQ(two.rc, 2);
    EXPECT_EQ(two.out, "");
    EXPECT_EQ(two.err.rfind("sfdump: --csv shows one view at a time\nusage: sfdump", 0), 0u)
        << two.err;
}

// The JSON is checked by piping it to python3: JSON null prints as None, and the float 3 prints as
// 3.0.
TEST(Sfdump, JsonDocument) {
    fx::TempDir dir;
    std::string path = good().write(dir.file("good.sf"));
    // Read back by a JSON parser, as a script would.
    const std::string script =
        "import json, sys; d = json.load(sys.stdin); "
        "print(d['header']['shot'], d['header']['diagnostic'], len(d['objects']), "
        "d['objects'][1]['name'], d['objects'][1]['relations'], d['objects'][2]['format'], "
        "d['values']['name'], d['values']['index'], d['values']['value'], "
        "d['parameters']['set'], [(p['parameter'], p['min'], p['max'], p['values']) "
        "for p in d['parameters']['rows']])";
    // In a pipeline the shell reports the last command's status, and the trailing redirection in
    // sfdump() binds to python3, so rc and err here belong to python3.
    Outcome r = sfdump(dir, "--json -o Ip -p CAL " + path + " | python3 -c \"" + script + "\"");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "31415 DEM 3 Ip ['TIME'] None Ip [0, 1, 2] [1.25, -2.5, 3.0] CAL "
                     "[('GAIN', 0, 10, [7, 8]), ('UNIT', None, None, ['kA'])]\n");
    EXPECT_EQ(r.err, "");
    // A view that fails is told on standard error; the document stays whole.
    const std::string errors = dir.file("errors.txt");
    // Here "2>errors" stands before the pipe and so takes sfdump's own stderr, while sfdump()'s
    // trailing redirection takes python3's.
    Outcome missing = sfdump(dir, "--json -o NOPE " + path + " 2>" + errors +
                                      " | python3 -c \"import json, sys; "
                                      "print(sorted(json.load(sys.stdin)))\"");
    // The failed -o view leaves the document parseable, holding only the header and objects
    // members.
    EXPECT_EQ(missing.out, "['header', 'objects']\n");
    std::ifstream told(errors);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(told), {}),
              "sfdump: " + path + ": no object NOPE\n");
}

} // namespace
