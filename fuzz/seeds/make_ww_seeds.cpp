// Writes the seeds of ww_fuzz: header templates built with the test fixture
// builder (objects of every kind the write routines fill, unwritten), each
// followed by the bytes the harness draws its calls from and, at the very
// end, two bytes whose value (last byte most significant) is the template's
// length:
//   g++ -std=c++20 -Isrc -Itests fuzz/seeds/make_ww_seeds.cpp \
//       tests/fixtures/shotfile_builder.cpp -o /tmp/seeds && /tmp/seeds fuzz/seeds/ww_fuzz
#include "fixtures/shotfile_builder.hpp"

#include <random>
#include <string>

namespace fx = sfkit::fixtures;

// The 4096 bytes come from `std::mt19937` seeded with `salt`, so every run writes the same seeds.
void seed(const std::string &path, const fx::Bytes &tmpl, unsigned salt) {
    std::mt19937 rng(salt);
    fx::Bytes out = tmpl;
    // The cast keeps the low 8 bits of each 32-bit draw.
    for (int i = 0; i < 4096; ++i) out.push_back(static_cast<std::uint8_t>(rng()));
    // Low byte first, then high byte: a 700-byte template (0x2BC) ends in 0xBC, 0x02. Only lengths
    // below 65536 are kept whole.
    out.push_back(static_cast<std::uint8_t>(tmpl.size()));
    out.push_back(static_cast<std::uint8_t>(tmpl.size() >> 8));
    fx::write_file(path, out);
}

int main(int argc, char **argv) {
    const std::string dir = argc > 1 ? argv[1] : ".";
    fx::Shotfile sf("FUZ", 1);
    // The list is added first but filled only at the end, once the signal and group it names exist
    // and have numbers.
    auto &list = sf.add("SIGNALS", fx::LIST).in_header_area();
    auto &tb = sf.add("TIME", fx::TIME_BASE)
                   .format(fx::IEEE_FLOAT)
                   .set("timebase_type", 2)
                   .set("n_steps", 8)
                   .reserve(32);
    sf.add("CT", fx::TIME_BASE)
        .format(fx::IEEE_DOUBLE)
        .set("timebase_type", 5)
        .set("n_steps", 64)
        .reserve(96);
    // Eight 16-bit values fill the 16 reserved bytes.
    auto &sig = sf.add("SIG", fx::SIGNAL)
                    .format(fx::SHORT_INT)
                    .set("num_dimension", 1)
                    .set("index_1", 8)
                    .rel(0, tb.nr())
                    .reserve(16);
    // 8 × 2 × 1 × 1 values of four bytes each fill the 64 reserved bytes; there is one status word
    // per index_2 entry.
    auto &grp = sf.add("GRP", fx::SIG_GROUP)
                    .format(fx::INTEGER)
                    .set("num_dimension", 2)
                    .set("index_1", 8)
                    .set("index_2", 2)
                    .set("index_3", 1)
                    .set("index_4", 1)
                    .rel(0, tb.nr())
                    .reserve(64)
                    .status_words({0, 0});
    // Each step holds size_x 2 plus size_y 1 floats: 8 steps × 3 × 4 bytes = 96 reserved bytes.
    // There is one status word per step.
    auto &ab = sf.add("AB", fx::AREA_BASE)
                   .format(fx::IEEE_FLOAT)
                   .set("size_x", 2)
                   .set("size_y", 1)
                   .set("n_steps", 8)
                   .rel(0, tb.nr())
                   .reserve(96)
                   .status_words({0, 0, 0, 0, 0, 0, 0, 0});
    // 4 × 10 floats × 4 bytes = 160 reserved bytes. There are ten status words, one per index_2
    // entry, and relations to both bases.
    sf.add("GAT", fx::SIG_GROUP)
        .format(fx::IEEE_FLOAT)
        .set("num_dimension", 2)
        .set("index_1", 4)
        .set("index_2", 10)
        .set("index_3", 1)
        .set("index_4", 1)
        .rel(0, ab.nr())
        .rel(1, tb.nr())
        .reserve(160)
        .status_words({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    auto &q = sf.add("QUAL", fx::QUALIFIER)
                  .format(fx::INTEGER)
                  .set("max_sections", 2)
                  .set("index_2", 2)
                  .set("index_3", 1)
                  .set("index_4", 1)
                  .reserve(32);
    // Four 8-byte strings fill 32 bytes; relation slot 0 points at the qualifier.
    sf.add("QSIG", fx::SIGNAL).format(fx::CHAR_8).set("index_1", 4).rel(0, q.nr()).reserve(32);
    sf.add("PARAMS", fx::PARAM_SET)
        .in_header_area()
        .param(fx::Param::numeric("GAIN", fx::IEEE_FLOAT, {1, 2}, 0, 10))
        .param(fx::Param::strings("NAMES", fx::CHAR_8, {"a", "b"}))
        .param(fx::Param::numeric("N", fx::LONGLONG, {0}, -5, 5));
    // Room for four records of 44 bytes each.
    sf.add("SFLIST", fx::SF_LIST).reserve(4 * 44);
    // The list's records are the numbers of the signal and the group, as 16-bit big-endian values.
    list.records(fx::be_i16({sig.nr(), grp.nr()}), 2);
    // The template is built once and shared by four seeds that differ only in their random bytes.
    const fx::Bytes tmpl = sf.unwritten_template();
    for (unsigned i = 1; i <= 4; ++i) seed(dir + "/seed" + std::to_string(i), tmpl, i);
    // A minimal second template: an empty list and one signal of two doubles (16 bytes).
    fx::Shotfile tiny("FUZ", 1);
    tiny.add("SIGNALS", fx::LIST).in_header_area();
    tiny.add("S", fx::SIGNAL).format(fx::IEEE_DOUBLE).set("index_1", 2).reserve(16);
    seed(dir + "/seed5", tiny.unwritten_template(), 5);
    return 0;
}
