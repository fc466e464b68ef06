#!/usr/bin/python3
"""A device reaching this computer over the client protocol, as a remote keyboard and
terminal client does, without a picture.

  remote_device.py BASE_URL CODE COMMANDS

Pairs at BASE_URL/api/pair with the pairing CODE the operator read off the Settings page,
signs in on BASE_URL's "/ws" with the token it was given and chooses the first display it
is offered without its picture (it shows the display to type into it and to follow its
drawing). Every message the host sends is printed as one JSON line; a "terminal-output"
line also carries its bytes decoded as "text". Lines that the device writes itself have a
"device" member instead of "type".

COMMANDS is a file the device follows as it grows, one command a line:

  send JSON          Sends the client message JSON as it is.
  keys TEXT          Strikes each character of TEXT as one "key" message.
  text TEXT          Types TEXT with one "text" message.
  run TAB COMMAND    Opens terminal tab TAB once terminals are on (asking the operator
                     first when the host says it asks, as a client does before it uses a
                     resource) and types COMMAND and Enter into it once it is open.
  sync SOURCE        Asks for the whole drawing of SOURCE ("draw-sync").
  quit               Leaves.
"""
import asyncio
import base64
import json
import os
import sys
import urllib.request

import websockets


def say(record):
    print(json.dumps(record), flush=True)


def pair(base, code):
    body = json.dumps({"code": code, "name": "Journey Device"}).encode()
    request = urllib.request.Request(base + "/api/pair", data=body,
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as answer:
        return json.loads(answer.read())


class Device:
    def __init__(self, ws, client_id, token):
        self.ws = ws
        self.client_id = client_id
        self.token = token
        self.selected = None
        self.terminals = {}  # tab -> command typed once the tab is open
        self.waiting_tabs = []  # tabs to open once terminals may be used
        self.terminal_state = {}  # the host's last "terminal-state"
        self.asked = False  # whether the operator was asked for terminals
        self.allowed = False  # whether the operator allowed them

    async def send(self, message):
        await self.ws.send(json.dumps(message))

    async def open_waiting_tabs(self):
        """Opens the tabs asked for once terminals are on here and this device may use them;
        asks the operator first when the host says it asks."""
        state = self.terminal_state
        if not self.waiting_tabs or not state.get("enabled"):
            return
        if state.get("ask") and not self.allowed:
            if not self.asked:
                self.asked = True
                await self.send({"type": "request-permission", "resource": "terminal"})
            return
        waiting, self.waiting_tabs = self.waiting_tabs, []
        for tab in waiting:
            await self.send({"type": "terminal-open", "tabId": tab, "cols": 100, "rows": 30})

    async def on_message(self, m):
        kind = m.get("type")
        shown = dict(m)
        if kind == "terminal-output":
            shown["text"] = base64.b64decode(m.get("data", "")).decode("utf-8", "replace")
        if kind in ("webrtc-offer", "cursor-image"):
            shown = {"type": kind}
        say(shown)
        if kind == "welcome":
            await self.send({"type": "auth", "clientId": self.client_id, "token": self.token,
                             "protocolVersion": 3})
        elif kind == "sources" and self.selected is None:
            displays = [s["id"] for s in m.get("sources", []) if s["id"].startswith("display:")]
            if displays:
                self.selected = displays[0]
                await self.send({"type": "select-source", "sourceId": self.selected,
                                 "picture": False})
        elif kind == "terminal-state":
            self.terminal_state = m
            await self.open_waiting_tabs()
        elif kind == "permission-result" and m.get("resource") == "terminal":
            self.allowed = bool(m.get("allowed"))
            self.asked = False
            await self.open_waiting_tabs()
        elif kind == "terminal-opened":
            command = self.terminals.pop(m.get("tabId"), None)
            if command is not None:
                data = base64.b64encode((command + "\r").encode()).decode()
                await self.send({"type": "terminal-data", "tabId": m["tabId"], "data": data})

    async def on_command(self, line):
        verb, _, rest = line.partition(" ")
        if verb == "send":
            await self.ws.send(rest)
        elif verb == "keys":
            for ch in rest:
                await self.send({"type": "key", "key": ch})
        elif verb == "text":
            await self.send({"type": "text", "text": rest})
        elif verb == "run":
            tab, _, command = rest.partition(" ")
            self.terminals[tab] = command
            self.waiting_tabs.append(tab)
            await self.open_waiting_tabs()
        elif verb == "sync":
            await self.send({"type": "draw-sync", "source": rest})
        elif verb == "quit":
            return False
        say({"device": "done", "command": line})
        return True


async def follow(path, device):
    offset = 0
    while True:
        try:
            with open(path, "rb") as f:
                f.seek(offset)
                chunk = f.read()
        except FileNotFoundError:
            chunk = b""
        complete = chunk[:chunk.rfind(b"\n") + 1]
        offset += len(complete)
        for line in complete.decode("utf-8", "replace").splitlines():
            if line.strip() and not await device.on_command(line.strip()):
                return
        await asyncio.sleep(0.05)


async def main(base, code, commands):
    paired = pair(base, code)
    say({"device": "paired", "clientId": paired.get("clientId")})
    url = "ws" + base[len("http"):] + "/ws"
    async with websockets.connect(url, max_size=None, open_timeout=20, close_timeout=2) as ws:
        device = Device(ws, paired["clientId"], paired["token"])

        async def listen():
            async for frame in ws:
                if isinstance(frame, str):
                    await device.on_message(json.loads(frame))

        listening = asyncio.ensure_future(listen())
        following = asyncio.ensure_future(follow(commands, device))
        done, _ = await asyncio.wait({listening, following}, return_when=asyncio.FIRST_COMPLETED)
        for task in (listening, following):
            task.cancel()
        for task in done:
            if task.exception():
                say({"device": "failed", "error": repr(task.exception())})
    say({"device": "closed"})


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    asyncio.run(main(sys.argv[1].rstrip("/"), sys.argv[2], sys.argv[3]))
