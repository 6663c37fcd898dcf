// The fixture files of the IDL entry point's tests.
#include "idl_support.hpp"

#include "write_support.hpp"

namespace sfkit::test {

namespace fx = sfkit::fixtures;

namespace {
// The event values of the two timer entries. ts10 is also the event that TTB names.
constexpr std::uint16_t ts10 = 8074, ts06 = 20362;
}

// Objects are added before anything refers to them, so each nr() is known when a later relation or
// map record uses it.
fx::Shotfile idl_file() {
    fx::Shotfile sf("TST", 12345);
    // Two entries at times 1000000 and 3000000 carrying the two event values, with the record
    // count given as 2.
    auto &lt = sf.add("LT", fx::LOC_TIMER)
                   .set("resolution", 1)
                   .records(fx::timer_entries({{1000000, ts10, 0, 0}, {3000000, ts06, 0, 0}}), 2);
    // Four big-endian floats, matching n_steps 4.
    auto &tb = sf.add("TIME", fx::TIME_BASE)
                   .format(fx::IEEE_FLOAT)
                   .set("n_steps", 4)
                   .set("timebase_type", 2)
                   .data(fx::be_f32({0.0f, 0.1f, 0.2f, 0.3f}));
    // Relation 1 ties this one-step base to the timer LT.
    sf.add("TTB", fx::TIME_BASE)
        .format(fx::IEEE_FLOAT)
        .set("n_steps", 1)
        .set("timebase_type", 2)
        .set("event", ts10)
        .rel(1, lt.nr())
        .data(fx::be_f32({0}));
    // Six floats for 2 steps, with two zero status words.
    auto &ab = sf.add("AB", fx::AREA_BASE)
                   .format(fx::IEEE_FLOAT)
                   .set("size_x", 2)
                   .set("size_y", 1)
                   .set("size_z", 0)
                   .set("n_steps", 2)
                   .set("phys_unit_x", 2)
                   .data(fx::be_f32({1, 2, 3, 11, 12, 13}))
                   .status_words({0, 0});
    auto &qual = sf.add("QUAL", fx::QUALIFIER).format(fx::SHORT_INT).set("num_dimension", 1);
    // Relations 0, 1 and 2 point at TIME, AB and QUAL. index_1 4 matches the four integers.
    auto &sig = sf.add("SIG", fx::SIGNAL)
                    .format(fx::INTEGER)
                    .set("num_dimension", 1)
                    .set("index_1", 4)
                    .set("index_2", 1)
                    .set("index_3", 1)
                    .set("index_4", 1)
                    .rel(0, tb.nr())
                    .rel(1, ab.nr())
                    .rel(2, qual.nr())
                    .text("plasma current")
                    .data(fx::be_i32({1, 2, 3, 4}));
    // Three names stored as 8-character codes, matching index_1 3.
    sf.add("CSIG", fx::SIGNAL)
        .format(fx::CHAR_8)
        .set("index_1", 3)
        .data(fx::chars({"ALPHA", "BETA", "GAMMA"}, 8));
    sf.add("TSIG", fx::SIGNAL).format(fx::CHAR).set("index_1", 5).data(fx::chars({"hello"}, 5));
    // index_1 4 by index_2 2 gives the eight shorts.
    sf.add("GRP", fx::SIG_GROUP)
        .format(fx::SHORT_INT)
        .set("num_dimension", 2)
        .set("index_1", 4)
        .set("index_2", 2)
        .set("index_3", 1)
        .set("index_4", 1)
        .rel(0, tb.nr())
        .data(fx::be_i16({1, 2, 3, 4, 11, 12, 13, 14}))
        .status_words({0, 0});
    // Four 8-character codes in a 2 by 2 group, with no time base relation.
    sf.add("CGRP", fx::SIG_GROUP)
        .format(fx::CHAR_8)
        .set("num_dimension", 2)
        .set("index_1", 2)
        .set("index_2", 2)
        .set("index_3", 1)
        .set("index_4", 1)
        .data(fx::chars({"a1", "a2", "b1", "b2"}, 8))
        .status_words({0, 0});
    // LABEL is given as five single characters of a CHAR parameter.
    sf.add("PARMS", fx::PARAM_SET)
        .param(fx::Param::strings("NAMES", fx::CHAR_8, {"ONE", "TWO"}))
        .param(fx::Param::strings("LABEL", fx::CHAR, {"h", "e", "l", "l", "o"}))
        .param([] {
            // Built inside a lambda so dimension can be set to 4 after numeric() returns.
            auto p = fx::Param::numeric("GAIN", fx::IEEE_FLOAT, {1, 2, 3}, 0, 9);
            p.dimension = 4;
            return p;
        }());
    auto &dev = sf.add("DEV", fx::DEVICE).param(fx::Param::numeric("GAIN", fx::INTEGER, {4}, 0, 9));
    // The record links DEV's number, channel 5 and SIG's number, with a count of 1.
    sf.add("MAP", fx::MAP_FUNC)
        .records(fx::map_records({{static_cast<std::int16_t>(dev.nr()),
                                   5,
                                   0,
                                   static_cast<std::int16_t>(sig.nr()),
                                   {1, 1, 1}}}),
                 1);
    // Two SF list records.
    sf.add("SFL", fx::SF_LIST)
        .records(fx::sf_list_records({{1, "kyrd", "MAG30123", "MAG", 4, "SHOT", 99, 1},
                                      {2, "kyrd", "XYZ30123", "XYZ", 1, "SHOT", 98, 1}}),
                 2);
    return sf;
}

// Starts from the write tests' standard file. CSIG reserves 24 bytes for three 8-character codes,
// and TSIG reserves 5.
fx::Shotfile idl_template() {
    fx::Shotfile sf = standard_file();
    sf.add("CSIG", fx::SIGNAL)
        .format(fx::CHAR_8)
        .set("num_dimension", 1)
        .set("index_1", 3)
        .set("index_2", 1)
        .set("index_3", 1)
        .set("index_4", 1)
        .reserve(24);
    sf.add("TSIG", fx::SIGNAL)
        .format(fx::CHAR)
        .set("num_dimension", 1)
        .set("index_1", 5)
        .set("index_2", 1)
        .set("index_3", 1)
        .set("index_4", 1)
        .reserve(5);
    return sf;
}

} // namespace sfkit::test
