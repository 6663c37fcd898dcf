// Header-field setters of the writer (sfw_ family): one per field of the
// object header and of the type-specific parts the write family fills in,
// each stored big-endian straight into the slot's mapping.
#include "container/writer.hpp"

#include "common/text.hpp"
#include "sfkit/container.h"

#include <algorithm>

namespace sfkit::container {
namespace {

// Results of the setters.
constexpr int success = 1;
// Every exported setter returns `success` or `failure` as a plain C int, and reports the detailed
// status separately through `ierp`.
constexpr int failure = 0;

// Status is set to ok only after the write has happened. A setter that fails earlier therefore
// leaves whatever status the lookup or check recorded.
int ok(Status &st) {
    st.set(status::ok);
    return success;
}

// Stores `value`, cut to the field's width, into the header found (or not)
// for the setter.
template <class T>
int store(Status &st, const std::optional<Header> &h, Field<T> f, std::int32_t value) {
    // A failed lookup returns `failure` without touching the status, so the lookup's own code
    // reaches the caller. The cast keeps only the field's width: 70000 stored in a 16-bit field
    // becomes 70000 − 65536 = 4464.
    if (!h) return failure;
    h->set(f, static_cast<T>(value));
    return ok(st);
}

// A field of the object named `name`.
template <class T> int set(int *ierp, int sfid, const char *name, Field<T> f, std::int32_t value) {
    // `Status` wraps the caller's `ierp`, and each step below reports into it.
    Status st{ierp};
    // The lookup runs first and its result, found or empty, is handed to `store`, which decides
    // between writing and failing.
    return store(st, header_for_write(st, sfid, name_arg(name)), f, value);
}

// A field of the diagnostic header.
template <class T> int di_set(int *ierp, int sfid, Field<T> f, std::int32_t value) {
    Status st{ierp};
    // Same flow as `set`, but the header is the file's diagnostic header, so no object name is
    // needed.
    return store(st, diag_for_write(st, sfid), f, value);
}

// A character field of the object named `name`, blank-padded to `width`.
int set_chars(int *ierp, int sfid, const char *name, std::size_t off, std::size_t width,
              const char *value) {
    Status st{ierp};
    // The object is found by name exactly as in `set`.
    auto h = header_for_write(st, sfid, name_arg(name));
    if (!h) return failure;
    // `bounded` limits the caller's string to `width` characters. `put_chars` then writes it at
    // byte `off` of the header and fills the rest of the field with blanks.
    put_chars(h->bytes() + off, width, bounded(value, width));
    return ok(st);
}

} // namespace
} // namespace sfkit::container

using namespace sfkit::container;

