"""Object kinds, stored data formats and user types, and how numpy dtypes map
onto the user types of the library's transfer."""

import functools
from enum import IntEnum

import numpy as np


class Kind(IntEnum):
    """Object kinds (the object type of a header)."""
    DIAGNOSTIC = 1
    LIST = 2
    DEVICE = 3
    PARAM_SET = 4
    MAP_FUNC = 5
    SIG_GROUP = 6
    SIGNAL = 7
    TIME_BASE = 8
    SF_LIST = 9
    ALGORITHM = 10
    UPDATE_SET = 11
    LOC_TIMER = 12
    AREA_BASE = 13
    QUALIFIER = 14
    MODOBJ = 15
    EXTD_MAP_FUNC = 16


class Word:
    """Words of a header image (the buffer of ddobjhdr), by index: the
    library's SFKIT_OBJHDR_* names without their prefix. Words 14 to 22
    depend on the object's kind, so several names share an index; plain
    numbers for that reason, not an enumeration."""
    TYPE = 0
    LEVEL = 1
    STATUS = 2
    ERRCODE = 3
    REL = 4
    REL_COUNT = 8
    ADDRESS = 12
    LENGTH = 13
    SPECIFIC = 14
    # DIAGNOSTIC
    DIAG_EDITION = 3
    DIAG_CODE = 14
    DIAG_NUM_OBJS = 15
    DIAG_TYPE = 16
    DIAG_SHOT = 17
    DIAG_C_TIME = 18
    DIAG_UP_LIMIT = 19
    DIAG_EXPERIMENT = 20
    DIAG_VERSION = 21
    DIAG_S_TYPE = 22
    # LIST
    LIST_FORMAT = 14
    LIST_ITEMS = 15
    LIST_ORDERING = 16
    LIST_TYPE = 17
    # DEVICE
    DEV_FORMAT = 14
    DEV_ACQUSEQ = 15
    DEV_ITEMS = 16
    DEV_TYPE = 17
    DEV_ADDR = 18
    DEV_N_CHAN = 19
    DEV_TASK = 20
    DEV_NUM = 21
    DEV_N_STEPS = 22
    # PARAM_SET
    PSET_ITEMS = 15
    PSET_CALIB_TYPE = 16
    # MAP_FUNC
    MAP_ITEMS = 16
    MAP_TYPE = 17
    MAP_TASK = 20
    # SIGNAL and SIG_GROUP
    SIG_FORMAT = 14
    SIG_UNIT = 15
    SIG_NUM_DIMS = 16
    SIG_STAT_EXT = 17
    SIG_INDEX_4 = 18
    SIG_INDEX_3 = 19
    SIG_INDEX_2 = 20
    SIG_INDEX_1 = 21
    # TIME_BASE
    TB_FORMAT = 14
    TB_EVENT = 16
    TB_TYPE = 17
    TB_S_RATE = 18
    TB_DUMMY = 19
    TB_N_PRE = 20
    TB_N_STEPS = 21
    TB_N_STEPS_AGAIN = 22
    # SF_LIST
    SFL_ITEMS = 15
    # ALGORITHM: eight characters each, in two words
    ALG_HOSTNAME = 18
    ALG_DATE = 20
    # UPDATE_SET
    UPD_ITEMS = 15
    UPD_INPUT_VALS = 16
    UPD_NEXT_INDEX = 20
    UPD_SIZE = 21
    # LOC_TIMER
    LT_FORMAT = 14
    LT_RESOLUTION = 15
    LT_SIZE = 22
    # AREA_BASE
    AB_FORMAT = 14
    AB_UNIT = 15
    AB_SIZE_X = 18
    AB_SIZE_Y = 19
    AB_SIZE_Z = 20
    AB_N_STEPS = 21
    # QUALIFIER
    QUAL_FORMAT = 14
    QUAL_NUM_DIMS = 16
    QUAL_SUB_TYPE = 17
    QUAL_INDEX_4 = 18
    QUAL_INDEX_3 = 19
    QUAL_INDEX_2 = 20
    QUAL_MAX_SECTIONS = 21

    WORDS = 26


class Format(IntEnum):
    """Stored data formats; a character format of n characters is coded as
    (n - 1) * 256 + CHAR (see format_name())."""
    BYTE = 1
    CHAR = 2
    SHORT_INT = 3
    INTEGER = 4
    IEEE_FLOAT = 5
    IEEE_DOUBLE = 6
    LOGICAL = 7
    CHAR_REAL = 8
    U_SHORT = 9
    IBM_REAL = 10
    IBM_DOUBLE = 11
    CONDENSED_TB = 12
    LONGLONG = 13
    U_INTEGER = 14
    U_LONGLONG = 15


class UserType(IntEnum):
    """The types the library's transfer delivers and takes."""
    RAW = 0
    INT32 = 1
    FLOAT = 2
    DOUBLE = 3
    LOGICAL = 5
    CHARS = 6
    INT64 = 10
    INT16 = 11
    UINT16 = 12
    UINT32 = 13
    UINT64 = 14


KINDS = {
    1: "DIAGNOSTIC", 2: "LIST", 3: "DEVICE", 4: "PARAM_SET", 5: "MAP_FUNC", 6: "SIG_GROUP",
    7: "SIGNAL", 8: "TIME_BASE", 9: "SF_LIST", 10: "ALGORITHM", 11: "UPDATE_SET",
    12: "LOC_TIMER", 13: "AREA_BASE", 14: "QUALIFIER", 15: "MODOBJ", 16: "EXTD_MAP_FUNC",
}
DIAGNOSTIC, LIST, DEVICE, PARAM_SET, SIG_GROUP, SIGNAL, TIME_BASE = 1, 2, 3, 4, 6, 7, 8
AREA_BASE = 13

