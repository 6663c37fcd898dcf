// The on-disk shotfile layout: object types, data formats, every header field
// and record field with its offset, width and sign, the alignment rule and the
// container status codes. Every routine that touches stored bytes takes its
// numbers from here.
//
// A shotfile is one flat file in two parts:
//
//   header area   object header 0, 1, ... num_objs - 1, 128 bytes each, the
//                 header of object i at byte 128 * i; whatever follows the
//                 table up to the diagnostic header's `address` belongs to it
//   data areas    one per object, at the object header's `address` (counted
//                 from the first byte of the file), `length` bytes long
//
// Object header 0 is the diagnostic header: its `address` is the length of
// the header area, its `length` that of all data areas together, so a file
// is address + length bytes long; its type-specific part holds num_objs, the
// shot number and the file's version. An object's number is its place in the
// table; relations, lists and map records name objects by that number, and
// 65535 marks an unused relation.
//
// Every object header is: name (8 characters), obj_type, level, status,
// errcode, eight relations, address, length, a 24-byte part whose fields
// follow the object type, and a 64-character text. Data areas hold values of
// the object's data format or runs of fixed-size records (parameter records,
// map records, condensed time-base records, ...); a signal group's or area
// base's data area is followed by one 16-bit status word per index.
//
// Parameter records are padded to the file's alignment unit: 8 bytes in a
// version 4 file, 4 in any other. Every 16-, 32- and 64-bit number, in a
// header or in a data area, is big-endian; character fields are fixed width,
// blank-padded and not NUL-terminated. A 64-bit integer inside a record is
// kept as two 32-bit words, the low-order word first.
//
// A numeric field is a Field<T>: its offset and the type it holds, so that no
// caller picks a width or a sign of its own; a run of equal fields is a
// FieldArray<T>, and a character field an offset and a length.
#pragma once

#include "common/bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace sfkit::container {

// ---------------------------------------------------------------------------
// One numeric field: its offset from the first byte of the header or record
// that holds it, and the type stored there. Loads and stores go through the
// big-endian codecs.
template <class T> struct Field {
    std::size_t off;

    T load(const void *base) const {
        const auto *p = static_cast<const unsigned char *>(base) + off;
        if constexpr (std::is_same_v<T, std::uint8_t>)
            return *p;
        else if constexpr (std::is_same_v<T, std::int16_t>)
            return bytes::load_i16(p);
        else if constexpr (std::is_same_v<T, std::uint16_t>)
            return bytes::load_u16(p);
        else if constexpr (std::is_same_v<T, std::int32_t>)
            return bytes::load_i32(p);
        else if constexpr (std::is_same_v<T, std::uint32_t>)
            return bytes::load_u32(p);
        else if constexpr (std::is_same_v<T, double>)
            return bytes::load_f64(p);
        else
            static_assert(sizeof(T) == 0, "no stored form for this type");
    }

    void store(void *base, T v) const {
        auto *p = static_cast<unsigned char *>(base) + off;
        if constexpr (std::is_same_v<T, std::uint8_t>)
            *p = v;
        else if constexpr (std::is_same_v<T, std::int16_t>)
            bytes::store_i16(p, v);
        else if constexpr (std::is_same_v<T, std::uint16_t>)
            bytes::store_u16(p, v);
        else if constexpr (std::is_same_v<T, std::int32_t>)
            bytes::store_i32(p, v);
        else if constexpr (std::is_same_v<T, std::uint32_t>)
            bytes::store_u32(p, v);
        else if constexpr (std::is_same_v<T, double>)
            bytes::store_f64(p, v);
        else
            static_assert(sizeof(T) == 0, "no stored form for this type");
    }
};

// `count` fields of type T one after another from `off`.
template <class T> struct FieldArray {
    std::size_t off, count;

    constexpr Field<T> operator[](std::size_t i) const { return {off + i * sizeof(T)}; }
};

// ---------------------------------------------------------------------------
// Container status codes (first argument of every bb/sfr_/sfw_/sfrw_ routine).
namespace status {
inline constexpr int ok = 0;
inline constexpr int notfound = -1;
inline constexpr int outrange = -2;
inline constexpr int wrongtype = -3;
inline constexpr int maxopenerr = -4;
inline constexpr int openmodeerr = -5;
inline constexpr int openerr = -6;
inline constexpr int accesserr = -7;
inline constexpr int illsfid = -8;
inline constexpr int notwriteable = -9;
inline constexpr int illaddr = -10;
inline constexpr int undefined = -1001;
inline constexpr int notyetimpl = -1002;
} // namespace status

