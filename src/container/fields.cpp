// Header accessors of the reader (sfr_ family): one per field of the object
// header and of each type-specific part, all read from the mapping on each call.
#include "container/lookup.hpp"

#include "common/text.hpp"
#include "sfkit/container.h"

#include <algorithm>
#include <initializer_list>
#include <limits>

namespace sfkit::container {
namespace {

// Default results of a missing object, by field width.
constexpr std::uint16_t none16 = 0;
// A missing object's 32-bit field reads as -1001 (status::undefined), while a 16-bit one reads as
// 0; callers with another default, such as sfr_address, pass it to field directly.
constexpr std::int32_t none32 = status::undefined;

// A field of the object named `name`; status -1 and `dflt` when it is missing.
template <class T> T field(int *ierp, int sfid, const char *name, Field<T> f, T dflt) {
    // The header is looked up again on every call, so nothing read earlier is cached. On a miss,
    // *ierp gets -1 and `dflt` comes back as the result; on a hit, the status is set to ok before
    // the field is read.
    auto h = header_by_name(sfid, name_arg(name));
    if (!h) {
        set_status(ierp, status::notfound);
        return dflt;
    }
    set_status(ierp, status::ok);
    return h->get(f);
}

// A field of the diagnostic header; a missing one means an illegal slot.
template <class T> T di_field(int *ierp, int sfid, Field<T> f, T dflt) {
    // The diagnostic header is reached through `sfid` alone, with no name. When diag_header yields
    // nothing, the status is -1, the same code a missing named object gets.
    auto h = diag_header(sfid);
    if (!h) {
        set_status(ierp, status::notfound);
        return dflt;
    }
    set_status(ierp, status::ok);
    return h->get(f);
}

// A field with the default of its width for a missing object.
std::uint16_t value(int *ierp, int sfid, const char *name, Field<std::uint16_t> f) {
    // The overload chosen by the field's type picks the default: unsigned 16-bit fields give 0,
    // signed 32-bit fields give -1001. Signed 16-bit fields have no overload here, so their
    // callers call field with a default of their own.
    return field(ierp, sfid, name, f, none16);
}
std::int32_t value(int *ierp, int sfid, const char *name, Field<std::int32_t> f) {
    return field(ierp, sfid, name, f, none32);
}

// Copies a character field NUL-terminated as stored (no trimming).
int chars_field(int *ierp, int sfid, const char *name, std::size_t off, char *out) {
    // `out` must hold algorithm::field_len + 1 = 9 bytes: copy_cstr writes up to 8 characters and
    // then the NUL, and trailing blanks stay.
    auto h = header_by_name(sfid, name_arg(name));
    if (!h) {
        set_status(ierp, status::notfound);
        return status::notfound;
    }
    // A null `out` still reports ok; only the copy is skipped.
    if (out != nullptr)
        text::copy_cstr(out, algorithm::field_len + 1, h->chars(off, algorithm::field_len));
    set_status(ierp, status::ok);
    return status::ok;
}

// The header a relation names; status as the relation routines report it.
std::optional<Header> related(int *ierp, int sfid, const char *name, int i, int unused_status) {
    // There are three failure codes. A missing object or a missing target gives -1, a slot index
    // outside 0..7 gives -2, and a slot holding 65535 gives `unused_status`. That last code is
    // chosen by the caller, so the two relation routines below report an unused slot differently.
    auto h = header_by_name(sfid, name_arg(name));
    if (!h) {
        set_status(ierp, status::notfound);
        return std::nullopt;
    }
    // The slot is checked before it is converted, so a negative `i` cannot wrap into a huge
    // unsigned index.
    if (i < 0 || static_cast<std::size_t>(i) >= oh::rel_count) {
        set_status(ierp, status::outrange);
        return std::nullopt;
    }
    std::uint16_t nr = h->relation(static_cast<std::size_t>(i));
    if (nr == oh::no_relation) {
        set_status(ierp, unused_status);
        return std::nullopt;
    }
    // A slot can name an object number that has no header in this file; then the result is empty
    // and the status -1.
    auto r = header_by_nr(sfid, nr);
    set_status(ierp, r ? status::ok : status::notfound);
    return r;
}

// A 64-bit result that must fit the 32-bit return value.
std::int32_t fit32(int *ierp, std::int64_t v) {
    // The caller has already set ok; this only replaces that with -2. For example, address
    // 2,000,000,000 plus length 200,000,000 gives 2,200,000,000, which is above 2,147,483,647, so
    // the result is 0 with status -2.
    if (v > std::numeric_limits<std::int32_t>::max() ||
        v < std::numeric_limits<std::int32_t>::min()) {
        set_status(ierp, status::outrange);
        return 0;
    }
    return static_cast<std::int32_t>(v);
}

} // namespace
} // namespace sfkit::container

