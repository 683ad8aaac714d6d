#!/usr/bin/env python3
"""Writes the Linux run's initramfs: a gzip'd cpio archive in the "newc" format the kernel unpacks,
holding /init, /bin/busybox with a link for each applet the init calls, the files named (such as
bin/dimm-locate=PATH, the static tool; NAME/=FOLDER takes every file of a folder, in name order),
the directories the init mounts on, and /dev/console (the
kernel opens it for init's output before anything is mounted). Written here rather than by the cpio
tool so that the archive needs nothing but Python, and is the same bytes for the same inputs (every
time stamp 0).
Usage: make_initramfs.py OUTPUT INIT BUSYBOX "APPLET..." [NAME=PATH...]
"""
import gzip
import stat
import sys
from pathlib import Path


def entry(number, name, mode, data=b"", device=(0, 0)):
    """One newc member: the 110-byte header of hex fields, the name with its NUL, the data, each
    padded to 4 bytes."""
    name_bytes = name.encode() + b"\0"
    fields = (number, mode, 0, 0, 2 if stat.S_ISDIR(mode) else 1, 0, len(data), 0, 0, device[0], device[1],
              len(name_bytes), 0)
    header = b"070701" + b"".join(b"%08X" % field for field in fields)
    pad = lambda length: b"\0" * (-length % 4)
    return header + name_bytes + pad(len(header) + len(name_bytes)) + data + pad(len(data))


def main():
    output, init, busybox, applets = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4].split()
    files = []
    for name, path in (argument.split("=", 1) for argument in sys.argv[5:]):
        if name.endswith("/"):
            files += [(name + member.name, str(member)) for member in sorted(Path(path).iterdir()) if member.is_file()]
        else:
            files.append((name, path))
    directories = {"bin", "dev", "proc", "sys", "tmp", "run"}
    directories |= {str(parent) for name, _ in files for parent in Path(name).parents if str(parent) != "."}
    members = [(name, stat.S_IFDIR | 0o755, b"", (0, 0)) for name in sorted(directories)]
    members.append(("dev/console", stat.S_IFCHR | 0o600, b"", (5, 1)))
    members.append(("init", stat.S_IFREG | 0o755, Path(init).read_bytes(), (0, 0)))
    members.append(("bin/busybox", stat.S_IFREG | 0o755, Path(busybox).read_bytes(), (0, 0)))
    members += [(f"bin/{applet}", stat.S_IFLNK | 0o777, b"busybox", (0, 0)) for applet in applets]
    members += [(name, stat.S_IFREG | 0o755, Path(path).read_bytes(), (0, 0)) for name, path in files]
    archive = b"".join(entry(number, *member) for number, member in enumerate(members, start=1))
    archive += entry(0, "TRAILER!!!", 0)
    Path(output).write_bytes(gzip.compress(archive, mtime=0))


main()
