#!/usr/bin/env bash
# Differential runner for the capacity calculator and the allocator plug-in: generates RUNS cases
# over seeds (clusters of every disk template mix, simulated and from state files, with offline and
# drained nodes, several groups, tiered and standard specs and the options that steer them, and
# allocator requests of every kind), runs `capro` or `astin` of two binaries on each and compares
# standard output, standard error, exit status and saved states byte for byte.
# Usage: bench/compare-capacity.sh NEW-BINARY REF-BINARY
#   RUNS=N     cases to run (default 300); FIRST=K the number of the first case (default 0), so
#              that a range of cases can be rerun alone; the same numbers always give the same cases
#   JOBS=P     runs at once (default: the usable cores, at most 4)
#   TIMEOUT=S  seconds per run of one binary (default 120); a case where either binary times out
#              is counted apart, not as a difference
#   GENCLUSTER=F the cluster generator (default: build/release/gencluster, built on first use
#              when build/release exists; a .py generator runs under python3)
#   LARGE=L    L cases more, on realistic clusters of 1,000 nodes (every node different; mirrored,
#              shared and local instances together), numbered from 1000000 (default 0)
#   SHOW=K     differing cases to show in full (default 3)
#   KEEP=DIR   keep every case's inputs and outputs under DIR (default: a temporary directory,
#              removed at the end unless something differed)
# Every case also lists its command, so a difference can be rerun by hand. Odd-numbered cases run
# NEW on one CPU that the process may use (taskset), so the comparison also covers 1 against N
# threads. Prints a summary (counts in all and per role);
# exits 0 when nothing differed, 1 on a difference, 2 on wrong usage. A case the generator
# refuses (a cluster too small for its instances) is counted apart, as is a timeout.
set -euo pipefail
# shellcheck source=bench/compare-lib.sh
. "$(dirname "$0")/compare-lib.sh"
compare_init "$@"

# The cases, one a line: number, role, generator arguments (or "-" for a simulated cluster), role
# arguments, the disk template the request's new instances get instead (or "-"); fields separated
# by tabs, arguments by spaces (none holds a space).
python3 - "$first" "$runs" "$large_first" "$large" >"$work/cases" <<'EOF'
import random, sys
first, runs, large_first, large = (int(x) for x in sys.argv[1:])
templates = ["drbd", "plain", "file", "rbd", "diskless", "ext", "sharedfile", "mixed"]
shared = ["rbd", "diskless", "ext", "sharedfile", "blockdev", "gluster"]
kinds = ["allocate", "relocate", "node-evacuate", "change-group", "multi-allocate"]

def cluster(r, n, tmpl, moving=False):
    """gencluster arguments of a state file whose instances follow the template mix; `moving`: the
    request moves an instance, so there must be one that can move."""
    if moving and tmpl in ("plain", "file"):
        tmpl = "mixed"
    per = r.choice([1, 2, 3, 4] if moving else [0, 1, 2, 3, 4])
    g = ["--nodes", n, "--seed", r.randrange(1, 10**6), "--instances-per-node", per]
    if tmpl == "drbd":
        g += ["--drbd-fraction", 1]
    elif tmpl == "plain":
        g += ["--drbd-fraction", 0, "--plain-share", 1]
    elif tmpl in ("rbd", "diskless", "ext", "sharedfile"):
        g += ["--drbd-fraction", 0, "--plain-share", 0, "--shared-template", tmpl]
    elif tmpl == "file":  # no file instances in the generator: local plain ones next to it
        g += ["--drbd-fraction", 0, "--plain-share", r.choice([0.5, 1])]
    else:
        g += ["--drbd-fraction", r.choice([0.3, 0.5, 0.8]), "--plain-share", r.choice([0, 0.5]),
              "--shared-template", r.choice(shared)]
    if r.random() < 0.3:
        g += ["--groups", r.choice([2, 3])]
    # The generator keeps the master node online.
    down = 0
    if r.random() < 0.25 and n >= 3:
        down = r.choice([1, 2]) if n >= 4 else 1
        g += ["--offline", down]
    if r.random() < 0.25 and n - down >= 3:
        g += ["--drained", 1]
    if r.random() < 0.7:
        g += ["--n1"]
    if r.random() < 0.3:
        g += ["--imbalance", r.choice([0.3, 0.7, 1])]
    if r.random() < 0.2:
        g += ["--hetero", 0.5]
    if r.random() < 0.3:
        g += ["--inst-mem", "512,1024,4096", "--inst-disk", "1024,10240,40960"]
    return g

