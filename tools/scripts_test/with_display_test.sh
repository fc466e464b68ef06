#!/usr/bin/env bash
# scripts/with-display passes a TERM or an INT on to its command and ends with it: a
# `sleep 100` run on a private display ends within 5 s of the signal, leaving no sleep behind.
# Usage: with_display_test.sh <checkout>
set -euo pipefail
checkout=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The sleep is told apart from any other by its length.
length=$((100 + RANDOM % 800))
for signal in TERM INT; do
  # Started from this script, the run would ignore INT: it takes INT's default back.
  env --default-signal=INT "$checkout/scripts/with-display" sleep "$length" >"$work/out" 2>&1 &
  run=$!
  # The command is up once its sleep runs.
  for _ in $(seq 300); do
    pgrep -x -f "sleep $length" >/dev/null && break
    sleep 0.1
  done
  pgrep -x -f "sleep $length" >/dev/null || { echo "the command never started"; cat "$work/out"; exit 1; }
  sent=$(date +%s%N)
  kill -"$signal" "$run"
  status=0
  for _ in $(seq 50); do
    kill -0 "$run" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$run" 2>/dev/null; then
    echo "with-display still runs 5 s after $signal"
    pkill -TERM -P "$run" || true
    kill -KILL "$run"
    pkill -x -f "sleep $length" || true
    exit 1
  fi
  wait "$run" || status=$?
  took=$(( ($(date +%s%N) - sent) / 1000000 ))
  if pgrep -x -f "sleep $length" >/dev/null; then
    echo "the sleep outlived with-display after $signal"
    pkill -x -f "sleep $length" || true
    exit 1
  fi
  echo "with-display ended $took ms after $signal, status $status"
done
echo "with-display passes its signals on"
