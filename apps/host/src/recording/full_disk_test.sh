#!/bin/sh
# Runs the write-failure test of the recording media tests on a file system that is really
# full: in a mount namespace of its own, with the temporary folder on an 8 MB tmpfs that the
# test fills. Where the machine allows no such namespace, the test runs with its own stand-in
# (the file size limit of the process).
# Usage: full_disk_test.sh <orvane_recording_media_tests>
set -eu
tests=$1
filter=--gtest_filter=HubRecording.AWriteFailureEndsTheTakeAtOnceAndKeepsWhatWasRecorded
if unshare -rm true 2>/dev/null; then
  exec unshare -rm sh -c '
    d=$(mktemp -d)
    mount -t tmpfs -o size=8m tmpfs "$d"
    TMPDIR=$d ORVANE_TEST_FULL_FS=1 exec "$0" "$1"' "$tests" "$filter"
fi
echo "no mount namespace here: the file size limit stands in for the full disk"
exec "$tests" "$filter"
