#!/usr/bin/env python3
"""Writes the seed and crafted inputs of the container and stream fuzz targets
into tests/fuzz/corpus/. The crafted ones are the small files that once cost
gigabytes or were accepted when they should not be; they stay in the corpus
so that every test pass reads them again."""
import io
import os
import struct
import tarfile
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def put(folder, name, data):
    os.makedirs(os.path.join(HERE, folder), exist_ok=True)
    with open(os.path.join(HERE, folder, name), "wb") as f:
        f.write(data)


def archive(entries):
    """A GNU-format TAR ("ustar" and two blanks), as the suite writes it."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as t:
        for name, data in entries:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = 1700000000
            t.addfile(info, io.BytesIO(data))
    return out.getvalue()


def signatures(n):
    return [("Signature %d - X509-MSC - 0.1" % i, b"header\nSignature begins next line:\nsig") for i in range(n)]


version = b"Morvane Ltd\nhttps://example.invalid\n"
document = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(504)
put("container", "seed-two-signatures", archive([("version.txt", version), ("data.zemcht", document)] + signatures(2)))
put("container", "crafted-65-signatures", archive([("version.txt", version), ("data.zemcht", document)] + signatures(65)))


def value(v):
    return struct.pack("<3I", 0x00010001, 4, v)


def deflate_partial(raw):
    c = zlib.compressobj(9, zlib.DEFLATED, 15, 8)
    return c.compress(raw) + c.flush(zlib.Z_PARTIAL_FLUSH)


# A signature history whose one blob claims a megabyte of zeros: a few
# kilobytes that once made the reader inflate a gigabyte.
mib = 1 << 20
history = value(1) + struct.pack("<I", 0x00010004) + value(mib) + struct.pack("<I", mib) + bytes(mib) + value(0)
put("stream", "crafted-history-bomb", struct.pack("<I", 102) + deflate_partial(history))
# Many blobs, each within its own bound, past the total a history may hold.
many = value(70) + (struct.pack("<I", 0x00010004) + value(mib) + struct.pack("<I", mib) + bytes(mib)) * 70 + value(0)
put("stream", "crafted-history-total", struct.pack("<I", 102) + deflate_partial(many))
# A wide-string record claiming two gigabytes, backed by a little data.
put("stream", "crafted-huge-string", deflate_partial(struct.pack("<I", 0x00010003) + value(0x7FFFFFFF) +
                                                      struct.pack("<I", 0xFFFFFFFE) + bytes(4096)))
# Seeds: a storage stream with the header and a record stream.
put("stream", "seed-records", deflate_partial(value(7) + struct.pack("<I", 0x00010003) + value(2) +
                                              struct.pack("<I", 4) + "ab".encode("utf-16-le")))
put("stream", "seed-binary", struct.pack("<I", 0x5515AAAA) + struct.pack("<3i", -0x7FFFFFFF, 2, -2) + "x\0".encode("utf-16-le"))
