// Calibrated reads inside the read family: the numbers each member reports
// under, the raw values a read works on, and the plan into which the
// calibration chain of a signal's parameter sets is turned before it is
// applied to those values in one pass.
#pragma once

#include "read/entry.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace sfkit::read::calib {

// The three members: a signal, every channel of a signal group, one channel
// of a group.
enum class Member { signal, group, channel };

// The numbers under which a member's calibration reports (DDcsgnl, DDcsgrp or
// DDcxsig); 0 where the member has no such row.
struct Numbers {
    std::uint8_t routine;
    // Rows 1 to 9 and warnings 1 and 2 stand alike in all three.
    std::uint8_t diaref = err::dd::csgnl::diaref_illegal,
                 missing = err::dd::csgnl::object_not_found,
                 wrong_object = err::dd::csgnl::object_not_signal,
                 k1 = err::dd::csgnl::index_k1_out_range, k2 = err::dd::csgnl::index_k2_out_range,
                 no_data = err::dd::csgnl::failed_get_data,
                 no_param = err::dd::csgnl::ncalstep_or_lookup_or,
                 not_enough = err::dd::csgnl::not_enough_calibration_parameters,
                 short_buffer = err::dd::csgnl::short_buffer;
    std::uint8_t bad_index, malloc, lookup_value, short_table, table_size, no_shot, shot_open,
        name_length, datatype, no_lookup_param;
    // Warnings.
    std::uint8_t w_type = err::dd::csgnl::type_must_real_or,
                 w_no_set = err::dd::csgnl::no_param_set_found;
    std::uint8_t w_unusable, w_no_calib, w_no_lookup, w_inconsistent, w_relation, w_conversion;
};
const Numbers &numbers(Member m);

// Calibration kinds of a parameter set.
enum Kind : std::int16_t { No_Calib = 0, Lin_Calib = 1, LookUp_Tab = 2, Extern_Ref = 3 };

// The user type in which raw values of a stored format are read: 32-bit
// integers, floats, doubles or 64-bit integers; nothing for formats that
// cannot be calibrated.
std::optional<std::uint32_t> scratch_type(std::uint32_t format);

// The raw values of one read, channel after channel: either still stored in
// the mapped file (read block by block as they are calibrated), or already
// read into memory in the scratch type.
struct Raw {
    std::uint32_t scratch = 0;  // xfer::user::int32, float32, float64 or int64
    std::uint64_t n = 0;        // samples read per channel (RLEN)
    std::uint64_t channels = 1; // channels read
    std::uint64_t column = 0;   // values per channel in the result: LBUF for a group, else n;
                                // those past n are calibrated raw zeros
    std::int16_t unit = 0;      // physical unit of the object

    const unsigned char *stored = nullptr; // stored sample 0 of channel 0
    std::uint32_t format = 0;
    std::uint64_t stored_stride = 0; // bytes between the channels' first samples

    const unsigned char *memory = nullptr; // scratch values
    std::uint64_t memory_stride = 0;       // bytes between channels

    // Samples [t, t + k) of channel `ch` in the scratch type: converted into
    // `tmp` (room for k values), or where they lie in memory.
    const unsigned char *fetch(std::uint64_t ch, std::uint64_t t, std::uint64_t k,
                               unsigned char *tmp) const;
};

// A lookup table: raw value v becomes table[v + bias].
struct Lookup {
    const double *table = nullptr;
    std::uint64_t size = 0;
    std::int64_t bias = 0;
};

// One linear parameter set: x -> x * factor + offset, per channel read.
struct Linear {
    std::vector<double> factor, offset;
};

// What the calibration chain does to every raw value: an optional lookup
// first, then each linear set in order, in doubles.
struct Plan {
    std::optional<Lookup> lookup;
    std::vector<double> table; // owns the lookup table
    std::vector<Linear> linear;
};

// The calibrated values of every channel into `out` as user type 2 or 3,
// `raw.column` values per channel. False when a raw value has no entry in the
// lookup table; the values of the blocks before it may then have been written.
bool apply(const Raw &raw, const Plan &plan, std::uint32_t type, void *out);
// Whether every raw value has an entry in the lookup table.
bool lookup_valid(const Raw &raw, const Lookup &lookup);

// Context of a calibration chain.
struct Chain {
    Call &c;
    const Numbers &num;
    Member member;
    const char *label;      // the entry point's name, for the error file
    descr::diag_descr &d;   // descriptor of the signal's shotfile
    const Object &obj;      // the signal or group
    std::uint64_t channels; // per-channel values expected from a group's sets
    std::uint64_t position; // the channel read by the channel member (0-based)
    std::uint32_t scratch;  // scratch type of the raw values
    std::int16_t unit;      // the object's physical unit
    int ncal = 0;           // calibration steps applied
    std::optional<std::int16_t> result_unit;
};

// Runs the chain from parameter set `head` (of kind `kind`, related to the
// object) into `plan`. False after an error; warnings stay in c.
bool run_chain(Chain &ch, const Object &head, Kind kind, Plan &plan);

// Parameter sets: a set's calibration kind, and whether it holds `parm`.
Kind kind_of(const Object &set);
bool has_param(const Object &set, std::string_view parm);

// Tests compare the fused read (calibrating straight from the file, block by
// block) with the staged one (raw values read whole first).
enum class Path { fused, staged };
void use_path(Path p);
Path active_path();

} // namespace sfkit::read::calib
