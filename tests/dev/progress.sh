#!/usr/bin/env bash
# The long commands of ./dev say how far they have come while what they run is silent, by the
# clock and not by the amount done. The pace is shortened to a second.
set -euo pipefail
export QMT_PROGRESS_SECONDS=1
# shellcheck source=../../dev
source "$(dirname "$0")/../../dev"

failed() {
  printf 'FAILED: %s\n%s\n' "$1" "$2" >&2
  exit 1
}

# A command that is silent for a few seconds is reported on meanwhile; what it prints, the partial
# last line too, and its status come through.
status=0
out=$(paced Waiting sh -c 'echo first; sleep 3.5; printf last; exit 3') || status=$?
((status == 3)) || failed "paced gave status $status, not the command's 3" "$out"
(($(grep -c '^Waiting: [0-9]* s so far$' <<<"$out") >= 2)) ||
  failed "fewer than two reports in 3.5 s of silence" "$out"
[[ $(head -n 1 <<<"$out") == first && $(tail -n 1 <<<"$out") == last ]] ||
  failed "the command's output did not come through in order" "$out"

# One file of a hundred done, then a long silence: the count is told while nothing finishes, and
# again at the end.
out=$({ echo; sleep 2.5; } | report_done Linted 100 files)
(($(grep -c '^Linted 1 of 100 files$' <<<"$out") >= 2)) ||
  failed "the count was not told during the silence and at the end" "$out"
echo "ok"
