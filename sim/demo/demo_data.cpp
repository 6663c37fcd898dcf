// sfkit-demo-data: writes small shotfiles of experiment KYRD for the demo:
// magnetics (a plasma current with its time base, a group of pick-up coil
// signals, a parameter set and a comment) and probes whose raw values are
// calibrated on reading.
//   sfkit-demo-data FILE [SHOT]   one shotfile at FILE
//   sfkit-demo-data --site DIR    a local site below DIR: the cache
//                                 DIR/shotfiles, the archive cell DIR/cell and
//                                 its tape DIR/tape, holding shots 31415 (two
//                                 closed editions under edition control),
//                                 31416 (on tape only) and 31417 (cached),
//                                 PRB's shot 31415 and PRC's calibration
//                                 shot 31400,
//                                 and MAG's header template DIR/MAG00000.sfh
//                                 from which wwopen creates MAG's files
#include "fixtures/shotfile_builder.hpp"

#include <sfkit/edition.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace fx = sfkit::fixtures;

namespace {

constexpr int steps = 200;   // time points
constexpr double dt = 0.005; // seconds between them
constexpr int coils = 4;     // signals of the group
constexpr std::int16_t experiment_code = 1;

// With `template_layout` the parameter records lie in the header area, where
// a header template carries them.
fx::Shotfile demo(int shot, int edition = 1, bool template_layout = false) {
    fx::Shotfile sf("MAG", shot);
    sf.edition(static_cast<std::int16_t>(edition))
        .experiment(experiment_code)
        .level(1)
        .c_time(1735732800 + 3600 * (edition - 1));
    sf.diagnostic().text("magnetics: plasma current and pick-up coils");

    std::vector<double> t, ip, coil;
    for (int i = 0; i < steps; ++i) t.push_back(i * dt);
    for (double x : t)
        ip.push_back(x < 0.2 ? x / 0.2 * 800 : x < 0.8 ? 800 : (1.0 - x) / 0.2 * 800);
    // The group is stored with time running fastest, one signal after the other.
    for (int c = 0; c < coils; ++c)
        for (double x : t) coil.push_back(std::round(1000 * std::sin(6.283 * (c + 1) * x)));

    auto &tb = sf.add("TIME", fx::TIME_BASE)
                   .format(fx::IEEE_FLOAT)
                   .set("n_steps", steps)
                   .set("timebase_type", 2)
                   .text("time base of all signals [s]")
                   .data(fx::be_values(fx::IEEE_FLOAT, t));
    auto &cal =
        sf.add("CALIB", fx::PARAM_SET)
            .set("calib_type", 1)
            .text("linear calibration of the coils")
            .param(fx::Param::numeric("GAIN", fx::IEEE_FLOAT, {0.01, 0.0102, 0.0098, 0.01}, 0, 1))
            .param(fx::Param::numeric("OFFSET", fx::SHORT_INT, {3, -2, 0, 1}, -100, 100))
            .param(fx::Param::strings("UNIT", fx::CHAR_8, {"T/s"}));
    if (template_layout) cal.in_header_area();
    sf.add("Ipa", fx::SIGNAL)
        .format(fx::IEEE_FLOAT)
        .set("phys_unit", 32) // kA
        .set("num_dimension", 1)
        .set("index_1", steps)
        .set("index_2", 1)
        .set("index_3", 1)
        .set("index_4", 1)
        .rel(0, tb.nr())
        .text("plasma current [kA]")
        .data(fx::be_values(fx::IEEE_FLOAT, ip));
    sf.add("Bcoils", fx::SIG_GROUP)
        .format(fx::SHORT_INT)
        .set("num_dimension", 2)
        .set("index_1", steps)
        .set("index_2", coils)
        .set("index_3", 1)
        .set("index_4", 1)
        .rel(0, tb.nr())
        .rel(1, cal.nr())
        .text("pick-up coils, raw counts")
        .data(fx::be_values(fx::SHORT_INT, coil))
        .status_words({0, 0, 0, 0});
    sf.add("COMMENT", fx::SIGNAL)
        .format(fx::CHAR_64)
        .set("num_dimension", 1)
        .set("index_1", 1)
        .text("operator's comment")
        .data(fx::chars({edition == 1 ? "demo shot: flat top 0.2 s to 0.8 s"
                                      : "demo shot, edition 2: calibration revised"},
                        64));
    if (template_layout) {
        // A raw-data file has no predecessors: its SF_LIST is of level 2,
        // which also has the close register it with the database.
        sf.add("SFLIST", fx::SF_LIST).level(2).reserve(4 * 44);
        // The list of the objects that every template carries; a compaction
        // packs their data one behind the other.
        sf.add("SIGNALS", fx::LIST)
            .format(fx::SHORT_INT)
            .in_header_area()
            .records(fx::be_i16({tb.nr(), sf.object("Ipa").nr(), sf.object("Bcoils").nr(),
                                 sf.object("COMMENT").nr(), sf.object("SFLIST").nr()}),
                     5);
    }
    return sf;
}

// x -> a x + b (one value per channel) into `unit`: a linear calibration.
fx::Object &linear(fx::Shotfile &sf, const std::string &name, std::vector<double> a,
                   std::vector<double> b, std::int16_t unit) {
    auto shift = fx::Param::numeric("SHIFTB00", fx::IEEE_DOUBLE, std::move(b), -1e9, 1e9);
    shift.dimension = unit;
    return sf.add(name, fx::PARAM_SET)
        .set("calib_type", 1)
        .text("linear calibration")
        .param(fx::Param::numeric("NCALSTEP", fx::INTEGER, {1}, 0, 9))
        .param(fx::Param::numeric("MULTIA00", fx::IEEE_DOUBLE, std::move(a), -1e9, 1e9))
        .param(std::move(shift));
}

// Units of the unit table.
constexpr std::int16_t volt = 3, celsius = 11, tesla = 27, counts = 23, adc_12bit = 21;
constexpr int probe_steps = 1000; // PRB samples faster than MAG
constexpr double probe_dt = 0.001;
constexpr int calibration_shot = 31400;

// PRB, the probes: raw ADC values calibrated on reading. Uloop by a linear
// step, Tdiv by a 12-bit lookup table, Bprobe by the calibration of diagnostic
// PRC's latest shotfile up to this shot (Extern_Ref), Hxr counts (read as
// counts per second), Uprobes a group of three channels with a step each.
fx::Shotfile probes(int shot) {
    fx::Shotfile sf("PRB", shot);
    sf.edition(1).experiment(experiment_code).level(1).c_time(1735732800);
    sf.diagnostic().text("probes: raw ADC values with their calibrations");
    std::vector<double> t, u, tdiv, b, hxr, group;
    for (int i = 0; i < probe_steps; ++i) {
        const double x = i * probe_dt;
        t.push_back(x);
        u.push_back(std::round(400 + 300 * std::sin(6.283 * 3 * x)));
        tdiv.push_back(std::round(-2048 + 4000 * x));
        b.push_back(std::round(2000 * std::cos(6.283 * 5 * x)));
        hxr.push_back((i * 7) % 23);
    }
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < probe_steps; ++i)
            group.push_back(std::round(100 * (c + 1) * std::sin(i * 0.01)));
    auto &tb = sf.add("TIME", fx::TIME_BASE)
                   .format(fx::IEEE_FLOAT)
                   .set("n_steps", probe_steps)
                   .set("timebase_type", 2)
                   .text("time base of the probes [s]")
                   .data(fx::be_values(fx::IEEE_FLOAT, t));
    auto sig = [&](const char *name, std::int16_t unit, const std::vector<double> &v,
                   const char *text) -> fx::Object & {
        return sf.add(name, fx::SIGNAL)
            .format(fx::SHORT_INT)
            .set("phys_unit", unit)
            .set("num_dimension", 1)
            .set("index_1", probe_steps)
            .rel(0, tb.nr())
            .text(text)
            .data(fx::be_values(fx::SHORT_INT, v));
    };
    sig("Uloop", 0, u, "loop voltage, raw").rel(1, linear(sf, "UCAL", {0.005}, {-0.1}, volt).nr());
    std::vector<double> table;
    for (int e = 0; e < 4096; ++e) table.push_back(20 + 0.25 * e);
    auto lookup = fx::Param::numeric("LOOKUP", fx::IEEE_DOUBLE, table, -1e9, 1e9);
    lookup.dimension = celsius;
    auto &tcal = sf.add("TCAL", fx::PARAM_SET)
                     .set("calib_type", 2)
                     .text("thermocouple table")
                     .param(std::move(lookup));
    sig("Tdiv", adc_12bit, tdiv, "divertor temperature, 12-bit ADC").rel(1, tcal.nr());
    auto &xcal = sf.add("XCAL", fx::PARAM_SET)
                     .set("calib_type", 3)
                     .text("calibrated by diagnostic PRC")
                     .param(fx::Param::strings("DIAGNAME", fx::CHAR_8, {"PRC"}));
    sig("Bprobe", 0, b, "magnetic probe, raw").rel(1, xcal.nr());
    sig("Hxr", counts, hxr, "hard X-ray counts");
    sf.add("Uprobes", fx::SIG_GROUP)
        .format(fx::SHORT_INT)
        .set("num_dimension", 2)
        .set("index_1", probe_steps)
        .set("index_2", 3)
        .set("index_3", 1)
        .set("index_4", 1)
        .rel(0, tb.nr())
        .rel(1, linear(sf, "GCAL", {0.01, 0.02, 0.03}, {0, 1, 2}, volt).nr())
        .text("probe voltages, raw")
        .data(fx::concat({fx::be_values(fx::SHORT_INT, group), fx::Bytes(2 * 3, 0)}))
        .length(static_cast<std::int32_t>(group.size() * 2));
    return sf;
}

