// The calibration chain of a signal or group: the parameter sets related to it
// (and those they lead to in a calibration shotfile) turned into a plan of a
// lookup table and linear sets; the linear steps of one set for a signal, a
// group or one channel of a group, and the lookup tables they may use.
#include "read/calib.hpp"

#include "common/text.hpp"
#include "container/format.hpp"
#include "container/params.hpp"
#include "container/xfer.hpp"

#include <sfkit/container.h>
#include <sfkit/errors.h>
#include <sfkit/read.h>

#include <algorithm>
#include <string>

namespace dd = sfkit::err::dd;

namespace sfkit::read::calib {

using namespace sfkit::container;

const Numbers &numbers(Member m) {
    static const Numbers signal = [] {
        namespace no = dd::csgnl;
        Numbers n{};
        n.routine = dd::Csgnl;
        n.bad_index = 0, n.malloc = no::no_memory,
        n.lookup_value = no::illegal_inputvalue_lookuptable;
        n.short_table = no::failed_get_data, n.table_size = 0;
        n.no_shot = no::cannot_find_calibration_shot,
        n.shot_open = no::open_calibration_shot_failed;
        n.name_length = no::name_too_long, n.datatype = no::calibration_routine_not_applicably;
        n.no_lookup_param = no::ncalstep_or_lookup_or;
        n.w_unusable = 0, n.w_no_calib = no::no_calibration_data;
        n.w_no_lookup = no::no_lookuptable_allowed,
        n.w_inconsistent = no::inconsistency_between_calib_and;
        n.w_relation = no::first_relation_param_set,
        n.w_conversion = no::internal_conversion_failure;
        return n;
    }();
    // Groups and channels share their rows; where a signal's read warns of an
    // inconsistency with the old calibration they have only "no calibration".
    static const auto grouped = [](std::uint8_t routine, std::uint8_t no_lookup_param) {
        namespace no = dd::csgrp;
        Numbers n{};
        n.routine = routine;
        n.bad_index = no::element_indices_out_range, n.malloc = no::no_memory;
        n.lookup_value = no::illegal_inputvalue_lookuptable;
        n.short_table = n.table_size = no::read_parameter_values_failed;
        n.no_shot = no::cannot_find_calibration_shot,
        n.shot_open = no::open_calibration_shot_failed;
        n.name_length = no::name_too_long, n.datatype = no::calibration_routine_not_applicably;
        n.no_lookup_param = no_lookup_param;
        n.w_unusable = no::some_calibrationvalues_not_usable,
        n.w_no_calib = no::no_calibration_data;
        n.w_no_lookup = no::no_lookuptable_allowed, n.w_inconsistent = no::no_calibration_data;
        n.w_relation = no::first_relation_param_set,
        n.w_conversion = no::internal_conversion_failure;
        return n;
    };
    static_assert(
        dd::csgrp::element_indices_out_range == dd::cxsig::element_indices_out_range &&
            dd::csgrp::no_memory == dd::cxsig::no_memory &&
            dd::csgrp::read_parameter_values_failed == dd::cxsig::read_parameter_values_failed &&
            dd::csgrp::calibration_routine_not_applicably ==
                dd::cxsig::calibration_routine_not_applicably &&
            dd::csgrp::no_calibration_data == dd::cxsig::no_calibration_data &&
            dd::csgrp::internal_conversion_failure == dd::cxsig::internal_conversion_failure,
        "groups and channels share their rows");
    static const Numbers group = grouped(dd::Csgrp, dd::csgrp::ncalstep_or_lookup_or);
    static const Numbers channel = grouped(dd::Cxsig, dd::cxsig::read_parameter_values_failed);
    switch (m) {
    case Member::group:
        return group;
    case Member::channel:
        return channel;
    case Member::signal:
        break;
    }
    return signal;
}

std::optional<std::uint32_t> scratch_type(std::uint32_t format) {
    switch (format) {
    case BYTE:
    case SHORT_INT:
    case INTEGER:
    case U_SHORT:
    case U_INTEGER:
        return xfer::user::int32;
    case IEEE_FLOAT:
    case CHAR_REAL:
    case IBM_REAL:
        return xfer::user::float32;
    case IEEE_DOUBLE:
    case IBM_DOUBLE:
        return xfer::user::float64;
    case LONGLONG:
    case U_LONGLONG:
        return xfer::user::int64;
    default:
        return std::nullopt;
    }
}

Kind kind_of(const Object &set) {
    return static_cast<Kind>(set.h.get(parmset::calib_type));
}

bool has_param(const Object &set, std::string_view parm) {
    ParamRecord rec{};
    return holds_params(set.type()) && find_param(set.h, parm, rec) == status::ok;
}

namespace {

// ---- parameters --------------------------------------------------------------------

// A parameter of a set with its values as doubles.
struct Values {
    std::vector<double> v;
    std::int16_t unit = 0;
};
// A parameter looked up: whether the set holds it, and its values when they
// convert.
struct Got {
    bool found = false;
    std::optional<Values> values;
};

// Parameter names are at most 8 characters; a longer one (a step index of
// 100 or more) names no parameter instead of a cut one.
bool param_record(const Object &set, std::string_view name, ParamRecord &rec) {
    return name.size() <= oh::name_len && holds_params(set.type()) &&
           find_param(set.h, name, rec) == status::ok;
}

// The values of a record as `type`: they follow its minimum and maximum.
bool record_values(const ParamRecord &rec, std::uint32_t type, void *out) {
    if (rec.items == 0) return true;
    return xfer::transfer(rec.format, type, out, rec.items, rec.value_part.data(), 2) == xfer::done;
}

Got doubles(const Object &set, std::string_view name) {
    Got g;
    ParamRecord rec{};
    if (!param_record(set, name, rec)) return g;
    g.found = true;
    Values v;
    v.v.resize(rec.items);
    v.unit = rec.dimension;
    if (record_values(rec, xfer::user::float64, v.v.data())) g.values = std::move(v);
    return g;
}

std::optional<std::int32_t> one_int(const Object &set, std::string_view name) {
    ParamRecord rec{};
    if (!param_record(set, name, rec) || rec.items < 1) return std::nullopt;
    std::vector<std::int32_t> v(rec.items);
    if (!record_values(rec, xfer::user::int32, v.data())) return std::nullopt;
    return v[0];
}

std::string step_name(const char *prefix, std::int64_t i) {
    return text::format("%s%2.2lld", prefix, static_cast<long long>(i));
}

// ---- linear steps ------------------------------------------------------------------

// Whether the chain may go on (false after an error).
bool linear(Chain &ch, const Object &set, Plan &plan) {
    const Numbers &num = ch.num;
    const auto steps = one_int(set, "NCALSTEP");
    if (!steps) {
        ch.c.fail_as(num.routine, num.no_param);
        return false;
    }
    const std::int64_t n = *steps;
    if (2 * n + 1 > static_cast<std::int64_t>(param_count(set.h))) {
        ch.c.fail_as(num.routine, num.not_enough);
        return false;
    }
    if (n <= 0) {
        ch.c.warn_as(num.routine, num.w_no_calib);
        log_code(ch.c.code(), ch.label);
        return true;
    }
    // A signal's step holds one value; a group's one per channel, of which
    // the channel member takes its own.
    const bool one = ch.member == Member::signal;
    const std::uint64_t want = one ? 1 : ch.channels;
    const std::uint64_t used = ch.member == Member::group ? ch.channels : 1;
    const std::uint64_t pick = ch.member == Member::channel ? ch.position : 0;
    Linear lin{std::vector<double>(used, 1.0), std::vector<double>(used, 0.0)};
    std::int64_t counted = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const Got a = doubles(set, step_name("MULTIA", i));
        const Got b = doubles(set, step_name("SHIFTB", i));
        const bool usable =
            a.values && b.values && a.values->v.size() == want && b.values->v.size() == want;
        if (!usable) {
            // A signal's step lacking a value does not count; a group's ends the scan.
            if (one) continue;
            break;
        }
        for (std::uint64_t k = 0; k < used; ++k) {
            const double fa = a.values->v[pick + k], sb = b.values->v[pick + k];
            lin.factor[k] = lin.factor[k] * fa;
            lin.offset[k] = lin.offset[k] * fa + sb;
        }
        ++counted;
    }
    if (!one && counted < n) {
        ch.c.warn_as(num.routine, num.w_unusable);
        return true;
    }
    if (counted == 0) return true;
    plan.linear.push_back(std::move(lin));
    ch.ncal += static_cast<int>(counted);
    ParamRecord last{};
    if (param_record(set, step_name("SHIFTB", n - 1), last)) ch.result_unit = last.dimension;
    return true;
}

// ---- lookup tables -----------------------------------------------------------------

// Units of signed 12-bit and 16-bit converters, whose raw values are centred.
constexpr std::int16_t unit_5v_12bit = 21, unit_10v_12bit = 22, unit_5v_16bit = 75,
                       unit_10v_16bit = 76;
constexpr std::int64_t bias_12bit = 2048, bias_16bit = 32768;
// The sizes a group's table must have.
constexpr std::uint64_t table_12bit = 4096, table_16bit_old = 65535, table_16bit = 65536;

bool sixteen_bit(std::int16_t unit) {
    return unit == unit_5v_16bit || unit == unit_10v_16bit;
}

std::int64_t bias_of(std::int16_t unit) {
    if (unit == unit_5v_12bit || unit == unit_10v_12bit) return bias_12bit;
    if (sixteen_bit(unit)) return bias_16bit;
    return 0;
}

// A table read from a signal or group of a calibration shotfile.
struct Table {
    std::vector<double> values;
    std::int16_t unit;
};

// The lookup table of a LookUp_Tab set (or the one given) into the plan.
bool lookup(Chain &ch, const Object &set, std::optional<Table> given, Plan &plan) {
    const Numbers &num = ch.num;
    // Tables are indexed by raw integers; the bits of a float index nothing.
    if (ch.scratch != xfer::user::int32 && ch.scratch != xfer::user::int64) {
        ch.c.fail_as(num.routine, num.datatype);
        return false;
    }
    Table t;
    if (given) {
        t = std::move(*given);
    } else {
        Got g = doubles(set, "LOOKUP");
        if (!g.found) {
            ch.c.fail_as(num.routine, num.no_lookup_param);
            return false;
        }
        if (!g.values) {
            ch.c.fail_as(num.routine, num.short_table);
            return false;
        }
        t = {std::move(g.values->v), g.values->unit};
    }
    if (ch.member != Member::signal) {
        const std::uint64_t size = t.values.size();
        const bool fits = sixteen_bit(ch.unit) ? size == table_16bit || size == table_16bit_old
                                               : size == table_12bit;
        if (!fits) {
            ch.c.fail_as(num.routine, num.table_size);
            return false;
        }
    }
    plan.table = std::move(t.values);
    plan.lookup = Lookup{plan.table.data(), plan.table.size(), bias_of(ch.unit)};
    ch.ncal += 1;
    ch.result_unit = t.unit;
    return true;
}

// The object of a calibration shotfile that is no parameter set, read whole
// as a table: a signal for a signal, a signal group for the others.
std::optional<Table> table_object(Chain &ch, int cal_diaref, const Object &o) {
    const std::string name(o.name());
    int st = 0;
    const std::int32_t size = std::max(sfr_si_lookupsize(&st, o.sfid, name.c_str()), 0);
    std::uint64_t columns = 1;
    if (ch.member != Member::signal && o.type() == SIG_GROUP) {
        for (auto f : {signal::index_2, signal::index_3, signal::index_4}) {
            auto p = mul_add(columns, static_cast<std::uint64_t>(std::max(o.h.get(f), 0)), 0);
            columns = p ? *p : 0;
        }
    }
    auto total = mul_add(static_cast<std::uint64_t>(size), columns, 0);
    // The table's room is what the header claims: the file must hold it.
    if (!total || !area_holds(ch.label, o, *total)) {
        ch.c.fail_as(ch.num.routine, ch.num.no_data);
        return std::nullopt;
    }
    // Calibration keeps unit codes signed, as its unit tables do.
    Table t{std::vector<double>(*total), static_cast<std::int16_t>(o.h.get(signal::phys_unit))};
    std::int32_t e = 0, leng = 0;
    if (ch.member == Member::signal)
        ddsignal(&e, cal_diaref, name.c_str(), 1, size, xfer::user::float64, size, t.values.data(),
                 &leng);
    else
        ddsgroup(&e, cal_diaref, name.c_str(), 1, size, xfer::user::float64, size, t.values.data(),
                 &leng);
    if (e != 0 && xxsev(e)) {
        log_code(e, ch.label);
        ch.c.fail_as(ch.num.routine, ch.num.no_data);
        return std::nullopt;
    }
    // The table is what the read delivered.
    t.values.resize(static_cast<std::uint64_t>(std::max(leng, 0)) * columns);
    return t;
}

// ---- the chain -----------------------------------------------------------------------

// Whether any relation of `o` names an object.
bool has_relations(const Object &o) {
    for (std::size_t i = 0; i < oh::rel_count; ++i)
        if (object_by_nr(o.sfid, o.h.relation(i))) return true;
    return false;
}

// Sets applied so far, so that relations running in a circle end the chain.
class Visited {
  public:
    bool again(const Object &o) {
        const std::pair<int, unsigned> key{o.sfid, o.h.nr()};
        if (std::find(seen_.begin(), seen_.end(), key) != seen_.end()) return true;
        seen_.push_back(key);
        return false;
    }

