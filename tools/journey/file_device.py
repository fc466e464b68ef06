#!/usr/bin/python3
"""A device for the journeys: pairs with a program by its pairing code over /api/pair,
signs in on its session socket, offers one file under the consumer "files", then two small
files together under the name "../../escape", and serves the program's fetches of them
within the credit the program grants.

Usage: file_device.py PORT CODE FILE
Prints "admitted", "offered" (again whenever the program says file transfers are on,
"transfer-state on", or "transfer-state off" when it says they are off), then "served <bytes>" each time it ended one of the
program's fetches "done", and "got-offer <consumer> <hash>..." for each offer the program
makes it; it stays connected until it is ended, the socket closes or nothing happened for
120 seconds.
"""
import asyncio
import hashlib
import json
import os
import struct
import sys
import urllib.request

import websockets

CHUNK = 65524


async def main(port, code, path):
    body = json.dumps({"code": code, "name": "Journey Device"}).encode()
    req = urllib.request.Request(f"http://127.0.0.1:{port}/api/pair", data=body,
                                 headers={"Content-Type": "application/json"}, method="POST")
    with urllib.request.urlopen(req, timeout=30) as r:
        paired = json.loads(r.read())
    client_id, token = paired["clientId"], paired["token"]
    with open(path, "rb") as f:
        data = f.read()
    name = os.path.basename(path)
    digest = hashlib.sha256(data).hexdigest()
    # The two-file offer: each blob's bytes by hash.
    pair = [("escape-a.txt", b"the first of two files\n"),
            ("escape-b.txt", b"the second of two files\n")]
    served = {digest: data}
    for _, bytes_ in pair:
        served[hashlib.sha256(bytes_).hexdigest()] = bytes_
    fetches = {}
    async with websockets.connect(f"ws://127.0.0.1:{port}/ws", max_size=None) as ws:

        async def pump(fid):
            f = fetches[fid]
            while f["next"] < f["to"] and f["sent"] < f["credit"]:
                n = min(CHUNK, f["credit"] - f["sent"], f["to"] - f["next"])
                await ws.send(struct.pack(">IQ", fid, f["next"]) +
                              f["data"][f["next"]:f["next"] + n])
                f["next"] += n
                f["sent"] += n
            if f["next"] >= f["to"] and not f["ended"]:
                f["ended"] = True
                await ws.send(json.dumps({"type": "blob-fetch-end", "fetchId": fid,
                                          "reason": "done"}))
                print("served", f["sent"], flush=True)
                return True
            return False

        async def make_offers():
            offer = {"id": "journey-file", "consumer": "files", "name": name,
                     "size": len(data),
                     "blobs": [{"hash": digest, "size": len(data), "path": name,
                                "type": "application/octet-stream"}]}
            await ws.send(json.dumps({"type": "blob-offer", "offer": offer}))
            blobs = [{"hash": hashlib.sha256(b).hexdigest(), "size": len(b), "path": n,
                      "type": "text/plain"} for n, b in pair]
            two = {"id": "journey-escape", "consumer": "files", "name": "../../escape",
                   "size": sum(len(b) for _, b in pair), "blobs": blobs}
            await ws.send(json.dumps({"type": "blob-offer", "offer": two}))
            print("offered", flush=True)

        while True:
            try:
                raw = await asyncio.wait_for(ws.recv(), timeout=120)
            except (asyncio.TimeoutError, websockets.ConnectionClosed):
                return 0
            if isinstance(raw, bytes):
                continue
            m = json.loads(raw)
            t = m.get("type")
            if t == "welcome":
                await ws.send(json.dumps({"type": "auth", "clientId": client_id, "token": token,
                                          "protocolVersion": 3}))
            elif t == "auth-result":
                if m.get("status") == "pending":
                    continue  # the operator is asked
                if m.get("status") != "admitted":
                    print("refused", raw, flush=True)
                    return 1
                print("admitted", flush=True)
                await make_offers()
            elif t == "transfer-state":
                # Refused offers are told with transfers off; once they are on, offered again.
                print("transfer-state", "on" if m.get("enabled") else "off", flush=True)
                if m.get("enabled"):
                    await make_offers()
            elif t == "blob-offer":
                o = m.get("offer", {})
                hashes = " ".join(b.get("hash", "") for b in o.get("blobs", []))
                print("got-offer", o.get("consumer"), hashes, flush=True)
            elif t == "blob-fetch":
                fid = m["fetchId"]
                if m["hash"] not in served:
                    await ws.send(json.dumps({"type": "blob-fetch-end", "fetchId": fid,
                                              "reason": "refused"}))
                    continue
                fetches[fid] = {"next": m["from"], "to": m["to"], "credit": 0, "sent": 0,
                                "ended": False, "data": served[m["hash"]]}
            elif t == "blob-credit":
                fid = m["fetchId"]
                if fid in fetches:
                    fetches[fid]["credit"] += m["bytes"]
                    await pump(fid)
            elif t == "blob-fetch-end":
                fetches.pop(m["fetchId"], None)


if __name__ == "__main__":
    sys.exit(asyncio.run(main(sys.argv[1], sys.argv[2], sys.argv[3])))