def capro(r):
    tmpl = r.choice(templates)
    sim = r.random() < 0.3
    if sim:
        # Simulated clusters are alike nodes, where shared storage is slow on the reference.
        n = r.randint(2, 60 if tmpl in ("drbd", "plain", "file") else 16)
        g = "-"
        a = ["--simulate=p,%d,%d,%d,%d,12" % (n, r.choice([262144, 1048576]), r.choice([16384, 65536]),
                                               r.choice([8, 32]))]
        if r.random() < 0.3:  # a second group of other nodes
            a += ["--simulate=%s,%d,524288,32768,16,12" % (r.choice("pau"), r.randint(1, 6))]
    else:
        n = r.randint(2, 60 if tmpl in ("drbd", "plain", "file") else 30)
        g = cluster(r, n, tmpl)
        a = ["-t", "../input"]
    if tmpl != "mixed":
        a += ["--disk-template", tmpl]
    if r.random() < 0.6:
        a += ["--tiered-alloc=%d,%d,%d" % (r.choice([20480, 102400, 409600]), r.choice([2048, 8192, 32768]),
                                          r.choice([1, 4, 8]))]
    if r.random() < 0.6:
        a += ["--standard-alloc=%d,%d,%d" % (r.choice([10240, 51200]), r.choice([1024, 4096]), r.choice([1, 2]))]
    if r.random() < 0.7:
        a += ["--machine-readable"]
    if r.random() < 0.25:
        a += ["-l", r.choice([0, 1, 3, 10, 40])]
    if r.random() < 0.2:
        a += ["--independent-groups"]
    if r.random() < 0.2:
        a += ["--accept-existing-errors"]
    if r.random() < 0.15:
        a += ["--no-capacity-checks"]
    if r.random() < 0.1:
        a += ["--spindle-use", r.choice([1, 2])]
    if r.random() < 0.1 and not sim:
        a += ["-O", "node-0002.example.com"]
    if r.random() < 0.15:
        a += ["--max-cpu", r.choice([1, 2.5, 8])]
    if r.random() < 0.1:
        a += ["--min-disk", r.choice([0.05, 0.3])]
    if r.random() < 0.2:
        a += ["-p"]
    if r.random() < 0.2:
        a += ["-v"] * r.choice([1, 2, 3, 4])
    if r.random() < 0.2:
        a += ["-S", "saved"]
    return g, a, "-"

def astin(r):
    kind = r.choice(kinds)
    n = r.randint(2, 60)
    tmpl = r.choice(templates)
    g = cluster(r, n, tmpl if tmpl != "file" else "mixed", kind in ("relocate", "node-evacuate", "change-group"))
    g += ["--request", kind]
    rt = r.choice(["drbd", "plain", "file", "rbd", "diskless", "ext", "sharedfile", "blockdev"])
    post = "-"
    if rt == "file":  # the generator writes no file requests: the plain ones are turned into file
        rt, post = "plain", "file"
    if r.random() < 0.85:
        g += ["--req-template", rt]
    if kind in ("multi-allocate", "change-group"):
        g += ["--req-count", r.choice([1, 3, 8, 20, 60] if kind == "multi-allocate" else [1, 2, 4])]
    if kind == "node-evacuate":
        g += ["--evac-mode", r.choice(["all", "primary-only", "secondary-only"])]
    if r.random() < 0.5:
        g += ["--req-size", r.choice(["512,1024,1", "2048,20480,1", "8192,102400,4", "30000,900000,8"])]
    if r.random() < 0.15:
        g += ["--hypervisor", r.choice(["xen-pvm", "fake"])]
    a = ["../input"]
    if r.random() < 0.15:
        a += ["--no-capacity-checks"]
    if r.random() < 0.1:
        a += ["--ignore-soft-errors"]
    if r.random() < 0.15:
        a += ["-p"]
    if r.random() < 0.15:
        a += ["-v"] * r.choice([1, 2, 3])
    if r.random() < 0.1:
        a += ["-S", "saved"]
    return g, a, post

def large_case(k, r):
    """A realistic cluster of 1,000 nodes and, by turns, a capacity run (mirrored or another
    template) or a request of hundreds of instances (multi-allocate or a group change)."""
    g = ["--nodes", 1000, "--seed", r.randrange(1, 10**6), "--instances-per-node", 6, "--node-mem", 131072,
         "--node-disk", 4194304, "--node-cpus", 32, "--drbd-fraction", 0.4, "--plain-share", 0.5,
         "--shared-template", "rbd", "--imbalance", 0.3, "--excl-fraction", 0.1, "--n1"]
    if k % 4 < 2:
        tmpl = "drbd" if k % 4 == 0 else r.choice(["plain", "rbd", "mixed"])
        a = ["-t", "../input"]
        if r.random() < 0.75:
            a += ["--standard-alloc=51200,4096,2", "--tiered-alloc=409600,32768,8", "--machine-readable"]
        if tmpl != "mixed":
            a += ["--disk-template", tmpl]
        return "capro", g, a
    if k % 4 == 2:
        g += ["--request", "multi-allocate", "--req-template", "drbd", "--req-count", r.choice([200, 500])]
    else:
        g += ["--groups", 4, "--request", "change-group", "--req-count", r.choice([50, 200])]
    return "astin", g, ["../input"]

for k in range(first, first + runs):
    r = random.Random(k * 7919 + 17)
    role = "capro" if k % 5 < 3 else "astin"
    g, a, post = capro(r) if role == "capro" else astin(r)
    gs = "-" if g == "-" else " ".join(str(x) for x in g)
    print("%d\t%s\t%s\t%s\t%s" % (k, role, gs, " ".join(str(x) for x in a), post))
for k in range(large_first, large_first + large):
    role, g, a = large_case(k, random.Random(k * 7919 + 17))
    print("%d\t%s\t%s\t%s\t-" % (k, role, " ".join(str(x) for x in g), " ".join(str(x) for x in a)))
EOF

# The note of an allocator case: the disk template its new instances get instead.
case_post() {
  python3 - "$1/input" "$2" <<'PY'
import json, sys
path, tmpl = sys.argv[1], sys.argv[2]
with open(path) as f:
    doc = json.load(f)
req = doc["request"]
for i in [req] + req.get("instances", []):
    if "disk_template" in i:
        i["disk_template"] = tmpl
with open(path, "w") as f:
    json.dump(doc, f)
PY
}
export -f case_post
note_label="new instances"

compare_run
compare_summary