  private:
    std::vector<std::pair<int, unsigned>> seen_;
};

} // namespace

bool run_chain(Chain &ch, const Object &first, Kind master, Plan &plan) {
    const Numbers &num = ch.num;
    Call &c = ch.c;
    Object cur = first, head = first;
    bool lookup_done = false, linear_ran = false;
    Visited visited;
    // A revisited set ends the chain as a relation that leads nowhere new.
    auto circle = [&] {
        c.warn_as(num.routine, num.w_relation);
        return true;
    };
    for (;;) {
        if (visited.again(cur)) return circle();
        Kind kind = kind_of(cur);
        std::optional<Table> table;
        // A reference: the set of the same name in the calibration shotfile,
        // or a signal there that is the lookup table itself.
        while (kind == Extern_Ref && !table) {
            const CalibrationShot cs = calibration_shot(ch.d, cur.name());
            switch (cs.outcome) {
            case CalibrationShot::opened:
                break;
            case CalibrationShot::no_diagname:
                c.fail_as(num.routine, num.no_param);
                return false;
            case CalibrationShot::not_found:
                c.fail_as(num.routine, num.no_shot);
                return false;
            case CalibrationShot::open_failed:
                log_code(cs.error, ch.label);
                c.fail_as(num.routine, num.shot_open);
                return false;
            }
            const descr::diag_descr *cal = descr::lookup(cs.diaref);
            if (cal == nullptr) {
                c.fail_as(num.routine, num.diaref);
                return false;
            }
            auto h = header_by_name(cal->sfid, std::string(cur.name()));
            if (!h) {
                c.fail_as(num.routine, num.missing);
                return false;
            }
            const Object there{cal->sfid, *h};
            if (there.type() == PARAM_SET) {
                if (visited.again(there)) return circle();
                cur = there;
                kind = kind_of(cur);
            } else {
                table = table_object(ch, cs.diaref, there);
                if (!table) return false;
                kind = LookUp_Tab;
            }
        }
        if (kind == LookUp_Tab) {
            if (lookup_done || linear_ran) {
                c.warn_as(num.routine, num.w_no_lookup);
                return true;
            }
            if (!lookup(ch, cur, std::move(table), plan)) return false;
            lookup_done = true;
        } else if (kind == Lin_Calib) {
            if (!linear(ch, cur, plan)) return false;
            linear_ran = true;
        } else {
            // No calibration (or a kind unknown here) ends the chain.
            return true;
        }
        // In the calibration shotfile a referenced set leads on through its
        // relations: the last linear set related to it.
        if (master == Extern_Ref && cur.sfid != ch.obj.sfid && has_relations(cur)) {
            std::optional<Object> next;
            for (std::size_t i = 0; i < oh::rel_count; ++i) {
                auto r = object_by_nr(cur.sfid, cur.h.relation(i));
                if (!r || r->type() != PARAM_SET) continue;
                const Kind k = kind_of(*r);
                if (k == LookUp_Tab) {
                    c.warn_as(num.routine, num.w_no_lookup);
                    return true;
                }
                if (k == Lin_Calib) next = r;
            }
            if (!next) return true;
            cur = *next;
            continue;
        }
        // Otherwise the chain goes on in the signal's shotfile, from relation
        // 0 of the set that heads it.
        auto r0 = object_by_nr(head.sfid, head.h.relation(0));
        if (!r0) return true;
        if (r0->type() != PARAM_SET) {
            c.warn_as(num.routine, num.w_relation);
            return true;
        }
        if (kind_of(*r0) == LookUp_Tab) {
            c.warn_as(num.routine, num.w_no_lookup);
            return true;
        }
        cur = head = *r0;
    }
}

} // namespace sfkit::read::calib
