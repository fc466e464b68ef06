#!/usr/bin/env bash
# scripts/run without a display says so at once, before it installs or builds anything:
# within 5 s, exit 1, naming the command that runs the program on a private display.
# Usage: run_without_display_test.sh <checkout>
set -euo pipefail
checkout=$1
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
start=$(date +%s%N)
env -u DISPLAY timeout 5 "$checkout/scripts/run" >"$out" 2>&1 || status=$?
took=$(( ($(date +%s%N) - start) / 1000000 ))
cat "$out"
[ "$status" = 1 ] || { echo "scripts/run ended with $status (wanted 1) after $took ms"; exit 1; }
grep -q "no X11 display" "$out" || { echo "it did not say that there is no display"; exit 1; }
grep -q "scripts/with-display" "$out" || { echo "it did not name scripts/with-display"; exit 1; }
if grep -qE "^setup:|^\[[0-9]+/[0-9]+\]" "$out"; then
  echo "it set up or built before it said so"
  exit 1
fi
echo "scripts/run says there is no display in $took ms"
