#!/usr/bin/python3
"""A stand-in for the desktop program's loopback agent endpoint, for orvane_cli's tests.

    fake_app.py <folder>

Serves on 127.0.0.1 at a free port, written to <folder>/port once listening. Every request
is appended to <folder>/requests.jsonl as {"method", "path", "headers", "body"}. Answers:
the OAuth metadata, registration, consent (a redirect to the callback with a code), token
and refresh routes; /mcp with sessions, 202 for notifications and 401 for unknown tokens;
the watch, poll and send feeds. POST /__queue with a JSON array queues canned answers for
the next /mcp requests: {"status", "body", "headers"} or {"size": n} (a JSON string of n
bytes), each for the first request whose method (the JSON-RPC method, or "DELETE") matches
its "method", or for any when it names none; with "hold" it is sent that many seconds late. POST /__slow with a number of seconds delays
every answer of the OAuth metadata by that much.
"""
import base64
import hashlib
import json
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

folder = sys.argv[1]
lock = threading.Lock()
# A client, an access token and a refresh token that tests may seed a cache with.
state = {"clients": {"client-seed": {}}, "codes": {}, "tokens": {"at-seed"},
         "refresh": {"rt-seed"}, "sessions": set(), "queue": [], "n": 0, "slow": 0.0}


def next_id(prefix):
    state["n"] += 1
    return "%s-%d" % (prefix, state["n"])


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body):
        with lock, open(os.path.join(folder, "requests.jsonl"), "a") as f:
            f.write(json.dumps({"method": self.command, "path": self.path,
                                "headers": {k: v for k, v in self.headers.items()},
                                "body": body.decode("utf-8", "replace")}) + "\n")

    def answer(self, status, body=b"", headers=None, kind="text/plain; charset=utf-8"):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def json_answer(self, status, value, headers=None):
        self.answer(status, json.dumps(value), headers, "application/json")

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def do_GET(self):
        self.route(b"")

    def do_POST(self):
        self.route(self.body())

    def do_DELETE(self):
        self.route(self.body())

    def route(self, body):
        self.record(body)
        url = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        base = "http://127.0.0.1:%d" % self.server.server_port
        p = url.path
        if p == "/__queue":
            with lock:
                state["queue"].extend(json.loads(body))
            return self.answer(200, "queued\n")
        if p == "/__slow":
            state["slow"] = float(body)
            return self.answer(200, "slow\n")
        if p == "/.well-known/oauth-authorization-server":
            time.sleep(state["slow"])
            return self.json_answer(200, {"issuer": base,
                                          "authorization_endpoint": base + "/oauth/authorize",
                                          "token_endpoint": base + "/oauth/token",
                                          "registration_endpoint": base + "/oauth/register"})
        if p == "/oauth/register":
            v = json.loads(body)
            with lock:
                cid = next_id("client")
                state["clients"][cid] = v
            return self.json_answer(201, {"client_id": cid, "client_name": v["client_name"]})
        if p == "/oauth/authorize":
            cid = q.get("client_id", [""])[0]
            if cid not in state["clients"]:
                return self.answer(400, "invalid authorization request: unknown client_id")
            if "redirect_uri" not in q:
                return self.answer(200, "consent page")
            with lock:
                code = next_id("code")
                state["codes"][code] = q["code_challenge"][0]
            target = "%s?code=%s&state=%s" % (q["redirect_uri"][0], code,
                                              urllib.parse.quote(q["state"][0]))
            return self.answer(302, "", {"Location": target})
        if p == "/oauth/token":
            f = urllib.parse.parse_qs(body.decode())
            grant = f.get("grant_type", [""])[0]
            with lock:
                if grant == "authorization_code":
                    challenge = state["codes"].pop(f["code"][0], None)
                    digest = hashlib.sha256(f["code_verifier"][0].encode()).digest()
                    if challenge != base64.urlsafe_b64encode(digest).rstrip(b"=").decode():
                        return self.json_answer(400, {"error": "invalid_grant"})
                elif grant == "refresh_token":
                    if f["refresh_token"][0] not in state["refresh"]:
                        return self.json_answer(400, {"error": "invalid_grant"})
                else:
                    return self.json_answer(400, {"error": "unsupported_grant_type"})
                access, refresh = next_id("at"), next_id("rt")
                state["tokens"].add(access)
                state["refresh"].add(refresh)
            return self.json_answer(200, {"access_token": access, "refresh_token": refresh,
                                          "expires_in": 3600, "token_type": "Bearer"})
        if p == "/mcp":
            return self.mcp(body)
        if p == "/watch":
            name = q.get("name", [""])[0]
            lines = "READY name=%s\nPING\nPING\nCAPTURE\nCAPTURE captures=1 dir=\"/tmp/a b\" ts=2026-01-02T03:04:05Z\r\n" % name
            return self.answer(200, lines)
        if p == "/poll":
            if self.command == "POST":
                return self.answer(200, "zapir-thelox\n")
            if "session" not in q:
                return self.answer(400, "missing session id\n")
            if q["session"][0] == "zapir-thelox":
                return self.answer(200, "CAPTURE captures=1 dir=\"/tmp/a\" ts=2026-01-02T03:04:05Z\n")
            if q["session"][0] == "empty-one":
                return self.answer(200, "")
            return self.answer(404, "unknown or expired session\n")
        if p == "/poll/stop":
            if "session" in q:
                return self.answer(200, "stopped session %s\n" % q["session"][0])
            return self.answer(200, "stopped 2 session(s)\n")
        if p == "/send":
            if self.command == "GET":
                return self.answer(200, "dev-1\tphone\r\nno tab here\ndev-2\tMy Tablet\n")
            if q.get("to", [""])[0] == "phone":
                return self.answer(200, "offered\n")
            return self.answer(404, "no connected device by that name allows transfers\n")
        return self.answer(404, "not found\n")

    def mcp(self, body):
        method = "DELETE" if self.command == "DELETE" else None
        if method is None:
            try:
                method = json.loads(body).get("method")
            except (ValueError, AttributeError):
                method = None
        canned = None
        with lock:
            for i, item in enumerate(state["queue"]):
                if item.get("method") in (None, method):
                    canned = state["queue"].pop(i)
                    break
        if canned is not None:
            time.sleep(canned.get("hold", 0))
            if "size" in canned:
                n = canned["size"]
                return self.answer(200, b'"' + b"a" * (n - 2) + b'"', None, "application/json")
            return self.answer(canned["status"], canned.get("body", ""), canned.get("headers"),
                               "application/json")
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("Bearer ") or auth[7:] not in state["tokens"]:
            return self.answer(401, "authorization required",
                               {"WWW-Authenticate": 'Bearer resource_metadata="x"'})
        session = self.headers.get("Mcp-Session-Id")
        if self.command == "DELETE":
            with lock:
                state["sessions"].discard(session)
            return self.answer(204)
        msg = json.loads(body)
        if msg.get("method") == "initialize":
            with lock:
                sid = next_id("session")
                state["sessions"].add(sid)
            result = {"protocolVersion": "2025-06-18", "capabilities": {"tools": {}},
                      "serverInfo": {"name": "fake-orvane", "version": "0"}}
            return self.answer(200, json.dumps({"jsonrpc": "2.0", "id": msg["id"],
                                                "result": result}, indent=2),
                               {"Mcp-Session-Id": sid}, "application/json")
        if session not in state["sessions"]:
            return self.json_answer(404, {"jsonrpc": "2.0", "id": None, "error": {
                "code": -32001, "message": "no live MCP session: send `initialize` to start one"}})
        if "id" not in msg:
            return self.answer(202)
        if msg.get("method") == "tools/list":
            return self.json_answer(200, {"jsonrpc": "2.0", "id": msg["id"], "result": {
                "tools": [{"name": "ping", "description": "Answers pong.",
                           "inputSchema": {"type": "object", "properties": {}}}]}})
        return self.json_answer(200, {"jsonrpc": "2.0", "id": msg["id"], "result": {}})


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(server.server_port))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
server.serve_forever()
