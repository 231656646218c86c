#!/usr/bin/python3
"""A second, independent reading and writing of Qorm's encrypted archives for the tests.

  second_archive.py open ARCHIVE PASSWORD_FILE OUT_FOLDER   decrypts and unpacks ARCHIVE
  second_archive.py seal RUN_FOLDER PASSWORD_FILE ARCHIVE   packs and encrypts RUN_FOLDER
  second_archive.py seal-ustar ...     the same with POSIX ustar headers (long paths split into
                                       the prefix field)
  second_archive.py seal-unended ...   the same, GNU format, with the stream cut after the last
                                       entry: no end-of-archive blocks

The key comes from the argon2 command-line tool, the frames from the cryptography package and
the tar stream from the tarfile module. Exit status 3: the salt holds a NUL byte, which the
argon2 tool cannot take as an argument.
"""
import io
import os
import struct
import subprocess
import sys
import tarfile

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

MAGIC = b"QORMENC1"
FRAME = 65536


def derive_key(password, salt):
    if b"\0" in salt:
        sys.exit(3)
    done = subprocess.run(["argon2", salt, "-id", "-v", "13", "-t", "3", "-m", "16", "-p", "1",
                           "-l", "32", "-r"], input=password, capture_output=True, check=True)
    return bytes.fromhex(done.stdout.decode().strip())


def frame_inputs(header, counter, length):
    nonce = header[24:32] + struct.pack(">I", counter)
    associated = header + struct.pack(">II", counter, length)
    return nonce, associated


def open_archive(archive, password, out_folder):
    data = open(archive, "rb").read()
    header = data[:32]
    assert header[:8] == MAGIC, "magic"
    cipher = AESGCM(derive_key(password, header[8:24]))
    at, counter, plain = 32, 0, bytearray()
    while True:
        (length,) = struct.unpack(">I", data[at:at + 4])
        sealed = data[at + 4:at + 4 + length + 16]
        nonce, associated = frame_inputs(header, counter, length)
        plain += cipher.decrypt(nonce, sealed, associated)
        at += 4 + length + 16
        counter += 1
        if length == 0:
            break
        assert length == FRAME or data[at:at + 4] == b"\0\0\0\0", "short frame before the end"
    assert at == len(data), "trailing data"
    with tarfile.open(fileobj=io.BytesIO(bytes(plain)), mode="r:") as tar:
        for member in tar.getmembers():
            assert member.isfile(), member.name
            assert member.name == os.path.normpath(member.name) and not member.name.startswith("/")
            target = os.path.join(out_folder, member.name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as out:
                out.write(tar.extractfile(member).read())


def seal_archive(run_folder, password, archive, layout):
    stream = io.BytesIO()
    tar_format = tarfile.USTAR_FORMAT if layout == "ustar" else tarfile.GNU_FORMAT
    with tarfile.open(fileobj=stream, mode="w", format=tar_format) as tar:
        for folder, _, files in os.walk(run_folder):
            for name in files:
                path = os.path.join(folder, name)
                tar.add(path, arcname=os.path.relpath(path, run_folder), recursive=False)
        entries_end = tar.offset
    plain = stream.getvalue()
    if layout == "unended":
        plain = plain[:entries_end]
    salt = bytes((b % 255) + 1 for b in os.urandom(16))
    header = MAGIC + salt + os.urandom(8)
    cipher = AESGCM(derive_key(password, salt))
    out = bytearray(header)
    pieces = [plain[i:i + FRAME] for i in range(0, len(plain), FRAME)] + [b""]
    for counter, piece in enumerate(pieces):
        nonce, associated = frame_inputs(header, counter, len(piece))
        out += struct.pack(">I", len(piece)) + cipher.encrypt(nonce, piece, associated)
    open(archive, "wb").write(out)


def main():
    mode, source, password_file, target = sys.argv[1:5]
    password = open(password_file, "rb").read()
    if mode == "open":
        open_archive(source, password, target)
    else:
        seal_archive(source, password, target, mode.partition("-")[2])


if __name__ == "__main__":
    main()