using namespace sfkit::container;

extern "C" {

int sfr_name(int *ierp, int sfid, int nr, char *name) {
    // A negative number is rejected before the cast to unsigned; without that, -1 would be looked
    // up as 4294967295.
    auto h = nr < 0 ? std::nullopt : header_by_nr(sfid, static_cast<unsigned>(nr));
    if (!h) {
        set_status(ierp, status::notfound);
        return status::notfound;
    }
    // A null `name` still returns ok, so a caller can use this as a pure existence test for object
    // `nr`.
    if (name != nullptr) copy_trimmed(name, h->name());
    set_status(ierp, status::ok);
    return status::ok;
}

int sfr_name_and_objtype(int *ierp, int sfid, int nr, char *name, uint16_t *objtype) {
    int rc = sfr_name(ierp, sfid, nr, name);
    // rc being ok means `nr` is non-negative and its header was found, and the dereference below
    // relies on the second lookup of the same `sfid` and `nr` succeeding as well.
    if (rc == status::ok && objtype != nullptr)
        *objtype = header_by_nr(sfid, static_cast<unsigned>(nr))->type();
    return rc;
}

// A missing object gives type 0 with status -1. The stored word is read signed and converted, so,
// for example, -3 would come out as 65533.
uint16_t sfr_objtype(int *ierp, int sfid, const char *name) {
    // Type codes are handed out unsigned, as the ObjType enumeration holds them.
    return static_cast<std::uint16_t>(field(ierp, sfid, name, oh::obj_type, std::int16_t{0}));
}
uint16_t sfr_level(int *ierp, int sfid, const char *name) {
    // The level has always been handed out unsigned here (a stored -1 reads as
    // 65535); the read family's header image does the same.
    return static_cast<std::uint16_t>(field(ierp, sfid, name, oh::level, std::int16_t{0}));
}
// The stored word is signed 16-bit, and the -1001 default fits in that range, so a missing object
// returns -1001 itself.
int16_t sfr_status(int *ierp, int sfid, const char *name) {
    return field(ierp, sfid, name, oh::status, std::int16_t{status::undefined});
}
int16_t sfr_errcode(int *ierp, int sfid, const char *name) {
    return field(ierp, sfid, name, oh::errcode, std::int16_t{status::undefined});
}

// Both failures and an unused slot return 65535, so only *ierp can tell an error from an empty
// relation.
uint16_t sfr_rel(int *ierp, int sfid, const char *name, int i) {
    auto h = header_by_name(sfid, name_arg(name));
    if (!h) {
        set_status(ierp, status::notfound);
        return oh::no_relation;
    }
    if (i < 0 || static_cast<std::size_t>(i) >= oh::rel_count) {
        set_status(ierp, status::outrange);
        return oh::no_relation;
    }
    set_status(ierp, status::ok);
    return h->relation(static_cast<std::size_t>(i));
}

// On any failure the result is type 0; an unused slot gives status -1001 here.
uint16_t sfr_objtype_from_rel(int *ierp, int sfid, const char *name, int i) {
    auto r = related(ierp, sfid, name, i, status::undefined);
    return r ? r->type() : 0;
}

uint16_t sfr_objtype_and_name_from_rel(int *ierp, int sfid, const char *name, int i,
                                       char *relname) {
    // Here an unused slot reports -2, the same as an index out of range, and `relname` is left
    // untouched on every failure.
    auto r = related(ierp, sfid, name, i, status::outrange);
    if (!r) return 0;
    if (relname != nullptr) copy_trimmed(relname, r->name());
    return r->type();
}

// Unlike sfr_length, a missing object gives an address of 0 rather than -1001.
int32_t sfr_address(int *ierp, int sfid, const char *name) {
    return field(ierp, sfid, name, oh::address, std::int32_t{0});
}
int32_t sfr_length(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, oh::length);
}

int32_t sfr_addresslength(int *ierp, int sfid, const char *name) {
    auto h = header_by_name(sfid, name_arg(name));
    if (!h) {
        set_status(ierp, status::notfound);
        return 0;
    }
    set_status(ierp, status::ok);
    // The sum is formed in 64 bits, so two large 32-bit fields cannot overflow before fit32
    // range-checks the result.
    return fit32(ierp, std::int64_t{h->address()} + h->length());
}

