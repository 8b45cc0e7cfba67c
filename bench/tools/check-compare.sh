#!/usr/bin/env bash
# Keeps the differential runners (bench/compare-capacity.sh, bench/compare-balance.sh) working: a
# few small cases of each, of the program against itself, all come out the same; against a copy
# that writes one more line, all differ and the runner exits 1. Fails without python3, which draws
# the cases (scripts/setup installs it): a check that cannot run must not pass unseen.
# Usage: check-compare.sh GENCLUSTER MIRDEX
set -uo pipefail
gen=$1
bin=$2
bench=$(cd "$(dirname "$0")/.." && pwd)
command -v python3 >/dev/null || {
  echo "check-compare.sh: python3 is missing (the runners draw their cases with it; scripts/setup installs it)"
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
printf '#!/bin/sh\n"%s" "$@"\ns=$?\necho one more line\nexit $s\n' "$bin" >"$work/other"
chmod +x "$work/other"

# runner FIRST RUNS: small cases of every role the runner draws (levro, verna; crampel, tumbo;
# capro, astin).
check() {
  local runner=$1 first=$2 runs=$3 out status
  out=$(KEEP=$work/$runner-$first-same GENCLUSTER=$gen FIRST=$first RUNS=$runs JOBS=2 "$bench/$runner" "$bin" "$bin" 2>&1)
  status=$?
  ((status == 0)) && grep -q "^cases $runs (from $first): same $runs, different 0," <<<"$out" ||
    fail "$runner $first+$runs against itself (status $status): $out"
  out=$(KEEP=$work/$runner-$first-other GENCLUSTER=$gen FIRST=$first RUNS=$runs JOBS=2 SHOW=1 "$bench/$runner" "$work/other" "$bin" 2>&1)
  status=$?
  ((status == 1)) && grep -q "^cases $runs (from $first): same 0, different $runs," <<<"$out" &&
    grep -q "< one more line" <<<"$out" || fail "$runner $first+$runs against another output (status $status): $out"
}
check compare-balance.sh 48 3
check compare-balance.sh 77 2
check compare-capacity.sh 0 3

((failures == 0)) && echo "compare runners: all checks passed"
((failures == 0))
