"""The xarray backend "sfkit": xarray.open_dataset("KYRD:MAG:31415",
engine="sfkit") opens a shotfile as a Dataset whose signals and groups are
read only when their values are used (through xarray's lazy indexing, each
access reads just the samples it selects). Time bases and area bases, the
coordinates, are read at open.

A shotfile is named "EXP:DIAG:SHOT[:EDITION]", "DIAG:SHOT" (experiment
KYRD), or by the path of a shotfile in the cache or archive layout
(".../KYRD/MAG31415.2", ".../u/kyrd/shots/3141/L1/MAG/31415.2",
".../u/kyrd/shotfiles/MAG/31/415"); keywords experiment, diagnostic, shot
and edition name it too."""

import os
import re
import types
from typing import Any, Dict, Iterable, Optional, Tuple

import numpy as np
from xarray import Dataset, Variable
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.core import indexing

from . import _types as T
from . import labelled
from .reader import Shotfile

_BY_NAME = re.compile(r"^(?:(?P<exp>[A-Za-z0-9_]{1,8}):)?(?P<diag>[A-Za-z0-9_]{3}):(?P<shot>\d{1,5})"
                      r"(?::(?P<ed>\d+))?$")
_CACHE = re.compile(r"(?:^|/)(?P<exp>[^/]{1,8})/(?P<diag>[A-Za-z0-9_]{3})(?P<shot>\d{5})"
                    r"(?:\.(?P<ed>\d+))?$")
_LEVEL1 = re.compile(r"/u/(?P<exp>[^/]+)/shots/\d{4}/[^/]*/(?P<diag>[^/]{3})/(?P<shot>\d{5})"
                     r"(?:\.(?P<ed>\d+))?$")
_CLASSIC = re.compile(r"/u/(?P<exp>[^/]+)/shotfiles/(?P<diag>[^/]{3})/(?P<hi>\d{2})/(?P<lo>\d{3})"
                      r"(?:\.(?P<ed>\d+))?$")


def parse_name(text: str) -> Optional[Tuple[str, str, int, int]]:
    """(experiment, diagnostic, shot, edition) of a shotfile name or path, or None."""
    text = os.fspath(text)
    m = _BY_NAME.match(text)
    if m:
        return ((m["exp"] or "KYRD").upper(), m["diag"].upper(), int(m["shot"]),
                int(m["ed"] or 0))
    for pattern in (_LEVEL1, _CLASSIC, _CACHE):
        m = pattern.search(text)
        if m:
            shot = int(m["hi"]) * 1000 + int(m["lo"]) if pattern is _CLASSIC else int(m["shot"])
            return m["exp"].upper(), m["diag"].upper(), shot, int(m["ed"] or 0)
    return None


class _ObjectArray(BackendArray):
    """The values of one signal or group, read on access: basic indexing is
    handed to the object's slicing, which reads only the samples asked for."""

    def __init__(self, obj, shape, dtype):
        self._obj = obj
        self.shape = tuple(shape)
        self.dtype = np.dtype(dtype)

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(key, self.shape,
                                                  indexing.IndexingSupport.BASIC, self._read)

    def _read(self, key):
        return np.asarray(self._obj[key], dtype=self.dtype)


def _attrs_of(sf, e, unit) -> Dict[str, Any]:
    shim = types.SimpleNamespace(text=e.text, source=sf.source, name=e.name, ncal=None,
                                 channel=None)
    return labelled._attrs(shim, unit)


def open_shotfile_dataset(sf: Shotfile, names: Optional[Iterable[str]] = None,
                          drop_variables: Optional[Iterable[str]] = None) -> Dataset:
    """A Dataset over an open shotfile with lazily read signals and groups;
    closing the Dataset closes the shotfile."""
    drop = set([drop_variables] if isinstance(drop_variables, str) else drop_variables or ())
    selected = labelled._dataset_names(sf, names)
    variables: Dict[str, Any] = {}
    coords: Dict[str, Any] = {}
    for name in selected:
        if name in drop:
            continue
        e = sf._entry(name)
        if e is None:
            raise sf._not_found(name)
        if e.kind not in (T.SIGNAL, T.SIG_GROUP):
            continue
        obj = sf[name]
        info = obj.info
        shape = info.shape
        fmt = info.format_code
        dim = labelled.time_dim(sf, e, shape[0], False)
        dims = [dim] + labelled._channel_dims(name, len(shape))
        if e.timebase and dim not in coords:
            t = sf.timebase(name).data
            coords[dim] = labelled._time_coord(t, dim, e.timebase)
        if e.area_name:
            labelled._area_coords(sf._area_of(e), shape, dims, coords)
        # Texts come as str, as the eager read delivers them.
        dtype = f"U{max(T.element_length(fmt), 1)}" if T.is_text(fmt) else obj.dtype
        lazy = indexing.LazilyIndexedArray(_ObjectArray(obj, shape, dtype))
        variables[name] = Variable(dims, lazy, _attrs_of(sf, e, e.unit))
    ds = Dataset(variables, coords=coords)
    ds.attrs.update(sf.source)
    ds.attrs["created"] = sf.created_text
    if sf.text:
        ds.attrs["title"] = sf.text
    ds.set_close(sf.close)
    return ds


class SfkitBackendEntrypoint(BackendEntrypoint):
    """xarray.open_dataset(name_or_path, engine="sfkit"[, names=[...],
    experiment=, diagnostic=, shot=, edition=]): a shotfile as a lazily
    read Dataset."""

    description = "Open shotfiles through libsfkit"
    url = "https://sfkit.invalid/python"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "names", "experiment",
                               "diagnostic", "shot", "edition")

    def open_dataset(self, filename_or_obj, *, drop_variables=None, names=None, experiment=None,
                     diagnostic=None, shot=None, edition=None):
        parsed = parse_name(filename_or_obj) if filename_or_obj is not None else None
        exp, diag, number, ed = parsed or ("KYRD", None, None, 0)
        exp = experiment or exp
        diag = diagnostic or diag
        number = number if shot is None else shot
        ed = ed if edition is None else edition
        if diag is None or number is None:
            raise ValueError(f"{filename_or_obj!r} names no shotfile: give "
                             "\"EXP:DIAG:SHOT[:EDITION]\" or diagnostic= and shot=")
        sf = Shotfile(exp, diag, number, ed)
        try:
            return open_shotfile_dataset(sf, names, drop_variables)
        except BaseException:
            sf.close()
            raise

    def guess_can_open(self, filename_or_obj) -> bool:
        try:
            return parse_name(filename_or_obj) is not None
        except TypeError:
            return False
