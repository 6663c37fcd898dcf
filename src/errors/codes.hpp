// The packed 32-bit error code: pack, routine, severity and number, and the
// named packs and routine numbers from which every family builds its codes.
#pragma once

#include <cstdint>

namespace sfkit::err {

enum class Pack : std::uint8_t {
    Ddb = 24,     // shotfile database client
    Write = 32,   // ww family
    Read = 33,    // dd family
    Edition = 35, // edition control
};

enum class Severity : std::uint8_t { Error = 0, Warning = 1, Notice = 2, Comment = 3 };

// Routine numbers of the read family (pack 33).
namespace dd {
inline constexpr std::uint8_t Generic = 0, Open = 1, Close = 2, Parm = 3, Tbase = 4, Signal = 5,
                              Sgroup = 6, Xtrsignal = 7, Grpstat = 8, Xtrstat = 9, Tindex = 10,
                              Trange = 11, Objname = 12, Objdata = 13, Objval = 14, Objhdr = 15,
                              Wait = 16, Uprot = 17, Event = 18, Delay = 19, Calib = 21, Dim = 22,
                              Csgnl = 26, Csgrp = 27, Cxsig = 28, Getsig = 29, Getsgr = 30,
                              Agroup = 31, Ainfo = 32, Lastshotnr = 34, Getkyr = 36, Flist = 37,
                              Ccsgnl = 38, Ccsgrp = 39, Ccxsig = 40, Qget = 41, Sinfo = 42,
                              Ainfo2 = 43, Prinfo = 44, Dtrange = 45, Mapinfo = 46, Qinfo = 47,
                              Lnames = 48, Dgetsig = 49, Dgetsgr = 50;
} // namespace dd

// Routine numbers of the write family (pack 32).
namespace ww {
inline constexpr std::uint8_t Generic = 0, Open = 1, Close = 2, Parm = 3, Tbase = 4, Signal = 5,
                              Insert = 6, Input = 7, Clear = 8, Update = 9, Ainsert = 10,
                              Sfile = 12, Pred = 13, Qset = 14, Online = 15, Oinfo = 16, Text = 17;
} // namespace ww

// Routine numbers of edition control (pack 35).
namespace ed {
inline constexpr std::uint8_t Install = 1, Openwork = 2, Closework = 3, Remove = 4;
} // namespace ed

// Routine numbers of the database client (pack 24).
namespace ddb {
inline constexpr std::uint8_t Generic = 0, Control = 1, Insert = 2, Query = 3, Modify = 4, List = 5,
                              Delete = 6, Update = 7;
} // namespace ddb

// The number of each row of the message table under the row's name, by
// routine: err::dd::signal::conversion is number 9 of DDsignal. Steps name
// the numbers they report only through these.
#define XXR(pack, family, Routine, routine, severity, number, name, label, text)                   \
    namespace family::routine {                                                                    \
    inline constexpr std::uint8_t name = number;                                                   \
    }
#include "errors/messages.def"
#undef XXR

// ((pack * 256 + routine) * 256 + severity) * 256 + number.
inline constexpr std::int32_t make(std::uint32_t pack, std::uint32_t routine, std::uint32_t sev,
                                   std::uint32_t number) {
    return static_cast<std::int32_t>(
        (((pack & 0xFF) << 24) | ((routine & 0xFF) << 16) | ((sev & 0xFF) << 8) | (number & 0xFF)));
}
inline constexpr std::int32_t make(Pack pack, std::uint8_t routine, std::uint8_t number,
                                   Severity sev = Severity::Error) {
    return make(static_cast<std::uint32_t>(pack), routine, static_cast<std::uint32_t>(sev), number);
}

inline constexpr unsigned pack_of(std::int32_t code) {
    return (static_cast<std::uint32_t>(code) >> 24) & 0xFF;
}
inline constexpr unsigned routine_of(std::int32_t code) {
    return (static_cast<std::uint32_t>(code) >> 16) & 0xFF;
}
inline constexpr unsigned severity_of(std::int32_t code) {
    return (static_cast<std::uint32_t>(code) >> 8) & 0xFF;
}
inline constexpr unsigned number_of(std::int32_t code) {
    return static_cast<std::uint32_t>(code) & 0xFF;
}

static_assert(make(Pack::Read, dd::Open, 6) == 553713670);

} // namespace sfkit::err
