#!/usr/bin/env python3
"""Checks a signed container with tools nobody here wrote: Python's tarfile
lists it, olefile opens the document (data.zemcht or data.zemset), and the openssl program recovers each
signature with the signer's certificate. For every signature entry the bytes
it covers (the archive before the entry and the entry's own header but for
its size and checksum digits, then the signature's header text up to and
including the marker line) are read straight from the file, and the 36 bytes
openssl recovers (after reversing CryptoAPI's byte order; no digest info)
must be MD5(MD5(x)) followed by SHA1(SHA1(x)).

Usage: check_signed_container.py CONTAINER CERT.pem
Prints one line per signature and exits 0 when all of them check out."""
import hashlib
import subprocess
import sys
import tarfile
import tempfile

import olefile

MARKER = "Signature begins next line:\n"


def check(container, cert):
    with tarfile.open(container) as tar:
        members = tar.getmembers()
    names = [m.name for m in members]
    if not any(n in names for n in ("data.zemcht", "data.zemset")):
        raise SystemExit("no data.zemcht or data.zemset in " + ", ".join(names))
    with open(container, "rb") as f:
        raw = f.read()
    data = next(m for m in members if m.name.startswith("data."))
    if not olefile.isOleFile(raw[data.offset_data:data.offset_data + data.size]):
        raise SystemExit(data.name + " is no compound file")
    signatures = [m for m in members if m.name.startswith("Signature ")]
    if not signatures:
        raise SystemExit("no signature entry")
    for m in signatures:
        text = raw[m.offset_data:m.offset_data + m.size].decode("utf-16-le")
        at = text.index(MARKER) + len(MARKER)
        header_bytes = at * 2
        h = m.offset
        last = m.offset_data + header_bytes - 1
        # [0, H + 123], [H + 135, H + 147], [H + 155, end of the header text]
        x = raw[0:h + 124] + raw[h + 135:h + 148] + raw[h + 155:last + 1]
        signature = bytes(int(t, 16) for t in text[at:].split())[::-1]
        with tempfile.NamedTemporaryFile() as sig:
            sig.write(signature)
            sig.flush()
            recovered = subprocess.run(
                ["openssl", "pkeyutl", "-verifyrecover", "-certin", "-inkey", cert, "-in", sig.name,
                 "-pkeyopt", "rsa_padding_mode:pkcs1"], check=True, capture_output=True).stdout
        expected = hashlib.md5(hashlib.md5(x).digest()).digest() + hashlib.sha1(hashlib.sha1(x).digest()).digest()
        if recovered != expected:
            raise SystemExit(m.name + ": the signature does not cover these bytes")
        print(m.name + ": OK (" + str(len(x)) + " bytes signed)")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    check(sys.argv[1], sys.argv[2])
