#!/usr/bin/python3
"""`orvane_cli plugin check` in a terminal, as a plugin author meets it: the copy that
`cmake --install` puts in a fresh prefix, typed into a tmux pane with a fresh HOME, on copies of
the fixture plugins. Each run's report lines
must be what the reviewed expected files say (the plugin folder written as DIR), each line a
JSON value that jq reads, and the exit status as promised.

    plugin_check_terminal_test.py <build folder> <fixture folder>
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

build, fixtures = sys.argv[1], sys.argv[2]
expected_dir = os.path.join(fixtures, "expected")
work = tempfile.mkdtemp(prefix="orvane-plugin-check-")
socket = "orvane-plugin-check-" + str(os.getpid())
failures = []


def tmux(*args):
    return subprocess.run(["tmux", "-L", socket] + list(args), check=True,
                          capture_output=True, text=True).stdout


def check(condition, what):
    if not condition:
        failures.append(what)


try:
    home = os.path.join(work, "home")
    os.mkdir(home)
    for name in ("paper", "shade", "glass", "night", "loops", "hostile"):
        shutil.copytree(os.path.join(fixtures, name), os.path.join(home, name))
    prefix = os.path.join(work, "prefix")
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                   capture_output=True)
    bindir = os.path.join(prefix, "bin")
    assert os.access(os.path.join(bindir, "orvane_cli"), os.X_OK), "orvane_cli was not installed"
    env = "env -i HOME=%s PATH=%s:/usr/bin:/bin TERM=xterm LANG=C.UTF-8 bash --norc --noprofile" % (
        home, bindir)
    tmux("new-session", "-d", "-x", "200", "-y", "50", "-s", "t", env)
    tmux("send-keys", "-t", "t", "PS1='$ '; cd ~", "Enter")
    counter = [0]

    def typed(command, limit=60):
        """Types the command with its standard output sent to a file; answers that output and
        the status the shell printed."""
        counter[0] += 1
        out = os.path.join(home, "out%d.jsonl" % counter[0])
        marker = "done%d" % counter[0]
        tmux("send-keys", "-t", "t",
             "%s > %s; echo \"%s status=$?\"" % (command, out, marker), "Enter")
        end = time.time() + limit
        while time.time() < end:
            screen = tmux("capture-pane", "-p", "-J", "-S", "-", "-t", "t")
            for line in screen.split("\n"):
                if line.startswith(marker + " status="):
                    with open(out, "rb") as f:
                        return f.read().decode("utf-8"), int(line.split("=")[1])
            time.sleep(0.1)
        raise AssertionError("no status within %d s for: %s" % (limit, command))

    def expected(name, folder):
        with open(os.path.join(expected_dir, name + ".jsonl"), encoding="utf-8") as f:
            return f.read().replace('"dir":"DIR"', '"dir":' + json.dumps(os.path.join(home, folder)))

    def jq_reads(text, what):
        """Every line is one JSON value that jq reads, and nothing else is on standard output."""
        lines = text.split("\n")
        check(text.endswith("\n") and all(lines[:-1]), what + ": output is not whole lines")
        done = subprocess.run(["jq", "-c", "."], input=text, capture_output=True, text=True)
        check(done.returncode == 0, what + ": jq could not read the lines: " + done.stderr)
        check(len(done.stdout.splitlines()) == len(lines) - 1,
              what + ": jq read %d values from %d lines" % (len(done.stdout.splitlines()), len(lines) - 1))

    # The 2D fixtures and the code theme: the reviewed lines, twice the same, status 0.
    for name in ("paper", "night"):
        first, status = typed("orvane_cli plugin check %s" % name)
        jq_reads(first, name)
        check(status == 0, "%s: status %d" % (name, status))
        check(first == expected(name, name), "%s: lines differ from the expected file:\n%s" % (name, first))
        check(first.rstrip("\n").endswith('"message":"%s"}' % (
            "3 renderables, all loadable" if name == "paper" else "1 renderable, loadable")),
            name + ": no closing verdict")
        again, _ = typed("orvane_cli plugin check %s" % name)
        check(again == first, name + ": a second run gave other lines")

    # Frames: written where asked, the same bytes twice, at the artifact sizes.
    sizes = {"paper-frame-halo.png": "836x596", "paper-ground-flat.png": "816x576",
             "paper-cursor-nib.png": "640x360"}
    runs = []
    for folder in ("frames-a", "frames-b"):
        text, status = typed("orvane_cli plugin check paper --frames %s" % folder)
        check(status == 0, "frames: status %d" % status)
        jq_reads(text, "frames")
        written = sorted(os.listdir(os.path.join(home, folder)))
        check(written == sorted(sizes), "frames: wrote %s" % written)
        runs.append({n: open(os.path.join(home, folder, n), "rb").read() for n in written})
        for n, size in sizes.items():
            got = subprocess.run(["identify", "-format", "%wx%h", os.path.join(home, folder, n)],
                                 capture_output=True, text=True).stdout
            check(got == size, "frames: %s is %s, not %s" % (n, got, size))
    check(runs[0] == runs[1], "frames: two runs wrote different PNG bytes")
    check(sorted(os.listdir(os.path.join(home, "paper"))) ==
          sorted(os.listdir(os.path.join(fixtures, "paper"))), "the check wrote into the plugin folder")

    # The shader surface with a mesh: painted on the GPU, or a warning with the GPU off.
    text, status = typed("orvane_cli plugin check shade")
    jq_reads(text, "shade")
    check(status == 0, "shade: status %d" % status)
    if "declared what it samples" in text:
        check(text == expected("shade", "shade"), "shade: lines differ:\n" + text)
        # A shader cursor that samples what lies behind it.
        text, status = typed("orvane_cli plugin check glass")
        jq_reads(text, "glass")
        check(status == 0, "glass: status %d" % status)
        check(text == expected("glass", "glass"), "glass: lines differ:\n" + text)
    else:
        print("shade: this machine has no GPU device; the painted form is not compared")
    text, status = typed("ORVANE_GPU=off orvane_cli plugin check shade")
    check(status == 0, "shade without GPU: status %d" % status)
    check(text == expected("shade-nogpu", "shade"), "shade without GPU: lines differ:\n" + text)
    check("painted the fixture" not in text, "shade without GPU: painted")

    # Loops: one closes, one jumps, one never moves; the run fails on the jump.
    text, status = typed("orvane_cli plugin check loops --all")
    jq_reads(text, "loops")
    check(status == 1, "loops: status %d" % status)
    check(text == expected("loops-all", "loops"), "loops: lines differ:\n" + text)

    # Hostile plugins: each its error line, then the verdict; the run always ends.
    text, status = typed("orvane_cli plugin check hostile", limit=60)
    jq_reads(text, "hostile")
    check(status == 1, "hostile: status %d" % status)
    levels = [json.loads(l)["level"] + " " + json.loads(l)["subject"] for l in text.splitlines()]
    for subject in ("hostile/leaves", "hostile/endless", "hostile/hungry"):
        check("error " + subject in levels, "hostile: no error line for " + subject)
    check(levels[-1] == "error plugin", "hostile: no closing verdict")

    # Usage and a folder without a manifest.
    text, status = typed("orvane_cli plugin check --all")
    check(status == 1 and text == "", "usage: status %d, output %r" % (status, text))
    text, status = typed("orvane_cli plugin check nowhere")
    check(status == 1, "nowhere: status %d" % status)
    check(text == '{"level":"error","subject":"manifest","message":"no manifest.json here",'
                  '"detail":{"dir":%s}}\n' % json.dumps(os.path.join(home, "nowhere")),
          "nowhere: " + text)
finally:
    subprocess.run(["tmux", "-L", socket, "kill-server"], capture_output=True)
    shutil.rmtree(work, ignore_errors=True)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("plugin check in a terminal: all good")