int sfr_text(int *ierp, int sfid, const char *name, char *text) {
    auto h = header_by_name(sfid, name_arg(name));
    if (!h) {
        set_status(ierp, status::notfound);
        return status::notfound;
    }
    if (text != nullptr) copy_trimmed(text, h->chars(oh::text, oh::text_len));
    set_status(ierp, status::ok);
    return status::ok;
}

// Only types for which has_data_format holds are read. The signal offset serves for all of them
// because format.hpp asserts that every data format sits at offset 40.
uint16_t sfr_dataformat(int *ierp, int sfid, const char *name) {
    auto h = header_by_name(sfid, name_arg(name));
    if (!h) {
        set_status(ierp, status::notfound);
        return 0;
    }
    // Types without a data format get status -1001 and result 0, which is distinct from the -1 of
    // a missing object.
    if (!has_data_format(h->type())) {
        set_status(ierp, status::undefined);
        return 0;
    }
    set_status(ierp, status::ok);
    return h->get(signal::data_format);
}

uint16_t sfr_items(int *ierp, int sfid, const char *name) {
    auto h = header_by_name(sfid, name_arg(name));
    if (!h) {
        set_status(ierp, status::notfound);
        return 0;
    }
    // The field that holds the item count depends on the type (offset 42 for a list, 44 for a
    // device or parameter set, 40 for an extended map). An empty result means the type has no item
    // count, and the call reports -1001.
    const auto items = items_field(h->type());
    if (!items) {
        set_status(ierp, status::undefined);
        return 0;
    }
    set_status(ierp, status::ok);
    return h->get(*items);
}

// The routine walks all 8 relation slots, skipping unused ones and ones whose target header is
// missing, and notes whether a TIME_BASE or an AREA_BASE is related. The status is ok whatever the
// outcome; only a missing object gives -1 with result -1001.
int sfr_baseorder(int *ierp, int sfid, const char *name) {
    auto h = header_by_name(sfid, name_arg(name));
    if (!h) {
        set_status(ierp, status::notfound);
        return status::undefined;
    }
    set_status(ierp, status::ok);
    int first = 0; // TIME_BASE or AREA_BASE, whichever came first
    bool time = false, area = false;
    for (std::size_t i = 0; i < oh::rel_count; ++i) {
        std::uint16_t nr = h->relation(i);
        if (nr == oh::no_relation) continue;
        auto r = header_by_nr(sfid, nr);
        if (!r) continue;
        std::uint16_t t = r->type();
        if (t != TIME_BASE && t != AREA_BASE) continue;
        // `first` records the type of the earliest base in slot order. A type of 0 cannot occur
        // for either base (8 and 13), so 0 safely means none seen yet.
        if (first == 0) first = t;
        (t == TIME_BASE ? time : area) = true;
    }
    // The outcomes are: neither base gives 99, only a time base gives 1, and only an area base
    // gives 0.
    if (!time && !area) return 99;
    if (time && !area) return 1;
    if (area && !time) return 0;
    // With both bases, a time base in an earlier slot gives 1. Otherwise the signal field
    // num_dimension is returned, whatever the object's type: for example, an area base in slot 0,
    // a time base in slot 2 and num_dimension 3 give 3.
    return first == TIME_BASE ? 1 : h->get(signal::num_dimension);
}

