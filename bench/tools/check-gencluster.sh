#!/usr/bin/env bash
# Checks the cluster generator against the program: the same arguments give the same bytes, every
# node differs, one node holds mirrored, plain and shared instances together, the clusters load
# without warnings (N+1 happy with --n1), offline standby nodes are power-on candidates, each
# request kind is answered, and a wrong command line or a cluster too small ends with its status.
# Usage: check-gencluster.sh GENCLUSTER MIRDEX
set -uo pipefail
gen=$1
bin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

args=(--nodes 40 --groups 2 --seed 11 --excl-fraction 0.3 --hetero 0.3 --drained 1 --offline 1 --n1)
"$gen" "${args[@]}" -o "$work/a.state" || fail "generating a cluster"
"$gen" "${args[@]}" >"$work/b.state" || fail "generating it to standard output"
cmp -s "$work/a.state" "$work/b.state" || fail "the same arguments gave other bytes"
"$gen" "${args[@]}" --seed 12 -o "$work/c.state"
cmp -s "$work/a.state" "$work/c.state" && fail "another seed gave the same cluster"

# The node section: each line but its name differs from every other.
nodes=$(awk 'BEGIN {s = 0} /^$/ {s++; next} s == 1' "$work/a.state")
[[ $(wc -l <<<"$nodes") == 40 ]] || fail "not 40 node lines"
dups=$(cut -d'|' -f2- <<<"$nodes" | sort | uniq -d | wc -l)
((dups == 0)) || fail "$dups nodes alike"
# A primary node of drbd, plain and shared instances at once.
mixed=$(awk -F'|' 'BEGIN {s = 0} /^$/ {s++; next} s == 2 {k[$7 "|" ($9 == "drbd" || $9 == "plain" ? $9 : "shared")] = 1}
  END {for (x in k) {split(x, p, "|"); n[p[1]]++} for (m in n) if (n[m] == 3) c++; print c + 0}' "$work/a.state")
((mixed > 0)) || fail "no node holds mirrored, plain and shared instances together"
grep -q '|service:svc' "$work/a.state" || fail "no exclusion tag"

out=$(MIRDEX=morit "$bin" -t "$work/a.state" 2>"$work/err") || fail "morit refused the cluster"
[[ -s $work/err ]] && fail "warnings on loading: $(head -3 "$work/err")"
grep -q "N+1 happy" <<<"$out" || fail "not N+1 happy with --n1"

# Standby tags on the last nodes: the offline ones are what the power manager may power on.
"$gen" --nodes 12 --offline 2 --standby 3 --seed 5 -o "$work/standby.state" || fail "generating standby nodes"
[[ $(grep -c '|mirdex:standby:spare|' "$work/standby.state") == 3 ]] || fail "not 3 standby nodes"
out=$(MIRDEX=crampel "$bin" -t "$work/standby.state" -v -v 2>&1) || fail "crampel refused the standby nodes"
grep -qx "Online candidates: node-0011.example.com,node-0012.example.com" <<<"$out" ||
  fail "the offline standby nodes are not the power-on candidates"

for kind in allocate relocate node-evacuate change-group multi-allocate; do
  "$gen" --nodes 12 --groups 2 --seed 5 --instances-per-node 2 --n1 --request "$kind" -o "$work/$kind.json" || { fail "generating a $kind request"; continue; }
  answer=$(MIRDEX=astin "$bin" "$work/$kind.json" 2>&1) || fail "astin ended with an error on $kind"
  [[ $answer == '{"success":true,'* ]] || fail "$kind not answered: ${answer:0:200}"
done

"$gen" --nodes 2 --instances 500 >/dev/null 2>"$work/err"
[[ $? == 1 && -s $work/err ]] || fail "a cluster too small did not end with status 1 and a reason"
"$gen" --nodes two >/dev/null 2>"$work/err"
[[ $? == 2 ]] && grep -q "not an integer" "$work/err" || fail "a wrong number did not end with status 2"
"$gen" --no-such-option 1 >/dev/null 2>&1
[[ $? == 2 ]] || fail "an unknown option did not end with status 2"

((failures == 0)) && echo "gencluster: all checks passed"
((failures == 0))
