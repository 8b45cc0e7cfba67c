#!/usr/bin/env bash
# Whole-program timing of the runs that take complete balancing plans on realistic clusters of
# thousands of nodes, against a reference binary when one is given: `levro -C` (complete plans of
# MX 1000 and MX 2000), `verna -O` with the busiest node (least free memory) of MX 1000, the first
# 100 moves of dense against sparse nodes (`levro -C -l 100` on K24 4000 and MX 4000), and
# `crampel` on K24 4000 against K12 4000. MX N is a cluster of N nodes of 6 instances each (40%
# mirrored, the rest half plain, half shared, uneven, with exclusion tags, N+1 held); K24 and K12
# the same with 24 and 12 instances a node. Prints per run the wall time of both binaries, the
# speed-up and whether standard output, error and exit status are the same, then the ratios the plans'
# costs are held to (1,000 to 2,000 nodes, dense to sparse).
# Usage: bench/step-plans.sh [MIRDEX-BINARY [REFERENCE-BINARY]] (default build/release/mirdex).
# RUNS="levro-mx1000 verna-mx1000" picks runs by name (default all; names as printed), CPUS="14"
# pins every run to those CPUs (taskset), TIMEOUT=seconds caps each run (default 3600),
# GENCLUSTER=F the cluster generator (default build/release/gencluster; it takes the options of
# the shared generator), KEEP=DIR keeps the clusters and outputs there.
# A missing binary or a run that fails or times out ends the script with a message and status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/release/mirdex}")
ref=${2:+$(realpath "$2")}
gen=${GENCLUSTER:-build/release/gencluster}
limit=${TIMEOUT:-3600}
want=${RUNS:-"levro-mx1000 levro-mx2000 verna-mx1000 levro100-mx4000 levro100-k24x4000 crampel-k12x4000 crampel-k24x4000"}
if [[ -n ${KEEP:-} ]]; then work=$KEEP; mkdir -p "$work"; else work=$(mktemp -d); trap 'rm -rf "$work"' EXIT; fi

fail() {
  echo "bench/step-plans.sh: $*" >&2
  exit 1
}
[[ -f $bin && -x $bin ]] || fail "binary '$bin' is missing or not executable"
[[ -z $ref || -x $ref ]] || fail "reference binary '$ref' is missing or not executable"
[[ -x $gen ]] || fail "cluster generator '$gen' is missing (cmake --build build/release --target gencluster)"

cluster() {  # name nodes per-node: generates the cluster once, prints its path
  local f="$work/$1.state"
  if [[ ! -f $f ]]; then
    "$gen" --nodes "$2" --instances-per-node "$3" --node-mem 131072 --node-disk 4194304 --node-cpus 32 \
      --drbd-fraction 0.4 --plain-share 0.5 --shared-template rbd --imbalance 0.3 --excl-fraction 0.1 --n1 \
      --seed 11 -o "$f" >/dev/null || fail "$gen failed on $1"
  fi
  echo "$f"
}

busiest() {  # state: the node with the least free memory (the first such), from the node section
  awk -F'|' 'BEGIN { s = 0 } /^$/ { s++; next } s == 1 && (best == "" || $4 + 0 < low) { best = $1; low = $4 + 0 }
             END { print best }' "$1"
}

seconds() { printf '%d.%02d' $(($1 / 1000000000)) $(($1 % 1000000000 / 10000000)); }
ratio() {  # a b: a / b to one decimal
  local tenths=$((($1 * 10 + $2 / 2) / $2))
  printf '%d.%d' $((tenths / 10)) $((tenths % 10))
}

pin=()
if [[ -n ${CPUS:-} ]]; then pin=(taskset -c "$CPUS"); fi
# A role may end with status 1 on a cluster it finds unhealthy (verna does): the status is kept in
# the run's directory and compared, and only a timeout or another status fails the script.
run() {  # binary role dir args...: runs the role in dir, prints the wall nanoseconds
  local b=$1 role=$2 dir=$3 start end status=0
  shift 3
  mkdir -p "$dir"
  start=$(date +%s%N)
  (cd "$dir" && MIRDEX=$role timeout "$limit" "${pin[@]}" "$b" "$@" >out 2>err) || status=$?
  end=$(date +%s%N)
  ((status != 124)) || fail "$b did not finish within $limit s: $role $*"
  ((status <= 1)) || fail "$b failed (exit $status): $role $*: $(tail -n 3 "$dir/err")"
  echo "$status" >"$dir/status"
  echo $((end - start))
}

declare -A took
printf '%-20s %10s %10s %8s %s\n' run new-s ref-s speed-up same-output
for name in $want; do
  case $name in
    levro-mx1000) role=levro; args=(-t "$(cluster mx1000 1000 6)" -C) ;;
    levro-mx2000) role=levro; args=(-t "$(cluster mx2000 2000 6)" -C) ;;
    verna-mx1000) role=verna; f=$(cluster mx1000 1000 6); args=(-t "$f" -O "$(busiest "$f")") ;;
    levro100-mx4000) role=levro; args=(-t "$(cluster mx4000 4000 6)" -C -l 100) ;;
    levro100-k24x4000) role=levro; args=(-t "$(cluster k24x4000 4000 24)" -C -l 100) ;;
    crampel-k12x4000) role=crampel; args=(-t "$(cluster k12x4000 4000 12)") ;;
    crampel-k24x4000) role=crampel; args=(-t "$(cluster k24x4000 4000 24)") ;;
    *) fail "no run named '$name'" ;;
  esac
  tnew=$(run "$bin" "$role" "$work/new-$name" "${args[@]}") || exit 1
  took[$name]=$tnew
  if [[ -z $ref ]]; then
    printf '%-20s %10s %10s %8s %s\n' "$name" "$(seconds "$tnew")" - - -
    continue
  fi
  tref=$(run "$ref" "$role" "$work/ref-$name" "${args[@]}") || exit 1
  same=no
  if cmp -s "$work/new-$name/out" "$work/ref-$name/out" && cmp -s "$work/new-$name/err" "$work/ref-$name/err" &&
    cmp -s "$work/new-$name/status" "$work/ref-$name/status"; then
    same=yes
  fi
  printf '%-20s %10s %10s %8s %s\n' "$name" "$(seconds "$tnew")" "$(seconds "$tref")" "$(ratio "$tref" "$tnew")" "$same"
done
ratioOf() {  # label a b: prints a / b when both runs were made
  if [[ -n ${took[$2]:-} && -n ${took[$3]:-} ]]; then printf '%s: %s\n' "$1" "$(ratio "${took[$2]}" "${took[$3]}")"; fi
}
ratioOf "complete plans, 2,000 to 1,000 nodes" levro-mx2000 levro-mx1000
ratioOf "first 100 moves, dense (24) to sparse (6) nodes" levro100-k24x4000 levro100-mx4000
ratioOf "crampel, 24 to 12 instances a node" crampel-k24x4000 crampel-k12x4000
