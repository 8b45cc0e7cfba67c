#!/usr/bin/env bash
# Compares two mirdex binaries on many small generated clusters: `capro` on state files and
# simulations of every disk template (with and without --independent-groups,
# --accept-existing-errors, offline nodes, -l) and `astin` multi-allocate and allocate requests of
# every template. Standard output, standard error and exit status must be byte-identical.
# Usage: bench/n1_compare.sh NEW-BINARY REFERENCE-BINARY [RUNS] (default 200 runs); prints one line
# per difference and a closing "N passed, N failed" line; exits 1 on any difference.
set -uo pipefail
new=$(realpath "${1:?new binary}")
ref=$(realpath "${2:?reference binary}")
runs=${3:-200}
cd "$(dirname "$0")/.."
gen=${GENCLUSTER:-../shared/tools/gencluster.py}
[[ -f $gen ]] || gen=/work/shared/tools/gencluster.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
templates=(plain file blockdev drbd rbd diskless)
shared=(rbd diskless ext sharedfile blockdev gluster)
pass=0
failed=0

# run ROLE ARGS...: both binaries, outputs compared
compare() {
  local role=$1
  shift
  (cd "$work" && MIRDEX=$role timeout 120 "$new" "$@" >new.out 2>new.err; echo $? >new.rc)
  (cd "$work" && MIRDEX=$role timeout 120 "$ref" "$@" >ref.out 2>ref.err; echo $? >ref.rc)
  if cmp -s "$work/new.out" "$work/ref.out" && cmp -s "$work/new.err" "$work/ref.err" &&
    cmp -s "$work/new.rc" "$work/ref.rc"; then
    pass=$((pass + 1))
  else
    failed=$((failed + 1))
    echo "DIFFERENT: $role $* (seed $seed)"
  fi
}

for ((r = 0; r < runs; r++)); do
  seed=$((1000 + r))
  nodes=$((4 + r % 17))
  groups=$((1 + r % 3))
  tmpl=${templates[$((r % ${#templates[@]}))]}
  rtmpl=$tmpl
  [[ $tmpl == file ]] && rtmpl=plain  # requests cannot ask for file storage
  sh=${shared[$((r / 3 % ${#shared[@]}))]}
  drbd=$(awk -v r=$r 'BEGIN { printf "%.2f", (r % 5) / 4 }')
  plain=$(awk -v r=$r 'BEGIN { printf "%.2f", (r % 4) / 3 }')
  common=(--nodes "$nodes" --groups "$groups" --instances-per-node $((1 + r % 4)) --drbd-fraction "$drbd"
    --plain-share "$plain" --shared-template "$sh" --node-mem 65536 --node-disk 1048576 --node-cpus 16
    --inst-mem 1024,2048,4096 --inst-disk 10240,20480 --seed "$seed")
  ((r % 2)) && common+=(--n1)
  ((r % 7 == 3)) && common+=(--offline 1)
  ((r % 11 == 5)) && common+=(--drained 1)
  case $((r % 4)) in
    0 | 1)
      python3 "$gen" "${common[@]}" -o "$work/c.state" 2>/dev/null || continue
      opts=(-t c.state --disk-template="$tmpl" --standard-alloc=10240,1024,1 --tiered-alloc=40960,4096,4
        --machine-readable)
      ((r % 3 == 1)) && opts+=(--independent-groups)
      ((r % 5 == 2)) && opts+=(--accept-existing-errors)
      ((r % 8 == 6)) && opts+=(-O node-0002.example.com)
      ((r % 6 == 4)) && opts+=(-l $((2 + r % 5)))
      compare capro "${opts[@]}"
      ;;
    2)
      python3 "$gen" "${common[@]}" --request multi-allocate --req-template "$rtmpl" \
        --req-count $((5 + r % 40)) --req-size 2048,20480,1 -o "$work/r.json" 2>/dev/null || continue
      compare astin r.json
      ;;
    3)
      if ((r % 8 == 3)); then
        spec=$(python3 "$gen" --nodes "$nodes" --groups "$groups" --node-mem 65536 --node-disk 1048576 \
          --node-cpus 16 --seed "$seed" --simulate-spec 2>/dev/null)
        # shellcheck disable=SC2086
        compare capro $spec --disk-template="$tmpl" --standard-alloc=10240,1024,1 \
          --tiered-alloc=40960,4096,4 --machine-readable
      else
        python3 "$gen" "${common[@]}" --request allocate --req-template "$rtmpl" --req-size 4096,40960,2 \
          -o "$work/r.json" 2>/dev/null || continue
        compare astin r.json
      fi
      ;;
  esac
done
echo "$pass passed, $failed failed"
((failed == 0))