// ---------------------------------------------------------------------------
// Object types (obj_type).
enum ObjType : std::uint16_t {
    DIAGNOSTIC = 1,
    LIST = 2,
    DEVICE = 3,
    PARAM_SET = 4,
    MAP_FUNC = 5,
    SIG_GROUP = 6,
    SIGNAL = 7,
    TIME_BASE = 8,
    SF_LIST = 9,
    ALGORITHM = 10,
    UPDATE_SET = 11,
    LOC_TIMER = 12,
    AREA_BASE = 13,
    QUALIFIER = 14,
    MODOBJ = 15,
    EXTD_MAP_FUNC = 16,
};

// Data formats (data_format, parameter record format).
enum Format : std::uint16_t {
    BYTE = 1,
    CHAR = 2,
    SHORT_INT = 3,
    INTEGER = 4,
    IEEE_FLOAT = 5,
    IEEE_DOUBLE = 6,
    LOGICAL = 7,
    CHAR_REAL = 8,
    U_SHORT = 9,
    IBM_REAL = 10,
    IBM_DOUBLE = 11,
    CONDENSED_TB = 12,
    LONGLONG = 13,
    U_INTEGER = 14,
    U_LONGLONG = 15,
    CHAR_8 = 1794,
    CHAR_16 = 3842,
    CHAR_32 = 7938,
    CHAR_48 = 12034,
    CHAR_64 = 16130,
    CHAR_72 = 18178,
};

// A fixed-length character format of n characters: ((n - 1) * 256) + 2.
inline constexpr std::uint32_t char_format(std::uint32_t n) {
    return ((n - 1) << 8) + CHAR;
}

// The format class: the low byte of a code.
inline constexpr std::uint32_t format_class(std::uint32_t format) {
    return format & 0xFFu;
}

// Byte and character formats (class 1 or 2) keep single-byte minimum and
// maximum in parameter records and count offsets in bytes.
inline constexpr bool is_char_class(std::uint32_t format) {
    return format_class(format) == BYTE || format_class(format) == CHAR;
}

