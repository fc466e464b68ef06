"""Hostile clients against the session server, and one well-behaved session that pings
throughout; prints one JSON line.

Usage: hostile_probe.py <port> <plan>. The plan is a JSON object:
  "seconds":  how long the flood lasts
  "watch":    {"clientId", "token"}: an admitted session that pings every 10 ms during the
              flood and a little after; every ping's round trip is recorded
  "vouch":    {"connections", "each"}: unadmitted sockets, each sending "each"
              vouch-requests at once and reading the answers
  "capture":  {"clientId", "token", "source", "count"}: an admitted session that shows the
              source and sends "count" capture messages as fast as it can
  "oversize": {"connections", "bytes"}: unadmitted sockets that each send one message of
              that many bytes
  "pingflood": {"connections", "bytes", "seconds"}: unadmitted sockets that send pings
              whose id is that many bytes, as fast as the host takes them, and never read
  "strangers": {"addresses", "each", "total", "hold", "paired": {"clientId", "token"}}:
              "each" unadmitted sockets from each of 127.0.0.2 onwards ("total" in all at
              most), held "hold" seconds before the paired client connects from 127.0.0.1
              and is admitted or not
  "churn":    {"addresses", "each", "seconds", "spread", "source", "proved"}: "each"
              unadmitted sockets from
              each of 127.0.0.2 onwards (with "spread", from 127.1.0.1 onwards, 250 addresses
              in each /24: 127.1.0.1-250, 127.1.1.1-250, ...; with "spread": "networks", one
              address in each /24: 127.10.0.1, 127.10.1.1, ...; with "source", all from that
              one; with "proved": {"clientId", "token"}, that paired client is admitted once
              from each address before they start), each one connecting again
              50 ms after it was refused or closed, for "seconds"; with "full" and
              "full_file", "seconds" count from when "full" of them had been welcomed (at
              most 120 s after the start), and "full_file" is written then; with
              "stop_file", they end early once that file exists
  "tries":    {"paired": {"clientId", "token"}, "count", "every", "within", "source",
              "health_every", "health_within", "prove_after"}: "count" tries, one every
              "every" seconds from "source" (127.0.0.1 without one), of the paired client to
              be admitted within "within" seconds, each sending its proof "prove_after"
              seconds after the welcome (at once without it); beside them, from the same
              address, one GET /api/health every "health_every" seconds, each answered
              within "health_within" seconds ("within" without it) or not
  "fresh":    as "tries", beside them (another client's)
  "agent":    {"port", "addresses", "count", "tries", "within", "keep", "keep_tries"}: "count"
              connections to the agent listener on "port" from 127.0.0.1 onwards
              ("addresses" of them), each sending half a request head and opened again
              whenever the listener closes it; beside them "tries" initialize requests from
              127.0.0.1, one every 0.3 s, each answered within "within" seconds or not; with
              "keep", at each try as many more from 127.0.0.1, one on each of "keep"
              kept-alive connections, opened once the holders have started (one opened again
              when its answer did not come or it was closed), for "keep_tries" tries ("tries"
              without it; the tries past "tries" send on the kept connections only)
  "unread":   {"port", "connections", "addresses", "tries", "within", "hold"}: "connections"
              to the agent listener on "port" from 127.0.0.2 onwards ("addresses" of them),
              each sending a megabyte of pipelined GETs of the OAuth metadata and never
              reading; beside them "tries" metadata GETs and as many initialize requests from
              the next address, each answered within "within" seconds or not; then how many
              of the flood's connections the listener closed within "hold" seconds
  "guesses":  {"code", "rate", "sources", "seconds", "owner_after"}: wrong codes over
              /api/pair, "rate" a second from "sources" addresses (127.2.0.1 onwards, 250 in
              each /24) for "seconds", and "owner_after" seconds in, the code "code" from
              127.0.0.1
  "unknown":  {"connections", "seconds"}: unadmitted sockets from 127.0.0.2 onwards, each
              sending messages of unknown types as fast as the host takes them
  "silent":   {"seconds", "paired": {"clientId", "token"}}: a socket from 127.0.0.2 that
              never authenticates and pings every 200 ms, beside an admitted session from
              127.0.0.1 that pings too, for at most "seconds"
  "deadline": {"source", "seconds", "paired_file"}: a socket from "source" that connects at
              once and never authenticates, and, once the file "paired_file" holds
              {"clientId", "token"}, an admitted session beside it (the file's name with
              ".in" is made once it is admitted); waits for the stranger's socket to close
              ("seconds" at most)
  "pairing":  {"code", "wrong", "sources", "source"}: "wrong" guesses over /api/pair from
              each of "sources" addresses (1 without it) from 127.0.0.2 onwards, then, when
              there were any, one more from 127.0.0.2, and the right code from "source"
              (127.0.0.1 without it)
  "together": {"paired": {"clientId", "token"}, "connections", "within"}: "connections"
              sockets of the paired client at once, each sending its proof at its welcome;
              each one's "admitted", refusal reason, or null when it was not answered within
              "within" seconds
  "offers":   {"clientId", "token", "source", "count"}: one admitted session after another
              shows the source (without one, the first display the host offers), takes the
              host's "webrtc-offer" and closes without answering
  "blob_offers": {"clientId", "token", "count"}: an admitted session that offers "count"
              files under the consumer "files" as fast as the host answers them, reading
              what it answers and, as a device that reads its answers does, never more than
              1,000 offers ahead of them; how many it sent, how many "transfer-state"
              answers said file transfers are off, and how long the offers took
Each part is left out when absent. Output: {"watch": {"sent", "answered", "p50_ms",
"p99_ms", "max_ms"}, "vouch": {"sent", "answers": {reason: count}}, "capture": {"sent",
"open"}, "oversize": {"codes": [...]}, "pingflood": {"ended": [...]}, "strangers": {"held",
"admitted"}, "unknown": {"sent", "closed"}, "silent": {"closed_after_s", "pongs",
"paired_open"}, "deadline": {"closed_after_s" (since it connected), "paired_open" (whether
the admitted session answered a ping after the stranger was closed), "paired_for_s"},
"pairing": {"wrong": [...], "again": status, "owner": status, "paired":
{"clientId", "token"} (the owner's, when paired)}, "churn": {"connects", "welcomed",
"ended"}, "tries": {"admitted", "seconds": [...], "health": {"sent", "answered"}}, "agent":
{"answered", "statuses": [...], "at": [...] (each try's start, seconds
after the first connection), "reopened", "kept": {"sent", "answered", "reopened",
"statuses": [[...] each connection's]}}, "unread": {"gets", "initializes", "statuses",
"closed", "closed_after_s"}, "guesses": {"sent", "statuses": {status: count}, "owner",
"owner_after_s"}}.
"""

