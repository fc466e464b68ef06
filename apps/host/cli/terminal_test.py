#!/usr/bin/python3
"""orvane_cli in a terminal, as a new user meets it: the copy that `cmake --install` puts in a
fresh prefix, typed into a tmux pane with a fresh HOME, each command's screen and `echo $?`
read back from the pane.

    terminal_test.py <build folder> <version>
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

build, version = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp(prefix="orvane-cli-terminal-")
socket = "orvane-cli-" + str(os.getpid())
failures = []


def tmux(*args):
    return subprocess.run(["tmux", "-L", socket] + list(args), check=True,
                          capture_output=True, text=True).stdout


try:
    prefix = os.path.join(work, "prefix")
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                   capture_output=True)
    cli = os.path.join(prefix, "bin", "orvane_cli")
    assert os.access(cli, os.X_OK), "orvane_cli was not installed into <prefix>/bin"
    assert os.path.exists(os.path.join(prefix, "bin", "orvane")), "the desktop program is not beside it"
    home = os.path.join(work, "home")
    os.mkdir(home)
    env = "env -i HOME=%s PATH=%s/bin:/usr/bin:/bin TERM=xterm LANG=C.UTF-8 bash --norc --noprofile" % (
        home, prefix)
    tmux("new-session", "-d", "-x", "220", "-y", "80", "-s", "t", env)
    tmux("send-keys", "-t", "t", "PS1='$ '; cd ~", "Enter")

    def typed(command, limit=30):
        """Types the command, then `echo status=$?`; answers the screen between them."""
        tmux("send-keys", "-t", "t", "clear", "Enter")
        time.sleep(0.2)
        tmux("clear-history", "-t", "t")
        tmux("send-keys", "-t", "t", command + "; echo \"status=$?\"", "Enter")
        end = time.time() + limit
        while time.time() < end:
            screen = tmux("capture-pane", "-p", "-J", "-S", "-", "-t", "t")
            lines = screen.rstrip("\n").split("\n")
            for i, line in enumerate(lines):
                if line.startswith("status="):
                    first = next(j for j, l in enumerate(lines) if l.startswith("$ " + command[:20]))
                    return "\n".join(lines[first + 1:i]).rstrip("\n") + "\n", int(line[7:])
            time.sleep(0.1)
        raise AssertionError("no status for: " + command)

    usage = """orvane_cli VERSION: command-line companion to the Orvane desktop app

USAGE:
    orvane <command>

COMMANDS:
    watch [--name <name>]   Stream capture events the operator sends from the app.
                            The name labels the app's "Send to <name>" button.
                            Prints one CAPTURE line per hand-off; exits after
                            30 idle minutes.
    poll [--name <name>]    Polling sibling of watch, for agents without a live
                            subscription. With no argument, opens a session and
                            prints its id (CVCVC-CCVCVC). Poll it with
                            `orvane poll <session-id>` to print the CAPTURE lines
                            queued since the last poll; `orvane poll stop
                            [<session-id>]` retires it. Idle-expires after 30 min.
    send <path> --to <device> Offer a file to a connected device. It moves only
                            once the person holding the device accepts, under
                            the same consent as the app's Send file. `orvane
                            send` alone lists the devices a file may go to.
    mcp-bridge [--name <label>] [<url>]
                            stdio<->HTTP MCP bridge for coding agents: proxies
                            MCP to the app's loopback server and handles its
                            OAuth flow (browser consent on first use). The label
                            names the agent in the app's Authorized apps list.
    cloud login|logout|status
                            Sign this machine in to Orvane Cloud (opens the
                            browser to approve, stores an API key locally).
                            Works without the desktop app running.
    cloud upload <file>     Upload a file to Orvane Cloud and print its stable
                            URL on stdout (public tier). Requires `cloud login`.
    cloud files             List the files stored in your Orvane Cloud account.
    plugin check <dir>      Validate a plugin directory and report what it
                            provides: one JSON object per line, non-zero exit if
                            anything is wrong. Needs no running app, so it can be
                            the loop an author works in.
    plugin path             Print the folder installed plugins live in, creating
                            it if needed: `cp -R ./my-plugin "$(orvane plugin
                            path)"` installs one. Needs no running app.
    skill list|files|read|install|remove
                            The Orvane skills: what a capture holds, and how to
                            write a plugin. `install` writes them where Claude
                            Code reads them (~/.claude/skills, or --dir <path>);
                            `read` prints a page instead, for a session that
                            wants it once. Needs no running app.

OPTIONS:
    -h, --help       Print this help
    -V, --version    Print the version

Except for `cloud`, `plugin` and `skill`, the Orvane desktop app must be running;
this CLI is a client to it.
""".replace("VERSION", version)
    data = os.path.join(home, ".local/share/orvane")
    skills = os.path.join(home, ".claude/skills")
    cases = [
        ("orvane_cli", usage, 0),
        ("orvane_cli --help", usage, 0),
        ("orvane_cli -V", "orvane_cli %s\n" % version, 0),
        ("orvane_cli -V x", "orvane: unknown command: -V x\n\n" + usage, 1),
        ("orvane_cli Watch", "orvane: unknown command: Watch\n\n" + usage, 1),
        ("orvane_cli watch",
         "orvane watch: the Orvane app isn't running (no connection file found).\n"
         "Start Orvane, then run this again.\n", 1),
        ("orvane_cli skill list",
         "orvane         ships 1.4.1    not installed\n"
         "               capture file formats, the MCP capture tools, the live capture watch\n"
         "orvane-plugin  ships 1.0.0    not installed\n"
         "               writing a plugin: the manifest, the five kinds, the shader tier, the check loop\n"
         "into %s\n" % skills, 0),
        ("orvane_cli skill install --dir", "orvane skill install: --dir needs a path\n", 1),
        ("orvane_cli skill install --dir out",
         "installed orvane 1.4.1 \u2192 out/orvane\n"
         "installed orvane-plugin 1.0.0 \u2192 out/orvane-plugin\n", 0),
        ("orvane_cli plugin path", os.path.join(data, "plugins") + "\n", 0),
        ("orvane_cli plugin check ./mine",
         '{"level":"error","subject":"manifest","message":"no manifest.json here",'
         '"detail":{"dir":"%s"}}\n' % os.path.join(home, "mine"), 1),
    ]
    for command, want, status in cases:
        got, got_status = typed(command)
        # The pane keeps no trailing blanks; blank lines come through as they are.
        want = "\n".join(l.rstrip() for l in want.split("\n"))
        if got != want or got_status != status:
            failures.append("%s\n--- expected (status %d)\n%s--- got (status %d)\n%s" % (
                command, status, want, got_status, got))
    if not os.path.isdir(os.path.join(data, "plugins")):
        failures.append("plugin path did not create the folder")
    if not os.path.isfile(os.path.join(home, "out", "orvane-plugin", "SHADERS.md")):
        failures.append("skill install --dir out wrote no pages")
finally:
    subprocess.run(["tmux", "-L", socket, "kill-server"], capture_output=True)
    shutil.rmtree(work, ignore_errors=True)

for f in failures:
    print("FAILED: " + f)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
