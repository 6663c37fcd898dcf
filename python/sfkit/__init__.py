"""sfkit: shotfiles from Python, through libsfkit.

    import sfkit
    with sfkit.open("KYRD", "MAG", 31415) as sf:
        ip = sf.signal("Ipa")                 # ip.data (stored type), ip.time, ip.unit
        coils = sf.signal("Bcoils", tmin=0.2, tmax=0.8)
        calib = sf.params("CALIB")            # {"GAIN": array([...]), ...}
        sf["Ipa"][1000:2000]                  # reads those samples only
        sf.keys(), "Ipa" in sf, len(sf)       # the objects, as in h5py
        ip.to_xarray(), sf.to_xarray()        # labelled: time in seconds, units
    xarray.open_dataset("KYRD:MAG:31415", engine="sfkit")   # read when used

    ds = sfkit.read_many("KYRD", "MAG", range(31400, 31500), ["Ipa"])   # xarray.Dataset

    with sfkit.create("KYRD", "MAG", 31418) as w:   # from MAG00000.sfh
        w.timebase("TIME", t)
        w.signal("Ipa", ip)

    sfkit.editions("KYRD", "MAG", 31415)      # editions and their states
    sfkit.shots("MAG", 31000, 31999)          # shots in the cache and archive
    sfkit.quiet()                             # no progress lines

Every failure raises sfkit.Error (SevereError, WarningError, NoticeError,
CommentError by the code's severity) with the library's code, routine and
message text; a read that delivered its values with a warning issues a
LibraryWarning at the caller's line. The library is libsfkit.so.1 as
installed, or the file named by the environment variable SFKIT_LIBRARY.
"""

from .errors import (CommentError, Error, LibraryNotFound, LibraryWarning, NoticeError,
                     SevereError, UsageError, WarningError)
from . import discovery, progress
from ._types import Format, Kind, UserType
from .discovery import Edition, Shot, editions, experiment_last_shot, last_shot, shots
from .many import read_many
from .objects import Object
from .progress import quiet
from .reader import Area, ObjectInfo, ParamSet, Resampled, Shotfile, Signal, open, resample
from .writer import RegistrationWarning, Writer, create, register

__all__ = [
    "open", "create", "resample", "read_many", "Resampled", "Shotfile", "Writer", "Signal",
    "Area", "ObjectInfo", "ParamSet", "Object", "quiet", "progress",
    "Error", "SevereError", "WarningError", "NoticeError", "CommentError", "UsageError",
    "LibraryNotFound", "LibraryWarning", "RegistrationWarning", "register",
    "Kind", "Format", "UserType",
    "editions", "shots", "last_shot", "experiment_last_shot", "Edition", "Shot",
]
__version__ = "1.0.0"
