#!/usr/bin/env python3
"""Lists the regions of a signed container with one byte offset in each, read
with tools nobody here wrote: Python's tarfile finds the entries, olefile the
compound file's header, directory and streams inside data.zemcht.

Every listed byte is meant to be flipped with XOR 0x01. Where the byte is an
octal digit, a hex digit or a letter, the byte is chosen so that the flip
keeps it one ('6'<->'7', '2'<->'3', 'b'<->'c', 'E'<->'D'): the copy still
parses, and what rejects it has to be a check of its meaning.

A flipped header field would only meet the header's checksum, so for every
field but the checksum itself the listing names the header to sum again.

Usage: container_regions.py list CONTAINER
         one line per region: OFFSET<TAB>HEADER<TAB>REGION, HEADER the offset
         of the TAR header whose checksum the copy gets anew, or -
       container_regions.py same-data ORIGINAL COPY
         "same" when the copy's data.zemcht is byte for byte the original's
       container_regions.py extend ORIGINAL COPY HOW [DOCUMENT]
         writes COPY: ORIGINAL with something after its last entry, HOW one of
         posix-entry  Python's tarfile appends DOCUMENT as a POSIX (ustar)
                      entry named data.zemcht, where the end blocks were, as
                      any archiver appends to an archive
         text         a line of text after the end
         zeros        zero bytes after the end, as an archiver pads a record"""
import shutil
import sys
import tarfile

import olefile

BLOCK = 512
MARKER = "Signature begins next line:\n"
# The POSIX header's fields: name, offset, length.
FIELDS = [("name", 0, 100), ("mode", 100, 8), ("uid", 108, 8), ("gid", 116, 8), ("size", 124, 12),
          ("mtime", 136, 12), ("checksum", 148, 8), ("typeflag", 156, 1), ("magic", 257, 6),
          ("version", 263, 2), ("uname", 265, 32), ("gname", 297, 32)]