extern "C" {

// ---- every object ---------------------------------------------------------------

int sfw_status(int *ierp, int sfid, const char *name, int value) {
    return set(ierp, sfid, name, oh::status, value);
}
int sfw_errcode(int *ierp, int sfid, const char *name, int value) {
    return set(ierp, sfid, name, oh::errcode, value);
}
int sfw_level(int *ierp, int sfid, const char *name, int value) {
    return set(ierp, sfid, name, oh::level, value);
}
int sfw_address(int *ierp, int sfid, const char *name, int32_t value) {
    return set(ierp, sfid, name, oh::address, value);
}
int sfw_length(int *ierp, int sfid, const char *name, int32_t value) {
    return set(ierp, sfid, name, oh::length, value);
}

int sfw_name(int *ierp, int sfid, const char *oldname, const char *newname) {
    // The object is looked up under `oldname`, and its name field is then overwritten with
    // `newname`, cut or padded to `oh::name_len`.
    return set_chars(ierp, sfid, oldname, oh::name, oh::name_len, newname);
}

int sfw_text(int *ierp, int sfid, const char *name, const char *text) {
    return set_chars(ierp, sfid, name, oh::text, oh::text_len, text);
}

int sfw_rel(int *ierp, int sfid, const char *name, int i, int value) {
    Status st{ierp};
    auto h = header_for_write(st, sfid, name_arg(name));
    // The index is checked only when the header was found, so a failed lookup keeps its own
    // status. Accepted indices run from 0 to `oh::rel_count − 1`. Anything else sets outrange, and
    // nothing is written.
    if (h && (i < 0 || static_cast<std::size_t>(i) >= oh::rel_count)) {
        st.set(status::outrange);
        return failure;
    }
    // When the lookup failed and `i` is negative, `std::max` keeps the subscript at 0; `store`
    // then returns failure without writing.
    return store(st, h, oh::rel[static_cast<std::size_t>(std::max(i, 0))], value);
}

int sfw_dataformat(int *ierp, int sfid, const char *name, int value) {
    Status st{ierp};
    auto h = header_for_write(st, sfid, name_arg(name));
    // The data format field is written only for object types for which `has_data_format` holds.
    // Other types get the undefined status, and the header stays unchanged.
    if (h && !has_data_format(h->type())) {
        st.set(status::undefined);
        return failure;
    }
    return store(st, h, signal::data_format, value);
}

int sfw_items(int *ierp, int sfid, const char *name, int value) {
    Status st{ierp};
    auto h = header_for_write(st, sfid, name_arg(name));
    if (!h) return failure;
    // The field that holds the item count depends on the object's type. `items_field` yields it,
    // or nothing for a type that has no such field.
    const auto items = items_field(h->type());
    if (!items) {
        st.set(status::undefined);
        return failure;
    }
    return store(st, h, *items, value);
}

// ---- the diagnostic header ---------------------------------------------------------

int sfw_di_address(int *ierp, int sfid, int32_t value) {
    // The diagnostic header shares the object header's address and length fields, so the `oh::`
    // fields are used here.
    return di_set(ierp, sfid, oh::address, value);
}
int sfw_di_length(int *ierp, int sfid, int32_t value) {
    return di_set(ierp, sfid, oh::length, value);
}

int sfw_di_diagcode(int *ierp, int sfid, const char *code) {
    Status st{ierp};
    auto h = diag_for_write(st, sfid);
    if (!h) return failure;
    // The diagnostic code is blank-padded to `diag::diag_code_len`, like the character fields of
    // objects.
    put_chars(h->bytes() + diag::diag_code, diag::diag_code_len,
              bounded(code, diag::diag_code_len));
    return ok(st);
}

int sfw_di_numobjs(int *ierp, int sfid, int value) {
    return di_set(ierp, sfid, diag::num_objs, value);
}
int sfw_di_diagtype(int *ierp, int sfid, int value) {
    return di_set(ierp, sfid, diag::diag_type, value);
}
int sfw_di_shotnr(int *ierp, int sfid, int32_t value) {
    return di_set(ierp, sfid, diag::shot_nr, value);
}
int sfw_di_ctime(int *ierp, int sfid, int32_t value) {
    return di_set(ierp, sfid, diag::c_time, value);
}
int sfw_di_experiment(int *ierp, int sfid, int value) {
    return di_set(ierp, sfid, diag::experiment, value);
}
int sfw_di_version(int *ierp, int sfid, int value) {
    return di_set(ierp, sfid, diag::version, value);
}
int sfw_di_level(int *ierp, int sfid, int value) {
    // The level is written at the object header's `oh::level` position inside the diagnostic
    // header.
    return di_set(ierp, sfid, oh::level, value);
}

// ---- type-specific fields, stored whatever the object's type -----------------------

int sfw_dv_acquseq(int *ierp, int sfid, const char *name, int value) {
    // No type check is made here. The bytes at `device::acquseq` are written whatever type the
    // named object has, and the same holds for every setter in this section except
    // `sfw_si_statextension`.
    return set(ierp, sfid, name, device::acquseq, value);
}
int sfw_dv_devtype(int *ierp, int sfid, const char *name, int value) {
    return set(ierp, sfid, name, device::dev_type, value);
}
int sfw_dv_nchan(int *ierp, int sfid, const char *name, int32_t value) {
    return set(ierp, sfid, name, device::n_chan, value);
}
int sfw_dv_nsteps(int *ierp, int sfid, const char *name, int32_t value) {
    return set(ierp, sfid, name, device::n_steps, value);
}

int sfw_si_numdim(int *ierp, int sfid, const char *name, int value) {
    return set(ierp, sfid, name, signal::num_dimension, value);
}

int sfw_si_statextension(int *ierp, int sfid, const char *name, int value) {
    Status st{ierp};
    // This setter alone in its section checks the type. `typed_for_write` accepts only SIG_GROUP
    // or SIGNAL objects, so other types fail before anything is written.
    return store(st, typed_for_write(st, sfid, name_arg(name), {SIG_GROUP, SIGNAL}),
                 signal::stat_extension, value);
}

int sfw_si_index1(int *ierp, int sfid, const char *name, int32_t value) {
    return set(ierp, sfid, name, signal::index_1, value);
}
int sfw_si_index2(int *ierp, int sfid, const char *name, int32_t value) {
    return set(ierp, sfid, name, signal::index_2, value);
}
int sfw_si_index3(int *ierp, int sfid, const char *name, int32_t value) {
    return set(ierp, sfid, name, signal::index_3, value);
}
int sfw_si_index4(int *ierp, int sfid, const char *name, int32_t value) {
    return set(ierp, sfid, name, signal::index_4, value);
}

int sfw_tb_burstcount(int *ierp, int sfid, const char *name, int value) {
    return set(ierp, sfid, name, timebase::burstcount, value);
}
int sfw_tb_timebasetype(int *ierp, int sfid, const char *name, int value) {
    return set(ierp, sfid, name, timebase::timebase_type, value);
}
int sfw_tb_npre(int *ierp, int sfid, const char *name, int32_t value) {
    return set(ierp, sfid, name, timebase::n_pre, value);
}
int sfw_tb_nsteps(int *ierp, int sfid, const char *name, int32_t value) {
    return set(ierp, sfid, name, timebase::n_steps, value);
}

int sfw_ab_sizex(int *ierp, int sfid, const char *name, int32_t value) {
    return set(ierp, sfid, name, areabase::size_x, value);
}
int sfw_ab_sizey(int *ierp, int sfid, const char *name, int32_t value) {
    return set(ierp, sfid, name, areabase::size_y, value);
}
int sfw_ab_sizez(int *ierp, int sfid, const char *name, int32_t value) {
    return set(ierp, sfid, name, areabase::size_z, value);
}
int sfw_ab_nsteps(int *ierp, int sfid, const char *name, int32_t value) {
    return set(ierp, sfid, name, areabase::n_steps, value);
}

int sfw_qu_numdimension(int *ierp, int sfid, const char *name, int value) {
    return set(ierp, sfid, name, qualifier::num_dimension, value);
}
int sfw_qu_qsubtyp(int *ierp, int sfid, const char *name, int value) {
    return set(ierp, sfid, name, qualifier::qsub_typ, value);
}
int sfw_qu_index2(int *ierp, int sfid, const char *name, int32_t value) {
    return set(ierp, sfid, name, qualifier::index_2, value);
}
int sfw_qu_index3(int *ierp, int sfid, const char *name, int32_t value) {
    return set(ierp, sfid, name, qualifier::index_3, value);
}
int sfw_qu_index4(int *ierp, int sfid, const char *name, int32_t value) {
    return set(ierp, sfid, name, qualifier::index_4, value);
}
int sfw_qu_maxsections(int *ierp, int sfid, const char *name, int32_t value) {
    return set(ierp, sfid, name, qualifier::max_sections, value);
}

int sfw_lt_size(int *ierp, int sfid, const char *name, int32_t value) {
    return set(ierp, sfid, name, loctimer::size, value);
}

} // extern "C"
