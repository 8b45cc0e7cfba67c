#!/usr/bin/env bash
# Peak memory of whole runs against the cluster they load: for each run, the peak resident set
# of the run and of `morit` loading the same cluster (what the loaded cluster alone takes), and
# their ratio. The runs are capacity on state files (default and shared template, tiered and
# standard together), the allocator on a multi-allocate request, and a balancing run.
# Usage: bench/peak-memory.sh DATA-DIR [MIRDEX-BINARY ...] (default build/release/mirdex); DATA-DIR
# holds the clusters named mxN.state and the request ma-drbd-K.json, as a cluster generator such as
# build/release/gencluster makes them:
#   mxN.state:       --nodes N --instances-per-node 6 --node-mem 131072 --node-disk 4194304
#                    --node-cpus 32 --drbd-fraction 0.4 --plain-share 0.5 --shared-template rbd
#                    --imbalance 0.3 --excl-fraction 0.1 --n1 --seed 11
#   ma-drbd-K.json:  --nodes 200 --instances-per-node 2 --node-mem 524288 --node-disk 8388608
#                    --node-cpus 64 --seed 7 --request multi-allocate --req-count K --req-template drbd
# Choose the runs with RUNS="capro:100 capro-rbd:1000 astin:1000 levro:1000" (the default is
# every one of capro and capro-rbd on 100, 400 and 1000 nodes, astin on 1000 and levro on 1000);
# cap each run with TIMEOUT=seconds (default 3600): a run cut short shows its peak so far, marked.
# DATA-DIR and the binaries are taken from where the script is run. Needs GNU time
# (/usr/bin/time). A missing binary or input (all are checked before the first run), or a failing
# run, ends the script with a message and status 1.
set -euo pipefail
fail() {
  echo "bench/peak-memory.sh: $*" >&2
  exit 1
}
(($# >= 1)) || fail "usage: bench/peak-memory.sh DATA-DIR [MIRDEX-BINARY ...]"
# Relative paths name places under the caller's directory, not the repository's.
absolute() { if [[ $1 == /* ]]; then printf '%s' "$1"; else printf '%s/%s' "$PWD" "$1"; fi; }
data=$(absolute "$1")
shift
bins=() shown=("$@")
for b in "$@"; do bins+=("$(absolute "$b")"); done
cd "$(dirname "$0")/.."
((${#bins[@]} > 0)) || bins=("$PWD/build/release/mirdex") shown=(build/release/mirdex)
runs=${RUNS:-"capro:100 capro-rbd:100 capro:400 capro-rbd:400 capro:1000 capro-rbd:1000 astin:1000 levro:1000"}
limit=${TIMEOUT:-3600}
timer=/usr/bin/time
[[ -x $timer ]] || fail "GNU time ($timer) is missing"
for k in "${!bins[@]}"; do
  [[ -f ${bins[k]} && -x ${bins[k]} ]] || fail "binary '${shown[k]}' is missing or not executable"
done
sim=(--standard-alloc=51200,4096,2 --tiered-alloc=409600,32768,8 --machine-readable)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# peak BINARY ROLE ARGS...: the run's peak resident set in KiB (a trailing "+" when cut short).
peak() {
  local bin=$1 role=$2 status=0
  shift 2
  MIRDEX=$role "$timer" -f %M -o "$work/peak" timeout "$limit" "$bin" "$@" >"$work/out" 2>"$work/err" || status=$?
  local kib
  kib=$(tail -n 1 "$work/peak")
  if ((status == 124)); then
    echo "$kib+"
  elif ((status != 0)); then
    fail "$role $* failed (exit $status): $(tail -n 3 "$work/err")"
  else
    echo "$kib"
  fi
}

ratio() {  # a b: a / b to two decimals, rounded
  local hundredths=$(((${1%+} * 100 + $2 / 2) / $2))
  printf '%d.%02d' $((hundredths / 100)) $((hundredths % 100))
}

# Every run's input, checked before the first run: a missing one is not found an hour in.
inputs=()
for r in $runs; do
  kind=${r%%:*}
  n=${r#*:}
  case $kind in
    capro | capro-rbd | levro) input=$data/mx$n.state ;;
    astin) input=$data/ma-drbd-$n.json ;;
    *) fail "unknown run '$r' (capro, capro-rbd, astin or levro, then :SIZE)" ;;
  esac
  inputs+=("$input")
done
missing=()
for input in "${inputs[@]}"; do [[ -f $input ]] || missing+=("$input"); done
((${#missing[@]} == 0)) || fail "inputs missing (see the header of bench/peak-memory.sh for how to make them): ${missing[*]}"

printf '%-16s %-28s %10s %10s %6s\n' run binary peak-KiB loaded-KiB ratio
i=0
for r in $runs; do
  kind=${r%%:*}
  input=${inputs[i]}
  i=$((i + 1))
  case $kind in
    capro) args=(-t "$input" "${sim[@]}") role=capro ;;
    capro-rbd) args=(-t "$input" --disk-template=rbd "${sim[@]}") role=capro ;;
    astin) args=("$input") role=astin ;;
    levro) args=(-t "$input" -C -l 100) role=levro ;;
  esac
  if [[ $kind == astin ]]; then loaded=(-I "$input"); else loaded=(-t "$input"); fi
  for k in "${!bins[@]}"; do
    base=$(peak "${bins[k]}" morit "${loaded[@]}")
    got=$(peak "${bins[k]}" "$role" "${args[@]}")
    printf '%-16s %-28s %10s %10s %6s\n' "$r" "${shown[k]}" "$got" "$base" "$(ratio "$got" "$base")"
  done
done
