"""The `add` manifest: which files to add, where, and from which PE images. Every entry is checked
before anything is built, so that a mistake in the last one costs nothing."""

import json
import os
import re

from common import InputError, guid_bytes, guid_text

KINDS = ("PEIM", "DRIVER", "MM", "APPLICATION")
# Where each kind belongs: a PEIM is IA-32 code for the PEI core, the rest x64 code for DXE (an MM
# driver is loaded into SMRAM by the MM core, from DXEFV).
VOLUME_OF = {"PEIM": "PEIFV", "DRIVER": "DXEFV", "MM": "DXEFV", "APPLICATION": "DXEFV"}
VOLUMES = ("PEIFV", "DXEFV")
FIELDS = ("volume", "type", "guid", "name", "image", "depex")
GUID_PATTERN = re.compile(r"^[0-9A-Fa-f]{8}-([0-9A-Fa-f]{4}-){3}[0-9A-Fa-f]{12}$")
PAD_GUID = "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"


class Entry:
    def __init__(self, index, volume, kind, guid, name, image, depex):
        self.index, self.volume, self.kind, self.guid = index, volume, kind, guid
        self.name, self.image, self.depex = name, image, depex

    def describe(self):
        return f'files[{self.index}] "{self.name}"'


def load(path):
    try:
        with open(path, "rb") as stream:
            text = stream.read().decode("utf-8")
    except UnicodeDecodeError as error:
        raise InputError(path, f"offset {error.start:#x}: expected UTF-8 JSON") from None
    try:
        document = json.loads(text)
    except json.JSONDecodeError as error:
        raise InputError(path, f"offset {error.pos:#x} (line {error.lineno} column {error.colno}): "
                         f"expected JSON: {error.msg}") from None
    if not isinstance(document, dict) or not isinstance(document.get("files"), list):
        raise InputError(path, 'expected an object with a "files" list')
    extra = sorted(set(document) - {"files"})
    if extra:
        raise InputError(path, f"unknown field {extra[0]!r}, expected only \"files\"")
    if not document["files"]:
        raise InputError(path, '"files" is empty, expected at least one file to add')
    base = os.path.dirname(os.path.abspath(path))
    entries = [_entry(path, base, i, item) for i, item in enumerate(document["files"])]
    seen = {}
    for entry in entries:
        key = (entry.volume, entry.guid)
        if key in seen:
            raise InputError(path, f"files[{entry.index}]: GUID {guid_text(entry.guid)} is also "
                             f"files[{seen[key]}]'s, "
                             f"expected each file in {entry.volume} to have its own")
        seen[key] = entry.index
    return entries


def _entry(path, base, index, item):
    where = f"files[{index}]"

    def fail(message):
        raise InputError(path, f"{where}: {message}")

    if not isinstance(item, dict):
        fail("expected an object")
    unknown = sorted(set(item) - set(FIELDS))
    if unknown:
        fail(f"unknown field {unknown[0]!r}, expected only {', '.join(FIELDS)}")
    for field in FIELDS[:5]:
        if field not in item:
            fail(f"missing field {field!r}")
        if not isinstance(item[field], str) or not item[field]:
            fail(f"field {field!r} must be a non-empty string")
    kind, volume = item["type"], item["volume"]
    if kind not in KINDS:
        fail(f"unknown type {kind!r}, expected one of {', '.join(KINDS)}")
    if volume not in VOLUMES:
        fail(f"unknown volume {volume!r}, expected one of {', '.join(VOLUMES)}")
    if VOLUME_OF[kind] != volume:
        fail(f"a {kind} goes in {VOLUME_OF[kind]}, not {volume}")
    guid = _guid(item["guid"], lambda m: fail(f"guid: {m}"))
    if item["guid"].upper() == PAD_GUID:
        fail("guid: all ones is the pad files' name, expected another GUID")
    name = item["name"]
    if "\0" in name or any(ord(c) > 0xFFFF or 0xD800 <= ord(c) <= 0xDFFF for c in name):
        fail("name: expected text that UCS-2 can hold, without NUL")
    if kind == "APPLICATION":
        if item.get("depex"):
            fail("an APPLICATION has no dependency expression, expected no depex")
        depex = []
    else:
        if "depex" not in item:
            fail("missing field 'depex' (a list of GUIDs; [] means TRUE)")
        if not isinstance(item["depex"], list):
            fail("depex: expected a list of GUID strings")
        depex = [_guid(g, lambda m, i=i: fail(f"depex[{i}]: {m}")) for i, g in enumerate(item["depex"])]
    image = item["image"]
    image = image if os.path.isabs(image) else os.path.join(base, image)
    return Entry(index, volume, kind, guid, name, image, depex)


def _guid(value, fail):
    if not isinstance(value, str) or not GUID_PATTERN.match(value):
        fail(f"{value!r} is not a GUID, expected the form XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX")
    return guid_bytes(value)
