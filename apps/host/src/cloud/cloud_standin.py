#!/usr/bin/python3
"""A stand-in for the cloud service, for tests: HTTPS and the broker's WSS on one port of
127.0.0.1, with a certificate of a test CA made at start.

Usage: cloud_standin.py <folder>
Writes <folder>/ca.pem and prints one line {"port": N}; ends on "quit" or the end of its
standard input. Tests steer it and read what it saw through /_control/... (no key needed):
  POST /_control/config       merge a JSON object into the configuration (see CONFIG)
  GET  /_control/requests     every request so far: method, path, headers, body (text)
  GET  /_control/stored/<id>  the bytes stored for an upload
  POST /_control/broker/send  {"hostId", "text"}: a text to that host's broker socket
  GET  /_control/broker/received?hostId=..  the texts that host sent
  GET  /_control/broker/hosts the host ids connected now, with their query strings
"""
import asyncio
import base64
import datetime
import hashlib
import ipaddress
import json
import os
import ssl
import struct
import sys
import threading
import urllib.parse

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

CONFIG = {
    "interval": 1,
    "expires_in": 600,
    # Token poll answers, one per poll; the last one repeats: "pending", "slow_down",
    # "approve", "denied", "expired_token", "html".
    "token_script": ["approve"],
    "email": "ada@example.org",
    "hosts": [],
    "devices": [],
    "ice_servers": ["stun:stun.example.org:3478"],
    "link_wait": 2.0,
    "accept_broker": True,
    # Seconds the key revocation takes to answer.
    "revoke_wait": 0,
    # Seconds each token poll takes to answer.
    "token_wait": 0,
    # Changes merged into this configuration at each device-code request, one per request
    # in order (a sign-in's own token_script and expires_in).
    "sign_in_rounds": [],
}

STATE = {
    "requests": [],
    "keys": {},  # api key -> key id
    "revoked": [],
    "stored": {},  # file id -> bytes
    "files": {},  # file id -> metadata
    "next": 0,
    "token_polls": 0,
}
BROKERS = {}  # host id -> Broker
PENDING_LINKS = {}  # request id -> asyncio.Future


