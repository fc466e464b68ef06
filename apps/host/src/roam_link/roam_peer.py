"""A peer host for the roam link's tests, written with python3-websockets and
python3-cryptography: it answers one connection as a host's session server does and records
every frame both ways.

Usage: roam_peer.py <JSON>, the JSON holding:
  seed        standard Base64 of this host's Ed25519 seed
  computer    standard Base64 of the linking computer's identity key (checks auth-signed and
              its desk-seal)
  clientId    the id this host knows the computer by
  mode        "normal"; "would-ask", "revoked", "refused" (auth-result rejected with that
              reason, or none for "refused"); "pending" (answers pending, then nothing);
              "empty-nonce"; "no-challenge" (never answers); "no-seal" (never answers the
              desk-seal); "zero-seal" (answers with the all-zero key, signed)
  record      where the record goes when the connection ends (JSON): "frames", each
              {"dir": "in"|"out", "kind": "text"|"binary", "type": the type of a text};
              "opened": the messages the computer sealed, as objects; "plain": texts the
              computer sent in clear after the lane was sealed
Prints the port it listens on, then serves until the connection ends.
"""

import asyncio
import base64
import hashlib
import json
import os
import sys

import websockets
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

AUTH_LABEL = b"orvane-peer-auth-v1\n"
SEAL_LABEL = b"orvane-desk-seal-v1\n"


def raw(key):
    return key.public_bytes(Encoding.Raw, PublicFormat.Raw)


async def serve(args, ws):
    record = {"frames": [], "opened": [], "plain": []}
    seed = Ed25519PrivateKey.from_private_bytes(base64.b64decode(args["seed"]))
    computer = Ed25519PublicKey.from_public_bytes(base64.b64decode(args["computer"]))
    mode = args.get("mode", "normal")
    nonce = None
    lane = None  # (seal key, open key, [sent], [received])

    async def send(obj):
        text = json.dumps(obj, separators=(",", ":"))
        if lane is not None:
            n = lane[2][0].to_bytes(8, "big")
            lane[2][0] += 1
            frame = n + lane[0].encrypt(b"\0" * 4 + n, b"\0" + text.encode(), n)
            record["frames"].append({"dir": "out", "kind": "binary"})
            await ws.send(frame)
        else:
            record["frames"].append({"dir": "out", "kind": "text", "type": obj["type"]})
            await ws.send(text)

    try:
        await send({"type": "welcome"})
        async for message in ws:
            if isinstance(message, bytes):
                record["frames"].append({"dir": "in", "kind": "binary"})
                if lane is None:
                    continue
                n = message[:8]
                assert int.from_bytes(n, "big") == lane[3][0]
                lane[3][0] += 1
                plain = lane[1].decrypt(b"\0" * 4 + n, message[8:], n)
                if plain[0] == 0:
                    record["opened"].append(json.loads(plain[1:]))
                continue
            m = json.loads(message)
            record["frames"].append({"dir": "in", "kind": "text", "type": m.get("type")})
            if lane is not None:
                record["plain"].append(m)
                continue
            t = m.get("type")
            if t == "auth-challenge":
                if mode == "no-challenge":
                    continue
                nonce = "" if mode == "empty-nonce" else base64.urlsafe_b64encode(os.urandom(32)).decode().rstrip("=")
                await send({"type": "auth-challenge", "nonce": nonce})
            elif t == "auth-signed":
                statement = AUTH_LABEL + nonce.encode() + b"\n" + m["clientId"].encode()
                try:
                    computer.verify(base64.b64decode(m["signature"]), statement)
                    signed = m["clientId"] == args["clientId"]
                except InvalidSignature:
                    signed = False
                if not signed:
                    await send({"type": "auth-result", "status": "rejected", "reason": "bad-signature"})
                elif mode in ("would-ask", "revoked"):
                    await send({"type": "auth-result", "status": "rejected", "reason": mode})
                elif mode == "refused":
                    await send({"type": "auth-result", "status": "rejected"})
                elif mode == "pending":
                    await send({"type": "auth-result", "status": "pending"})
                else:
                    await send({"type": "auth-result", "status": "admitted", "name": "Peer"})
            elif t == "desk-seal":
                if mode == "no-seal":
                    continue
                theirs = base64.b64decode(m["publicKey"])
                head = SEAL_LABEL + nonce.encode() + b"\n" + args["clientId"].encode() + b"\n"
                computer.verify(base64.b64decode(m["signature"]), head + theirs)
                secret = X25519PrivateKey.generate()
                own = b"\0" * 32 if mode == "zero-seal" else raw(secret.public_key())
                await send({"type": "desk-seal", "publicKey": base64.b64encode(own).decode(),
                            "signature": base64.b64encode(seed.sign(head + theirs + own)).decode()})
                if mode == "zero-seal":
                    continue
                shared = secret.exchange(X25519PublicKey.from_public_bytes(theirs))
                digest = hashlib.sha512(SEAL_LABEL + shared + theirs + own + nonce.encode() +
                                        b"\0" + args["clientId"].encode()).digest()
                lane = (AESGCM(digest[32:]), AESGCM(digest[:32]), [0], [0])
                await send({"type": "roam-geometry", "platform": "linux",
                            "displays": [{"id": "display:7", "x": 0, "y": 0,
                                          "width": 1280, "height": 720}]})
                await send({"type": "roam-crossing", "sourceId": "display:7"})
    except websockets.exceptions.ConnectionClosed:
        pass
    finally:
        with open(args["record"] + ".part", "w") as f:
            json.dump(record, f)
        os.replace(args["record"] + ".part", args["record"])


async def main(args):
    done = asyncio.get_running_loop().create_future()

    async def handler(ws, *rest):
        try:
            await serve(args, ws)
        finally:
            if not done.done():
                done.set_result(None)

    async with websockets.serve(handler, "127.0.0.1", 0, max_size=None) as server:
        port = server.sockets[0].getsockname()[1]
        print(port, flush=True)
        try:
            await asyncio.wait_for(done, 120)
        except asyncio.TimeoutError:
            pass


asyncio.run(main(json.loads(sys.argv[1])))
