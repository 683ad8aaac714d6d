#!/usr/bin/env python3
"""fvtool: list, extend and rewrite UEFI firmware images made of PI firmware volumes (OVMF's CODE
images): `list` shows the volumes and their files, `add` adds FFS files from a manifest and
recompresses what holds them, `repack` parses and writes an image back unchanged."""

import sys

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__ folders

import argparse  # noqa: E402
import os  # noqa: E402
import tempfile  # noqa: E402

import build  # noqa: E402
import depex  # noqa: E402
import ffs  # noqa: E402
import image as img  # noqa: E402
import manifest  # noqa: E402
import sections as sect  # noqa: E402
from common import FormatError, InputError, Where, guid_text  # noqa: E402


class Failure(Exception):
    """What main prints, after "fvtool: ", before exiting with status 1."""


def read_input(path):
    try:
        with open(path, "rb") as stream:
            return stream.read()
    except OSError as error:
        raise Failure(f"{path}: {error.strerror}") from None


def parse_image(path):
    data = read_input(path)
    try:
        return img.parse(data)
    except FormatError as error:
        raise Failure(f"{_name(error.path or path)}: {error}") from None
    except RecursionError:
        raise Failure(f"{_name(path)}: volumes and sections nested too deeply to follow") from None


def _name(path):
    return os.path.basename(path)


def write_output(image_path, output, produce):
    """Write what `produce()` returns to `output` through a temporary file in the same folder,
    renamed at the end: a failure leaves no output behind, and never a half-written one."""
    if os.path.realpath(output) == os.path.realpath(image_path) or (
            os.path.exists(output) and os.path.samefile(output, image_path)):
        raise Failure(f"{output}: is the input image, expected another file to write")
    folder = os.path.dirname(os.path.abspath(output))
    if not os.path.isdir(folder):
        raise Failure(f"{output}: folder {folder} does not exist")
    data = produce()
    handle, temporary = tempfile.mkstemp(prefix=f".{os.path.basename(output)}.", dir=folder)
    try:
        with os.fdopen(handle, "wb") as stream:
            stream.write(data)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)
        os.replace(temporary, output)
    except BaseException as error:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        if isinstance(error, OSError):
            raise Failure(f"{output}: {error.strerror}") from None
        raise


def command_repack(args):
    image = parse_image(args.image)
    write_output(args.image, args.output, lambda: serialize(image, args.image))
    return 0


def serialize(image, path):
    try:
        return image.serialize()
    except FormatError as error:
        raise Failure(f"{_name(error.path or path)}: {error}") from None


def command_add(args):
    try:
        entries = manifest.load(args.manifest)
    except InputError as error:
        raise Failure(f"{_name(error.path)}: {error}") from None
    except OSError as error:
        raise Failure(f"{args.manifest}: {error.strerror}") from None
    images = {e.image: read_input(e.image) for e in entries}
    image = parse_image(args.image)

    def produce():
        try:
            build.add(image, entries, images)
        except FormatError as error:
            raise Failure(f"{_name(error.path or args.image)}: {error}") from None
        return serialize(image, args.image)

    write_output(args.image, args.output, produce)
    return 0


def describe_file(f):
    """(type, name, details) of one file as the list shows it."""
    sections = f.sections()
    name, details = "-", []
    if sections is not None:
        ui = sections.find(sect.USER_INTERFACE)
        if ui is not None:
            name = ui.ui_name() or "-"
        if f.type in ffs.DEPEX_OF:
            found = sections.find(ffs.DEPEX_OF[f.type])
            # Parsing has checked every dependency expression already.
            text = depex.decode(found.data, Where(), 0) if found is not None else "none"
            details.append(f"depex: {text}")
        for s in sections.walk():
            if isinstance(s, sect.GuidDefined):
                details.append(f"LZMA {len(s.payload):#x} -> {len(s.plain):#x} bytes"
                               if s.inner is not None else f"GUID-defined {guid_text(s.guid)}")
        held = [s.volume.name for s in sections.walk() if isinstance(s, sect.FvImage)]
        if held:
            details.append(f"volumes: {', '.join(held)}")
    return ffs.type_name(f.type), name, details


def state_note(f, erase_byte):
    bits = ffs.logical_state(f.state, erase_byte)
    for bit, word in ((ffs.STATE_HEADER_INVALID, "header invalid"), (ffs.STATE_DELETED, "deleted"),
                      (ffs.STATE_MARKED_FOR_UPDATE, "marked for update")):
        if bits & bit:
            return f"state: {word}"
    if bits & ffs.STATE_VALID != ffs.STATE_VALID:
        return f"state: {f.state:#04x} (not valid)"
    return None


def table(rows, indent="   "):
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]) - 1)]
    out = []
    for row in rows:
        cells = [c.ljust(w) for c, w in zip(row, widths)] + [row[-1]]
        out.append((indent + "  ".join(cells)).rstrip())
    return out


