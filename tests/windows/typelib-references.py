#!/usr/bin/env python3
"""typelib-references.py TLB LIBID

Reads the libraries that the type library file TLB refers to from its
import table (the file format every COM runtime writes with
ICreateTypeLib2) and checks them: the standard OLE library 2.0, and ADO's
library 6.1 in U.S. English (locale 1033), whatever ADO the build
machine had; the library itself is LIBID 1.0, language-neutral.
Exits 1 naming each difference.
"""

import struct
import sys
import uuid

STDOLE = ("00020430-0000-0000-C000-000000000046", 2, 0, 0)
ADO61 = ("B691E011-1797-432E-907A-4D8C69339129", 6, 1, 1033)

# the segment directory's entries, in file order
SEGMENTS = ("typeinfo", "impinfo", "impfiles", "reftab", "guidhash", "guidtab", "res07",
            "nametab", "stringtab", "typdesc", "arraydesc", "custdata", "cdguids",
            "res0e", "res0f")


def read(path):
    data = open(path, "rb").read()
    if data[:4] != b"MSFT":
        raise SystemExit(f"{path}: not a type library file (no MSFT header)")
    # the second locale field is the one a runtime reads back as the
    # library's (TLIBATTR's lcid)
    (_, _, posguid, _, lcid, varflags, version, _, typeinfos) = struct.unpack_from("<9i", data, 0)
    at = 0x54 + (4 if varflags & 0x100 else 0) + 4 * typeinfos
    segments = {}
    for name in SEGMENTS:
        offset, length, _, _ = struct.unpack_from("<4i", data, at)
        segments[name] = (offset, length)
        at += 16

    def guid(offset):
        base = segments["guidtab"][0]
        return str(uuid.UUID(bytes_le=data[base + offset:base + offset + 16])).upper()

    library = (guid(posguid), version & 0xFFFF, version >> 16, lcid)
    imports = []
    offset, length = segments["impfiles"]
    end = offset + length
    while offset >= 0 and offset < end:
        guid_offset, file_lcid, file_version, size = struct.unpack_from("<iiiH", data, offset)
        name_length = size >> 2
        name = data[offset + 14:offset + 14 + name_length].decode("latin-1")
        imports.append((guid(guid_offset), file_version & 0xFFFF, file_version >> 16, file_lcid,
                        name))
        offset += (14 + name_length + 3) & ~3
    return library, imports


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: typelib-references.py TLB LIBID")
    path, libid = sys.argv[1], sys.argv[2].upper()
    library, imports = read(path)
    failures = []
    if library != (libid, 1, 0, 0):
        failures.append(f"the library is {library}, expected {(libid, 1, 0, 0)}")
    found = sorted(entry[:4] for entry in imports)
    if found != sorted([STDOLE, ADO61]):
        failures.append(f"the library refers to {found}, expected {sorted([STDOLE, ADO61])}")
    for entry in imports:
        print(f"refers to {{{entry[0]}}} {entry[1]}.{entry[2]}, locale {entry[3]}, file {entry[4]}")
    for failure in failures:
        print(f"FAIL  {path}: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
