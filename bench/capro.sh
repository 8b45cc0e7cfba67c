#!/usr/bin/env bash
# Whole-program timing of the capacity calculator on simulated empty clusters: for each cluster
# size and disk template, the wall time of one `capro --machine-readable` run (tiered and standard
# run together), the instances each run placed and the placements per second. With STATES="a.state
# b.state" the clusters are those loaded state files instead (`capro -t FILE`, as made by
# gencluster-like tools from real clusters, where every node differs), each with the templates
# given, "default" for capro's own default template.
# Usage: bench/capro.sh [MIRDEX-BINARY] (default build/release/mirdex, the Release build that
# scripts/run-example makes); override the sizes and templates with SIZES="100 1000"
# TEMPLATES="plain drbd", add options with EXTRA="..." (for example EXTRA=--no-capacity-checks) and
# cap each run with TIMEOUT=seconds (default 3600). A missing binary or a run that fails or times
# out ends the script with a message and status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/release/mirdex}
sizes=${SIZES:-"100 1000 2000"}
templates=${TEMPLATES:-"plain drbd"}
extra=${EXTRA:-}
limit=${TIMEOUT:-3600}
# Nodes of 256 GiB memory, 4 TiB disk and 32 CPUs; standard instances of 4 GiB memory, 50 GiB disk
# and 2 CPUs; the tiered run starts at 32 GiB, 400 GiB and 8 CPUs and shrinks from there.
node_shape="4194304,262144,32"
std_spec="51200,4096,2"
tiered_spec="409600,32768,8"

fail() {
  echo "bench/capro.sh: $*" >&2
  exit 1
}
[[ -f $bin && -x $bin ]] || fail "binary '$bin' is missing or not executable (build it with: scripts/run-example)"
err=$(mktemp)
trap 'rm -f "$err"' EXIT

printf '%-6s %-8s %9s %8s %9s %10s\n' nodes template seconds tiered standard placed/s
# One run on the cluster of `$@` (the options that give it), template $t.
run() {
  local tmpl=()
  [[ $t == default ]] || tmpl=(--disk-template "$t")
  # shellcheck disable=SC2086
  MIRDEX=capro timeout "$limit" "$bin" "$@" "${tmpl[@]}" --machine-readable --standard-alloc "$std_spec" \
    --tiered-alloc "$tiered_spec" $extra 2>"$err"
}
clusters=${STATES:-$sizes}
for n in $clusters; do
  for t in $templates; do
    start=$(date +%s%N)
    status=0
    if [[ -n ${STATES:-} ]]; then
      [[ -f $n ]] || fail "state file '$n' is missing"
      out=$(run -t "$n") || status=$?
    else
      out=$(run --simulate "p,$n,$node_shape") || status=$?
    fi
    if ((status == 124)); then fail "no result within $limit s for $n nodes, template $t"; fi
    if ((status != 0)); then fail "capro failed (exit $status) for $n nodes, template $t: $(tail -n 3 "$err")"; fi
    end=$(date +%s%N)
    # Nanoseconds, divided in bash's integer arithmetic: the script needs only bash and coreutils.
    ns=$((end - start > 0 ? end - start : 1))
    secs=$(printf '%d.%09d' $((ns / 1000000000)) $((ns % 1000000000)))
    std=$(sed -n 's/^QSX_ALLOC_INSTANCES=//p' <<<"$out")
    counts=$(sed -n "s/^QSX_TSPEC=//p" <<<"$out" | tr -d "'" | tr ' ' '\n' | sed -n 's/.*=//p')
    tiered=0
    for c in $counts; do tiered=$((tiered + c)); done
    label=$n
    [[ -z ${STATES:-} ]] || label=$(sed -n 's/^QSX_CLUSTER_NODES=//p' <<<"$out")
    printf '%-6s %-8s %9.3f %8d %9d %10d\n' "$label" "$t" "$secs" "$tiered" "$std" \
      $((((tiered + std) * 1000000000 + ns / 2) / ns))
  done
done