def list_volume(volume):
    placed, used = volume.layout()[0], volume.used()
    fs = volume.file_system() or f"file system {guid_text(volume.fs_guid)} (contents not parsed)"
    lines = [f"{volume.name}: {volume.location}",
             f"   length {volume.length:#x}, used {used:#x}, free {volume.length - used:#x}; {fs}; "
             f"attributes {volume.attributes:#010x} (erase polarity {int(volume.erase_byte() == 0xFF)}, "
             f"alignment {volume.alignment():#x})"
             + (f"; name {volume.fv_name}" if volume.fv_name else "")]
    pads = [(o, f) for o, f in placed if f.type == ffs.PAD]
    if pads:
        lines.append(f"   {len(pads)} pad file{'s' if len(pads) != 1 else ''}, "
                     f"{sum(len(f.serialize()) for _, f in pads):#x} bytes")
    rows = [("OFFSET", "TYPE", "GUID", "NAME", "SIZE", "ALIGN", "DETAILS")]
    for offset, f in placed:
        if f.type == ffs.PAD:
            continue
        kind, name, details = describe_file(f)
        note = state_note(f, volume.erase_byte())
        if note:
            details.append(note)
        align = f.alignment()
        rows.append((f"{offset:#x}", kind, guid_text(f.name), name, f"{len(f.serialize()):#x}",
                     f"{align:#x}" if align > 1 else "-", "; ".join(details)))
    if len(rows) > 1:
        lines += table(rows)
    return lines


def command_list(args):
    image = parse_image(args.image)
    volumes = list(image.all_volumes())
    if args.volume:
        volumes = [v for v in volumes if v.name == args.volume]
        if not volumes:
            names = ", ".join(v.name for v in image.all_volumes())
            raise Failure(f"{_name(args.image)}: no volume named {args.volume}, expected one of {names}")
    out = []
    try:
        for v in volumes:
            out += list_volume(v) + [""]
    except FormatError as error:
        raise Failure(f"{_name(args.image)}: {error}") from None
    sys.stdout.write("\n".join(out[:-1]) + "\n")
    return 0


MANIFEST_HELP = """manifest:
  {"files": [{"volume": "PEIFV", "type": "PEIM", "guid": "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX",
              "name": "BoardHooksPei", "image": "BoardHooksPei.efi", "depex": ["GUID", ...]}]}
  volume/type: PEIFV takes PEIM (a PE32 IA-32 image); DXEFV takes DRIVER, MM and APPLICATION
  (PE32+ x64 images). image: relative to the manifest's folder. depex: the AND of the GUIDs
  listed, [] for TRUE; an APPLICATION has none. Each file gets a depex section, the PE32 section
  (aligned to the image's SectionAlignment) and a UI section with the name."""


def parser():
    top = argparse.ArgumentParser(prog="fvtool", description=__doc__.split("\n\n")[0])
    commands = top.add_subparsers(dest="command", required=True, metavar="COMMAND")
    listing = commands.add_parser("list", help="show every volume and its files",
                                  description="Print every firmware volume (nested ones included) "
                                  "with its place, size, free space and attributes, and one line per "
                                  "file: offset, type, GUID, UI name, size, alignment and the decoded "
                                  "dependency expression. Pad files are summarised.")
    listing.add_argument("image", metavar="IMAGE", help="the flash image, e.g. OVMF_CODE_4M.fd")
    listing.add_argument("--volume", metavar="NAME", help="only this volume (e.g. PEIFV, DXEFV)")
    listing.set_defaults(run=command_list)
    adding = commands.add_parser("add", help="add FFS files from a manifest, write a new image",
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 description="Add the files MANIFEST.json names to PEIFV or DXEFV, "
                                 "recompress the section holding those volumes, and write the result "
                                 "to OUTPUT (never over IMAGE).", epilog=MANIFEST_HELP)
    adding.add_argument("image", metavar="IMAGE", help="the flash image to start from")
    adding.add_argument("output", metavar="OUTPUT", help="the image to write (a new file, or replaced)")
    adding.add_argument("manifest", metavar="MANIFEST.json", help="the files to add")
    adding.set_defaults(run=command_add)
    repack = commands.add_parser("repack", help="parse and write the image back unchanged",
                                 description="Parse IMAGE and write it to OUTPUT from the parsed "
                                 "structure (headers and checksums recomputed); an unchanged image "
                                 "comes out byte for byte the same.")
    repack.add_argument("image", metavar="IMAGE", help="the flash image to read")
    repack.add_argument("output", metavar="OUTPUT", help="the image to write (not IMAGE itself)")
    repack.set_defaults(run=command_repack)
    return top


def main(argv=None):
    args = parser().parse_args(argv)
    try:
        return args.run(args)
    except Failure as failure:
        sys.stderr.write(f"fvtool: {failure}\n")
        return 1
    except BrokenPipeError:
        # The reader of the listing went away (`| head`): nothing left to say to it.
        sys.stdout = open(os.devnull, "w")
        return 1


if __name__ == "__main__":
    sys.exit(main())
