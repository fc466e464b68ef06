"""Drives the session server's WebSocket and raw sockets for its tests; prints one JSON line.

Usage: server_probe.py <command> <port> [args...]
"""

import asyncio
import base64
import json
import os
import socket
import sys

import websockets


def ws_url(port, path="/ws"):
    return "ws://127.0.0.1:%d%s" % (port, path)


async def handshake(port, path, origin):
    try:
        async with websockets.connect(ws_url(port, path), origin=origin, max_size=None,
                                      open_timeout=20, close_timeout=5) as ws:
            first = await ws.recv()
            return {"status": 101, "first": json.loads(first)}
    except websockets.exceptions.InvalidStatusCode as e:
        return {"status": e.status_code}


async def open_only(port, path):
    # Only the upgrade's answer counts: the server may hand the socket on and drop it at once,
    # so how the connection ends afterwards is not part of the answer.
    try:
        ws = await websockets.connect(ws_url(port, path), open_timeout=20, close_timeout=1)
    except websockets.exceptions.InvalidStatusCode as e:
        return {"status": e.status_code}
    try:
        await ws.close()
    except Exception:
        pass
    return {"status": 101}


async def too_big(port, size):
    async with websockets.connect(ws_url(port), max_size=None, open_timeout=20,
                                  close_timeout=20) as ws:
        await ws.recv()
        await ws.send("x" * size)
        try:
            # The server drops what it is sent; a ping shows the socket still stands.
            pong = await ws.ping()
            await asyncio.wait_for(pong, 20)
            return {"open": True}
        except websockets.exceptions.ConnectionClosed as e:
            return {"open": False, "code": e.rcvd.code if e.rcvd else None}


def oversize(port, size):
    """Announces a text frame of `size` bytes; the server refuses it by its header."""
    s, head = raw_handshake(port)
    if b" 101 " not in head.split(b"\r\n")[0]:
        return {"upgraded": False}
    s.sendall(bytes([0x81, 0x80 | 127]) + size.to_bytes(8, "big") + os.urandom(4) + b"xx")
    code = read_until_closed(s)
    s.close()
    return {"open": False, "code": code}


def raw_handshake(port):
    s = socket.create_connection(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
               % (port, key)).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(4096)
        if not chunk:
            break
        head += chunk
    return s, head


def frame(first_byte, payload, masked=True):
    head = bytes([first_byte])
    n = len(payload)
    mask_bit = 0x80 if masked else 0
    if n < 126:
        head += bytes([mask_bit | n])
    else:
        head += bytes([mask_bit | 126]) + n.to_bytes(2, "big")
    if not masked:
        return head + payload
    key = os.urandom(4)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def read_until_closed(s):
    """The close code the server sent, if any, once it has closed the connection."""
    s.settimeout(30)
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except (ConnectionResetError, socket.timeout):
        pass
    # Skip the first frame (the greeting) and find a close frame.
    code = None
    i = 0
    while i + 2 <= len(data):
        opcode = data[i] & 0x0F
        n = data[i + 1] & 0x7F
        j = i + 2
        if n == 126:
            n = int.from_bytes(data[j:j + 2], "big")
            j += 2
        elif n == 127:
            n = int.from_bytes(data[j:j + 8], "big")
            j += 8
        if opcode == 0x8 and n >= 2:
            code = int.from_bytes(data[j:j + 2], "big")
        i = j + n
    return code


def junk(port, kind):
    s, head = raw_handshake(port)
    if b" 101 " not in head.split(b"\r\n")[0]:
        return {"upgraded": False}
    payloads = {
        "reserved-bits": frame(0x80 | 0x40 | 0x1, b"hi"),
        "unmasked": frame(0x81, b"hi", masked=False),
        "bad-opcode": frame(0x80 | 0x3, b"hi"),
        "bad-utf8": frame(0x81, b"\xff\xfe\xfd"),
        "huge-control": frame(0x89, b"p" * 200),
    }
    s.sendall(payloads[kind])
    code = read_until_closed(s)
    s.close()
    return {"upgraded": True, "closed": True, "code": code}


def tricklers(port, count, source):
    conns = []
    for _ in range(count):
        c = socket.socket()
        c.bind((source, 0))
        try:
            c.connect(("127.0.0.1", port))
            c.sendall(b"GET / HT")
            conns.append(c)
        except OSError:
            c.close()
            conns.append(None)
    # Health from another peer address, while every trickler is still open.
    h = socket.socket()
    h.bind(("127.0.0.2", 0))
    h.settimeout(30)
    h.connect(("127.0.0.1", port))
    h.sendall(b"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
    reply = b""
    while True:
        chunk = h.recv(65536)
        if not chunk:
            break
        reply += chunk
    h.close()
    status = reply.split(b"\r\n", 1)[0].decode(errors="replace")
    closed = 0
    for c in conns:
        if c is None:
            closed += 1
            continue
        c.settimeout(60)
        try:
            while True:
                if not c.recv(65536):
                    break
            closed += 1
        except ConnectionResetError:
            closed += 1
        except socket.timeout:
            pass
        c.close()
    return {"health": status, "closed": closed, "count": count}


def is_point(raw):
    """RFC 8032 5.1.3, on Python integers."""
    p = 2**255 - 19
    d = (-121665 * pow(121666, p - 2, p)) % p
    y = int.from_bytes(raw, "little") & ((1 << 255) - 1)
    sign = raw[31] >> 7
    if y >= p:
        return False
    u = (y * y - 1) % p
    v = (d * y * y + 1) % p
    x = (u * pow(v, 3, p) * pow(u * pow(v, 7, p), (p - 5) // 8, p)) % p
    vx2 = (v * x * x) % p
    if vx2 != u and vx2 != (-u) % p:
        return False
    if u == 0 and sign == 1:
        return False
    return True


def keys():
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
    from cryptography.hazmat.primitives import serialization
    public = Ed25519PrivateKey.generate().public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    y = 2
    while True:
        raw = y.to_bytes(32, "little")
        if not is_point(raw):
            break
        y += 1
    return {"valid": base64.b64encode(public).decode(),
            "not_a_point": base64.b64encode(raw).decode()}


def load_key(text):
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey
    try:
        Ed25519PublicKey.from_public_bytes(base64.b64decode(text, validate=True))
        return {"loaded": True, "length": len(text)}
    except Exception as e:  # noqa: BLE001 - the test reads the outcome
        return {"loaded": False, "error": str(e)}


def main():
    command, port = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 0
    args = sys.argv[3:]
    if command == "handshake":
        out = asyncio.run(handshake(port, args[0], args[1] if len(args) > 1 else None))
    elif command == "open":
        out = asyncio.run(open_only(port, args[0]))
    elif command == "oversize":
        out = oversize(port, int(args[0]))
    elif command == "too-big":
        out = asyncio.run(too_big(port, int(args[0])))
    elif command == "junk":
        out = junk(port, args[0])
    elif command == "tricklers":
        out = tricklers(port, int(args[0]), args[1])
    elif command == "keys":
        out = keys()
    elif command == "load-key":
        out = load_key(args[0])
    else:
        raise SystemExit("unknown command " + command)
    print(json.dumps(out))


if __name__ == "__main__":
    main()