FORMATS = {
    1: "BYTE", 2: "CHAR", 3: "SHORT_INT", 4: "INTEGER", 5: "IEEE_FLOAT", 6: "IEEE_DOUBLE",
    7: "LOGICAL", 8: "CHAR_REAL", 9: "U_SHORT", 10: "IBM_REAL", 11: "IBM_DOUBLE",
    12: "CONDENSED_TB", 13: "LONGLONG", 14: "U_INTEGER", 15: "U_LONGLONG",
}

CHAR_CLASS = 2
IEEE_FLOAT, IEEE_DOUBLE = 5, 6

# User types of the transfer.
RAW, INT32, FLOAT, DOUBLE, LOGICAL, CHARS = 0, 1, 2, 3, 5, 6
INT64, INT16, UINT16, UINT32, UINT64 = 10, 11, 12, 13, 14
# Not a user type: handed to the library for a dtype it has no transfer for,
# so that it refuses the read with its own code, in its own order of checks.
NO_TYPE = 4

_BY_DTYPE = {
    np.dtype(np.int32): INT32, np.dtype(np.float32): FLOAT, np.dtype(np.float64): DOUBLE,
    np.dtype(np.int64): INT64, np.dtype(np.int16): INT16, np.dtype(np.uint16): UINT16,
    np.dtype(np.uint32): UINT32, np.dtype(np.uint64): UINT64,
}
_DTYPE_OF = {v: k for k, v in _BY_DTYPE.items()}
_DTYPE_OF[LOGICAL] = np.dtype(np.int32)

# The user type that delivers a stored format's values unchanged in range.
_NATURAL = {1: INT32, 3: INT16, 4: INT32, 5: FLOAT, 6: DOUBLE, 7: LOGICAL, 8: DOUBLE,
            9: UINT16, 10: FLOAT, 11: DOUBLE, 12: DOUBLE, 13: INT64, 14: UINT32, 15: UINT64}


def format_name(code):
    if code in FORMATS:
        return FORMATS[code]
    if code & 0xFF == CHAR_CLASS and code > 0xFF:
        return f"CHAR_{(code >> 8) + 1}"
    return f"format_{code}" if code else "-"


@functools.lru_cache(maxsize=None)
def element_length(code):
    """Stored element length of a format, as the library has it (0 when unknown)."""
    from ._lib import lib
    return max(lib().dd_len(code), 0)


# Header words (as ddobjhdr delivers them) of the status, the data area's
# length, the data format, a time base's kind; a stored block of times.
_TB_DATABLOCK = 2


def claim_fits(header, samples, per_sample=1):
    """Whether an object's data area (its header words as ddobjhdr gives
    them) holds `samples` samples of `per_sample` stored elements each. An
    object whose status bars access (an unwritten one keeps its claim and
    loses its data area when the file is compacted) passes: every read
    refuses it with its own status error before it looks at a buffer."""
    if samples <= 0 or per_sample <= 0 or header[Word.STATUS] != 0:
        return True
    size, length = element_length(header[Word.SIG_FORMAT]), header[Word.LENGTH]
    return bool(size) and 0 <= length and samples * per_sample * size <= length


def check_claim(name, header, samples, per_sample=1):
    """Raises sfkit.Error naming the object header as inconsistent unless the
    object's data area holds what its header words claim (claim_fits):
    checked before room is made for them, so that a file claiming billions
    of samples gets no gigabytes."""
    if claim_fits(header, samples, per_sample):
        return
    size = element_length(header[Word.SIG_FORMAT])
    claimed = samples * per_sample
    length = header[Word.LENGTH]
    from . import errors
    raise errors.SevereError(
        0, "", "sfkit",
        f"object header of {name} inconsistent: {claimed} samples of {size} bytes claimed, "
        f"data area of {length} bytes")


def stores_times(header):
    """Whether a time base's header words say that it stores its times."""
    return header[Word.TYPE] == Kind.TIME_BASE and header[Word.TB_TYPE] == _TB_DATABLOCK


def is_text(code):
    return code & 0xFF == CHAR_CLASS


def is_string_dtype(dtype):
    return dtype is str or dtype is bytes or (
        isinstance(dtype, np.dtype) and dtype.kind in "SU") or (
        isinstance(dtype, str) and dtype in ("str", "bytes", "S", "U"))


def user_type(dtype, stored_format):
    """(user type, numpy dtype of the buffer) for a requested dtype; None asks
    for the stored format's own type. A dtype without a transfer gives
    NO_TYPE, for the library to refuse."""
    if dtype is None:
        if is_text(stored_format):
            return CHARS, np.dtype(f"S{max(element_length(stored_format), 1)}")
        ut = _NATURAL.get(stored_format, FLOAT)
        return ut, _DTYPE_OF[ut]
    if is_string_dtype(dtype):
        return CHARS, np.dtype(f"S{max(element_length(stored_format), 1)}")
    try:
        dt = np.dtype(dtype)
    except TypeError:
        return NO_TYPE, np.dtype(np.float64)
    ut = _BY_DTYPE.get(dt) if dt.isnative else None
    if ut is None:
        return NO_TYPE, np.dtype(np.float64)
    return ut, dt


def write_type(array):
    """The user type of an array handed to a writer, or NO_TYPE."""
    if array.dtype.kind == "S":
        return CHARS
    if not array.dtype.isnative:
        return NO_TYPE
    return _BY_DTYPE.get(array.dtype, NO_TYPE)