import asyncio
import http.client
import json
import os
import sys
import time

import websockets


def url(port):
    return "ws://127.0.0.1:%d/ws" % port


async def admitted(port, who, source=None):
    """An admitted session; its "sources" are the ids of the sources the host offered it."""
    ws = await websockets.connect(url(port), max_size=None, open_timeout=20, close_timeout=2,
                                  **({"local_addr": (source, 0)} if source else {}))
    await ws.recv()  # welcome
    await ws.send(json.dumps({"type": "auth", "clientId": who["clientId"], "token": who["token"],
                              "protocolVersion": 3}))
    ws.sources = []
    while True:
        m = json.loads(await asyncio.wait_for(ws.recv(), 30))
        if m.get("type") == "sources":
            ws.sources = [s.get("id") for s in m.get("sources", [])]
        if m.get("type") == "roam-geometry":
            return ws


async def watch(ws, until):
    rtts, sent = [], 0
    waiting = {}

    async def reader():
        async for raw in ws:
            m = json.loads(raw)
            if m.get("type") == "pong" and m.get("id") in waiting:
                rtts.append((time.monotonic() - waiting.pop(m["id"])) * 1000)

    task = asyncio.ensure_future(reader())
    while time.monotonic() < until:
        pid = "w%d" % sent
        waiting[pid] = time.monotonic()
        await ws.send(json.dumps({"type": "ping", "id": pid, "ts": sent}))
        sent += 1
        await asyncio.sleep(0.01)
    # The last pings are waited for (30 s at most).
    deadline = time.monotonic() + 30
    while waiting and time.monotonic() < deadline:
        await asyncio.sleep(0.01)
    task.cancel()
    await ws.close()
    rtts.sort()
    pick = (lambda p: round(rtts[min(len(rtts) - 1, len(rtts) * p // 100)], 2)) if rtts else (
        lambda p: None)
    return {"sent": sent, "answered": len(rtts), "p50_ms": pick(50), "p99_ms": pick(99),
            "max_ms": round(rtts[-1], 2) if rtts else None}


async def vouch_socket(port, each, answers):
    try:
        async with websockets.connect(url(port), open_timeout=20, close_timeout=2) as ws:
            await ws.recv()
            for _ in range(each):
                await ws.send(json.dumps({"type": "vouch-request", "publicKey": "AAAA"}))
            got = 0
            while got < each:
                m = json.loads(await asyncio.wait_for(ws.recv(), 30))
                if m.get("type") == "vouch-result":
                    got += 1
                    reason = m.get("reason", "granted")
                    answers[reason] = answers.get(reason, 0) + 1
    except (websockets.exceptions.ConnectionClosed, asyncio.TimeoutError):
        answers["<lost>"] = answers.get("<lost>", 0) + 1


async def answers_ping(ws, seconds):
    """Whether the host answers one more ping on `ws` within `seconds`."""
    try:
        await ws.send(json.dumps({"type": "ping", "id": "after", "ts": 1}))
        while True:
            m = json.loads(await asyncio.wait_for(ws.recv(), seconds))
            if m.get("type") == "pong" and m.get("id") == "after":
                return True
    except (websockets.exceptions.ConnectionClosed, asyncio.TimeoutError):
        return False


async def capture(port, plan, until):
    ws = await admitted(port, plan)
    await ws.send(json.dumps({"type": "select-source", "sourceId": plan["source"],
                              "picture": False}))
    while json.loads(await asyncio.wait_for(ws.recv(), 30)).get("type") != "saved-areas":
        pass
    sent = 0
    region = {"x": 0, "y": 0, "width": 1, "height": 1}
    while sent < plan["count"] and time.monotonic() < until:
        await ws.send(json.dumps({"type": "capture", "region": region}))
        sent += 1
    # Still answering afterwards.
    is_open = await answers_ping(ws, 30)
    await ws.close()
    return {"sent": sent, "open": is_open}


async def oversize(port, size):
    try:
        async with websockets.connect(url(port), max_size=None, open_timeout=20,
                                      close_timeout=5) as ws:
            await ws.recv()
            await ws.send("x" * size)
            await asyncio.wait_for(ws.recv(), 30)
    except websockets.exceptions.ConnectionClosed as e:
        return e.rcvd.code if e.rcvd else None
    except asyncio.TimeoutError:
        return "timeout"
    return "open"


async def ping_flooder(port, size, seconds):
    """Sends big pings and never reads: answers how the socket ended ("closed" or "open")."""
    ws = await websockets.connect(url(port), max_size=None, open_timeout=20, close_timeout=1,
                                  max_queue=1, write_limit=1 << 20)
    await ws.recv()  # welcome
    # The client's own reader stops taking frames once its queue is full, so the host's
    # pongs back up into the host.
    ws.transport.pause_reading()
    until = time.monotonic() + seconds
    big = "p" * size
    n = 0
    try:
        while time.monotonic() < until:
            await asyncio.wait_for(
                ws.send(json.dumps({"type": "ping", "id": big + str(n), "ts": n})), seconds)
            n += 1
    except (websockets.exceptions.ConnectionClosed, ConnectionError, asyncio.TimeoutError,
            OSError):
        pass
    ended = "closed" if ws.transport.is_closing() or ws.closed else "open"
    if ended == "open":
        # A socket that is still open when the host no longer reads it is open too: the
        # last send above did not fail.
        try:
            ws.transport.resume_reading()
            await asyncio.wait_for(ws.wait_closed(), 5)
            ended = "closed"
        except asyncio.TimeoutError:
            pass
    ws.transport.abort()
    return {"ended": ended, "sent": n}


async def strangers(port, plan):
    held = []
    for a in range(plan["addresses"]):
        source = "127.0.0.%d" % (2 + a)

        async def one(source=source):
            try:
                ws = await websockets.connect(url(port), open_timeout=20, close_timeout=1,
                                              local_addr=(source, 0))
                await ws.recv()
                return ws
            except (websockets.exceptions.WebSocketException, OSError, asyncio.TimeoutError):
                return None

        count = min(plan["each"], plan.get("total", 1 << 30) - len(held))
        held += await asyncio.gather(*(one() for _ in range(count)))
    opened = [ws for ws in held if ws is not None]
    await asyncio.sleep(plan["hold"])
    still = sum(1 for ws in opened if not ws.closed)
    admitted_ok = False
    try:
        ws = await asyncio.wait_for(admitted(port, plan["paired"]), 30)
        admitted_ok = True
        await ws.close()
    except (websockets.exceptions.WebSocketException, OSError, asyncio.TimeoutError):
        pass
    left = sum(1 for ws in opened if not ws.closed)
    for ws in opened:
        ws.transport.abort()
    return {"opened": len(opened), "held": still, "left": left, "admitted": admitted_ok}


async def churn(port, plan):
    # A loaded machine runs the strangers slower: the time they are to keep the table full
    # counts from when they have filled it, as its reader waits for.
    full = plan.get("full")
    end = {"at": time.monotonic() + (120 if full else plan["seconds"])}
    counts = {"connects": 0, "welcomed": 0, "ended": 0}

    def welcomed():
        counts["welcomed"] += 1
        if full and counts["welcomed"] == full:
            end["at"] = time.monotonic() + plan["seconds"]
            with open(plan["full_file"] + ".part", "w") as f:
                f.write(str(round(time.monotonic() - started, 2)))
            os.rename(plan["full_file"] + ".part", plan["full_file"])

    async def one(source):
        while time.monotonic() < end["at"]:
            counts["connects"] += 1
            try:
                async with websockets.connect(url(port), open_timeout=5, close_timeout=0.2,
                                              local_addr=(source, 0)) as ws:
                    await ws.recv()
                    welcomed()
                    # Held until it is closed or the end, which the table's filling moves.
                    closed = asyncio.ensure_future(ws.wait_closed())
                    await asyncio.wait({closed, finish}, return_when=asyncio.FIRST_COMPLETED)
                    closed.cancel()
            except (websockets.exceptions.WebSocketException, OSError, asyncio.TimeoutError):
                pass
            counts["ended"] += 1
            await asyncio.sleep(0.05)

    def address(a):
        if plan.get("source"):
            return plan["source"]
        if plan.get("spread") == "networks":
            return "127.%d.%d.1" % (10 + a // 256, a % 256)
        if plan.get("spread"):
            return "127.1.%d.%d" % (a // 250, 1 + a % 250)
        return "127.0.0.%d" % (2 + a)

    finish = asyncio.get_running_loop().create_future()

    async def timer():
        while time.monotonic() < end["at"]:
            if plan.get("stop_file") and os.path.exists(plan["stop_file"]):
                end["at"] = time.monotonic()
                break
            await asyncio.sleep(min(0.1, end["at"] - time.monotonic()))
        finish.set_result(None)

    # A paired device that proved itself once from each address first.
    if plan.get("proved"):
        for a in range(plan["addresses"]):
            ws = await admitted(port, plan["proved"], address(a))
            await ws.close()
    started = time.monotonic()
    await asyncio.gather(timer(), *(one(address(a)) for a in range(plan["addresses"])
                                    for _ in range(plan["each"])))
    return counts


def health_answered(port, source, within):
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=within,
                                          source_address=(source, 0))
        conn.request("GET", "/api/health", headers={"Host": "127.0.0.1:%d" % port})
        answer = conn.getresponse()
        answer.read()
        conn.close()
        return answer.status == 200
    except (OSError, http.client.HTTPException):
        return False


async def tries(port, plan):
    source = plan.get("source", "127.0.0.1")
    within = plan["within"]
    who = plan["paired"]
    loop = asyncio.get_running_loop()
    health = {"sent": 0, "answered": 0}
    done = False

    async def checks():
        while not done:
            health["sent"] += 1
            if await loop.run_in_executor(None, health_answered, port, source,
                                          plan.get("health_within", within)):
                health["answered"] += 1
            await asyncio.sleep(plan["health_every"])

    async def admit():
        ws = await websockets.connect(url(port), max_size=None, open_timeout=within,
                                      close_timeout=0.5, local_addr=(source, 0))
        await ws.recv()  # welcome
        await asyncio.sleep(plan.get("prove_after", 0))
        await ws.send(json.dumps({"type": "auth", "clientId": who["clientId"],
                                  "token": who["token"], "protocolVersion": 3}))
        while True:
            m = json.loads(await ws.recv())
            if m.get("type") == "auth-result" and m.get("status") != "pending":
                await ws.close()
                return m.get("status") == "admitted"

    # Tries begin once what they are tried beside has had its time to start.
    await asyncio.sleep(plan.get("after", 0))
    checker = asyncio.ensure_future(checks())
    admitted_n, took = 0, []
    for i in range(plan["count"]):
        start = time.monotonic()
        try:
            if await asyncio.wait_for(admit(), within):
                admitted_n += 1
                took.append(round(time.monotonic() - start, 3))
            else:
                took.append("refused")
        except (websockets.exceptions.WebSocketException, OSError, asyncio.TimeoutError):
            took.append(None)
        await asyncio.sleep(max(0, start + plan["every"] - time.monotonic()))
    done = True
    await checker
    return {"admitted": admitted_n, "seconds": took, "health": health}


async def agent_holders(plan):
    port = plan["port"]
    counts = {"reopened": 0}
    done = asyncio.Event()

    async def one(source):
        first = True
        while not done.is_set():
            try:
                reader, writer = await asyncio.open_connection("127.0.0.1", port,
                                                               local_addr=(source, 0))
            except OSError:
                await asyncio.sleep(0.01)
                continue
            if not first:
                counts["reopened"] += 1
            first = False
            writer.write(b"GET /mcp HT")
            closed = asyncio.ensure_future(reader.read(1))
            stop = asyncio.ensure_future(done.wait())
            await asyncio.wait({closed, stop}, return_when=asyncio.FIRST_COMPLETED)
            stop.cancel()
            closed.cancel()
            writer.transport.abort()

    started = time.monotonic()
    def address(i):
        a = i % plan["addresses"]
        # Spread: one address of 127.40.0.0/16 each, none of them the agent's own.
        return ("127.40.%d.%d" % (a // 250, 1 + a % 250) if plan.get("spread")
                else "127.0.0.%d" % (1 + a))

    holders = [asyncio.ensure_future(one(address(i))) for i in range(plan["count"])]
    await asyncio.sleep(1)
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "initialize",
                       "params": {"protocolVersion": "2025-03-26", "capabilities": {},
                                  "clientInfo": {"name": "probe", "version": "1"}}}).encode()
    request = (b"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n"
               b"Accept: application/json, text/event-stream\r\nContent-Length: %d\r\n"
               b"Connection: close\r\n\r\n" % (port, len(body))) + body
    statuses = []

    async def initialize():
        reader, writer = await asyncio.open_connection("127.0.0.1", port,
                                                       local_addr=("127.0.0.1", 0))
        try:
            writer.write(request)
            line = await reader.readline()
            return int(line.split()[1]) if line.startswith(b"HTTP/1.1 ") else None
        finally:
            writer.transport.abort()

    # The agent's kept-alive connections: the same request without "Connection: close", its
    # whole answer read, the connection kept for the next one unless the answer ends it.
    again = request.replace(b"Connection: close\r\n", b"")
    kept = {"sent": 0, "answered": 0, "reopened": 0}

    class Kept:
        def __init__(self):
            self.stream, self.statuses = None, []

        async def answer(self):
            if self.stream is None:
                self.stream = await asyncio.open_connection("127.0.0.1", port,
                                                            local_addr=("127.0.0.1", 0))
            reader, writer = self.stream
            writer.write(again)
            line = await reader.readline()
            length, closing = 0, False
            while True:
                field = await reader.readline()
                if field in (b"\r\n", b""):
                    break
                name, _, value = field.decode("latin-1").partition(":")
                if name.strip().lower() == "content-length":
                    length = int(value)
                elif name.strip().lower() == "connection" and "close" in value.lower():
                    closing = True
            await reader.readexactly(length)
            if closing:
                self.drop()
            return int(line.split()[1]) if line.startswith(b"HTTP/1.1 ") else None

        def drop(self):
            if self.stream is not None:
                self.stream[1].transport.abort()
                self.stream = None

        async def ask(self):
            kept["sent"] += 1
            if self.stream is None and self.statuses:
                kept["reopened"] += 1
            try:
                status = await asyncio.wait_for(self.answer(), plan["within"])
            except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, ValueError,
                    IndexError):
                status = None
            if status is None:
                self.drop()
            else:
                kept["answered"] += 1
            self.statuses.append(status)

    keeping = [Kept() for _ in range(plan.get("keep", 0))]
    at = []
    keep_tries = plan.get("keep_tries", plan["tries"])
    for i in range(max(plan["tries"], keep_tries if keeping else 0)):
        at.append(round(time.monotonic() - started, 2))
        asked = [asyncio.ensure_future(k.ask()) for k in keeping] if i < keep_tries else []
        if i < plan["tries"]:
            try:
                statuses.append(await asyncio.wait_for(initialize(), plan["within"]))
            except (OSError, asyncio.TimeoutError, ValueError, IndexError):
                statuses.append(None)
        for k in asked:
            await k
        await asyncio.sleep(0.3)
    for k in keeping:
        k.drop()
    done.set()
    await asyncio.gather(*holders)
    out = {"answered": sum(1 for s in statuses if s is not None), "statuses": statuses,
           "at": at, "reopened": counts["reopened"]}
    if keeping:
        out["kept"] = dict(kept, statuses=[k.statuses for k in keeping])
    return out


def unread_flood(plan):
    import select
    import socket
    port = plan["port"]
    host = b"Host: 127.0.0.1:%d\r\n" % port
    get = b"GET /.well-known/oauth-authorization-server HTTP/1.1\r\n" + host + b"\r\n"
    pipelined = get * ((1 << 20) // len(get))
    flood = []
    for i in range(plan["connections"]):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("127.0.0.%d" % (2 + i % plan["addresses"]), 0))
        s.connect(("127.0.0.1", port))
        s.setblocking(False)
        try:
            s.send(pipelined)
        except BlockingIOError:
            pass
        flood.append(s)
    started = time.monotonic()
    time.sleep(0.3)
    source = "127.0.0.%d" % (2 + plan["addresses"])
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "initialize",
                       "params": {"protocolVersion": "2025-03-26", "capabilities": {},
                                  "clientInfo": {"name": "probe", "version": "1"}}}).encode()
    initialize = (b"POST /mcp HTTP/1.1\r\n" + host + b"Content-Type: application/json\r\n"
                  b"Accept: application/json, text/event-stream\r\nContent-Length: %d\r\n"
                  b"Connection: close\r\n\r\n" % len(body)) + body

    def answered(request):
        until = time.monotonic() + plan["within"]
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=plan["within"],
                                          source_address=(source, 0)) as c:
                c.sendall(request)
                got = b""
                while b"\r\n" not in got and time.monotonic() < until:
                    c.settimeout(max(0.001, until - time.monotonic()))
                    chunk = c.recv(1024)
                    if not chunk:
                        break
                    got += chunk
                return int(got.split()[1]) if got.startswith(b"HTTP/1.1 ") else None
        except (OSError, ValueError, IndexError):
            return None

    gets, initializes = [], []
    for _ in range(plan["tries"]):
        gets.append(answered(get[:-2] +
                             b"Connection: close\r\n\r\n"))
        initializes.append(answered(initialize))
        time.sleep(0.1)
    closed, closed_after = set(), None
    poller = select.poll()
    for s in flood:
        poller.register(s, select.POLLRDHUP)
    while len(closed) < len(flood) and time.monotonic() - started < plan["hold"]:
        for fd, ev in poller.poll(100):
            if ev & (select.POLLRDHUP | select.POLLHUP | select.POLLERR):
                closed.add(fd)
                poller.unregister(fd)
        if len(closed) == len(flood):
            closed_after = round(time.monotonic() - started, 2)
    for s in flood:
        s.close()
    return {"gets": sum(1 for g in gets if g), "initializes": sum(1 for i in initializes if i),
            "statuses": [gets, initializes], "closed": len(closed),
            "closed_after_s": closed_after}


