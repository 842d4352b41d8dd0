#!/usr/bin/python3
"""Checks a device assertion with python3-cryptography: verify_assertion.py PUBLIC_KEY ASSERTION."""
import base64
import json
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey


def b64url(text):
    if "=" in text:
        raise ValueError("padding")
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def main():
    public_key, assertion = sys.argv[1], sys.argv[2]
    header, claims, signature = assertion.split(".")
    key = Ed25519PublicKey.from_public_bytes(b64url(public_key))
    try:
        key.verify(b64url(signature), f"{header}.{claims}".encode("ascii"))
    except InvalidSignature:
        print("bad signature")
        return 1
    head = json.loads(b64url(header))
    body = json.loads(b64url(claims))
    if list(head) != ["alg", "kid", "typ"] or head["alg"] != "EdDSA":
        print("bad header")
        return 1
    if body["exp"] - body["iat"] != 60 or body["iss"] != head["kid"]:
        print("bad claims")
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
