"""Drives sessions over real WebSockets for their tests; prints one JSON line.

Usage: session_probe.py <port> <program>; the program is a JSON list of connections, each
{"resume": bool, "pause": seconds before, "before_file": a path to wait for,
"source": the local address to connect from (127.0.0.1 without it), "steps": [...]}, steps being {"send": text}, {"send_binary": text sent as a binary frame}, {"recv": n} (n messages,
20 s at most each) or {"quiet": seconds} (whatever arrives meanwhile) or {"wait_file": path} (until it exists). "resume" connects
with the last "resume-token" seen.
"""

import asyncio
import hashlib
import json
import os
import sys

import websockets


def message(frame):
    """A text frame as its JSON; a binary frame as {"type": "<binary TEXT>"}, or one over
    1 KiB as {"type": "<binary SIZE DIGEST>"}, DIGEST the first 16 hex digits of its
    SHA-256."""
    if isinstance(frame, bytes):
        if len(frame) > 1024:
            digest = hashlib.sha256(frame).hexdigest()[:16]
            return {"type": "<binary %d %s>" % (len(frame), digest)}
        return {"type": "<binary %s>" % frame.decode(errors="replace")}
    return json.loads(frame)


async def main(port, program):
    token = None
    out = []
    for conn in program:
        await asyncio.sleep(conn.get("pause", 0))
        while "before_file" in conn and not os.path.exists(conn["before_file"]):
            await asyncio.sleep(0.1)
        url = "ws://127.0.0.1:%d/ws" % port
        if conn.get("resume") and token:
            url += "?resume=" + token
        got = []
        async with websockets.connect(url, max_size=None, open_timeout=20, close_timeout=2,
                                      local_addr=(conn.get("source", "127.0.0.1"), 0)) as ws:
            try:
                for step in conn["steps"]:
                    if "send" in step:
                        await ws.send(step["send"])
                    elif "send_binary" in step:
                        await ws.send(step["send_binary"].encode())
                    elif "recv" in step:
                        for _ in range(step["recv"]):
                            got.append(message(await asyncio.wait_for(ws.recv(), 20)))
                    elif "wait_file" in step:
                        while not os.path.exists(step["wait_file"]):
                            await asyncio.sleep(0.1)
                    elif "quiet" in step:
                        try:
                            while True:
                                got.append(message(await asyncio.wait_for(ws.recv(),
                                                                          step["quiet"])))
                        except asyncio.TimeoutError:
                            pass
            except websockets.exceptions.ConnectionClosed:
                got.append({"type": "<closed>"})
        for m in got:
            if m.get("type") == "resume-token":
                token = m["token"]
        out.append([m.get("type") for m in got])
    print(json.dumps(out))


asyncio.run(main(int(sys.argv[1]), json.loads(sys.argv[2])))