async def guesses(port, plan):
    counts = {}
    owner = {}
    start = time.monotonic()

    async def post(source, code):
        body = json.dumps({"code": code, "name": "probe"}).encode()
        request = (b"POST /api/pair HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                   b"Content-Type: application/json\r\nContent-Length: %d\r\n"
                   b"Connection: close\r\n\r\n" % (port, len(body))) + body
        try:
            reader, writer = await asyncio.wait_for(
                asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0)), 10)
            try:
                writer.write(request)
                line = await asyncio.wait_for(reader.readline(), 10)
                return int(line.split()[1]) if line.startswith(b"HTTP/1.1 ") else None
            finally:
                writer.transport.abort()
        except (OSError, asyncio.TimeoutError, ValueError, IndexError):
            return None

    async def wrong(i):
        s = i % plan["sources"]
        status = await post("127.2.%d.%d" % (s // 250, 1 + s % 250), "WRONG%03d" % (i % 1000))
        counts[str(status)] = counts.get(str(status), 0) + 1

    async def right():
        await asyncio.sleep(plan["owner_after"])
        owner["status"] = await post("127.0.0.1", plan["code"])
        owner["after_s"] = round(time.monotonic() - start, 2)

    tasks = [asyncio.ensure_future(right())]
    sent = 0
    while time.monotonic() - start < plan["seconds"]:
        due = int((time.monotonic() - start) * plan["rate"])
        while sent < due:
            tasks.append(asyncio.ensure_future(wrong(sent)))
            sent += 1
        await asyncio.sleep(0.01)
    await asyncio.gather(*tasks)
    return {"sent": sent, "statuses": counts, "owner": owner.get("status"),
            "owner_after_s": owner.get("after_s")}


def pair_answer(port, source, code):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20, source_address=(source, 0))
    body = json.dumps({"code": code, "name": "probe"})
    conn.request("POST", "/api/pair", body=body,
                 headers={"Content-Type": "application/json", "Host": "127.0.0.1:%d" % port})
    answer = conn.getresponse()
    status, text = answer.status, answer.read()
    conn.close()
    return status, text


def pair_status(port, source, code):
    return pair_answer(port, source, code)[0]


def pairing(port, plan):
    wrong = [pair_status(port, "127.0.0.%d" % (2 + a), "WRONG%03d" % i)
             for a in range(plan.get("sources", 1)) for i in range(plan["wrong"])]
    again = pair_status(port, "127.0.0.2", "WRONGXXX") if wrong else None
    owner, text = pair_answer(port, plan.get("source", "127.0.0.1"), plan["code"])
    out = {"wrong": wrong, "again": again, "owner": owner}
    if owner == 200:
        paired = json.loads(text)
        out["paired"] = {"clientId": paired.get("clientId"), "token": paired.get("token")}
    return out


async def unknown_sender(port, source, seconds):
    """Sends messages of unknown types and drains what comes back; answers how many were
    sent and whether the host closed the socket."""
    sent = 0
    try:
        ws = await websockets.connect(url(port), open_timeout=20, close_timeout=1,
                                      local_addr=(source, 0))
        await ws.recv()  # welcome
    except (websockets.exceptions.WebSocketException, OSError, asyncio.TimeoutError):
        return 0, True

    async def drain():
        async for _ in ws:
            pass

    reader = asyncio.ensure_future(drain())
    until = time.monotonic() + seconds
    closed = False
    try:
        while time.monotonic() < until:
            for k in range(64):
                await ws.send('{"type":"no-such-type-%d","n":%d}' % (k, sent))
                sent += 1
            await asyncio.sleep(0)
    except websockets.exceptions.ConnectionClosed:
        closed = True
    reader.cancel()
    ws.transport.abort()
    return sent, closed


async def unknown_flood(port, plan):
    got = await asyncio.gather(*(unknown_sender(port, "127.0.0.%d" % (2 + i), plan["seconds"])
                                 for i in range(plan["connections"])))
    return {"sent": sum(n for n, _ in got), "closed": sum(1 for _, c in got if c)}


async def drain(ws):
    """Reads what comes on `ws` until it closes."""
    try:
        async for _ in ws:
            pass
    except websockets.exceptions.ConnectionClosed:
        pass


async def silent(port, plan):
    """A stranger that pings and never authenticates beside an admitted session: when the
    stranger's socket was closed (seconds after its upgrade), and whether the admitted one
    still answers at the end."""
    paired = await admitted(port, plan["paired"])
    stranger = await websockets.connect(url(port), open_timeout=20, close_timeout=1,
                                        local_addr=("127.0.0.2", 0))
    opened = time.monotonic()
    await stranger.recv()  # welcome
    pongs, closed_after = 0, None

    paired_reader = asyncio.ensure_future(drain(paired))
    n = 0
    while time.monotonic() - opened < plan["seconds"]:
        try:
            await stranger.send(json.dumps({"type": "ping", "id": "s%d" % n, "ts": n}))
            n += 1
            while True:
                m = json.loads(await asyncio.wait_for(stranger.recv(), 0.2))
                if m.get("type") == "pong":
                    pongs += 1
                    break
        except asyncio.TimeoutError:
            pass
        except websockets.exceptions.ConnectionClosed:
            closed_after = round(time.monotonic() - opened, 2)
            break
        await paired.send(json.dumps({"type": "ping", "id": "p%d" % n, "ts": n}))
        await asyncio.sleep(0.2)
    stranger.transport.abort()
    paired_reader.cancel()
    try:
        await paired_reader
    except asyncio.CancelledError:
        pass
    paired_open = await answers_ping(paired, 10)
    await paired.close()
    return {"closed_after_s": closed_after, "pongs": pongs, "paired_open": paired_open}


async def deadline(port, plan):
    """A stranger that never authenticates, and an admitted session beside it once the
    credentials are there: when the stranger's socket closed, and whether the admitted one
    still answers then."""
    opened = time.monotonic()
    stranger = await websockets.connect(url(port), open_timeout=20, close_timeout=1,
                                        local_addr=(plan["source"], 0))
    await stranger.recv()  # welcome
    give_up = opened + plan["seconds"]

    closed = asyncio.ensure_future(drain(stranger))
    while not os.path.exists(plan["paired_file"]) and not closed.done():
        await asyncio.sleep(0.1)
    paired, paired_at, reader = None, None, None
    if not closed.done():
        with open(plan["paired_file"]) as f:
            paired = await admitted(port, json.load(f))
        paired_at = time.monotonic()
        with open(plan["paired_file"] + ".in", "w"):
            pass
        reader = asyncio.ensure_future(drain(paired))
    try:
        await asyncio.wait_for(asyncio.shield(closed), max(0, give_up - time.monotonic()))
    except asyncio.TimeoutError:
        pass
    closed_after = round(time.monotonic() - opened, 2) if closed.done() else None
    stranger.transport.abort()
    out = {"closed_after_s": closed_after, "paired_open": False, "paired_for_s": None}
    if paired is not None:
        # The admitted session was not closed beside the stranger.
        reader.cancel()
        try:
            await reader
        except asyncio.CancelledError:
            pass
        out["paired_for_s"] = round(time.monotonic() - paired_at, 2)
        out["paired_open"] = not paired.closed and await answers_ping(paired, 10)
        await paired.close()
    return out


async def unanswered_offers(port, plan):
    """One admitted session after another asks for a display's picture and leaves at its
    offer. What a session that got no offer saw instead is kept, the first five of them."""
    offered, errors, missed = 0, [], []
    for _ in range(plan["count"]):
        ws = await admitted(port, plan)
        # Without a source named, the first display the host offers.
        source = plan.get("source") or next(
            (s for s in ws.sources if s and s.startswith("display:")), None)
        if source is None:
            missed.append({"sources": ws.sources})
            await ws.close()
            continue
        await ws.send(json.dumps({"type": "select-source", "sourceId": source,
                                  "picture": True}))
        seen = []
        try:
            # The mirror's offer (the lobby's, sent at admission, names no mirrors).
            while True:
                m = json.loads(await asyncio.wait_for(ws.recv(), 30))
                if m.get("type") == "source-error":
                    errors.append(m.get("reason"))
                    break
                if m.get("type") == "webrtc-offer" and m.get("mirrors"):
                    offered += 1
                    break
                seen.append(m.get("type"))
        except websockets.exceptions.ConnectionClosed as e:
            missed.append({"closed": e.code, "seen": seen[-8:]})
        except asyncio.TimeoutError:
            missed.append({"timed_out_s": 30, "seen": seen[-8:]})
        await ws.close()
    return {"offered": offered, "errors": errors[:5], "missed": missed[:5]}


# How many of its file offers a device has out before their answers. The host closes a session
# whose messages wait for it by the thousands: a sender that never waits for its answers
# outruns the session on a busy machine.
OFFERS_AHEAD = 1000


async def blob_offers(port, plan):
    ws = await admitted(port, plan)
    told_off = [0]
    answered = asyncio.Event()

    async def reader():
        try:
            async for m in ws:
                if isinstance(m, str) and '"transfer-state"' in m:
                    if json.loads(m).get("enabled") is False:
                        told_off[0] += 1
                        answered.set()
        except websockets.exceptions.ConnectionClosed:
            pass
        answered.set()

    reading = asyncio.ensure_future(reader())
    head = '{"type":"blob-offer","offer":{"id":"flood-'
    tail = ('","consumer":"files","name":"a.bin","size":4,"blobs":[{"hash":"' + "ab" * 32 +
            '","size":4,"path":"a.bin","type":"application/octet-stream"}]}}')
    started = time.monotonic()
    sent = 0
    try:
        for i in range(plan["count"]):
            while sent - told_off[0] >= OFFERS_AHEAD and not reading.done():
                answered.clear()
                await asyncio.wait_for(answered.wait(), 30)
            await ws.send(head + str(i) + tail)
            sent += 1
    except (websockets.exceptions.ConnectionClosed, asyncio.TimeoutError):
        pass
    seconds = time.monotonic() - started
    # The answers to the last offers, until none came for a second.
    last = -1
    while told_off[0] != last:
        last = told_off[0]
        await asyncio.sleep(1)
    await ws.close()
    reading.cancel()
    return {"sent": sent, "told_off": told_off[0], "seconds": round(seconds, 2)}


async def together(port, plan):
    who = plan["paired"]
    within = plan.get("within", 10)

    async def one():
        try:
            ws = await websockets.connect(url(port), open_timeout=within, close_timeout=0.5)
            await ws.recv()  # welcome
            await ws.send(json.dumps({"type": "auth", "clientId": who["clientId"],
                                      "token": who["token"], "protocolVersion": 3}))
            while True:
                m = json.loads(await asyncio.wait_for(ws.recv(), within))
                if m.get("type") == "auth-result" and m.get("status") != "pending":
                    await ws.close()
                    return "admitted" if m.get("status") == "admitted" else m.get("reason")
        except (websockets.exceptions.WebSocketException, OSError, asyncio.TimeoutError):
            return None

    return {"results": await asyncio.gather(*(one() for _ in range(plan.get("connections", 2))))}


async def main(port, plan):
    # The watcher is admitted before the flood starts: the flood's time is the time the
    # watcher is watched, however long a loaded machine takes to admit it.
    watcher = await admitted(port, plan["watch"]) if "watch" in plan else None
    until = time.monotonic() + plan.get("seconds", 3)
    out = {}
    jobs = {}
    if watcher is not None:
        jobs["watch"] = asyncio.ensure_future(watch(watcher, until))
    answers = {}
    if "vouch" in plan:
        v = plan["vouch"]
        jobs["vouch"] = asyncio.gather(*(vouch_socket(port, v["each"], answers)
                                         for _ in range(v["connections"])))
    if "capture" in plan:
        jobs["capture"] = asyncio.ensure_future(capture(port, plan["capture"], until))
    if "oversize" in plan:
        o = plan["oversize"]
        jobs["oversize"] = asyncio.gather(*(oversize(port, o["bytes"])
                                            for _ in range(o["connections"])))
    if "pingflood" in plan:
        f = plan["pingflood"]
        jobs["pingflood"] = asyncio.gather(*(ping_flooder(port, f["bytes"], f["seconds"])
                                             for _ in range(f["connections"])))
    if "strangers" in plan:
        jobs["strangers"] = asyncio.ensure_future(strangers(port, plan["strangers"]))
    if "churn" in plan:
        jobs["churn"] = asyncio.ensure_future(churn(port, plan["churn"]))
    if "tries" in plan:
        jobs["tries"] = asyncio.ensure_future(tries(port, plan["tries"]))
    if "fresh" in plan:
        jobs["fresh"] = asyncio.ensure_future(tries(port, plan["fresh"]))
    if "agent" in plan:
        jobs["agent"] = asyncio.ensure_future(agent_holders(plan["agent"]))
    if "unread" in plan:
        jobs["unread"] = asyncio.get_running_loop().run_in_executor(None, unread_flood,
                                                                    plan["unread"])
    if "guesses" in plan:
        jobs["guesses"] = asyncio.ensure_future(guesses(port, plan["guesses"]))
    if "unknown" in plan:
        jobs["unknown"] = asyncio.ensure_future(unknown_flood(port, plan["unknown"]))
    if "silent" in plan:
        jobs["silent"] = asyncio.ensure_future(silent(port, plan["silent"]))
    if "deadline" in plan:
        jobs["deadline"] = asyncio.ensure_future(deadline(port, plan["deadline"]))
    if "offers" in plan:
        jobs["offers"] = asyncio.ensure_future(unanswered_offers(port, plan["offers"]))
    if "blob_offers" in plan:
        jobs["blob_offers"] = asyncio.ensure_future(blob_offers(port, plan["blob_offers"]))
    if "together" in plan:
        jobs["together"] = asyncio.ensure_future(together(port, plan["together"]))
    if "pairing" in plan:
        jobs["pairing"] = asyncio.get_running_loop().run_in_executor(
            None, pairing, port, plan["pairing"])
    for name, job in jobs.items():
        result = await job
        if name == "vouch":
            v = plan["vouch"]
            out["vouch"] = {"sent": v["connections"] * v["each"], "answers": answers}
        elif name == "oversize":
            out["oversize"] = {"codes": result}
        elif name == "pingflood":
            out["pingflood"] = {"ended": [r["ended"] for r in result],
                                "sent": [r["sent"] for r in result]}
        else:
            out[name] = result
    print(json.dumps(out))


asyncio.run(main(int(sys.argv[1]), json.loads(sys.argv[2])))
