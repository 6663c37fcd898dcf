// ddgetkyr, the one CALL_EXTERNAL entry point of IDL programs: the table of
// the routines they may call, with each one's argument count and the call of
// its Fortran form from the argument vector.
#include "read/idl/chars.hpp"

#include "errors/codes.hpp"
#include "errors/report.hpp"

#include <sfkit/errors.h>
#include <sfkit/idl.h>
#include <sfkit/read.h>
#include <sfkit/shotnr.h>
#include <sfkit/write.h>

#include <algorithm>
#include <iterator>
#include <string_view>

namespace sfkit::idl {
namespace {

namespace dd = sfkit::err::dd;

using dd::getkyr::not_callable;
using dd::getkyr::wrong_count;
// The answer to a wrong argument count.
constexpr int wrong_count_answer = -2;
// The answer when the dispatcher's scratch memory cannot be had.
constexpr int no_memory_answer = -1;

// Builds an error code of the Read pack and the Getkyr routine from a row number; it is returned
// as the dispatcher's answer when no routine has been found, so no error variable can hold it.
constexpr std::int32_t code(std::uint8_t number) {
    return err::make(err::Pack::Read, dd::Getkyr, number);
}

// Where the error of a routine goes and what the dispatcher answers: the
// caller's error variable argv[1] and its code after the call, or a variable
// of the dispatcher and the routine's own result.
enum class Error { caller, own };

// Count of arguments a routine takes, the routine name included; the
// severity tests take any count from 2 on (they look at argv[1] only).
constexpr int any_count = 0;
// An any_count routine needs at least the routine name in argv[0] and the code it tests in
// argv[1], hence 2.
constexpr int least_of_any = 2;

// One row of the dispatch table: `argc` counts the name in argv[0] as well; `error` chooses
// between the caller's error variable and the dispatcher's own; `call` reads its arguments from
// Args by position and returns the routine's own result, which the dispatcher answers only for
// Error::own rows.
struct Routine {
    std::string_view name;
    int argc;
    Error error;
    int (*call)(Args &a);
};

// The arguments of the time-window reads, single and double precision.
template <class T>
int trange(Args &a, int (*f)(int *, int *, const char *, T *, T *, int *, int *, int)) {
    // The name's pointer goes in its place in the list and its length goes last, as the hidden
    // length the Fortran form takes for each string argument.
    Text name = a.text(3);
    return f(a.error(), a.at(2), name.s, a.at<T>(4), a.at<T>(5), a.at(6), a.at(7), name.len);
}

// The calibrated reads of a signal or a group, and of one channel of a group.
using Calibrated = int (*)(int *, int *, const char *, int *, int *, int *, int *, void *, int *,
                           int *, char *, int, int);
using CalibratedChannel = int (*)(int *, int *, const char *, int *, int *, const int *, int *,
                                  int *, void *, int *, int *, char *, int, int);

// The plain form: the data buffer is argv[8] and the dimension text argv[11]; the two hidden
// lengths follow the list in the order of the strings, name first.
int calibrated(Args &a, Calibrated f) {
    Text name = a.text(3), dim = a.text(11);
    return f(a.error(), a.at(2), name.s, a.at(4), a.at(5), a.at(6), a.at(7), a.at<void>(8), a.at(9),
             a.at(10), dim.s, name.len, dim.len);
}
// The channel form takes one more argument before the buffer, so the buffer moves to argv[9] and
// the dimension text to argv[12].
int calibrated(Args &a, CalibratedChannel f) {
    Text name = a.text(3), dim = a.text(12);
    return f(a.error(), a.at(2), name.s, a.at(4), a.at(5), a.at(6), a.at(7), a.at(8), a.at<void>(9),
             a.at(10), a.at(11), dim.s, name.len, dim.len);
}

// ddshot_prefetch_ and the lists of experiments and diagnostics it queues.
int prefetch(Args &a) {
    // Both lists take their string count from argv[6], so each string array must hold at least
    // that many strings; each List gathers its strings into one buffer of equal fields, and its
    // width is passed as the hidden length.
    List exps(a.string(2), a.value(6)), diags(a.string(3), a.value(6));
    return ddshot_prefetch_(a.at(1), exps.data(), diags.data(), a.at(4), a.at(5), a.at(6), a.at(7),
                            exps.width(), diags.width());
}

// The resampled reads: the names and unit texts are string arrays of
// `anzsig` strings, the unit texts copied back after the call.
template <class T>
using Resampled = int (*)(int *, const char *, const char *, int *, int *, const char *, T *, T *,
                          const char *, T *, T *, int *, int *, char *, int, int, int, int, int);
template <class T>
using ResampledGroups = int (*)(int *, const char *, const char *, int *, int *, const char *, T *,
                                T *, const char *, T *, T *, int *, int *, int *, char *, int, int,
                                int, int, int);

// Names come from argv[6], unit texts from argv[14], and both counts from argv[13], the `anzsig`
// argument that is also passed itself.
template <class T> int resampled(Args &a, Resampled<T> f) {
    constexpr int count = 13;
    Text exp = a.text(2), diag = a.text(3), timebase = a.text(9);
    List names(a.string(6), a.value(count)), units(a.string(14), a.value(count));
    const int code = f(a.error(), exp.s, diag.s, a.at(4), a.at(5), names.data(), a.at<T>(7),
                       a.at<T>(8), timebase.s, a.at<T>(10), a.at<T>(11), a.at(12), a.at(count),
                       units.data(), exp.len, diag.len, names.width(), timebase.len, units.width());
    // The routine writes the unit texts into the gathered buffer; back() copies each field into
    // its string again, whatever code the call returned.
    units.back();
    return code;
}
// The group form has one more argument at argv[13], so the count moves to argv[14] and the unit
// texts to argv[15].
template <class T> int resampled(Args &a, ResampledGroups<T> f) {
    constexpr int count = 14;
    Text exp = a.text(2), diag = a.text(3), timebase = a.text(9);
    List names(a.string(6), a.value(count)), units(a.string(15), a.value(count));
    const int code =
        f(a.error(), exp.s, diag.s, a.at(4), a.at(5), names.data(), a.at<T>(7), a.at<T>(8),
          timebase.s, a.at<T>(10), a.at<T>(11), a.at(12), a.at(13), a.at(count), units.data(),
          exp.len, diag.len, names.width(), timebase.len, units.width());
    // As for signals: the unit texts reach the caller's strings only through this copy.
    units.back();
    return code;
}

// ddevent_: the code is an event name (a string) for code type 1, else a number.
int event(Args &a) {
    // With any other code type, argv[5] holds a number; its address is passed as the character
    // pointer with hidden length 0, so the routine receives the number's storage.
    constexpr int by_name = 1;
    Text name = a.text(3);
    Text code = a.value(4) == by_name ? a.text(5) : Text{a.at<char>(5), 0};
    return ddevent_(a.error(), a.at(2), name.s, a.at(4), code.s, a.at(6), a.at(7), a.at<float>(8),
                    name.len, code.len);
}

// Adapts the void helpers to the table's int signature; the 0 is never answered, since each row
// that uses it is Error::caller and the dispatcher answers the error variable.
int done(void (*f)(Args &), Args &a) {
    f(a);
    return 0;
}

// The routines, with the argument counts IDL programs have always passed
// (dd_prinfo takes one more than its Fortran form; the last is not used).
constexpr Routine routines[] = {
    // ---- open and close, queries
    {"ddopen", 8, Error::caller,
     [](Args &a) {
         // The experiment, the diagnostic and the time text are three separate strings; their
         // hidden lengths follow in that order after the seven listed arguments.
         Text exp = a.text(2), diag = a.text(3), time = a.text(7);
         return ddopen_(a.error(), exp.s, diag.s, a.at(4), a.at(5), a.at(6), time.s, exp.len,
                        diag.len, time.len);
     }},
    {"ddclose", 3, Error::caller, [](Args &a) { return ddclose_(a.error(), a.at(2)); }},
    {"ddobjname", 5, Error::caller,
     [](Args &a) {
         // The name string at argv[4] is where the routine writes the object's name, at most its
         // hidden length of characters.
         Text name = a.text(4);
         return ddobjname_(a.error(), a.at(2), a.at(3), name.s, name.len);
     }},
    {"ddobjdata", 7, Error::caller,
     [](Args &a) {
         Text name = a.text(3);
         return ddobjdata_(a.error(), a.at(2), name.s, a.at(4), a.at<void>(5), a.at(6), name.len);
     }},
    {"ddobjval", 6, Error::caller, [](Args &a) { return done(object_value, a); }},
    {"ddobjhdr", 6, Error::caller,
     [](Args &a) {
         // The text at argv[5] receives the header text, limited by its own length.
         Text name = a.text(3), text = a.text(5);
         return ddobjhdr_(a.error(), a.at(2), name.s, a.at(4), text.s, name.len, text.len);
     }},
    {"ddsinfo", 7, Error::caller,
     [](Args &a) {
         Text name = a.text(3), tname = a.text(5);
         return ddsinfo_(a.error(), a.at(2), name.s, a.at(4), tname.s, a.at(6), name.len,
                         tname.len);
     }},
    {"ddqget", 7, Error::caller,
     [](Args &a) {
         Text name = a.text(3);
         return ddqget_(a.error(), a.at(2), name.s, a.at(4), a.at(5), a.at(6), name.len);
     }},
    // ---- signals, groups, area bases
    {"ddsignal", 10, Error::caller,
     [](Args &a) {
         // read_values reports only through the error variable, which the dispatcher answers for
         // this row; the 0 is not seen.
         read_values(a, Reader::signal);
         return 0;
     }},
    {"ddxtrsignal", 11, Error::caller,
     [](Args &a) {
         read_values(a, Reader::extract);
         return 0;
     }},
    {"ddsgroup", 10, Error::caller,
     [](Args &a) {
         read_values(a, Reader::group);
         return 0;
     }},
    {"ddagroup", 10, Error::caller,
     [](Args &a) {
         Text name = a.text(3);
         return ddagroup_(a.error(), a.at(2), name.s, a.at(4), a.at(5), a.at(6), a.at(7),
                          a.at<void>(8), a.at(9), name.len);
     }},
    {"ddainfo", 7, Error::caller,
     [](Args &a) {
         Text name = a.text(3);
         return ddainfo_(a.error(), a.at(2), name.s, a.at(4), a.at(5), a.at(6), name.len);
     }},
    {"ddainfo2", 9, Error::caller,
     [](Args &a) {
         Text name = a.text(3), abname = a.text(7);
         return ddainfo2_(a.error(), a.at(2), name.s, a.at(4), a.at(5), a.at(6), abname.s, a.at(8),
                          name.len, abname.len);
     }},
    {"ddmapinfo", 7, Error::caller,
     [](Args &a) {
         Text name = a.text(3), devname = a.text(5);
         return ddmapinfo_(a.error(), a.at(2), name.s, a.at(4), devname.s, a.at(6), name.len,
                           devname.len);
     }},
    // ---- time bases, time index and range
    {"ddtbase", 10, Error::caller,
     [](Args &a) {
         Text name = a.text(3);
         return ddtbase_(a.error(), a.at(2), name.s, a.at(4), a.at(5), a.at(6), a.at(7),
                         a.at<void>(8), a.at(9), name.len);
     }},
    {"ddtrange", 8, Error::caller, [](Args &a) { return trange<float>(a, ddtrange_); }},
    {"dddtrange", 8, Error::caller, [](Args &a) { return trange<double>(a, dddtrange_); }},
    {"ddtindex", 8, Error::caller, [](Args &a) { return trange<float>(a, ddtindex_); }},
    {"dddtindex", 8, Error::caller, [](Args &a) { return trange<double>(a, dddtindex_); }},
    // ---- calibrated reads
    {"ddgetsig", 15, Error::caller, [](Args &a) { return resampled<float>(a, ddgetsig_); }},
    {"dddgetsig", 15, Error::caller, [](Args &a) { return resampled<double>(a, dddgetsig_); }},
    {"ddgetsgr", 16, Error::caller, [](Args &a) { return resampled<float>(a, ddgetsgr_); }},
    {"dddgetsgr", 16, Error::caller, [](Args &a) { return resampled<double>(a, dddgetsgr_); }},
    {"ddcsgnl", 12, Error::caller, [](Args &a) { return calibrated(a, ddcsgnl_); }},
    {"ddcxsig", 13, Error::caller, [](Args &a) { return calibrated(a, ddcxsig_); }},
    {"ddcsgrp", 12, Error::caller, [](Args &a) { return calibrated(a, ddcsgrp_); }},
    {"ddccsgnl", 12, Error::caller, [](Args &a) { return calibrated(a, ddccsgnl_); }},
    {"ddccxsig", 13, Error::caller, [](Args &a) { return calibrated(a, ddccxsig_); }},
    {"ddccsgrp", 12, Error::caller, [](Args &a) { return calibrated(a, ddccsgrp_); }},
    // ---- parameters, units, timing
    {"dd_prinfo", 8, Error::caller,
     [](Args &a) {
         // Only argv[2] to argv[6] are passed; argv[6] is taken as an array of short.
         Text name = a.text(3), parname = a.text(4);
         return dd_prinfo_(a.error(), a.at(2), name.s, parname.s, a.at(5), a.at<short>(6), name.len,
                           parname.len);
     }},
    {"ddprinfo", 9, Error::caller, [](Args &a) { return done(parameter_names, a); }},
    {"ddparm", 9, Error::caller, [](Args &a) { return done(read_parameter, a); }},
    {"dddim", 4, Error::caller,
     [](Args &a) {
         // The dimension text at argv[3] is filled by the routine within its hidden length.
         Text text = a.text(3);
         return dddim_(a.error(), a.at(2), text.s, text.len);
     }},
    {"dddelay", 6, Error::caller,
     [](Args &a) {
         Text name = a.text(3);
         return dddelay_(a.error(), a.at(2), name.s, a.at(4), a.at<void>(5), name.len);
     }},
    {"ddevent", 9, Error::caller, event},
    {"ddflist", 6, Error::caller,
     [](Args &a) { return ddflist_(a.error(), a.at(2), a.at(3), a.at<void>(4), a.at(5)); }},
    {"dduprot", 10, Error::caller,
     [](Args &a) {
         // argv[4] and argv[6] are passed as float arrays and the other numbers as int.
         Text name = a.text(3);
         return dduprot_(a.error(), a.at(2), name.s, a.at<float>(4), a.at(5), a.at<float>(6),
                         a.at(7), a.at(8), a.at(9), name.len);
     }},
    // ---- waits and shots
    {"ddtmout", 3, Error::caller, [](Args &a) { return ddtmout_(a.error(), a.at(2)); }},
    {"ddwait", 3, Error::caller, [](Args &a) { return ddwait_(a.error(), a.at(2)); }},
    {"ddwaitt", 4, Error::caller, [](Args &a) { return ddwaitt_(a.error(), a.at(2), a.at(3)); }},
    {"ddlastshotnr", 3, Error::caller, [](Args &a) { return ddlastshotnr_(a.error(), a.at(2)); }},
    {"ddcshotnr", 5, Error::own,
     [](Args &a) {
         // An Error::own row: there is no error variable, the strings start at argv[1], and the
         // dispatcher answers this return value.
         Text exp = a.text(1), diag = a.text(2);
         return ddcshotnr_(exp.s, diag.s, a.at(3), a.at(4), exp.len, diag.len);
     }},
    {"ddshot_prefetch", 8, Error::own, prefetch},
    // ---- writing
    {"wwopen", 9, Error::caller,
     [](Args &a) {
         // Four strings, four hidden lengths, given in the order the strings appear in the list.
         Text exp = a.text(2), diag = a.text(3), mode = a.text(5), time = a.text(8);
         return wwopen_(a.error(), exp.s, diag.s, a.at(4), mode.s, a.at(6), a.at(7), time.s,
                        exp.len, diag.len, mode.len, time.len);
     }},
    {"wwtbase", 8, Error::caller,
     [](Args &a) {
         Text name = a.text(3);
         return wwtbase_(a.error(), a.at(2), name.s, a.at(4), a.at(5), a.at<void>(6), a.at(7),
                         name.len);
     }},
    {"wwsignal", 8, Error::caller,
     [](Args &a) {
         // Like the reads, write_values reports through the error variable only.
         write_values(a, Writer::signal);
         return 0;
     }},
    {"wwinsert", 9, Error::caller,
     [](Args &a) {
         write_values(a, Writer::insert);
         return 0;
     }},
    {"wwparm", 9, Error::caller,
     [](Args &a) {
         write_values(a, Writer::parm);
         return 0;
     }},
    {"wwainsert", 9, Error::caller,
     [](Args &a) {
         Text name = a.text(3);
         return wwainsert_(a.error(), a.at(2), name.s, a.at(4), a.at(5), a.at(6), a.at<void>(7),
                           a.at(8), name.len);
     }},
    {"wwqset", 7, Error::caller,
     [](Args &a) {
         Text name = a.text(3);
         return wwqset_(a.error(), a.at(2), name.s, a.at<short>(4), a.at(5), a.at(6), name.len);
     }},
    {"wwclear", 4, Error::caller,
     [](Args &a) {
         Text name = a.text(3);
         return wwclear_(a.error(), a.at(2), name.s, name.len);
     }},
    {"wwpred", 7, Error::caller,
     [](Args &a) {
         Text exp = a.text(3), diag = a.text(4);
         return wwpred_(a.error(), a.at(2), exp.s, diag.s, a.at(5), a.at(6), exp.len, diag.len);
     }},
    {"wwsfile", 4, Error::caller, [](Args &a) { return wwsfile_(a.error(), a.at(2), a.at(3)); }},
    {"wwonline", 5, Error::caller,
     [](Args &a) {
         Text exp = a.text(2), diag = a.text(3);
         return wwonline_(a.error(), exp.s, diag.s, a.at(4), exp.len, diag.len);
     }},
    {"wwclose", 5, Error::caller,
     [](Args &a) {
         Text disp = a.text(3), space = a.text(4);
         return wwclose_(a.error(), a.at(2), disp.s, space.s, disp.len, space.len);
     }},
    // ---- error codes
    {"xxerror", 4, Error::caller,
     [](Args &a) {
         Text id = a.text(3);
         // argv[1] is the code itself here; because the row is Error::caller, the dispatcher
         // answers argv[1] as it stands after the call.
         return xxerror_(a.at(1), a.at(2), id.s, id.len);
     }},
    {"xxerrprt", 6, Error::own,
     [](Args &a) {
         // The code at argv[1] and the return value of the routine is the answer, since the row is
         // Error::own.
         Text text = a.text(2), id = a.text(5);
         return xxerrprt_(a.at(1), text.s, a.at(3), a.at(4), id.s, text.len, id.len);
     }},
    {"xxsev", any_count, Error::own, [](Args &a) { return xxsev_(a.at(1)); }},
    {"xxwarn", any_count, Error::own, [](Args &a) { return xxwarn_(a.at(1)); }},
    {"xxcom", any_count, Error::own, [](Args &a) { return xxcom_(a.at(1)); }},
    {"xxnote", any_count, Error::own, [](Args &a) { return xxnote_(a.at(1)); }},
};

// A linear search by exact, case-sensitive name over the table; the first match wins, and an
// unknown name gives null.
const Routine *find(std::string_view name) {
    auto r = std::find_if(std::begin(routines), std::end(routines),
                          [name](const Routine &row) { return row.name == name; });
    return r == std::end(routines) ? nullptr : r;
}

// A fixed count must match exactly: ddopen passes only with argc 8. An any_count row accepts 2 or
// more, so xxsev called with 5 arguments still passes.
bool count_fits(const Routine &r, int argc) {
    return r.argc == any_count ? argc >= least_of_any : argc == r.argc;
}

int dispatch(int argc, void **argv) {
    // Without an argument vector there is no error variable to use, so the code itself is the
    // answer.
    if (argc <= 0 || argv == nullptr) return code(wrong_count);
    // The name counts by its `slen` characters: no terminating NUL is needed.
    const Routine *r = find(chars(static_cast<const STRING *>(argv[0])));
    if (r == nullptr) return code(not_callable);

    // The dispatcher's variable serves Error::own rows and callers whose argv[1] is missing or
    // null, so Args::error() is never null.
    std::int32_t own = 0;
    std::int32_t *error = &own;
    if (r->error == Error::caller && argc >= 2 && argv[1] != nullptr)
        error = static_cast<std::int32_t *>(argv[1]);
    // The count is checked only after the error variable is chosen, so a wrong count is recorded
    // where the caller looks, while the answer is the fixed -2 and not the code.
    if (!count_fits(*r, argc)) {
        err::set(error, err::Pack::Read, dd::Getkyr, wrong_count);
        return wrong_count_answer;
    }
    Args a(argv, error);
    // The routine's result counts only for Error::own rows; for caller rows the answer is the
    // error variable after the call, 0 when nothing was reported.
    const int result = r->call(a);
    return r->error == Error::caller ? *error : result;
}

} // namespace
} // namespace sfkit::idl

// The C entry point that IDL programs load; exceptions must not reach IDL, so every one becomes a
// plain answer.
extern "C" SFKIT_API int ddgetkyr(int argc, void *argv[]) {
    // The only exception the dispatcher's own code raises is std::bad_alloc, which also comes from
    // `times` when a buffer size overflows.
    try {
        return sfkit::idl::dispatch(argc, argv);
    } catch (...) {
        // Only the dispatcher's own scratch buffers allocate here.
        return sfkit::idl::no_memory_answer;
    }
}
