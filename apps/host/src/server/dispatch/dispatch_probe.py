"""Drives sessions of the dispatcher over real WebSockets; prints one JSON line.

Usage: dispatch_probe.py <port> <program>. The program is a JSON list of connections run
side by side, each {"pause": seconds before, "steps": [...]}. Steps:
  {"send": object, "fill": {field: n}}
                              the object as one text message (each field of "fill" set to
                              n letters x: long texts stay off the command line)
  {"recv": n}                 n messages (30 s at most each)
  {"until": type, "n": k, "where": {field: value}}
                              messages up to and including the k-th (1 when not given) of
                              that type that holds the fields of "where" (60 s at most each);
                              "<closed>": every message until the host closes the socket
  {"quiet": seconds}          whatever arrives meanwhile
  {"auth_signed": {"seed": standard Base64 of an Ed25519 seed, "clientId", "protocolVersion",
                   "quiet"}}  signs the last auth-challenge nonce received and sends auth-signed
  {"desk_seal": {"seed", "clientId"}}
                              sends desk-seal: a fresh X25519 key signed over the signed nonce;
                              once the host's desk-seal arrives, every message both ways is a
                              sealed binary frame ("send" with "plain": true bypasses it)
  {"touch": path}             creates the file (the test waits for it)
  {"wait_file": path}         waits (30 s at most) until the test has created the file
  {"check_proof": {"publicKey": standard Base64, "nonce"}}
                              checks the last host-proof's signature with the host's key over
                              its fingerprint and the nonce: "<proof-ok>" or "<proof-bad>"
A connection's "drop" lists message types that are neither kept nor counted (default
["terminal-tmux"]: the session pushes its tmux list on its own, in its own time).
The output lists, per connection, every message received (objects), then {"type": "<closed>"}
when the host closed the socket.
"""

import asyncio
import base64
import hashlib
import json
import os
import sys
import time

import websockets

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

LABEL = b"orvane-peer-auth-v1\n"
SEAL_LABEL = b"orvane-desk-seal-v1\n"
PROOF_LABEL = b"orvane-host-proof-v1\n"


class Lane:
    """The computer's end of a sealed lane: numbered AES-256-GCM frames each way, the
    counter bytes as associated data."""

    def __init__(self, secret, host_key, nonce, client_id):
        shared = secret.exchange(X25519PublicKey.from_public_bytes(host_key))
        own = secret.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
        digest = hashlib.sha512(SEAL_LABEL + shared + own + host_key + nonce.encode() + b"\0" +
                                client_id.encode()).digest()
        self.send_key, self.recv_key = AESGCM(digest[:32]), AESGCM(digest[32:])
        self.sent = self.received = 0

    # The first plain byte is the frame's kind: 0 a message, 1 a transfer's binary frame.
    def seal(self, text):
        n = self.sent.to_bytes(8, "big")
        self.sent += 1
        return n + self.send_key.encrypt(b"\0" * 4 + n, b"\0" + text.encode(), n)

    def open(self, frame):
        n = frame[:8]
        assert int.from_bytes(n, "big") == self.received
        self.received += 1
        plain = self.recv_key.decrypt(b"\0" * 4 + n, frame[8:], n)
        assert plain[:1] == b"\0"
        return plain[1:].decode()