def make_certificates(folder):
    now = datetime.datetime.now(datetime.timezone.utc)
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Orvane test CA")])
    ca = (x509.CertificateBuilder().subject_name(ca_name).issuer_name(ca_name)
          .public_key(ca_key.public_key()).serial_number(x509.random_serial_number())
          .not_valid_before(now - datetime.timedelta(hours=1))
          .not_valid_after(now + datetime.timedelta(days=1))
          .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
          .sign(ca_key, hashes.SHA256()))
    key = ec.generate_private_key(ec.SECP256R1())
    cert = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")]))
            .issuer_name(ca_name).public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(hours=1))
            .not_valid_after(now + datetime.timedelta(days=1))
            .add_extension(x509.SubjectAlternativeName([
                x509.IPAddress(ipaddress.ip_address("127.0.0.1")), x509.DNSName("localhost")]),
                critical=False)
            .sign(ca_key, hashes.SHA256()))
    ca_path = os.path.join(folder, "ca.pem")
    with open(ca_path, "wb") as f:
        f.write(ca.public_bytes(serialization.Encoding.PEM))
    cert_path = os.path.join(folder, "server.pem")
    key_path = os.path.join(folder, "server.key")
    with open(cert_path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(key_path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM,
                                  serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    return cert_path, key_path


def new_id(prefix):
    STATE["next"] += 1
    return "%s-%d" % (prefix, STATE["next"])


class Broker:
    def __init__(self, host_id, query, writer):
        self.host_id = host_id
        self.query = query
        self.writer = writer
        self.received = []

    async def send(self, text):
        data = text.encode()
        head = bytes([0x81])
        n = len(data)
        if n < 126:
            head += bytes([n])
        elif n < 65536:
            head += bytes([126]) + struct.pack(">H", n)
        else:
            head += bytes([127]) + struct.pack(">Q", n)
        self.writer.write(head + data)
        await self.writer.drain()

    async def close(self):
        try:
            self.writer.write(bytes([0x88, 0]))
            await self.writer.drain()
        except Exception:
            pass
        self.writer.close()


async def read_frame(reader):
    b0, b1 = await reader.readexactly(2)
    opcode = b0 & 0x0F
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack(">H", await reader.readexactly(2))[0]
    elif n == 127:
        n = struct.unpack(">Q", await reader.readexactly(8))[0]
    mask = await reader.readexactly(4) if b1 & 0x80 else b"\0\0\0\0"
    data = bytearray(await reader.readexactly(n))
    for i in range(n):
        data[i] ^= mask[i % 4]
    return opcode, bytes(data)


def answer(status, body=b"", content_type="application/json", extra=None):
    if isinstance(body, (dict, list)):
        body = json.dumps(body).encode()
    elif isinstance(body, str):
        body = body.encode()
    return status, content_type, body, extra or {}


def key_of(headers):
    key = headers.get("x-api-key")
    if key is None or key not in STATE["keys"] or key in STATE["revoked"]:
        return None
    return key


def origin_of(headers):
    return "https://" + headers.get("host", "127.0.0.1")


async def handle_http(method, target, headers, body):
    url = urllib.parse.urlsplit(target)
    path = url.path
    query = urllib.parse.parse_qs(url.query)
    origin = origin_of(headers)
    # Control.
    if path == "/_control/config":
        changes = json.loads(body or b"{}")
        CONFIG.update(changes)
        if "token_script" in changes:
            STATE["token_polls"] = 0
        return answer(200, {})
    if path == "/_control/requests":
        return answer(200, STATE["requests"])
    if path.startswith("/_control/stored/"):
        data = STATE["stored"].get(path[len("/_control/stored/"):])
        return answer(200 if data is not None else 404, data or b"", "application/octet-stream")
    if path == "/_control/broker/send":
        msg = json.loads(body)
        broker = BROKERS.get(msg["hostId"])
        if broker is None:
            return answer(404, {"error": {"message": "no such host"}})
        await broker.send(msg["text"])
        return answer(200, {})
    if path == "/_control/broker/received":
        broker = BROKERS.get(query.get("hostId", [""])[0])
        return answer(200, broker.received if broker else [])
    if path == "/_control/broker/hosts":
        return answer(200, {h: b.query for h, b in BROKERS.items()})
    if path == "/_control/broker/close":
        broker = BROKERS.get(json.loads(body)["hostId"])
        if broker:
            await broker.close()
        return answer(200, {})

    # Sign-in.
    if path == "/api/auth/device/code" and method == "POST":
        if CONFIG["sign_in_rounds"]:
            changes = CONFIG["sign_in_rounds"].pop(0)
            CONFIG.update(changes)
            if "token_script" in changes:
                STATE["token_polls"] = 0
        code = new_id("device")
        return answer(200, {
            "device_code": code, "user_code": "WXYZ-2345",
            "verification_uri": origin + "/device",
            "verification_uri_complete": CONFIG.get("verification_uri_complete") or
            origin + "/device?user_code=WXYZ-2345",
            "interval": CONFIG["interval"], "expires_in": CONFIG["expires_in"]})
    if path == "/api/auth/device/token" and method == "POST":
        await asyncio.sleep(CONFIG["token_wait"])
        script = CONFIG["token_script"]
        step = script[min(STATE["token_polls"], len(script) - 1)]
        STATE["token_polls"] += 1
        if step == "approve":
            return answer(200, {"access_token": new_id("access"), "token_type": "Bearer"})
        if step == "html":
            return answer(500, "<html>oops</html>", "text/html")
        error = {"pending": "authorization_pending", "slow_down": "slow_down",
                 "denied": "access_denied"}.get(step, step)
        return answer(400, {"error": error})
    if path == "/api/auth/api-key/create" and method == "POST":
        if not headers.get("authorization", "").startswith("Bearer access-"):
            return answer(401, {"error": {"message": "no token"}})
        key = "sk_" + base64.urlsafe_b64encode(os.urandom(18)).decode()
        key_id = new_id("key")
        STATE["keys"][key] = key_id
        return answer(200, {"key": key, "id": key_id})
    if path == "/api/auth/get-session":
        if not headers.get("authorization", "").startswith("Bearer access-"):
            return answer(401, {})
        return answer(200, {"user": {"email": CONFIG["email"]}})
    if path == "/api/auth/api-key/delete" and method == "POST":
        await asyncio.sleep(CONFIG["revoke_wait"])
        key = key_of(headers)
        if key is None or json.loads(body).get("keyId") != STATE["keys"][key]:
            return answer(401, {"error": {"message": "unknown key"}})
        STATE["revoked"].append(key)
        return answer(200, {})

    # The account.
    key = key_of(headers)
    if key is None:
        return answer(401, {"error": {"message": "invalid API key"}})
    if path == "/v1/hosts" and method == "GET":
        return answer(200, {"hosts": CONFIG["hosts"]})
    if path == "/v1/devices" and method == "GET":
        return answer(200, {"devices": CONFIG["devices"]})
    if path.startswith("/v1/hosts/") and path.endswith("/agent-link") and method == "POST":
        host_id = urllib.parse.unquote(path[len("/v1/hosts/"):-len("/agent-link")])
        request = json.loads(body)
        request_id = request.get("requestId")
        if request_id is not None:
            future = PENDING_LINKS.get(request_id)
            if future is None:
                return answer(200, {"status": "failed", "reason": "unknown-request"})
        else:
            broker = BROKERS.get(host_id)
            if broker is None:
                return answer(200, {"status": "failed", "reason": "offline"})
            request_id = new_id("link")
            future = asyncio.get_running_loop().create_future()
            PENDING_LINKS[request_id] = future
            out = {"type": "agent-link-request", "requestId": request_id, "agent": request["agent"]}
            for k in ("conversation", "sourceId", "mode"):
                if k in request:
                    out[k] = request[k]
            await broker.send(json.dumps(out))
        try:
            result = await asyncio.wait_for(asyncio.shield(future), CONFIG["link_wait"])
        except asyncio.TimeoutError:
            return answer(200, {"status": "waiting", "requestId": request_id})
        PENDING_LINKS.pop(request_id, None)
        return answer(200, {"status": "done", "result": result})
    if path == "/v1/files" and method == "GET":
        files = list(STATE["files"].values())
        used = sum(f["size"] for f in files)
        return answer(200, {"files": files, "usage": {"usedBytes": used, "quotaBytes": 1 << 30}})
    if path == "/v1/files" and method == "POST":
        request = json.loads(body)
        file_id = new_id("file")
        STATE["files"][file_id] = {
            "fileId": file_id, "tier": request["tier"], "size": request["size"],
            "createdAt": "2026-01-01T00:00:00Z", "contentType": request.get("contentType"),
            "filename": request.get("filename"), "publicUrl": None, "pending": True}
        return answer(201, {
            "fileId": file_id, "uploadUrl": origin + "/upload/" + file_id,
            "requiredHeaders": {"x-upload-token": "up-" + file_id,
                                "content-type": "application/octet-stream"},
            "expiresAt": "2026-01-01T01:00:00Z"})
    if path.startswith("/v1/files/") and path.endswith("/complete") and method == "POST":
        file_id = path[len("/v1/files/"):-len("/complete")]
        meta = STATE["files"].get(file_id)
        if meta is None or file_id not in STATE["stored"]:
            return answer(404, {"error": {"message": "no such upload"}})
        meta.pop("pending", None)
        share = None
        if meta["tier"] == "public":
            meta["publicUrl"] = origin + "/f/" + file_id
        else:
            share = origin + "/s/" + file_id
        return answer(200, {"file": meta, "shareUrl": share})
    if path == "/v1/billing/state" and method == "GET":
        return answer(200, {"plan": CONFIG.get("plan", "free")})
    if path == "/v1/feedback" and method == "POST":
        return answer(204)
    return answer(404, {"error": {"message": "not found: " + path}})


async def handle_upload(method, path, headers, body):
    file_id = path[len("/upload/"):]
    if method != "PUT" or headers.get("x-upload-token") != "up-" + file_id:
        return answer(403, {"error": {"message": "bad upload token"}})
    STATE["stored"][file_id] = body
    return answer(200)


async def serve_broker(reader, writer, target, headers):
    url = urllib.parse.urlsplit(target)
    host_id = urllib.parse.unquote(url.path[len("/v1/broker/host/"):])
    if key_of(headers) is None or not CONFIG["accept_broker"]:
        writer.write(b"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        await writer.drain()
        writer.close()
        return
    accept = base64.b64encode(hashlib.sha1(
        (headers["sec-websocket-key"] + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
    writer.write(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    await writer.drain()
    broker = Broker(host_id, url.query, writer)
    BROKERS[host_id] = broker
    await broker.send(json.dumps({"type": "registered", "iceServers": CONFIG["ice_servers"]}))
    try:
        while True:
            opcode, data = await read_frame(reader)
            if opcode == 8:
                break
            if opcode == 9:
                writer.write(bytes([0x8A, len(data)]) + data)
                continue
            if opcode != 1:
                continue
            text = data.decode()
            broker.received.append(text)
            if text == "ping":
                await broker.send("pong")
                continue
            try:
                msg = json.loads(text)
            except ValueError:
                continue
            if msg.get("type") == "agent-link":
                future = PENDING_LINKS.get(msg.get("requestId"))
                if future is not None and not future.done():
                    future.set_result(msg["result"])
    except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError):
        pass
    finally:
        if BROKERS.get(host_id) is broker:
            del BROKERS[host_id]
        writer.close()


async def on_connection(reader, writer):
    try:
        head = await reader.readuntil(b"\r\n\r\n")
    except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError):
        writer.close()
        return
    lines = head.decode("latin-1").split("\r\n")
    method, target, _ = lines[0].split(" ", 2)
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
    path = urllib.parse.urlsplit(target).path
    if path.startswith("/v1/broker/host/") and headers.get("upgrade", "").lower() == "websocket":
        STATE["requests"].append({"method": method, "path": target, "headers": headers, "body": ""})
        await serve_broker(reader, writer, target, headers)
        return
    body = b""
    length = int(headers.get("content-length", "0"))
    if length:
        body = await reader.readexactly(length)
    if not path.startswith("/_control/"):
        STATE["requests"].append({"method": method, "path": target, "headers": headers,
                                  "body": body.decode("latin-1")})
    try:
        if path.startswith("/upload/"):
            status, content_type, data, extra = await handle_upload(method, path, headers, body)
        else:
            status, content_type, data, extra = await handle_http(method, target, headers, body)
    except Exception as e:  # a broken request gets an answer, never a hung connection
        status, content_type, data, extra = answer(500, {"error": {"message": repr(e)}})
    out = "HTTP/1.1 %d X\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n" % (
        status, content_type, len(data))
    for k, v in extra.items():
        out += "%s: %s\r\n" % (k, v)
    writer.write(out.encode() + b"\r\n" + data)
    try:
        await writer.drain()
    except ConnectionError:
        pass
    writer.close()


async def main(folder):
    cert, key = make_certificates(folder)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = await asyncio.start_server(on_connection, "127.0.0.1", 0, ssl=context)
    port = server.sockets[0].getsockname()[1]
    print(json.dumps({"port": port}), flush=True)
    loop = asyncio.get_running_loop()
    done = loop.create_future()

    def watch_stdin():
        for line in sys.stdin:
            if line.strip() == "quit":
                break
        loop.call_soon_threadsafe(lambda: done.done() or done.set_result(None))

    threading.Thread(target=watch_stdin, daemon=True).start()
    await done
    server.close()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1]))
