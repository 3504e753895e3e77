#!/usr/bin/env python3
"""What makes up a program's bytes: its sections, its resources by kind and name, and,
for the embedded scene file, its images grouped by kind and its geometry.

    scripts/size-report.py PROGRAM [PROGRAM ...]

Reads the PE file itself (no tools needed); sizes are in bytes and MB (10^6)."""
import collections
import re
import struct
import sys

RESOURCE_TYPES = {1: "CURSOR", 2: "BITMAP", 3: "ICON", 4: "MENU", 5: "DIALOG", 6: "STRING",
                  9: "ACCELERATOR", 10: "RCDATA", 12: "GROUP_CURSOR", 14: "GROUP_ICON",
                  16: "VERSION", 24: "MANIFEST"}


def mb(n):
    return f"{n / 1e6:8.2f} MB"


class Pe:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        count, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + (112 if magic == 0x20B else 96)
        self.resource_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
        self.sections = []
        table = optional + optional_size
        for i in range(count):
            name, vsize, rva, rawsize, rawptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), vsize, rva, rawsize, rawptr))

    def offset(self, rva):
        for _, vsize, start, rawsize, rawptr in self.sections:
            if start <= rva < start + max(vsize, rawsize):
                return rawptr + rva - start
        raise ValueError(f"rva {rva:#x} in no section")

    def resources(self):
        """Yields (type, name, bytes) for every resource."""
        if not self.resource_rva:
            return
        base = self.offset(self.resource_rva)

        def entry_name(value):
            if value & 0x80000000:
                at = base + (value & 0x7FFFFFFF)
                length = struct.unpack_from("<H", self.data, at)[0]
                return self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            return value

        def walk(at, path):
            named, ids = struct.unpack_from("<12xHH", self.data, at)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
                if target & 0x80000000:
                    yield from walk(base + (target & 0x7FFFFFFF), path + [entry_name(name)])
                else:
                    rva, size = struct.unpack_from("<II", self.data, base + target)
                    start = self.offset(rva)
                    yield path[0], path[1], self.data[start:start + size]

        yield from walk(base, [])


def varint(data, at):
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, at


def fields(data):
    """Yields (field number, wire type, value) of one protobuf message; length-delimited
    values are memoryviews."""
    at = 0
    view = memoryview(data)
    while at < len(data):
        key, at = varint(data, at)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, at = varint(data, at)
        elif wire == 1:
            value, at = view[at:at + 8], at + 8
        elif wire == 2:
            length, at = varint(data, at)
            value, at = view[at:at + length], at + length
        elif wire == 5:
            value, at = view[at:at + 4], at + 4
        else:
            raise ValueError(f"wire type {wire}")
        yield number, wire, value


def image_kind(data):
    head = bytes(data[:128])
    if head[:4] == b"DDS ":
        height, width, _, _, mips = struct.unpack_from("<IIIII", head, 12)
        flags, fourcc, bits = struct.unpack_from("<II4sI", head, 80)[0], head[84:88], struct.unpack_from("<I", head, 88)[0]
        caps2 = struct.unpack_from("<I", head, 112)[0]
        if flags & 4:
            layout = fourcc.decode(errors="replace")
        else:
            layout = {32: "32-bit", 24: "24-bit", 16: "16-bit", 8: "8-bit"}.get(bits, f"{bits}-bit")
        cube = " cube" if caps2 & 0x200 else ""
        return f"DDS {layout}{cube}", f"{width}x{height}, {max(mips, 1)} levels"
    if head[:2] == b"BM":
        width, height, _, bits = struct.unpack_from("<iiHH", head, 18)
        return f"BMP {bits}-bit", f"{width}x{abs(height)}"
    if head[:3] == b"\xff\xd8\xff":
        return "JPEG", ""
    return "other", ""


def scene_report(data, out):
    images = collections.OrderedDict()
    totals = collections.Counter()
    mesh_bytes = collections.Counter()
    for number, _, value in fields(data):
        if number == 1:
            name = image = None
            for n, _, v in fields(value):
                if n == 1:
                    name = bytes(v).decode()
                elif n == 2:
                    image = v
            images[name] = image
            totals["images"] += len(value)
        elif number == 3:
            totals["geometry objects"] += len(value)
            for n, _, v in fields(value):
                if n != 3:
                    continue
                for frame_field, _, frame in fields(v):
                    if frame_field != 2:
                        continue
                    for mesh_field, _, item in fields(frame):
                        if mesh_field == 4:
                            mesh_bytes["vertices"] += len(item)
                        elif mesh_field == 6:
                            mesh_bytes["indices"] += len(item)
        else:
            totals[{2: "materials", 4: "lights", 5: "cameras", 6: "environment", 7: "metadata"}.get(number, f"field {number}")] += len(value)
    out(f"    scene file: {mb(len(data))}")
    for what, size in totals.most_common():
        out(f"      {what:30s} {mb(size)}")
        if what == "geometry objects":
            for part, n in mesh_bytes.most_common():
                out(f"        mesh {part:23s} {mb(n)}")
    # Numbered frames ("caustic_07.dds") are counted under their common stem.
    stems = collections.Counter(re.sub(r"_\d+\.\w+$", "", name) for name in images)
    groups = collections.OrderedDict()
    for name, image in images.items():
        kind, size = image_kind(image)
        stem = re.sub(r"_\d+\.\w+$", "", name)
        key = (stem + "_NN" if stems[stem] > 1 else name, kind, size)
        groups.setdefault(key, []).append(len(image))
    out(f"      images by name (count x kind, size):")
    for (name, kind, size), sizes in sorted(groups.items(), key=lambda g: -sum(g[1])):
        out(f"        {name:24s} {len(sizes):3d} x {kind:14s} {size:22s} {mb(sum(sizes))}")
    kinds = collections.Counter()
    for image in images.values():
        kinds[image_kind(image)[0]] += len(image)
    out(f"      images by kind:")
    for kind, size in kinds.most_common():
        out(f"        {kind:30s} {mb(size)}")


def report(path, out=print):
    data = open(path, "rb").read()
    pe = Pe(data)
    out(f"{path}: {mb(len(data))} ({len(data)} bytes)")
    out("  sections (bytes in the file):")
    for name, _, _, rawsize, _ in pe.sections:
        if rawsize:
            out(f"    {name:10s} {mb(rawsize)}")
    by_kind = collections.Counter()
    items = []
    for kind, name, blob in pe.resources():
        kind = RESOURCE_TYPES.get(kind, kind)
        by_kind[kind] += len(blob)
        items.append((kind, name, blob))
    out(f"  resources: {mb(sum(by_kind.values()))}")
    for kind, size in by_kind.most_common():
        out(f"    {str(kind):30s} {mb(size)}")
    out("  largest resources:")
    for kind, name, blob in sorted(items, key=lambda i: -len(i[2]))[:12]:
        out(f"    {str(kind) + ' ' + str(name):40s} {mb(len(blob))}")
    for kind, name, blob in items:
        if kind == "RCDATA" and str(name).upper().endswith(".SSS"):
            scene_report(blob, out)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    for program in sys.argv[1:]:
        report(program)