int32_t sfr_di_address(int *ierp, int sfid) {
    // The diagnostic defaults follow the same width rule: -1001 for 32-bit fields and 0 for 16-bit
    // ones.
    return di_field(ierp, sfid, oh::address, none32);
}
int32_t sfr_di_length(int *ierp, int sfid) {
    return di_field(ierp, sfid, oh::length, none32);
}
int sfr_di_diagcode(int *ierp, int sfid, char *code) {
    auto h = diag_header(sfid);
    if (!h) {
        set_status(ierp, status::notfound);
        return status::notfound;
    }
    // `code` needs diag_code_len = 4 bytes. Only the first 3 stored characters are taken, followed
    // by a NUL, and a null `code` still reports ok.
    if (code != nullptr)
        sfkit::text::copy_cstr(code, diag::diag_code_len, h->chars(diag::diag_code, 3));
    set_status(ierp, status::ok);
    return status::ok;
}
uint16_t sfr_di_numobjs(int *ierp, int sfid) {
    return di_field(ierp, sfid, diag::num_objs, none16);
}
uint16_t sfr_di_diagtype(int *ierp, int sfid) {
    return di_field(ierp, sfid, diag::diag_type, none16);
}
uint16_t sfr_di_uplimit(int *ierp, int sfid) {
    return di_field(ierp, sfid, diag::up_limit, none16);
}
uint16_t sfr_di_experiment(int *ierp, int sfid) {
    return di_field(ierp, sfid, diag::experiment, none16);
}
uint16_t sfr_di_version(int *ierp, int sfid) {
    return di_field(ierp, sfid, diag::version, none16);
}
uint16_t sfr_di_stype(int *ierp, int sfid) {
    return di_field(ierp, sfid, diag::s_type, none16);
}
int32_t sfr_di_shotnr(int *ierp, int sfid) {
    return di_field(ierp, sfid, diag::shot_nr, none32);
}
int32_t sfr_di_ctime(int *ierp, int sfid) {
    return di_field(ierp, sfid, diag::c_time, none32);
}
uint16_t sfr_di_level(int *ierp, int sfid) {
    // Unsigned, like sfr_level.
    return static_cast<std::uint16_t>(di_field(ierp, sfid, oh::level, std::int16_t{0}));
}

uint16_t sfr_li_ordering(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, list::ordering);
}
uint16_t sfr_li_listtype(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, list::list_type);
}
uint16_t sfr_dv_acquseq(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, device::acquseq);
}
uint16_t sfr_dv_devtype(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, device::dev_type);
}
uint16_t sfr_dv_task(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, device::task);
}
uint16_t sfr_dv_devnum(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, device::dev_num);
}
int32_t sfr_dv_devaddr(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, device::dev_addr);
}
int32_t sfr_dv_nchan(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, device::n_chan);
}
int32_t sfr_dv_nsteps(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, device::n_steps);
}
// calib_type is signed 16-bit, so the default 0 is given here rather than through value.
int16_t sfr_ps_calibtype(int *ierp, int sfid, const char *name) {
    return field(ierp, sfid, name, parmset::calib_type, std::int16_t{0});
}
uint16_t sfr_mp_maptype(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, mapping::map_type);
}
uint16_t sfr_mp_task(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, mapping::task);
}
uint16_t sfr_si_physunit(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, signal::phys_unit);
}
uint16_t sfr_si_numdimension(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, signal::num_dimension);
}
// stat_extension is signed, and a missing object reads as -1001, as with sfr_status.
int16_t sfr_si_statextension(int *ierp, int sfid, const char *name) {
    return field(ierp, sfid, name, signal::stat_extension, std::int16_t{status::undefined});
}
int32_t sfr_si_index4(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, signal::index_4);
}
int32_t sfr_si_index3(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, signal::index_3);
}
int32_t sfr_si_index2(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, signal::index_2);
}
int32_t sfr_si_index1(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, signal::index_1);
}

// The result is index_4 × index_3 × index_2; index_1 is not part of the product. A missing object
// returns -1001 with status -1.
int32_t sfr_si_index234(int *ierp, int sfid, const char *name) {
    auto h = header_by_name(sfid, name_arg(name));
    if (!h) {
        set_status(ierp, status::notfound);
        return none32;
    }
    set_status(ierp, status::ok);
    std::int64_t p = 0;
    // The first product of two 32-bit values always fits in 64 bits; the second can overflow, and
    // either overflow gives -2 and 0. For example, 1000 × 1000 × 3000 = 3,000,000,000 passes these
    // checks but fails fit32, so the result is 0 with status -2.
    if (__builtin_mul_overflow(std::int64_t{h->get(signal::index_4)}, h->get(signal::index_3),
                               &p) ||
        __builtin_mul_overflow(p, std::int64_t{h->get(signal::index_2)}, &p)) {
        set_status(ierp, status::outrange);
        return 0;
    }
    return fit32(ierp, p);
}