// Stored element length of a format code; 0 for any code not in the table.
inline constexpr std::uint32_t element_length(std::uint32_t format) {
    switch (format) {
    case BYTE:
    case CHAR:
        return 1;
    case SHORT_INT:
    case LOGICAL:
    case U_SHORT:
        return 2;
    case INTEGER:
    case IEEE_FLOAT:
    case IBM_REAL:
    case U_INTEGER:
        return 4;
    case IEEE_DOUBLE:
    case LONGLONG:
    case U_LONGLONG:
        return 8;
    case CHAR_REAL:
        return 16;
    case IBM_DOUBLE:
        return 6;
    case CONDENSED_TB:
        return 20;
    case CHAR_8:
        return 8;
    case CHAR_16:
        return 16;
    case CHAR_32:
        return 32;
    case CHAR_48:
        return 48;
    case CHAR_64:
        return 64;
    case CHAR_72:
        return 72;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------
// The object header (128 bytes); offsets from its first byte. Where the
// stored words are only known as 16 or 32 bits wide, the type is the one the
// library has always read them with.
namespace oh {
inline constexpr std::size_t size = 128;
inline constexpr std::size_t name = 0, name_len = 8;
inline constexpr Field<std::int16_t> obj_type{8};
inline constexpr Field<std::int16_t> level{10};
inline constexpr Field<std::int16_t> status{12};
inline constexpr Field<std::int16_t> errcode{14};
// Object numbers of related objects; unsigned, so that an unused slot reads
// as no_relation.
inline constexpr std::size_t rel_count = 8;
inline constexpr FieldArray<std::uint16_t> rel{16, rel_count};
inline constexpr Field<std::int32_t> address{32};
inline constexpr Field<std::int32_t> length{36};
inline constexpr std::size_t ts = 40, ts_len = 24;
inline constexpr std::size_t text = 64, text_len = 64;
// An unused relation slot.
inline constexpr std::uint16_t no_relation = 65535;
} // namespace oh

// Type-specific parts, offsets from the start of the object header.
namespace diag {
inline constexpr std::size_t diag_code = 40, diag_code_len = 4;
inline constexpr Field<std::uint16_t> num_objs{44}, diag_type{46};
inline constexpr Field<std::int32_t> shot_nr{48}, c_time{52};
inline constexpr Field<std::uint16_t> up_limit{56}, experiment{58}, version{60}, s_type{62};
// The only version that may be read or used as a header template.
inline constexpr int current_version = 4;
} // namespace diag
namespace list {
inline constexpr Field<std::uint16_t> data_format{40}, items{42}, ordering{44}, list_type{46};
}
namespace device {
inline constexpr Field<std::uint16_t> data_format{40}, acquseq{42}, items{44}, dev_type{46};
inline constexpr Field<std::int32_t> dev_addr{48}, n_chan{52};
inline constexpr Field<std::uint16_t> task{56}, dev_num{58};
inline constexpr Field<std::int32_t> n_steps{60};
} // namespace device
namespace parmset {
inline constexpr Field<std::uint16_t> items{44};
inline constexpr Field<std::int16_t> calib_type{46};
} // namespace parmset
namespace mapping {
inline constexpr Field<std::uint16_t> items{44}, map_type{46}, task{56};
}
namespace signal {
inline constexpr Field<std::uint16_t> data_format{40}, phys_unit{42}, num_dimension{44};
inline constexpr Field<std::int16_t> stat_extension{46};
inline constexpr Field<std::int32_t> index_4{48}, index_3{52}, index_2{56}, index_1{60};
} // namespace signal
namespace timebase {
inline constexpr Field<std::uint16_t> data_format{40}, burstcount{42}, event{44};
inline constexpr Field<std::uint16_t> timebase_type{46};
inline constexpr Field<std::int32_t> s_rate{48}, dummy{52}, n_pre{56}, n_steps{60};
} // namespace timebase
namespace sflist {
inline constexpr Field<std::uint16_t> items{42};
}
namespace algorithm {
inline constexpr Field<std::uint16_t> num_cpus{40}, first_cpu{42};
inline constexpr std::size_t hostname = 48, date = 56;
inline constexpr std::size_t field_len = 8;
} // namespace algorithm
namespace updateset {
inline constexpr Field<std::uint16_t> items{42};
inline constexpr Field<std::int16_t> input_vals{44};
inline constexpr Field<std::int32_t> next_index{56}, size{60};
} // namespace updateset
namespace loctimer {
inline constexpr Field<std::uint16_t> data_format{40}, resolution{42};
inline constexpr Field<std::int32_t> size{60};
} // namespace loctimer
namespace areabase {
inline constexpr Field<std::uint16_t> data_format{40};
inline constexpr std::size_t phys_unit_count = 3;
inline constexpr FieldArray<std::uint16_t> phys_unit{42, phys_unit_count};
inline constexpr Field<std::int32_t> size_x{48}, size_y{52}, size_z{56}, n_steps{60};
} // namespace areabase
namespace qualifier {
inline constexpr Field<std::uint16_t> data_format{40}, num_dimension{44}, qsub_typ{46};
inline constexpr Field<std::int32_t> index_4{48}, index_3{52}, index_2{56}, max_sections{60};
} // namespace qualifier
namespace modobj {
inline constexpr Field<std::uint16_t> items{40};
}
namespace extmap {
inline constexpr Field<std::uint16_t> items{40}, mapalg{42};
inline constexpr Field<std::int32_t> tbeg{44}, tend{48};
inline constexpr Field<std::uint16_t> val0{52}, val1{54};
inline constexpr Field<std::int32_t> val2{56}, val3{60};
} // namespace extmap

// Every object type that has a data format keeps it at the same place.
static_assert(list::data_format.off == signal::data_format.off &&
              device::data_format.off == signal::data_format.off &&
              timebase::data_format.off == signal::data_format.off &&
              loctimer::data_format.off == signal::data_format.off &&
              areabase::data_format.off == signal::data_format.off &&
              qualifier::data_format.off == signal::data_format.off);

// ---------------------------------------------------------------------------
// Records in data areas; offsets from the start of a record.

// Parameter record (objpar) of a PARAM_SET or DEVICE.
namespace objpar {
inline constexpr std::size_t name = 0;
inline constexpr Field<std::int16_t> dimension{8};
inline constexpr Field<std::uint16_t> format{10}, items{12};
inline constexpr Field<std::int16_t> status{14};
inline constexpr std::size_t values = 16; // also the length of the fixed part
} // namespace objpar

// Map record (mtr) of a MAP_FUNC.
namespace maprec {
inline constexpr std::size_t size = 16;
inline constexpr Field<std::int16_t> device{0}, channel{2};
inline constexpr Field<std::int32_t> address{4};
inline constexpr Field<std::int16_t> sgroup{8};
inline constexpr std::size_t ind_count = 3;
inline constexpr FieldArray<std::int16_t> ind{10, ind_count};
} // namespace maprec

// Record of an extended map function (type 16).
namespace extmtr {
inline constexpr std::size_t size = 64;
inline constexpr std::size_t w16a_count = 4, w32a_count = 4, w16b_count = 6;
inline constexpr FieldArray<std::int16_t> w16a{0, w16a_count};
inline constexpr FieldArray<std::int32_t> w32a{8, w32a_count};
inline constexpr FieldArray<std::int16_t> w16b{24, w16b_count};
inline constexpr Field<std::int32_t> w32b{36};
// Three 64-bit coefficients, each two 32-bit words, the low-order one first
// (bytes::load_u64_words).
inline constexpr std::size_t coef = 40, coef_count = 3;
// Mapping algorithms whose coefficients are defined.
inline constexpr unsigned max_algorithm = 2;
} // namespace extmtr

// Condensed time-base record.
namespace ctbrec {
inline constexpr std::size_t size = 24;
inline constexpr Field<double> begin{0};
inline constexpr Field<std::uint32_t> count{8};
inline constexpr Field<std::uint32_t> unused{12};
inline constexpr Field<double> step{16};
} // namespace ctbrec

// SF_LIST record (SF_list_rec).
namespace sfrec {
inline constexpr std::size_t size = 44;
inline constexpr Field<std::int16_t> hierarchy{0};
inline constexpr std::size_t user_id = 2, filename = 10, segname = 18;
inline constexpr Field<std::int16_t> edition{26};
inline constexpr std::size_t seg_class = 28;
inline constexpr Field<std::int32_t> time{36};
inline constexpr Field<std::int16_t> level{40};
inline constexpr std::size_t field_len = 8;
} // namespace sfrec

// Local timer entry (lt_entry).
namespace ltentry {
inline constexpr std::size_t size = 8;
inline constexpr Field<std::uint32_t> count{0};
inline constexpr Field<std::uint16_t> event{4};
inline constexpr Field<std::uint8_t> mode{6}, addr{7};
} // namespace ltentry

// Modification parameter record (modpar).
namespace modrec {
inline constexpr std::size_t size = 68;
inline constexpr std::size_t previewname = 0;
inline constexpr Field<std::int16_t> status{8}, typ{10};
inline constexpr Field<std::int32_t> unused{12};
inline constexpr std::size_t case_min = 16, case_max = 32, case_len = 16;
inline constexpr Field<std::int16_t> objnr{48};
inline constexpr std::size_t recname = 50;
inline constexpr Field<std::int16_t> index{58};
inline constexpr Field<std::uint16_t> format{60};
inline constexpr Field<std::int16_t> unused2{62};
// The value: a 16-bit number when the format's element length is 2, else a
// 32-bit one (wider formats read on past the field).
inline constexpr std::size_t value = 64, value_len = 4;
inline constexpr Field<std::int16_t> value16{value};
inline constexpr Field<std::int32_t> value32{value};
inline constexpr std::size_t name_len = 8;
} // namespace modrec

// One signed 16-bit status word per index behind a group's or area base's data.
inline constexpr std::size_t status_word_size = 2;

// ---------------------------------------------------------------------------
// Alignment of parameter records: 8 bytes for version 4 files, else 4.
inline constexpr int align_for_version(int version) {
    return version == diag::current_version ? 8 : 4;
}

// Bytes of a parameter record's value part: min, max and the values.
inline constexpr std::uint64_t param_value_bytes(std::uint32_t format, std::uint32_t items) {
    std::uint64_t len = element_length(format);
    return is_char_class(format) ? items * len + 2 : (std::uint64_t{items} + 2) * len;
}

// Whole record length: 16 + value part, rounded up to the alignment unit.
inline constexpr std::uint64_t param_record_length(std::uint32_t format, std::uint32_t items,
                                                   int align) {
    std::uint64_t a = static_cast<std::uint64_t>(align);
    return (a + param_value_bytes(format, items) + objpar::values - 1) & ~(a - 1);
}

static_assert(param_record_length(IEEE_FLOAT, 3, 8) == 40);
static_assert(param_record_length(CHAR_8, 2, 8) == 40);
static_assert(param_record_length(CHAR_8, 2, 4) == 36);
static_assert(param_record_length(INTEGER, 2, 8) == 32);
static_assert(char_format(8) == CHAR_8 && char_format(72) == CHAR_72);

// File name of a diagnostic's header template.
inline constexpr const char *template_name_format = "%s00000.sfh";

} // namespace sfkit::container
