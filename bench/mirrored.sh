#!/usr/bin/env bash
# Whole-program timing of mirrored placement on generated clusters where every node differs: the
# capacity calculator with the mirrored template (`capro -t MX --disk-template=drbd`, tiered and
# standard together) and with its default options, and the allocator on multi-allocate requests of
# mirrored instances. The clusters (MX N) are
#   --nodes N --instances-per-node 6 --node-mem 131072 --node-disk 4194304 --node-cpus 32
#   --drbd-fraction 0.4 --plain-share 0.5 --shared-template rbd --imbalance 0.3
#   --excl-fraction 0.1 --n1 --seed 11
# and a request (MXA N K) is the same cluster with --request multi-allocate --req-template drbd
# --req-count K. Each run prints its wall time and peak resident set; with a second binary, each
# run takes both (alternating, the least of REPEAT runs each) and prints their ratio, after
# checking that both print the same bytes.
# Usage: bench/mirrored.sh [MIRDEX-BINARY [REF-BINARY]] (default build/release/mirdex)
#   RUNS="capro-drbd:1000 capro-drbd:2000 capro:1000 astin:1000:1000 astin:1000:2000" the runs
#   (the default); CPU=K pins every run to core K (default: unpinned); REPEAT=R (default 1);
#   GENCLUSTER=F the generator (default build/release/gencluster; a .py one runs under python3);
#   TIMEOUT=S caps each run (default 3600). A failing or differing run ends the script with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() {
  echo "bench/mirrored.sh: $*" >&2
  exit 1
}
bin=${1:-build/release/mirdex}
ref=${2:-}
runs=${RUNS:-"capro-drbd:1000 capro-drbd:2000 capro:1000 astin:1000:1000 astin:1000:2000"}
repeat=${REPEAT:-1}
limit=${TIMEOUT:-3600}
gen=${GENCLUSTER:-build/release/gencluster}
timer=/usr/bin/time
[[ -x $timer ]] || fail "GNU time ($timer) is missing"
for b in "$bin" $ref; do [[ -f $b && -x $b ]] || fail "binary '$b' is missing or not executable"; done
[[ -f $gen ]] || fail "cluster generator '$gen' is missing (build it: cmake --build build/release --target gencluster)"
pin=()
[[ -z ${CPU:-} ]] || pin=(taskset -c "$CPU")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cluster=(--instances-per-node 6 --node-mem 131072 --node-disk 4194304 --node-cpus 32 --drbd-fraction 0.4
  --plain-share 0.5 --shared-template rbd --imbalance 0.3 --excl-fraction 0.1 --n1 --seed 11)
sim=(--standard-alloc=51200,4096,2 --tiered-alloc=409600,32768,8 --machine-readable)

generate() {  # OUT ARGS...
  local out=$1
  shift
  [[ -f $out ]] && return
  if [[ $gen == *.py ]]; then python3 "$gen" "$@" -o "$out"; else "$gen" "$@" -o "$out"; fi ||
    fail "the generator failed for $*"
}

# timed BINARY OUT ROLE ARGS...: "seconds KiB" of one run, its output in OUT.
timed() {
  local b=$1 out=$2 role=$3 status=0
  shift 3
  MIRDEX=$role "${pin[@]}" "$timer" -f '%e %M' -o "$work/time" timeout "$limit" "$b" "$@" >"$out" 2>"$work/err" ||
    status=$?
  ((status == 0)) || fail "$role $* failed with $b (exit $status): $(tail -n 3 "$work/err")"
  tail -n 1 "$work/time"
}

least() {  # "s k" lines: the least seconds with its KiB
  sort -n | head -n 1
}

printf '%-18s %9s %9s %9s %7s\n' run seconds peak-KiB ref-secs ratio
for r in $runs; do
  IFS=: read -r kind n k <<<"$r"
  generate "$work/mx$n.state" --nodes "$n" "${cluster[@]}"
  case $kind in
    capro-drbd) role=capro args=(-t "$work/mx$n.state" --disk-template=drbd "${sim[@]}") ;;
    capro) role=capro args=(-t "$work/mx$n.state") ;;
    astin)
      generate "$work/mxa$n-$k.json" --nodes "$n" "${cluster[@]}" --request multi-allocate --req-template drbd \
        --req-count "$k"
      role=astin args=("$work/mxa$n-$k.json")
      ;;
    *) fail "unknown run '$r'" ;;
  esac
  new=() old=()
  for ((i = 0; i < repeat; ++i)); do
    new+=("$(timed "$bin" "$work/new.out" "$role" "${args[@]}")")
    [[ -z $ref ]] || old+=("$(timed "$ref" "$work/ref.out" "$role" "${args[@]}")")
  done
  read -r secs kib < <(printf '%s\n' "${new[@]}" | least)
  if [[ -z $ref ]]; then
    printf '%-18s %9s %9s\n' "$r" "$secs" "$kib"
    continue
  fi
  cmp -s "$work/new.out" "$work/ref.out" || fail "$r: the two binaries print different answers"
  read -r rsecs _ < <(printf '%s\n' "${old[@]}" | least)
  printf '%-18s %9s %9s %9s %7s\n' "$r" "$secs" "$kib" "$rsecs" \
    "$(awk -v a="$rsecs" -v b="$secs" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }')"
done
