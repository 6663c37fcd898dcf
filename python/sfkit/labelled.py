"""Labelled results: signals, groups, channels and area bases as xarray
DataArrays and Datasets and as pandas Series and DataFrames, with times in
seconds as coordinates, units in the CF attribute "units" and the
shotfile's names as attributes. xarray and pandas are imported on first use."""

from typing import Any, Dict, List, Optional, Sequence

import numpy as np

from . import _types as T


def _attrs(result, unit) -> Dict[str, Any]:
    attrs: Dict[str, Any] = {"units": unit}
    if result.text:
        attrs["long_name"] = result.text
    attrs.update(result.source)
    attrs["object"] = result.name
    calibrated = getattr(result, "ncal", None) is not None
    attrs["calibrated"] = int(calibrated)
    if calibrated:
        attrs["calibration_steps"] = int(result.ncal)
    channel = getattr(result, "channel", None)
    if channel is not None:
        attrs["channel"] = list(channel)
    return attrs


def _time_coord(times, dim, timebase) -> tuple:
    attrs = {"units": "s", "standard_name": "time"}
    if timebase:
        attrs["timebase"] = timebase
    return (dim, np.asarray(times), attrs)


def _channel_dims(name, ndim) -> List[str]:
    return [f"{name}_i{k + 2}" for k in range(ndim - 1)]


def _area_coords(area, shape, dims, coords):
    """The related area base's coordinates along the first channel
    dimension, where an axis has one value per channel: one step for all
    samples, or one step per sample."""
    if area is None or len(shape) < 2 or len(dims) < 2:
        return
    nchan = shape[1]
    steps = len(area.data)
    for axis, values, unit in zip("xyz", (area.x, area.y, area.z), area.units):
        if values.shape[1] != nchan or nchan == 0:
            continue
        attrs = {"units": unit, "area_base": area.name}
        if steps == 1:
            coords[f"{area.name}_{axis}"] = (dims[1], values[0], attrs)
        elif steps == shape[0]:
            coords[f"{area.name}_{axis}"] = ((dims[0], dims[1]), values, attrs)


def time_dim(sf, e, n, windowed) -> str:
    """The dimension of an object's samples in a Dataset: its time base's
    name, shared by the objects on it (unless the object has another number
    of samples than the time base has steps), else NAME_time or NAME_sample."""
    if not e.timebase:
        return f"{e.name}_sample"
    tb = sf._entry(e.timebase)
    if windowed or (tb is not None and tb.header[T.Word.TB_N_STEPS] == n):
        return e.timebase
    return f"{e.name}_time"


def signal_to_xarray(sig, time_dim: str = "time", sample_dim: str = "sample"):
    import xarray as xr
    data = sig.data
    first = time_dim if sig.time is not None else sample_dim
    dims = [first] + _channel_dims(sig.name, data.ndim)
    coords: Dict[str, Any] = {}
    if sig.time is not None:
        coords[first] = _time_coord(sig.time, first, sig.timebase)
    _area_coords(sig.area, sig.data.shape, dims, coords)
    return xr.DataArray(data, dims=dims, coords=coords, attrs=_attrs(sig, sig.unit),
                        name=sig.name)


def signal_to_pandas(sig):
    import pandas as pd
    data = sig.data
    index = (pd.Index(sig.time, name="time") if sig.time is not None
             else pd.RangeIndex(len(data), name="sample"))
    if data.ndim == 1:
        s = pd.Series(data, index=index, name=sig.name)
        s.attrs.update(_attrs(sig, sig.unit))
        return s
    flat = data.reshape(len(data), -1, order="F")
    channels = list(np.ndindex(*data.shape[1:][::-1]))
    channels = [c[::-1] for c in channels]  # i2 fastest, as the array is laid out
    if data.ndim == 2:
        columns = pd.Index([c[0] for c in channels], name=f"{sig.name}_i2")
    else:
        columns = pd.MultiIndex.from_tuples(channels, names=_channel_dims(sig.name, data.ndim))
    frame = pd.DataFrame(flat, index=index, columns=columns)
    frame.attrs.update(_attrs(sig, sig.unit))
    return frame


def area_to_xarray(area, time_dim: str = "time", step_dim: str = "step"):
    import xarray as xr
    first = time_dim if area.time is not None else step_dim
    coords: Dict[str, Any] = {}
    if area.time is not None:
        coords[first] = _time_coord(area.time, first, area.timebase)
    variables = {}
    for axis, values, unit in zip("xyz", (area.x, area.y, area.z), area.units):
        attrs = _attrs(area, unit)
        attrs["axis"] = axis
        variables[axis] = xr.DataArray(values, dims=[first, f"{area.name}_{axis}"], attrs=attrs)
    ds = xr.Dataset(variables, coords=coords)
    ds.attrs.update(area.source)
    ds.attrs["object"] = area.name
    return ds


def area_to_pandas(area):
    import pandas as pd
    index = (pd.Index(area.time, name="time") if area.time is not None
             else pd.RangeIndex(len(area.data), name="step"))
    columns = ([f"x{i}" for i in range(area.x.shape[1])] + [f"y{i}" for i in range(area.y.shape[1])]
               + [f"z{i}" for i in range(area.z.shape[1])])
    frame = pd.DataFrame(area.data, index=index, columns=columns)
    frame.attrs.update(area.source)
    frame.attrs["object"] = area.name
    frame.attrs["units"] = list(area.units)
    return frame


def _dataset_names(sf, names) -> List[str]:
    if names is None:
        # Every signal and group whose status permits access.
        return [n for n in sf.keys() if sf._entry(n) is not None
                and sf._entry(n).kind in (T.SIGNAL, T.SIG_GROUP)
                and sf._entry(n).header[T.Word.STATUS] == 0]
    return [names] if isinstance(names, str) else list(names)


def shotfile_to_xarray(sf, names: Optional[Sequence[str]], tmin, tmax, dtype, calibrated):
    """The Dataset of Shotfile.to_xarray: each object on the dimension named
    after its time base (NAME_sample without one)."""
    import xarray as xr
    variables = {}
    coords: Dict[str, Any] = {}
    for name in _dataset_names(sf, names):
        e = sf._entry(name)
        if e is None:
            raise sf._not_found(name)
        if e.kind == T.TIME_BASE:
            t = sf.timebase(name, tmin, tmax)
            coords[name] = _time_coord(t.data, name, name)
            continue
        if e.kind == T.AREA_BASE:
            a = sf.area(name, dtype)
            ds = area_to_xarray(a, time_dim=a.timebase or f"{name}_time", step_dim=f"{name}_step")
            for axis in "xyz":
                variables[f"{name}_{axis}"] = ds[axis]
            continue
        if e.kind not in (T.SIGNAL, T.SIG_GROUP):
            continue
        sig = sf.signal(name, tmin, tmax, dtype, calibrated)
        dim = time_dim(sf, e, len(sig.data), tmin is not None or tmax is not None)
        da = signal_to_xarray(sig, time_dim=dim, sample_dim=dim)
        variables[name] = da
    ds = xr.Dataset(variables, coords=coords)
    ds.attrs.update(sf.source)
    ds.attrs["created"] = sf.created_text
    if sf.text:
        ds.attrs["title"] = sf.text
    return ds
