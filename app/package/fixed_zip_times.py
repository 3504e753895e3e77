#!/usr/bin/env python3
"""Rewrites a ZIP archive's per-file Unix extras in place so that they hold nothing of
the machine or the moment of packing: each extended-timestamp field (0x5455) gets its
modification time also as access and change time, and each Unix owner field (0x7875)
gets owner and group 0. Lengths stay the same, so no offset moves.

    fixed_zip_times.py ARCHIVE.zip [...]"""
import struct
import sys


def fix_extra(data, start, length):
    """Patches the extra fields in data[start:start + length]."""
    at, end = start, start + length
    while at + 4 <= end:
        tag, size = struct.unpack_from("<HH", data, at)
        body = at + 4
        if tag == 0x5455 and size >= 5:
            mtime = data[body + 1:body + 5]
            for t in range(body + 5, body + size - 3, 4):
                data[t:t + 4] = mtime
        elif tag == 0x7875 and size >= 1 and data[body] == 1:
            uid_size = data[body + 1]
            data[body + 2:body + 2 + uid_size] = bytes(uid_size)
            gid_at = body + 2 + uid_size
            gid_size = data[gid_at]
            data[gid_at + 1:gid_at + 1 + gid_size] = bytes(gid_size)
        at = body + size


def fix(path):
    data = bytearray(open(path, "rb").read())
    eocd = data.rfind(b"PK\x05\x06")
    if eocd < 0:
        sys.exit(f"{path}: not a ZIP archive")
    count, _, directory = struct.unpack_from("<HII", data, eocd + 10)
    at = directory
    for _ in range(count):
        if data[at:at + 4] != b"PK\x01\x02":
            sys.exit(f"{path}: broken central directory")
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, at + 28)
        local = struct.unpack_from("<I", data, at + 42)[0]
        fix_extra(data, at + 46 + name_len, extra_len)
        if data[local:local + 4] != b"PK\x03\x04":
            sys.exit(f"{path}: broken local header")
        local_name, local_extra = struct.unpack_from("<HH", data, local + 26)
        fix_extra(data, local + 30 + local_name, local_extra)
        at += 46 + name_len + extra_len + comment_len
    open(path, "wb").write(data)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    for archive in sys.argv[1:]:
        fix(archive)
