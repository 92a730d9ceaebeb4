#!/usr/bin/env python3
"""Writes the seed and crafted inputs of the container, stream and audit-log
fuzz targets into tests/fuzz/corpus/. The crafted ones are the small files that once cost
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


# The audit-log target: an input's first byte (mod 3) says what follows: 0 a
# settings stream, 1 a data stream read as the legacy form, 2 UTF-16LE text
# stored as a version-103 log.
XML_DECL = '<?xml version="1.0"?>'
DOCTYPE = ('<!DOCTYPE audit-log [  <!ELEMENT audit-log (session+)>  <!ELEMENT session (event+)>  '
           '<!ELEMENT event (#PCDATA | event-detail)*>  <!ELEMENT event-detail (#PCDATA)>  '
           '<!ATTLIST session name CDATA #REQUIRED>  <!ATTLIST session time CDATA #REQUIRED>  '
           '<!ATTLIST event name CDATA #REQUIRED>  <!ATTLIST event time CDATA #REQUIRED>  '
           '<!ATTLIST event guid CDATA #IMPLIED>  <!ATTLIST event bytes-before-signature CDATA #IMPLIED>  '
           '<!ATTLIST event-detail name CDATA #REQUIRED> ]>')
BODY = ('<audit-log><session name="A & B" time="2024-01-31 12:30:45.0+10:00"><event name="E" '
        'time="2024-01-31 12:30:45.0+10:00">x & y<event-detail name="d"><![CDATA[z]]></event-detail>'
        '</event></session></audit-log>')


def record(text):
    units = text.encode("utf-16-le")
    return struct.pack("<5I", 0x00010003, 0x00010001, 4, len(units) // 2, len(units)) + units


def settings(version, body):
    return b"\0" + struct.pack("<2I", 0x5515AAAA, version) + body


def legacy(xml, stated=None):
    packed = zlib.compress(xml, 9)
    return struct.pack("<2I", len(xml) if stated is None else stated, len(packed)) + packed


def nested(levels, leaf):
    """Entities each ten times the one before: a text of len(leaf) * 10^levels characters."""
    d = '<!ENTITY e0 "%s">' % leaf
    for i in range(1, levels + 1):
        d += '<!ENTITY e%d "%s">' % (i, ("&e%d;" % (i - 1)) * 10)
    return d, "&e%d;" % levels


OWN = ('<!ELEMENT audit-log (session+)><!ELEMENT session (event*)><!ELEMENT event (#PCDATA)>'
       '<!ATTLIST session name CDATA #REQUIRED time CDATA #REQUIRED user CDATA #IMPLIED>'
       '<!ATTLIST event name CDATA #REQUIRED time CDATA #REQUIRED>')

# Seeds: what the suite stores, and a legacy log with a declaration of its own.
put("auditlog", "seed-settings", settings(103, deflate_partial(record(XML_DECL + DOCTYPE + BODY))))
put("auditlog", "seed-legacy", b"\1" + legacy((XML_DECL + DOCTYPE + BODY.replace("&", "&amp;")).encode()))
put("auditlog", "seed-legacy-own-declaration", b"\1" + legacy(
    (XML_DECL + '<!DOCTYPE audit-log [' + OWN + ']><audit-log><session name="empty" time="t" user="u"/>'
     '<session name="s" time="t"><event name="e" time="t">x</event></session></audit-log>').encode()))
put("auditlog", "seed-text", b"\2" + (XML_DECL + DOCTYPE + BODY).encode("utf-16-le"))

# A few hundred bytes of stored log whose own declaration nests entities into
# 10^8 characters; a "<![CDATA[" in a comment keeps the "&" rule away from them.
decl, ref = nested(5, "a" * 1000)
bomb = (XML_DECL + '<!DOCTYPE audit-log [<!-- <![CDATA[ -->' + decl + OWN + ']>'
        '<audit-log><session name="s" time="t"><event name="e" time="t">' + ref + '</event></session></audit-log>'
        '<!-- ]]> -->')
put("auditlog", "crafted-nested-entities", settings(103, deflate_partial(record(bomb))))
# The same way round the "&" rule with one small entity, as plain text.
put("auditlog", "crafted-cdata-comment-bypass", b"\2" + (
    XML_DECL + '<!DOCTYPE audit-log [<!-- <![CDATA[ --><!ENTITY x "expanded">' + DOCTYPE[len('<!DOCTYPE audit-log ['):] +
    '<audit-log><session name="&x;" time="t"><event name="e" time="t">&x;</event></session></audit-log><!-- ]]> -->'
).encode("utf-16-le"))
# The legacy form needs no trick: its declaration is its own.
decl, ref = nested(5, "a" * 1000)
put("auditlog", "crafted-legacy-entities", b"\1" + legacy(
    (XML_DECL + '<!DOCTYPE audit-log [' + decl + OWN + ']><audit-log><session name="s" time="t">'
     '<event name="e" time="t">' + ref + '</event></session></audit-log>').encode()))
# A legacy log stating 100 bytes that inflates to a megabyte.
put("auditlog", "crafted-legacy-understated", b"\1" + legacy(b"<!--" + b" " * (1 << 20) + b"-->", stated=100))
# A legacy log stating 4 GiB whose deflated bytes give more than any audit log (128 MiB).
put("auditlog", "crafted-legacy-bomb", settings(102, legacy(b"a" * ((128 << 20) + 4096), stated=0xFFFFFFFF)))
# Records that together hold one character more than any audit log.
text = XML_DECL + DOCTYPE + BODY
put("auditlog", "crafted-records-beyond-bound", settings(103, deflate_partial(
    record(text) + struct.pack("<5I", 0x00010003, 0x00010001, 4, (64 << 20) - len(text) + 1,
                               2 * ((64 << 20) - len(text) + 1)))))