async def run(port, conn):
    await asyncio.sleep(conn.get("pause", 0))
    got = []
    nonce = None
    drop = set(conn.get("drop", ["terminal-tmux"]))
    url = "ws://127.0.0.1:%d/ws" % port
    async with websockets.connect(url, max_size=None, open_timeout=20, close_timeout=2) as ws:
        lane = None
        sealing = None  # (secret, clientId) of a desk-seal sent

        async def recv(timeout):
            raw = await asyncio.wait_for(ws.recv(), timeout)
            return json.loads(lane.open(raw) if isinstance(raw, bytes) else raw)

        async def take(timeout):
            nonlocal nonce, lane
            m = await recv(timeout)
            while m.get("type") in drop:
                m = await recv(timeout)
            if m.get("type") == "auth-challenge":
                nonce = m["nonce"]
            if m.get("type") == "desk-seal" and sealing and lane is None:
                lane = Lane(sealing[0], base64.b64decode(m["publicKey"]), nonce, sealing[1])
            got.append(m)
            return m
        try:
            for step in conn["steps"]:
                if "send" in step:
                    m = dict(step["send"])
                    for field, n in step.get("fill", {}).items():
                        m[field] = "x" * n
                    text = json.dumps(m)
                    sealed = lane is not None and not step.get("plain", False)
                    await ws.send(lane.seal(text) if sealed else text)
                elif "recv" in step:
                    for _ in range(step["recv"]):
                        await take(30)
                elif "until" in step:
                    # "where": fields the awaited message must also hold.
                    where = step.get("where", {})
                    for _ in range(step.get("n", 1)):
                        while True:
                            m = await take(60)
                            if m.get("type") == step["until"] and all(m.get(k) == v for k, v in where.items()):
                                break
                elif "quiet" in step:
                    try:
                        while True:
                            await take(step["quiet"])
                    except asyncio.TimeoutError:
                        pass
                elif "touch" in step:
                    open(step["touch"], "w").close()
                elif "wait_file" in step:
                    deadline = time.monotonic() + 30
                    while not os.path.exists(step["wait_file"]) and time.monotonic() < deadline:
                        await asyncio.sleep(0.02)
                elif "check_proof" in step:
                    c = step["check_proof"]
                    proof = [m for m in got if m.get("type") == "host-proof"][-1]
                    key = Ed25519PublicKey.from_public_bytes(base64.b64decode(c["publicKey"]))
                    try:
                        key.verify(base64.b64decode(proof["signature"]),
                                   PROOF_LABEL + c["nonce"].encode() + b"\n" +
                                   proof["fingerprint"].encode())
                        got.append({"type": "<proof-ok>"})
                    except InvalidSignature:
                        got.append({"type": "<proof-bad>"})
                elif "auth_signed" in step:
                    a = step["auth_signed"]
                    key = Ed25519PrivateKey.from_private_bytes(base64.b64decode(a["seed"]))
                    sig = key.sign(LABEL + nonce.encode() + b"\n" + a["clientId"].encode())
                    await ws.send(json.dumps({
                        "type": "auth-signed", "clientId": a["clientId"],
                        "signature": base64.b64encode(sig).decode(),
                        "protocolVersion": a.get("protocolVersion", 3),
                        "quiet": a.get("quiet", False)}))
                elif "desk_seal" in step:
                    a = step["desk_seal"]
                    key = Ed25519PrivateKey.from_private_bytes(base64.b64decode(a["seed"]))
                    secret = X25519PrivateKey.generate()
                    own = secret.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
                    statement = (SEAL_LABEL + nonce.encode() + b"\n" + a["clientId"].encode() +
                                 b"\n" + own)
                    if sealing is None:
                        sealing = (secret, a["clientId"])
                    text = json.dumps({
                        "type": "desk-seal", "publicKey": base64.b64encode(own).decode(),
                        "signature": base64.b64encode(key.sign(statement)).decode()})
                    await ws.send(lane.seal(text) if lane is not None else text)
        except websockets.exceptions.ConnectionClosed:
            got.append({"type": "<closed>"})
        except asyncio.TimeoutError:
            # The connection's remaining steps are given up; the test sees where it stopped.
            got.append({"type": "<timeout>", "step": step})
            print("probe: no answer for step %s" % json.dumps(step), file=sys.stderr)
    return got


async def main(port, program):
    out = await asyncio.gather(*(run(port, c) for c in program))
    print(json.dumps(out))


asyncio.run(main(int(sys.argv[1]), json.loads(sys.argv[2])))