OCTAL = set(b"01234567")
HEX = set(b"0123456789abcdefABCDEF")
DIGITS = set(b"0123456789")
LETTERS = set(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")


def flips_within(byte):
    """True when XOR 0x01 keeps the byte a character of its own kind."""
    for kind in (OCTAL, DIGITS, HEX, LETTERS):
        if byte in kind:
            return (byte ^ 1) in kind
    return False


def pick(raw, start, end, step=1):
    """The byte nearest the middle of [start, end) whose flip stays valid;
    the middle itself when no byte there is a character."""
    middle = start + ((end - start) // 2 // step) * step
    candidates = sorted(range(start, end, step), key=lambda at: abs(at - middle))
    for at in candidates:
        if flips_within(raw[at]):
            return at
    return middle


def header_regions(raw, member):
    h = member.offset
    out = []
    for field, offset, length in FIELDS:
        if field in ("size", "mtime", "checksum", "mode", "uid", "gid"):
            # The last digit: the smallest change the field can take.
            end = h + offset + length
            at = max(i for i in range(h + offset, end) if raw[i] in OCTAL)
        elif field == "version":
            at = h + offset  # " \0": a space becomes "!"
        else:
            used = raw[h + offset:h + offset + length].rstrip(b"\0")
            at = pick(raw, h + offset, h + offset + max(len(used), 1))
        out.append((at, "%s header: %s" % (member.name, field), None if field == "checksum" else h))
        if field == "size":
            # The last digit makes an odd size; a higher even digit grows the
            # entry by 8, 64, ... bytes, into its own padding when there is room.
            padding = -member.size % BLOCK
            for place in range(1, 4):
                digit = at - place
                if raw[digit] in OCTAL and raw[digit] % 2 == 0 and 8 ** place <= padding:
                    out.append((digit, "%s header: size grown into the padding" % member.name, h))
                    break
    return out


def chain(fat, first):
    sectors, s = [], first
    while 0 <= s < len(fat) and len(sectors) <= len(fat):
        sectors.append(s)
        s = fat[s]
    return sectors


def ole_regions(raw, member):
    base = member.offset_data
    ole = olefile.OleFileIO(raw[base:base + member.size])
    ss = ole.sectorsize
    out = [(base + 0x18, "data.zemcht: compound file header (minor version)")]
    # The root entry's modification time: the directory's first sector.
    out.append((base + (ole.first_dir_sector + 1) * ss + 0x6C, "data.zemcht: directory (root entry's time)"))
    ole.loadminifat()
    root = chain(ole.fat, ole.root.isectStart)
    for path in ole.listdir(streams=True, storages=False):
        entry = ole.direntries[ole._find(path)]
        if entry.size == 0:
            continue
        position = entry.size // 2
        if entry.size < ole.minisectorcutoff:
            mini = chain(ole.minifat, entry.isectStart)[position // ole.minisectorsize]
            in_root = mini * ole.minisectorsize + position % ole.minisectorsize
            sector = root[in_root // ss]
            at = base + (sector + 1) * ss + in_root % ss
        else:
            sector = chain(ole.fat, entry.isectStart)[position // ss]
            at = base + (sector + 1) * ss + position % ss
        out.append((at, "data.zemcht: stream " + "/".join(path)))
    return out


def signature_regions(raw, member):
    base = member.offset_data
    text = raw[base:base + member.size].decode("utf-16-le")
    header_end = text.index(MARKER)
    out = []
    at = 0
    for line in text[:header_end].split("\n"):
        key, sep, value = line.partition("= ")
        if sep and value:
            first = at + len(key) + len(sep)
            # The low byte of a UTF-16 code unit in the value.
            out.append((pick(raw, base + 2 * first, base + 2 * (first + len(value)), 2),
                        "signature text: " + key))
        at += len(line) + 1
    hex_start = header_end + len(MARKER)
    out.append((pick(raw, base + 2 * hex_start, base + member.size, 2), "signature text: signature hex"))
    return out


def regions(container):
    with open(container, "rb") as f:
        raw = f.read()
    with tarfile.open(container) as tar:
        members = tar.getmembers()
    out = []
    for m in members:
        out += header_regions(raw, m)
        if m.name == "version.txt":
            out.append((pick(raw, m.offset_data, m.offset_data + m.size), "version.txt: data"))
        elif m.name == "data.zemcht":
            out += ole_regions(raw, m)
        elif m.name.startswith("Signature "):
            out += signature_regions(raw, m)
        end = m.offset_data + m.size
        padded = -(-end // BLOCK) * BLOCK
        if padded > end:
            out.append(((end + padded) // 2, m.name + ": padding"))
    end = max(m.offset_data + -(-m.size // BLOCK) * BLOCK for m in members)
    out.append((end + 100, "end block 1"))
    out.append((end + BLOCK + 400, "end block 2"))
    for region in out:
        at, name, header = region if len(region) == 3 else region + (None,)
        print("%d\t%s\t%s" % (at, "-" if header is None else header, name))


def data_of(container):
    with tarfile.open(container) as tar:
        return tar.extractfile("data.zemcht").read()


def extend(original, copy, how, document=None):
    shutil.copyfile(original, copy)
    if how == "posix-entry" and document:
        with tarfile.open(copy, "a", format=tarfile.USTAR_FORMAT) as tar:
            tar.add(document, arcname="data.zemcht")
    elif how == "text":
        with open(copy, "ab") as f:
            f.write(b"appended after the end\n")
    elif how == "zeros":
        with open(copy, "ab") as f:
            f.write(bytes(tarfile.RECORDSIZE + 100))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "list":
        regions(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "same-data":
        try:
            print("same" if data_of(sys.argv[2]) == data_of(sys.argv[3]) else "differs")
        except (tarfile.TarError, KeyError) as e:
            print("unreadable: %s" % e)
    elif len(sys.argv) in (5, 6) and sys.argv[1] == "extend":
        extend(*sys.argv[2:])
    else:
        raise SystemExit(__doc__)
