#!/usr/bin/env bash
# The tests carry their fonts: tools/fonts/fonts.conf offers the six faces of fonts-dejavu-core
# and nothing else, every family asked for ending in one of them; every test of the build runs
# with one of the project's font sets (tools/fonts) in its environment; scripts/with-display
# gives its command the tests' fonts whatever the caller's fontconfig says, and keeps another
# of the project's sets.
# Usage: test_fonts_test.sh <checkout> <build>
set -euo pipefail
checkout=$1
build=$2
fonts="$checkout/tools/fonts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "$*"
  exit 1
}
# The tests' fonts, their caches in a folder of this test's own.
tests_fc() { env FONTCONFIG_PATH="$fonts" FONTCONFIG_FILE="$fonts/fonts.conf" XDG_CACHE_HOME="$work/cache" "$@"; }

offered=$(tests_fc fc-list : file | sed 's/: *$//' | sort)
want=$(printf '/usr/share/fonts/truetype/dejavu/%s\n' DejaVuSans-Bold.ttf DejaVuSans.ttf \
  DejaVuSansMono-Bold.ttf DejaVuSansMono.ttf DejaVuSerif-Bold.ttf DejaVuSerif.ttf | sort)
[ "$offered" = "$want" ] || fail "the tests' fonts offer: [$offered], wanted: [$want]"
[ -n "$(ls "$work/cache")" ] || fail "the tests' fonts wrote no cache in the test's cache folder"
while IFS='|' read -r asked family; do
  got=$(tests_fc fc-match -f '%{family[0]}' "$asked")
  [ "$got" = "$family" ] || fail "'$asked' gives '$got' with the tests' fonts, not '$family'"
done <<'CASES'
sans-serif|DejaVu Sans
serif|DejaVu Serif
monospace|DejaVu Sans Mono
Sans|DejaVu Sans
system\-ui|DejaVu Sans
Cantarell|DejaVu Sans
Noto Sans|DejaVu Sans
Courier|DejaVu Sans Mono
ui\-monospace|DejaVu Sans Mono
CASES

# Every test of the build (those found when CTest runs included) names one of the project's
# font sets.
ctest --test-dir "$build" --show-only=json-v1 >"$work/tests.json" 2>/dev/null
python3 - "$work/tests.json" "$fonts" <<'PY'
import json, os, sys
tests = json.load(open(sys.argv[1]))["tests"]
fonts = sys.argv[2]
bare = []
for t in tests:
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    env = props.get("ENVIRONMENT", [])
    mod = props.get("ENVIRONMENT_MODIFICATION", [])
    env, mod = ([env] if isinstance(env, str) else env), ([mod] if isinstance(mod, str) else mod)
    files = [m.split("set:", 1)[1] for m in mod if m.startswith("FONTCONFIG_FILE=set:")]
    if ("FONTCONFIG_PATH=" + fonts) not in env or not files or \
            any(os.path.dirname(f) != fonts or not os.path.isfile(f) for f in files):
        bare.append(t["name"])
if not tests or bare:
    sys.exit("tests without the project's fonts (of %d): %s" % (len(tests), bare[:20]))
PY

# The private display's command: the tests' fonts over the caller's, another set of the
# project's kept.
got=$(FONTCONFIG_FILE=/etc/fonts/fonts.conf "$checkout/scripts/with-display" sh -c 'echo "$FONTCONFIG_FILE|$FONTCONFIG_PATH"')
[ "$got" = "$fonts/fonts.conf|$fonts" ] || fail "with-display gives its command the fonts: $got"
got=$(FONTCONFIG_FILE="$fonts/noto.conf" "$checkout/scripts/with-display" sh -c 'echo "$FONTCONFIG_FILE"')
[ "$got" = "$fonts/noto.conf" ] || fail "with-display does not keep the project's other fonts: $got"
echo "every test carries the project's fonts"
