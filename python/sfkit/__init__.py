"""sfkit: shotfiles from Python, through libsfkit.

    import sfkit
    with sfkit.open("KYRD", "MAG", 31415) as sf:
        ip = sf.signal("Ipa")                 # ip.data, ip.time, ip.unit
        coils = sf.signal("Bcoils", tmin=0.2, tmax=0.8)
        calib = sf.params("CALIB")            # {"GAIN": array([...]), ...}

    ds = sfkit.read_many("KYRD", "MAG", range(31400, 31500), ["Ipa"])   # xarray.Dataset

    with sfkit.create("KYRD", "MAG", 31418) as w:   # from MAG00000.sfh
        w.timebase("TIME", t)
        w.signal("Ipa", ip)

Every failure raises sfkit.Error (SevereError, WarningError, NoticeError,
CommentError by the code's severity) with the library's code, routine and
message text. The library is libsfkit.so.1 as installed, or the file named by
the environment variable SFKIT_LIBRARY.
"""

from .errors import (CommentError, Error, LibraryNotFound, LibraryWarning, NoticeError,
                     SevereError, UsageError, WarningError)
from . import progress
from .many import read_many
from .objects import Object
from .progress import quiet
from .reader import Area, ObjectInfo, ParamSet, Resampled, Shotfile, Signal, open, resample
from .writer import Writer, create

__all__ = [
    "open", "create", "resample", "read_many", "Resampled", "Shotfile", "Writer", "Signal",
    "Area", "ObjectInfo", "ParamSet", "Object", "quiet", "progress",
    "Error", "SevereError", "WarningError", "NoticeError", "CommentError", "UsageError",
    "LibraryNotFound", "LibraryWarning",
]
__version__ = "1.0.0"
