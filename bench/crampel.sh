#!/usr/bin/env bash
# Whole-program timing of the power manager on generated clusters, against a reference binary
# when one is given: for each cluster size, the wall time, CPU time and peak memory of one
# `crampel -t FILE -v -v -C -S ...` run, and whether standard output and the saved final state
# are byte-identical to the reference's.
#
# The clusters: one node in five holds mirrored (drbd) instances with their secondaries on other
# such nodes; the others hold only shared-storage instances (rbd, ext), a random number of them, so
# they are the power-off candidates. Their fullest nodes leave no room for the minimal instance and
# none is on standby, so the decision is to power on nothing: one balancing of the whole cluster,
# which is nearly all of a run's time (the power-off trials are timed by bench_crampel).
#
# Usage: bench/crampel.sh [MIRDEX-BINARY [REFERENCE-BINARY]] (default build/release/mirdex, the
# Release build that scripts/run-example makes). Override the sizes with SIZES="20 50", the most
# shared-storage instances per node with PERNODE=12, add options with EXTRA="..." and cap each run
# with TIMEOUT=seconds (default 3600). Set KEEP=DIR to keep the generated clusters and outputs there.
# STATES="a.state b.state" times those text state files instead of generated clusters (the first
# column then names the file).
# A missing binary or a run that fails or times out ends the script with a message and status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/release/mirdex}
ref=${2:-}

fail() {
  echo "bench/crampel.sh: $*" >&2
  exit 1
}
need() {  # path what: fails unless the path is an executable file
  [[ -f $1 && -x $1 ]] || fail "$2 '$1' is missing or not executable (build it with: scripts/run-example)"
}
need "$bin" "binary"
if [[ -n $ref ]]; then need "$ref" "reference binary"; fi
# GNU time gives the peak memory (bash's own time keyword does not), awk generates the clusters.
[[ -x /usr/bin/time ]] || fail "/usr/bin/time is missing (Debian package time; scripts/setup installs it)"
command -v awk >/dev/null 2>&1 || fail "awk is missing (Debian package mawk; scripts/setup installs it)"
sizes=${SIZES:-"20 50 100 200"}
pernode=${PERNODE:-12}
extra=${EXTRA:-}
limit=${TIMEOUT:-3600}
if [[ -n ${KEEP:-} ]]; then
  work=$KEEP
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/mirdex-crampel-XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi

# gen NODES SEED: a text state file on standard output.
gen() {
  awk -v nodes="$1" -v seed="$2" -v pernode="$pernode" '
    function node(i) { return sprintf("node-%04d.rack%02d.dc1.example.com", i, i % 40) }
    BEGIN {
      srand(seed)
      tmem = 65536; nmem = 4096; tdsk = 4194304
      split("1024 2048 4096 8192 16384", mems, " ")
      split("web db cache queue build mail", roles, " ")
      nlocal = int(nodes / 5)
      idx = 0
      for (n = 0; n < nodes; n++) {
        local = n % 5 == 4
        count = local ? 4 : int(rand() * (pernode + 1))
        for (k = 0; k < count; k++) {
          mem = mems[1 + int(rand() * 5)]
          dsk = (10 + int(rand() * 191)) * 1024
          sec = ""
          if (local) {
            do s = 4 + 5 * int(rand() * nlocal); while (s == n)
            sec = node(s)
            dused[n] += dsk
            dused[s] += dsk
            tmpl = "drbd"
          } else {
            tmpl = rand() < 0.7 ? "rbd" : "ext"
          }
          mused[n] += mem
          insts = insts sprintf("%s-%05d.prod.example.com|%d|%d|%d|running|Y|%s|%s|%s||1|-|N\n",
                                roles[1 + idx % 6], idx, mem, dsk, 1 + int(rand() * 4), node(n), sec, tmpl)
          idx++
        }
      }
      printf "default|uuid-g1|preferred||\n\n"
      for (n = 0; n < nodes; n++)
        printf "%s|%d|%d|%d|%d|%d|32|%s|uuid-g1|12||N|12|2|1.0\n", node(n), tmem, nmem,
               tmem - nmem - mused[n], tdsk, tdsk - dused[n], n == 0 ? "M" : "N"
      printf "\n%s\n\n", insts
      printf "|4096,2,10240,1,1,1|128,1,1024,1,1,1;65536,16,1048576,16,8,12|drbd,plain,diskless,ext,rbd|4.0|32.0\n"
    }'
}

# ratio A B: A / B to one decimal, "-" when B is zero.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", a / b; else printf "-" }'; }

# run BINARY STATE OUT: times one run into OUT.time ("seconds user-seconds system-seconds
# peak-KiB"); a run that fails or passes the time limit ends the script. CPU time is user plus
# system: on a loaded machine it moves less than the wall time.
run() {
  local out=$3 status=0
  # shellcheck disable=SC2086
  MIRDEX=crampel /usr/bin/time -o "$out.time" -f '%e %U %S %M' timeout "$limit" "$1" -t "$2" -v -v -C \
    -S "$out" $extra >"$out.stdout" 2>"$out.stderr" || status=$?
  if ((status == 124)); then fail "$1 did not finish within $limit s on $2"; fi
  if ((status != 0)); then fail "$1 failed (exit $status) on $2: $(tail -n 3 "$out.stderr")"; fi
}

# The inputs: generated clusters by size, or the given state files by name.
inputs=()
if [[ -n ${STATES:-} ]]; then
  for f in $STATES; do
    [[ -f $f && -r $f ]] || fail "state file '$f' is missing or unreadable"
    inputs+=("$f")
  done
else
  for n in $sizes; do
    gen "$n" 42 >"$work/cluster-$n.state"
    inputs+=("$work/cluster-$n.state")
  done
fi

if [[ -n $ref ]]; then
  printf '%-6s %10s %9s %9s %9s %9s %11s %11s %8s %8s %s\n' nodes candidates seconds cpu-secs \
    ref-secs ref-cpu peak-KiB ref-peak-KiB speedup cpu-gain same
else
  printf '%-6s %10s %9s %9s %11s\n' nodes candidates seconds cpu-secs peak-KiB
fi
for state in "${inputs[@]}"; do
  n=$(basename "$state" .state)
  n=${n#cluster-}
  run "$bin" "$state" "$work/new-$n"
  read -r secs user sys peak <"$work/new-$n.time"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
  cands=$(sed -n 's/^Offline candidates: //p' "$work/new-$n.stdout" | tr ',' '\n' | grep -c . || true)
  if [[ -z $ref ]]; then
    printf '%-6s %10s %9s %9s %11s\n' "$n" "$cands" "$secs" "$cpu" "$peak"
    continue
  fi
  run "$ref" "$state" "$work/ref-$n"
  read -r rsecs ruser rsys rpeak <"$work/ref-$n.time"
  rcpu=$(awk -v u="$ruser" -v s="$rsys" 'BEGIN { printf "%.2f", u + s }')
  same=no
  if cmp -s "$work/new-$n.stdout" "$work/ref-$n.stdout" &&
    cmp -s "$work/new-$n.crampelled" "$work/ref-$n.crampelled"; then
    same=yes
  fi
  speedup=$(ratio "$rsecs" "$secs")
  gain=$(ratio "$rcpu" "$cpu")
  printf '%-6s %10s %9s %9s %9s %9s %11s %11s %8s %8s %s\n' "$n" "$cands" "$secs" "$cpu" "$rsecs" "$rcpu" "$peak" \
    "$rpeak" "$speedup" "$gain" "$same"
done