int32_t sfr_si_lookupsize(int *ierp, int sfid, const char *name) {
    auto h = header_by_name(sfid, name_arg(name));
    if (!h) {
        set_status(ierp, status::notfound);
        return none32;
    }
    // The status is ok even when no unit matches and the result is 0.
    set_status(ierp, status::ok);
    unsigned unit = h->get(signal::phys_unit);
    // The result follows from the phys_unit code alone. For example, unit 90 gives 8192, unit 116
    // gives 65536, and unit 117 gives 0.
    switch (unit) {
    case 21:
    case 22:
    case 44:
    case 45:
    case 47:
    case 48:
    case 85:
    case 86:
        return 4096;
    case 75:
    case 76:
        return 65536;
    default:
        break;
    }
    if (unit >= 87 && unit <= 94) return 8192;
    if (unit >= 95 && unit <= 102) return 16384;
    if (unit >= 103 && unit <= 110) return 32768;
    if (unit >= 111 && unit <= 116) return 65536;
    return 0;
}

uint16_t sfr_tb_burstcount(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, timebase::burstcount);
}
uint16_t sfr_tb_event(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, timebase::event);
}
uint16_t sfr_tb_timebasetype(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, timebase::timebase_type);
}
int32_t sfr_tb_srate(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, timebase::s_rate);
}
int32_t sfr_tb_dummy(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, timebase::dummy);
}
int32_t sfr_tb_npre(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, timebase::n_pre);
}
int32_t sfr_tb_nsteps(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, timebase::n_steps);
}

// The hostname and date fields are 8 characters each, so the buffer must hold 9 bytes; the text
// comes back untrimmed.
int sfr_al_hostname(int *ierp, int sfid, const char *name, char *hostname) {
    return chars_field(ierp, sfid, name, algorithm::hostname, hostname);
}
int sfr_al_date(int *ierp, int sfid, const char *name, char *date) {
    return chars_field(ierp, sfid, name, algorithm::date, date);
}
uint16_t sfr_re_numcpus(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, algorithm::num_cpus);
}
uint16_t sfr_re_firstcpu(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, algorithm::first_cpu);
}
// input_vals is signed 16-bit, and a missing object gives 0.
int16_t sfr_up_inputvals(int *ierp, int sfid, const char *name) {
    return field(ierp, sfid, name, updateset::input_vals, std::int16_t{0});
}
int32_t sfr_up_nextindex(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, updateset::next_index);
}
int32_t sfr_up_size(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, updateset::size);
}
uint16_t sfr_lt_resolution(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, loctimer::resolution);
}
int32_t sfr_lt_size(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, loctimer::size);
}

uint16_t sfr_ab_physunit(int *ierp, int sfid, const char *name, int i) {
    auto h = header_by_name(sfid, name_arg(name));
    if (!h) {
        set_status(ierp, status::notfound);
        return 0;
    }
    // There are three units (phys_unit_count), so `i` must lie in 0..2; anything else gives -2 and
    // 0.
    if (i < 0 || static_cast<std::size_t>(i) >= areabase::phys_unit_count) {
        set_status(ierp, status::outrange);
        return 0;
    }
    set_status(ierp, status::ok);
    // Slot `i` sits at offset 42 + 2 × i; for example, i = 2 reads the word at 46.
    return h->get(areabase::phys_unit[static_cast<std::size_t>(i)]);
}
int32_t sfr_ab_sizex(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, areabase::size_x);
}
int32_t sfr_ab_sizey(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, areabase::size_y);
}
int32_t sfr_ab_sizez(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, areabase::size_z);
}
int32_t sfr_ab_nsteps(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, areabase::n_steps);
}

uint16_t sfr_qu_numdimension(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, qualifier::num_dimension);
}
uint16_t sfr_qu_qsubtyp(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, qualifier::qsub_typ);
}
int32_t sfr_qu_index4(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, qualifier::index_4);
}
int32_t sfr_qu_index3(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, qualifier::index_3);
}
int32_t sfr_qu_index2(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, qualifier::index_2);
}
int32_t sfr_qu_maxsections(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, qualifier::max_sections);
}

// The extended map part mixes widths: mapalg, val0 and val1 are 16-bit and default to 0 for a
// missing object, while tbeg, tend, val2 and val3 are 32-bit and default to -1001.
uint16_t sfr_me_mapalg(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, extmap::mapalg);
}
uint16_t sfr_me_val0(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, extmap::val0);
}
uint16_t sfr_me_val1(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, extmap::val1);
}
int32_t sfr_me_tbeg(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, extmap::tbeg);
}
int32_t sfr_me_tend(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, extmap::tend);
}
int32_t sfr_me_val2(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, extmap::val2);
}
int32_t sfr_me_val3(int *ierp, int sfid, const char *name) {
    return value(ierp, sfid, name, extmap::val3);
}

} // extern "C"
