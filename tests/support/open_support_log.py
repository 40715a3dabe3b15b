#!/usr/bin/python3
"""Opens a sealed support log with an X25519 private key and writes its plain text.

    open_support_log.py --private-key BASE64 [--key-id N] [FILE]

FILE (standard input when absent) holds the armoured container, alone or at the end of a whole
support-log file. The plain text goes to standard output byte for byte. A container that cannot
be opened ends with status 1 and the reason on standard error. Without --key-id the key is tried
whatever key id the header names.

Written from the container's description alone (python3-cryptography and zlib), so that the
application's sealing is checked by a reader that shares no code with it.
"""
import argparse
import base64
import binascii
import sys
import zlib

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

BEGIN = "-----BEGIN NIMBRA SUPPORT LOG-----"
END = "-----END NIMBRA SUPPORT LOG-----"
MAGIC = b"NBLOG"
VERSION = 1
INFO = b"nimbra-support-log v1"
LINE = 76


class Unreadable(Exception):
    pass


def container_of(text):
    begin = text.find(BEGIN + "\n")
    end = text.find("\n" + END, begin)
    if begin < 0 or end < 0:
        raise Unreadable("no armoured support log")
    rest = text[end + 1 + len(END):]
    if rest not in ("", "\n"):
        raise Unreadable("text after the end marker")
    lines = text[begin + len(BEGIN) + 1:end].split("\n")
    if any(len(line) != LINE for line in lines[:-1]) or not 0 < len(lines[-1]) <= LINE:
        raise Unreadable("armour lines are not of %d characters" % LINE)
    try:
        return base64.b64decode("".join(lines), validate=True)
    except binascii.Error as error:
        raise Unreadable("armour is not Base64: %s" % error)


def open_container(data, private_key, key_id=None):
    if len(data) < 7 + 32 + 12 + 16:
        raise Unreadable("container of %d bytes is too short" % len(data))
    header, ephemeral, nonce, sealed = data[:7], data[7:39], data[39:51], data[51:]
    if header[:5] != MAGIC:
        raise Unreadable("not a support log")
    if header[5] != VERSION:
        raise Unreadable("format version %d" % header[5])
    if key_id is not None and header[6] != key_id:
        raise Unreadable("sealed to key id %d" % header[6])
    secret = private_key.exchange(X25519PublicKey.from_public_bytes(ephemeral))
    recipient = private_key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
    key = HKDF(algorithm=hashes.SHA256(), length=32, salt=ephemeral + recipient,
               info=INFO).derive(secret)
    try:
        deflated = AESGCM(key).decrypt(nonce, sealed, header)
    except InvalidTag:
        raise Unreadable("authentication failed")
    inflater = zlib.decompressobj(-15)
    try:
        plain = inflater.decompress(deflated)
    except zlib.error as error:
        raise Unreadable("not a raw DEFLATE stream: %s" % error)
    if not inflater.eof or inflater.unused_data:
        raise Unreadable("DEFLATE stream unfinished or followed by other bytes")
    try:
        plain.decode("utf-8")
    except UnicodeDecodeError:
        raise Unreadable("plain text is not UTF-8")
    return plain


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--private-key", required=True, help="raw X25519 private key, Base64")
    parser.add_argument("--key-id", type=int)
    parser.add_argument("file", nargs="?")
    args = parser.parse_args()
    private_key = X25519PrivateKey.from_private_bytes(base64.b64decode(args.private_key))
    if args.file:
        with open(args.file, "rb") as source:
            raw = source.read()
    else:
        raw = sys.stdin.buffer.read()
    try:
        plain = open_container(container_of(raw.decode("utf-8")), private_key, args.key_id)
    except (Unreadable, UnicodeDecodeError) as error:
        print("open_support_log: %s" % error, file=sys.stderr)
        return 1
    sys.stdout.buffer.write(plain)
    return 0


if __name__ == "__main__":
    sys.exit(main())