// PRC, the probes' calibration shot: the set XCAL that Bprobe refers to.
fx::Shotfile probe_calibration() {
    fx::Shotfile sf("PRC", calibration_shot);
    sf.edition(1).experiment(experiment_code).level(1).c_time(1735700000);
    sf.diagnostic().text("calibration of the probes");
    linear(sf, "XCAL", {0.0005}, {0}, tesla);
    return sf;
}

// Writes `sf` to `path`, creating the directories above it.
void put(const fx::Shotfile &sf, const std::filesystem::path &path) {
    std::filesystem::create_directories(path.parent_path());
    sf.write(path.string());
}

// The demo site, laid out afresh: the archive in the level-1 layout of the
// official experiment, editions numbered by the edition control file.
int make_site(const std::filesystem::path &root) {
    namespace fs = std::filesystem;
    for (const char *d : {"shotfiles", "cell", "tape"}) fs::remove_all(root / d);
    const fs::path cache = root / "shotfiles" / "KYRD";
    auto dir_of = [](int shot, const char *diag = "MAG") {
        std::string tens = std::to_string(shot / 10);
        return fs::path("u/kyrd/shots") /
               (std::string(4 - std::min<std::size_t>(4, tens.size()), '0') + tens) / "L1" / diag;
    };

    const fs::path dir = root / "cell" / dir_of(31415);
    put(demo(31415, 1), dir / "31415.1");
    put(demo(31415, 2), dir / "31415.2");
    fs::create_directories(dir);
    int error = 0;
    if (ed_install(dir.c_str(), "31415", &error) != 0 ||
        ed_maint(dir.c_str(), "31415", 3, 2, 0, &error) != 0) {
        std::fprintf(stderr, "sfkit-demo-data: edition control in %s failed (%d)\n", dir.c_str(),
                     error);
        return 1;
    }
    // On tape only: the cell shows nothing until the fetch program stages it.
    put(demo(31416, 1), root / "tape" / dir_of(31416) / "31416");
    fs::create_directories(root / "cell" / dir_of(31416));
    put(demo(31417, 1), cache / "MAG31417");
    put(probes(31415), root / "cell" / dir_of(31415, "PRB") / "31415");
    put(probe_calibration(),
        root / "cell" / dir_of(calibration_shot, "PRC") / std::to_string(calibration_shot));
    fx::write_file((root / "MAG00000.sfh").string(), demo(0, 1, true).unwritten_template());
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: sfkit-demo-data FILE [SHOT] | --site DIR\n");
        return 2;
    }
    if (std::string(argv[1]) == "--site") {
        if (argc != 3) return 2;
        try {
            return make_site(argv[2]);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "sfkit-demo-data: %s: %s\n", argv[2], e.what());
            return 1;
        }
    }
    int shot = argc == 3 ? std::atoi(argv[2]) : 31415;
    try {
        demo(shot).write(argv[1]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "sfkit-demo-data: %s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
