// Writes the seeds of writer_fuzz: shotfiles built with the test fixture
// builder, each followed by the bytes the harness draws its calls from and,
// at the very end, the image length it reads first:
//   g++ -std=c++20 -Isrc -Itests fuzz/seeds/make_writer_seeds.cpp \
//       tests/fixtures/shotfile_builder.cpp -o /tmp/seeds && /tmp/seeds fuzz/seeds/writer_fuzz
#include "fixtures/shotfile_builder.hpp"

#include <random>
#include <string>

namespace fx = sfkit::fixtures;

// The image, `control` pseudo-random bytes, and three bytes whose value
// (last byte most significant) is the image length.
void seed(const std::string &path, const fx::Bytes &image, unsigned salt) {
    std::mt19937 rng(salt);
    fx::Bytes out = image;
    for (int i = 0; i < 2048; ++i) out.push_back(static_cast<std::uint8_t>(rng()));
    const std::size_t n = image.size();
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    fx::write_file(path, out);
}

int main(int argc, char **argv) {
    std::string dir = argc > 1 ? argv[1] : ".";

    fx::Shotfile sf("SED", 1234);
    auto &tb = sf.add("TIME", fx::TIME_BASE).format(fx::IEEE_FLOAT).set("n_steps", 4).reserve(16);
    sf.add("SIG", fx::SIGNAL).format(fx::SHORT_INT).set("index_1", 4).rel(0, tb.nr()).reserve(8);
    sf.add("GRP", fx::SIG_GROUP)
        .format(fx::INTEGER)
        .set("index_1", 2)
        .set("index_2", 2)
        .set("index_3", 1)
        .set("index_4", 1)
        .reserve(16)
        .status_words({-1, -1});
    sf.add("AREA", fx::AREA_BASE)
        .format(fx::IEEE_FLOAT)
        .set("n_steps", 1)
        .reserve(8)
        .status_words({-1});
    sf.add("PAR", fx::PARAM_SET)
        .in_header_area()
        .param(fx::Param::numeric("GAIN", fx::IEEE_DOUBLE, {0, 0}, 0, 3))
        .param(fx::Param::numeric("OFFS", fx::SHORT_INT, {0}, -5, 5))
        .param(fx::Param::strings("TXT", fx::CHAR_8, {"", ""}, 'A', 'Z'))
        .param(fx::Param::strings("LET", fx::CHAR, {"abcd"}, 'a', 'z'));
    sf.add("DEV", fx::DEVICE).param(fx::Param::numeric("RATE", fx::U_INTEGER, {0}, 0, 1e6));
    sf.add("MAP", fx::MAP_FUNC).records(fx::map_records({{}, {}}), 1);
    sf.add("EXT", fx::EXTD_MAP_FUNC).set("mapalg", 1).records(fx::ext_map_records({{}}), 0);
    sf.add("SFL", fx::SF_LIST).records(fx::sf_list_records({{}, {}}), 1);
    sf.add("MOD", fx::MODOBJ).records(fx::modpar_records({{}, {}}), 1);
    sf.add("TEXT", fx::SIGNAL).format(fx::CHAR_16).set("index_1", 2).reserve(32);
    for (unsigned salt = 1; salt <= 3; ++salt)
        seed(dir + "/file" + std::to_string(salt), sf.bytes(), salt);
    seed(dir + "/template", sf.header_template(), 4);
    return 0;
}
