#!/usr/bin/env bash
# Whole-program timing of complete levro runs against a reference binary on generated clusters of
# four mirrored instances per node: for each size, the wall time of both runs, the moves made,
# the speed-up, and whether the two outputs (the move list and the command script) are the same.
# Usage: bench/levro.sh [REFERENCE-BINARY] (without one, the new binary is timed alone).
# Set the sizes with SIZES="300 1000", the binary under test with BIN (default build/release/mirdex),
# the generator with GEN (default build/release/bench_balance_state; both are built by
# `cmake --build build/release` after scripts/run-example), a per-run cap with TIMEOUT (seconds,
# default 7200) and the reference's runs with SKIP_REF=1 to time the new binary alone. STATES="a.state
# b.state" times those state files instead of generated clusters (SIZES is then ignored), and
# ARGS="-l 100" passes further options to every run (both binaries alike).
# A missing binary or a run that fails or times out ends the script with a message and status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
ref=${1:-}
bin=${BIN:-build/release/mirdex}
gen=${GEN:-build/release/bench_balance_state}
sizes=${SIZES:-"300 1000"}
limit=${TIMEOUT:-7200}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "bench/levro.sh: $*" >&2
  exit 1
}

need() {  # path what: fails unless the path is an executable file
  [[ -f $1 && -x $1 ]] || fail "$2 '$1' is missing or not executable (build it with: scripts/run-example, then cmake --build build/release)"
}

# Times are kept in nanoseconds and divided in bash's integer arithmetic, so the script needs
# nothing beyond bash and coreutils.
seconds() {  # nanoseconds: as decimal seconds
  printf '%d.%09d' $(($1 / 1000000000)) $(($1 % 1000000000))
}

ratio() {  # a b: a / b to one decimal, rounded ("-" when b is zero)
  if (($2 <= 0)); then
    echo -
    return
  fi
  local tenths=$((($1 * 10 + $2 / 2) / $2))
  printf '%d.%d' $((tenths / 10)) $((tenths % 10))
}

run() {  # binary state-file directory: runs levro in the directory, prints the wall nanoseconds
  local start end status=0
  mkdir -p "$3"
  start=$(date +%s%N)
  # shellcheck disable=SC2086 # ARGS is a list of options
  (cd "$3" && MIRDEX=levro timeout "$limit" "$1" -t "$2" -Ccommands ${ARGS:-} >out 2>err) || status=$?
  end=$(date +%s%N)
  if ((status == 124)); then fail "$1 did not finish within $limit s on $2"; fi
  if ((status != 0)); then fail "$1 failed (exit $status) on $2: $(tail -n 3 "$3/err")"; fi
  echo $((end - start))
}

need "$bin" "binary"
states=${STATES:-}
if [[ -z $states ]]; then need "$gen" "cluster generator"; fi
for f in $states; do [[ -f $f ]] || fail "state file '$f' is missing"; done
if [[ -n $ref && ${SKIP_REF:-0} != 1 ]]; then need "$ref" "reference binary"; fi

printf '%-6s %6s %10s %10s %8s %s\n' nodes moves new-s ref-s speed-up same-output
# The runs' names: the sizes generated, or the state files' base names.
cases=$sizes
if [[ -n $states ]]; then cases=""; for f in $states; do cases+=" $(basename "$f" .state)"; done; fi
# shellcheck disable=SC2086 # the state files, one word each
set -- $states
for n in $cases; do
  if [[ -n $states ]]; then
    cp "$1" "$work/c$n.state"
    shift
  else
    "$gen" "$n" 7 "$work/c$n.state" || fail "$gen failed to generate a cluster of $n nodes"
  fi
  tnew=$(run "$(realpath "$bin")" "$work/c$n.state" "$work/new$n") || exit 1
  moves=$(sed -n 's/^Solution length=\([0-9]*\).*/\1/p' "$work/new$n/out")
  if [ "${SKIP_REF:-0}" = 1 ] || [ -z "$ref" ]; then
    printf '%-6s %6s %10.2f %10s %8s %s\n' "$n" "${moves:-?}" "$(seconds "$tnew")" - - -
    continue
  fi
  tref=$(run "$(realpath "$ref")" "$work/c$n.state" "$work/ref$n") || exit 1
  same=no
  if cmp -s "$work/new$n/out" "$work/ref$n/out" && cmp -s "$work/new$n/commands" "$work/ref$n/commands" &&
    cmp -s "$work/new$n/err" "$work/ref$n/err"; then same=yes; fi
  printf '%-6s %6s %10.2f %10.2f %8s %s\n' "$n" "${moves:-?}" "$(seconds "$tnew")" "$(seconds "$tref")" \
    "$(ratio "$tref" "$tnew")" "$same"
done
