"""The size of a data symbol of a loaded shared library, from its dynamic
symbol table: the library says how many rows its message table has."""

import struct


def symbol_size(path: str, name: str) -> int:
    """st_size of the dynamic symbol `name` in the 64-bit little-endian ELF file
    at `path`; 0 when it cannot be told."""
    try:
        with open(path, "rb") as f:
            image = f.read()
    except OSError:
        return 0
    if image[:4] != b"\x7fELF" or image[4] != 2 or image[5] != 1:
        return 0
    shoff, = struct.unpack_from("<Q", image, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", image, 0x3A)
    sections = [struct.unpack_from("<IIQQQQIIQQ", image, shoff + i * shentsize)
                for i in range(shnum)]
    wanted = name.encode()
    for sh in sections:
        if sh[1] != 11:  # SHT_DYNSYM
            continue
        strtab = sections[sh[6]]
        strings = image[strtab[4]:strtab[4] + strtab[5]]
        for off in range(sh[4], sh[4] + sh[5], 24):
            st_name, _, _, _, _, st_size = struct.unpack_from("<IBBHQQ", image, off)
            end = strings.find(b"\0", st_name)
            if strings[st_name:end] == wanted:
                return st_size
    return 0


def loaded_path(name: str) -> str:
    """The file of a loaded library given by path or by the name the system's
    search found it under (from the process's mappings)."""
    import os
    if os.path.sep in name:
        return name
    try:
        with open("/proc/self/maps") as maps:
            for line in maps:
                path = line.split(None, 5)[-1].strip()
                if os.path.basename(path).startswith(name):
                    return path
    except OSError:
        pass
    return name
