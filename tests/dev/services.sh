#!/usr/bin/env bash
# usage: services.sh QMT_SERVICES
# Two runs of the stand-in services on one configuration file: the second refuses while the first
# runs, and the first's file stays whole until it stops. A file in a folder that does not exist is
# refused with the folder's name.
set -euo pipefail
readonly services=$1
scratch=$(mktemp -d)
first=
trap '[[ -z $first ]] || kill "$first" 2>/dev/null; rm -rf "$scratch"' EXIT
readonly file=$scratch/host-config.json

failed() {
  echo "FAILED: $*" >&2
  exit 1
}

ended() { ! kill -0 "$1" 2>/dev/null; }

# waits_for CONDITION...: up to a minute, for a machine that is busy starting servers.
waits_for() {
  for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done
  return 1
}

"$services" "$file" >"$scratch/first.out" 2>&1 &
first=$!
waits_for test -s "$file" || failed "the first run wrote no $file: $(cat "$scratch/first.out")"
written=$(cat "$file")

"$services" "$file" >"$scratch/second.out" 2>&1 &
second=$!
if ! waits_for ended "$second"; then
  kill "$second"
  failed "a second run on a file that a running one holds went on running"
fi
status=0
wait "$second" || status=$?
((status != 0)) || failed "a second run on a file that a running one holds was not refused"
grep -q "belongs to another run of the stand-in services, which is still running" \
  "$scratch/second.out" || failed "the refusal does not say why: $(cat "$scratch/second.out")"
[[ $(cat "$file") == "$written" ]] || failed "the second run changed the first one's file"
kill -0 "$first" || failed "the first run did not outlive the second"

kill "$first"
wait "$first" || failed "the first run did not stop cleanly"
first=
[[ ! -e $file ]] || failed "the stopped run left its file behind"
[[ -z $(ls "$scratch"/host-config.json* 2>/dev/null) ]] || failed "a partial file was left behind"

status=0
"$services" "$scratch/missing/host-config.json" >"$scratch/missing.out" 2>&1 || status=$?
((status != 0)) || failed "a file in a missing folder was not refused"
grep -q "the folder $scratch/missing for " "$scratch/missing.out" ||
  failed "the refusal does not name the missing folder: $(cat "$scratch/missing.out")"

# A file that a killed run left behind, which no run holds, is taken over.
echo stale >"$file"
"$services" "$file" >"$scratch/third.out" 2>&1 &
first=$!
waits_for grep -q host_url "$file" || failed "a left-over file was not taken over"
echo "ok"
