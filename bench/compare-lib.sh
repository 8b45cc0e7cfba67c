# shellcheck shell=bash
# Sourced by the differential runners (compare-capacity.sh, compare-balance.sh): the settings they
# share, the run of every case on both binaries and the summary. A runner calls compare_init with
# its command line, writes its cases to "$work/cases", one a line:
#   number, role, generator arguments (or "-" for no input file), role arguments, a note for the
#   runner's case_post (or "-")
# fields separated by tabs, arguments by spaces (none holds a space), the runner's LARGE cases (on
# realistic clusters) after the RUNS ones, numbered from $large_first; then compare_run and
# compare_summary.
# When a case's note is not "-", runcase calls case_post DIR NOTE after generating the input
# (DIR/input): the runner defines and exports it; its failure counts the case as not generated; it
# may rewrite the case's line (DIR/case), which the run then reads, to fill in what only the input
# tells; note_label names the note in the summary (default "then").

# compare_init NEW-BINARY REF-BINARY: checks the command line, finds the cluster generator (building
# it on first use) and reads the settings of the header comment into globals.
compare_init() {
  prog=$(basename "$0")
  here=$(cd "$(dirname "$0")" && pwd)
  root=$(cd "$here/.." && pwd)
  gen=${GENCLUSTER:-$root/build/release/gencluster}
  command -v python3 >/dev/null || { echo "$prog: needs python3 to draw the cases" >&2; exit 2; }
  (($# == 2)) || compare_usage
  new=$(compare_abspath "$1")
  ref=$(compare_abspath "$2")
  local b
  for b in "$new" "$ref"; do
    [[ -f $b && -x $b ]] || { echo "$prog: binary '$b' is missing or not executable" >&2; exit 2; }
  done
  if [[ -z ${GENCLUSTER:-} && ! -x $gen && -d $root/build/release ]]; then
    echo "$prog: building the cluster generator ($gen)" >&2
    cmake --build "$root/build/release" --target gencluster >&2 ||
      { echo "$prog: building the cluster generator failed" >&2; exit 2; }
  fi
  [[ -f $gen ]] || {
    echo "$prog: cluster generator '$gen' not found: run scripts/run-example, then" \
      "cmake --build build/release --target gencluster (or set GENCLUSTER)" >&2
    exit 2
  }
  # The CPUs this process may use (CPU 0 need not be one of them), one a word: the cases run on one
  # CPU take them in turn, so that parallel jobs do not share one.
  cpus=$(taskset -pc $$ 2>/dev/null | sed 's/.*: *//' | tr ',' '\n' |
    awk -F- '/^[0-9]/ {for (c = $1; c <= ($2 == "" ? $1 : $2); c++) printf "%d ", c}')
  runs=${RUNS:-300}
  first=${FIRST:-0}
  large=${LARGE:-0}
  large_first=1000000
  local cores
  cores=$(nproc 2>/dev/null || echo 1)
  jobs=${JOBS:-$((cores < 4 ? cores : 4))}
  limit=${TIMEOUT:-120}
  show=${SHOW:-3}
  if [[ -n ${KEEP:-} ]]; then
    work=$(compare_abspath "$KEEP")
    mkdir -p "$work"
  else
    work=$(mktemp -d)
  fi
}

# The runner's header comment, from its second line to `set -euo`, is its usage text.
compare_usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//' >&2
  exit 2
}

compare_abspath() { [[ $1 == /* ]] && echo "$1" || echo "$PWD/$1"; }

# One case: generate its input, run both binaries, each in its own directory so that messages
# naming files read the same, and compare. Prints one line: SAME, DIFF, TIMEOUT or GENFAIL and the
# case number.
runcase() {
  local line=$1 num role gargs rargs post dir
  IFS=$'\t' read -r num role gargs rargs post <<<"$line"
  dir=$WORK/case-$num
  mkdir -p "$dir/new" "$dir/ref"
  printf '%s\n' "$line" >"$dir/case"
  if [[ $gargs != - ]]; then
    local genrun=("$GEN")
    [[ $GEN == *.py ]] && genrun=(python3 "$GEN")
    # shellcheck disable=SC2086
    "${genrun[@]}" $gargs -o "$dir/input" 2>"$dir/gen.err" || { echo "GENFAIL $num"; return 0; }
  fi
  if [[ $post != - ]]; then
    case_post "$dir" "$post" 2>>"$dir/gen.err" || { echo "GENFAIL $num"; return 0; }
    IFS=$'\t' read -r num role gargs rargs post <"$dir/case"
  fi
  local side bin status
  for side in new ref; do
    bin=$NEW
    [[ $side == ref ]] && bin=$REF
    local pin=()
    if [[ $side == new ]] && ((num % 2 == 1)) && [[ -n $CPUS ]]; then
      local list
      read -ra list <<<"$CPUS"
      pin=(taskset -c "${list[$((num / 2 % ${#list[@]}))]}")
    fi
    status=0
    local t0=$EPOCHREALTIME
    # shellcheck disable=SC2086
    (cd "$dir/$side" && MIRDEX=$role timeout "$LIMIT" "${pin[@]}" "$bin" $rargs >stdout 2>stderr) || status=$?
    echo "$status" >"$dir/$side/status"
    # The wall time, next to the side's directory (not compared).
    echo "$t0 $EPOCHREALTIME" | awk '{printf "%.2f\n", $2 - $1}' >"$dir/$side.secs"
  done
  if [[ $(cat "$dir/new/status") == 124 || $(cat "$dir/ref/status") == 124 ]]; then
    echo "TIMEOUT $num"
    return 0
  fi
  # Everything each side left in its directory: the three streams and every file the run wrote.
  if diff -r "$dir/new" "$dir/ref" >/dev/null 2>&1; then
    echo "SAME $num"
  else
    echo "DIFF $num"
  fi
}

# Runs every case of "$work/cases", JOBS at once, into "$work/results".
compare_run() {
  export -f runcase
  export WORK=$work GEN=$gen NEW=$new REF=$ref LIMIT=$limit CPUS=$cpus
  start=$(date +%s)
  tr '\n' '\0' <"$work/cases" | xargs -0 -P "$jobs" -n 1 bash -c 'runcase "$1"' _ >"$work/results"
  secs=$(($(date +%s) - start))
}

# The counts, in all and per role, the timeouts and the first differences; removes the cases unless
# KEEP is set or something differed, and exits 1 on a difference.
compare_summary() {
  local results=$work/results
  # The role of each case next to its result: "RESULT NUMBER ROLE".
  awk -F'\t' 'NR == FNR {role[$1] = $2; next} {print $0, role[$2]}' "$work/cases" FS=' ' "$results" >"$work/tally"
  count() { awk -v r="$1" -v role="${2:-}" '$1 == r && (role == "" || $3 == role)' "$work/tally" | wc -l; }
  local same diffs timeouts genfail role
  same=$(count SAME)
  diffs=$(count DIFF)
  timeouts=$(count TIMEOUT)
  genfail=$(count GENFAIL)
  local from=$first
  ((large == 0)) || from+=", $large large from $large_first"
  echo "cases $((runs + large)) (from $from): same $same, different $diffs, timed out $timeouts, not generated $genfail; $secs s with $jobs jobs"
  for role in $(awk -F'\t' '!seen[$2]++ {print $2}' "$work/cases"); do
    echo "  $role: $(awk -F'\t' -v r="$role" '$2 == r' "$work/cases" | wc -l) cases, same $(count SAME "$role")," \
      "different $(count DIFF "$role"), timed out $(count TIMEOUT "$role"), not generated $(count GENFAIL "$role")"
  done
  local slow
  # Lists are cut with awk, which reads them whole: `head` would close the pipe early, and under
  # pipefail the writer's broken pipe would end the runner before its summary and clean-up.
  slow=$(for f in "$work"/case-*/new.secs; do
    [[ -f $f ]] && echo "$(cat "$f") $(cat "${f%new.secs}ref.secs") $(basename "$(dirname "$f")")"
  done | awk '{print ($1 > $2 ? $1 : $2), $0}' | sort -n -r | awk 'NR == 1')
  [[ -n $slow ]] && echo "  slowest: ${slow##* }, $(cut -d' ' -f2 <<<"$slow") s new, $(cut -d' ' -f3 <<<"$slow") s ref"
  if ((timeouts > 0)); then
    echo "timed out (over $limit s):"
    grep '^TIMEOUT ' "$results" | cut -d' ' -f2 | sort -n | while read -r k; do
      s=$(cat "$work/case-$k/new/status")/$(cat "$work/case-$k/ref/status")
      echo "  case $k (status new/ref $s): $(cut -f2- "$work/case-$k/case" | tr '\t' ' ')"
    done
  fi
  if ((diffs > 0)); then
    echo "first differences:"
    grep '^DIFF ' "$results" | cut -d' ' -f2 | sort -n | awk -v n="$show" 'NR <= n' | while read -r k; do
      d=$work/case-$k
      echo "== case $k: MIRDEX=$(cut -f2 "$d/case") mirdex $(cut -f4 "$d/case")"
      echo "   input: $(basename "$gen") $(cut -f3 "$d/case"), ${note_label:-then} $(cut -f5 "$d/case")"
      diff -r "$d/new" "$d/ref" | head -n 20 | sed 's/^/   /' || true
    done
    echo "cases kept in $work"
  elif [[ -z ${KEEP:-} ]]; then
    rm -rf "$work"
  fi
  ((diffs == 0)) || exit 1
}
