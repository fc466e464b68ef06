"""The other end of a sealed lane, written with python3-cryptography; prints one JSON line.

Usage: desk_seal_check.py <JSON>, the JSON holding (hex unless said otherwise):
  initiatorSecret, answererSecret   the two ephemeral X25519 secrets
  challenge, clientId               texts
  seed                              standard Base64 of this end's Ed25519 seed (the answerer)
  initiatorKey                      standard Base64 of the initiator's Ed25519 public key
  initiatorSignature                its signature (Base64) of its one-key statement
  frames                            frames the initiator sealed, to open as the answerer
  plain                             [kind, hex payload] pairs to seal as the answerer
Output: initiatorStatement, answererStatement, digest (SHA-512 of the derivation input),
answererSignature (Base64), initiatorSigned (bool), opened ([kind, hex] or null per frame,
stopping at the first that fails), sealed (hex frames).
"""

import base64
import hashlib
import json
import sys

from cryptography.exceptions import InvalidSignature, InvalidTag
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

LABEL = b"orvane-desk-seal-v1\n"


def raw(key):
    return key.public_bytes(Encoding.Raw, PublicFormat.Raw)


def main(a):
    ini = X25519PrivateKey.from_private_bytes(bytes.fromhex(a["initiatorSecret"]))
    ans = X25519PrivateKey.from_private_bytes(bytes.fromhex(a["answererSecret"]))
    ini_pub, ans_pub = raw(ini.public_key()), raw(ans.public_key())
    challenge, client = a["challenge"].encode(), a["clientId"].encode()
    head = LABEL + challenge + b"\n" + client + b"\n"
    ini_statement = head + ini_pub
    ans_statement = head + ini_pub + ans_pub
    signer = Ed25519PrivateKey.from_private_bytes(base64.b64decode(a["seed"]))
    try:
        Ed25519PublicKey.from_public_bytes(base64.b64decode(a["initiatorKey"])).verify(
            base64.b64decode(a["initiatorSignature"]), ini_statement)
        signed = True
    except InvalidSignature:
        signed = False
    shared = ans.exchange(X25519PublicKey.from_public_bytes(ini_pub))
    digest = hashlib.sha512(LABEL + shared + ini_pub + ans_pub + challenge + b"\0" +
                            client).digest()
    to_answerer, to_initiator = AESGCM(digest[:32]), AESGCM(digest[32:])
    opened = []
    for i, hexframe in enumerate(a["frames"]):
        frame = bytes.fromhex(hexframe)
        counter = frame[:8]
        try:
            if int.from_bytes(counter, "big") != i:
                raise InvalidTag()
            plain = to_answerer.decrypt(b"\0" * 4 + counter, frame[8:], counter)
            opened.append([plain[0], plain[1:].hex()])
        except InvalidTag:
            opened.append(None)
            break
    sealed = []
    for i, (kind, payload) in enumerate(a["plain"]):
        counter = i.to_bytes(8, "big")
        sealed.append((counter + to_initiator.encrypt(
            b"\0" * 4 + counter, bytes([kind]) + bytes.fromhex(payload), counter)).hex())
    print(json.dumps({
        "initiatorStatement": ini_statement.hex(),
        "answererStatement": ans_statement.hex(),
        "digest": digest.hex(),
        "answererSignature": base64.b64encode(signer.sign(ans_statement)).decode(),
        "answererKey": base64.b64encode(raw(signer.public_key())).decode(),
        "initiatorSigned": signed,
        "opened": opened,
        "sealed": sealed,
    }))


main(json.loads(sys.argv[1]))
