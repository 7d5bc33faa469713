#!/usr/bin/env python3
"""Opens and makes Tallowmark backup files from their envelope alone, with nothing of the program:
PBKDF2-HMAC-SHA256 and AES-256-GCM from python3-cryptography.

  backup_crypt.py open <backup file> <passphrase>            prints the payload
  backup_crypt.py make <payload file> <passphrase> <out file> writes a backup of the payload
"""
import base64
import json
import os
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC


def derive(passphrase, salt, iterations):
    kdf = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=iterations)
    return kdf.derive(passphrase.encode("utf-8"))


def open_backup(path, passphrase):
    with open(path, "rb") as f:
        envelope = json.loads(f.read().decode("utf-8"))
    assert envelope["format"] == "tallowmark-backup", envelope["format"]
    assert envelope["kdf"] == "PBKDF2-HMAC-SHA256" and envelope["cipher"] == "AES-256-GCM"
    salt = base64.b64decode(envelope["salt"], validate=True)
    iv = base64.b64decode(envelope["iv"], validate=True)
    sealed = base64.b64decode(envelope["ciphertext"], validate=True)
    key = derive(passphrase, salt, envelope["iterations"])
    sys.stdout.buffer.write(AESGCM(key).decrypt(iv, sealed, None))


def make_backup(payload_path, passphrase, out_path):
    with open(payload_path, "rb") as f:
        payload = f.read()
    created = json.loads(payload.decode("utf-8"))["createdAt"]
    salt, iv = os.urandom(16), os.urandom(12)
    sealed = AESGCM(derive(passphrase, salt, 150000)).encrypt(iv, payload, None)
    envelope = {
        "format": "tallowmark-backup",
        "version": 1,
        "createdAt": created,
        "kdf": "PBKDF2-HMAC-SHA256",
        "iterations": 150000,
        "cipher": "AES-256-GCM",
        "salt": base64.b64encode(salt).decode(),
        "iv": base64.b64encode(iv).decode(),
        "ciphertext": base64.b64encode(sealed).decode(),
    }
    with open(out_path, "w", encoding="utf-8") as f:
        json.dump(envelope, f)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "open":
        open_backup(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 5 and sys.argv[1] == "make":
        make_backup(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit(__doc__)
