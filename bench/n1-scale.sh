#!/usr/bin/env bash
# Whole-program timing of the global N+1 check on realistic generated clusters, as its scaling
# targets read: for each size in SIZES (default "1000 2000 4000"), `capro -t` of the mixed cluster
# with plain copies (the local-storage capacity run); for each size in GROUP_SIZES (default "2000"),
# `astin` moving 1,000 instances from one group to another of four; and the simulated shared and
# mirrored runs of SIM_NODES (default 4000) nodes. Each run is timed on CORES (taskset list, default
# "0"; for thread figures give "0-3"), printing its wall and CPU seconds; the growth per doubling of
# the capacity runs follows from their lines.
# Usage: bench/n1-scale.sh [MIRDEX-BINARY] (default build/release/mirdex). GENCLUSTER=F the cluster
# generator (default build/release/gencluster; a .py generator runs under python3); KEEP=DIR keeps
# the generated inputs and the outputs there (default: a temporary directory, removed at the end);
# TIMEOUT=seconds per run (default 3600). A missing binary or a failing run ends the script with
# status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/release/mirdex}
gen=${GENCLUSTER:-build/release/gencluster}
sizes=${SIZES:-"1000 2000 4000"}
group_sizes=${GROUP_SIZES:-"2000"}
sim_nodes=${SIM_NODES:-4000}
cores=${CORES:-0}
limit=${TIMEOUT:-3600}

fail() {
  echo "bench/n1-scale.sh: $*" >&2
  exit 1
}
[[ -f $bin && -x $bin ]] || fail "binary '$bin' is missing or not executable"
[[ -f $gen ]] || fail "generator '$gen' is missing (build it with: cmake --build build/release --target gencluster)"
dir=${KEEP:-$(mktemp -d)}
mkdir -p "$dir"
[[ -n ${KEEP:-} ]] || trap 'rm -rf "$dir"' EXIT

# Nodes of 128 GiB memory, 4 TiB disk and 32 CPUs, six instances each, 40 % mirrored, the rest half
# on plain disks and half shared, unevenly spread, a tenth with exclusion tags, N+1 redundant.
shape=(--instances-per-node 6 --node-mem 131072 --node-disk 4194304 --node-cpus 32 --drbd-fraction 0.4
  --plain-share 0.5 --shared-template rbd --imbalance 0.3 --excl-fraction 0.1 --n1 --seed 11)
specs=(--standard-alloc=51200,4096,2 --tiered-alloc=409600,32768,8 --machine-readable)

generate() {
  if [[ $gen == *.py ]]; then python3 "$gen" "$@"; else "$gen" "$@"; fi
}

# One timed run: label, role, then the role's arguments.
timed() {
  local label=$1 role=$2
  shift 2
  local times=$dir/$label.time
  MIRDEX=$role timeout "$limit" /usr/bin/time -f '%e %U %S' -o "$times" taskset -c "$cores" "$bin" "$@" \
    >"$dir/$label.out" 2>"$dir/$label.err" || fail "$label failed: $(tail -n 3 "$dir/$label.err")"
  read -r wall user sys <"$times"
  printf '%-28s %9s s wall %9s s CPU\n' "$label" "$wall" "$(echo "$user + $sys" | bc)"
}

echo "cores: $cores"
for n in $sizes; do
  generate --nodes "$n" "${shape[@]}" -o "$dir/mx$n.state" || fail "no cluster of $n nodes"
  timed "capro-plain-$n" capro -t "$dir/mx$n.state" --disk-template=plain "${specs[@]}"
done
for n in $group_sizes; do
  generate --nodes "$n" "${shape[@]}" --groups 4 --request change-group --req-count 1000 -o "$dir/cg$n.json" ||
    fail "no group change of $n nodes"
  timed "astin-change-group-$n" astin "$dir/cg$n.json"
done
for t in rbd drbd; do
  timed "capro-simulate-$t-$sim_nodes" capro "--simulate=p,$sim_nodes,4194304,262144,32" --disk-template=$t "${specs[@]}"
done
