// Writes the seed shotfiles of container_fuzz with the test fixture builder:
//   g++ -std=c++20 -Isrc -Itests fuzz/seeds/make_container_seeds.cpp \
//       tests/fixtures/shotfile_builder.cpp -o /tmp/seeds && /tmp/seeds fuzz/seeds/container_fuzz
#include "fixtures/shotfile_builder.hpp"

#include <string>

namespace fx = sfkit::fixtures;

int main(int argc, char **argv) {
    // The output directory is the first argument, or the current directory when none is given;
    // each seed goes under it with a fixed file name.
    std::string dir = argc > 1 ? argv[1] : ".";

    fx::Shotfile all("SED", 1234);
    // `tb` and `ab` are kept as references so that later objects can pass their `nr()` to `rel`,
    // which needs the time base and area base to have been added first.
    auto &tb = all.add("TIME", fx::TIME_BASE)
                   .format(fx::IEEE_FLOAT)
                   .set("n_steps", 4)
                   .data(fx::be_f32({0, 1, 2, 3}));
    auto &ab = all.add("AREA", fx::AREA_BASE)
                   .format(fx::IEEE_FLOAT)
                   .set("size_x", 2)
                   .set("n_steps", 1)
                   .data(fx::be_f32({1, 2}))
                   .status_words({0});
    // Four 16-bit values, as many as index_1 declares.
    all.add("SIG", fx::SIGNAL)
        .format(fx::SHORT_INT)
        .set("index_1", 4)
        .rel(0, tb.nr())
        .data(fx::be_i16({1, -2, 3, 4}));
    // index_1 2 times index_2 2 gives the four 32-bit values; relation slot 0 points at the area
    // base and slot 1 at the time base.
    all.add("GRP", fx::SIG_GROUP)
        .format(fx::INTEGER)
        .set("index_1", 2)
        .set("index_2", 2)
        .set("num_dimension", 2)
        .rel(0, ab.nr())
        .rel(1, tb.nr())
        .data(fx::be_i32({1, 2, 3, 4}))
        .status_words({0, 1});
    // Each parameter uses its own format, so one set holds both string and numeric records.
    all.add("PARS", fx::PARAM_SET)
        .param(fx::Param::strings("NAMES", fx::CHAR_8, {"abc", "defgh"}))
        .param(fx::Param::numeric("GAIN", fx::IEEE_DOUBLE, {1.5, 2.5}, 0, 3))
        .param(fx::Param::numeric("OFFS", fx::SHORT_INT, {-1}, -5, 5))
        .param(fx::Param::strings("TXT", fx::CHAR, {"text"}));
    all.add("DEV", fx::DEVICE).param(fx::Param::numeric("RATE", fx::U_INTEGER, {100000}, 0, 1e6));
    all.add("LST", fx::LIST).records(fx::be_i16({1, 3}), 2);
    all.add("MAP", fx::MAP_FUNC).records(fx::map_records({{1, 2, 3, 4, {5, 6, 7}}}), 1);
    // `{{}}` is a single record built with default fields.
    all.add("EXT", fx::EXTD_MAP_FUNC).set("mapalg", 1).records(fx::ext_map_records({{}}), 1);
    all.add("CTB", fx::TIME_BASE)
        .format(fx::CONDENSED_TB)
        .records(fx::condensed({{0, 10, 0.1}}), 1);
    all.add("PRED", fx::SF_LIST)
        .records(fx::sf_list_records({{1, "u", "SED", "s", 1, "c", 5, 1}}), 1);
    all.add("TIMER", fx::LOC_TIMER).records(fx::timer_entries({{1, 2, 3, 4}}), 1);
    all.add("MOD", fx::MODOBJ)
        .records(fx::modpar_records({{"p", 0, 0, "a", "b", 1, "r", 0, fx::INTEGER, 7}}), 1);
    // A character signal of one element, "hello", given with a width of 16.
    all.add("TEXT", fx::SIGNAL)
        .format(fx::CHAR_16)
        .set("index_1", 1)
        .data(fx::chars({"hello"}, 16));
    all.write(dir + "/all_types.sf");

    // No shot number is given, and the version is set before any object is added.
    fx::Shotfile v3("OLD");
    v3.version(3);
    v3.add("PARS", fx::PARAM_SET)
        .param(fx::Param::strings("S", fx::CHAR_8, {"x", "y"}))
        .param(fx::Param::numeric("I", fx::INTEGER, {1, 2}, 0, 3));
    v3.write(dir + "/version3.sf");

    fx::Shotfile tmpl("TPL");
    // Only a header template is written for this file, under a `.sfh` name; the signal reserves
    // 400 bytes, room for 100 four-byte floats.
    tmpl.add("SIG", fx::SIGNAL).format(fx::IEEE_FLOAT).set("index_1", 100).reserve(400).status(-1);
    tmpl.write_template(dir + "/TPL00000.sfh");

    fx::Shotfile bad("BAD");
    // 0x7ffffff0 plus 64 is 0x80000030, an end beyond the largest signed 32-bit value.
    bad.add("FAR", fx::SIGNAL).format(fx::INTEGER).address(0x7ffffff0).length(64);
    bad.add("MANY", fx::PARAM_SET)
        .param(fx::Param::numeric("A", fx::INTEGER, {1}, 0, 2))
        .set("items", 500);
    bad.write(dir + "/malformed.sf");
    return 0;
}
