#!/usr/bin/env bash
# Differential runner for the balancing roles: generates RUNS cases over seeds (clusters of 20 to
# 2,000 nodes, every node different, of every disk template mix, uneven, with exclusion tags,
# several groups, offline, drained and standby nodes, and utilisation files), runs `levro`
# (command scripts, saved states, group selection, round limits, gains and the other options that
# steer a balancing), `verna` (its simulated rebalance), `crampel` (power plans) or `tumbo` (reboot
# groups) of two binaries on each and compares standard output, standard error, exit status and
# every file the run writes byte for byte.
# Usage: bench/compare-balance.sh NEW-BINARY REF-BINARY
#   RUNS=N     cases to run (default 300); FIRST=K the number of the first case (default 0), so
#              that a range of cases can be rerun alone; the same numbers always give the same cases
#   JOBS=P     runs at once (default: the usable cores, at most 4)
#   TIMEOUT=S  seconds per run of one binary (default 300: a power plan of 200 nodes on one CPU of
#              a busy machine takes minutes); a case where either binary times out is counted apart,
#              not as a difference
#   GENCLUSTER=F the cluster generator (default: build/release/gencluster, built on first use
#              when build/release exists; a .py generator runs under python3)
#   LARGE=L    L cases more, on realistic clusters of 1,000 nodes (every node different; mirrored,
#              plain and shared instances together, 6 to 24 a node), numbered from 1000000 (default
#              0): complete plans of one group, plans of 100 rounds, restricted migration and
#              verna with the busiest node offline, each within about a minute on one CPU of an
#              older build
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
: "${TIMEOUT:=300}"
compare_init "$@"

# The cases, one a line: number, role, generator arguments, role arguments, "dynu:SEED" when the
# run reads a utilisation file drawn with that seed, "busy" when the arguments name the busiest
# node once the cluster is made (or "-"); fields separated by tabs, arguments by spaces (none holds
# a space).
python3 - "$first" "$runs" "$large_first" "$large" >"$work/cases" <<'EOF'
import random, sys
first, runs, large_first, large = (int(x) for x in sys.argv[1:])
shared = ["rbd", "diskless", "ext", "sharedfile", "blockdev", "gluster"]

def size(r, role):
    """Mostly small clusters, so that hundreds of cases finish quickly; now and then a large one,
    whose balancing runs then get a round limit."""
    u = r.random()
    if role == "crampel":  # a balancing per power-off candidate
        return r.randint(20, 100) if u < 0.85 else r.randint(100, 220)
    if u < 0.5:
        return r.randint(20, 100)
    if u < 0.75:
        return r.randint(100, 400)
    if u < 0.9:
        return r.randint(400, 900)
    return r.randint(1000, 2000)

def cluster(r, n, role):
    """gencluster arguments of a state file with `n` nodes; also what the role's options need to
    know of it: (arguments, groups, instances, has exclusion tags, has standby nodes)."""
    per = r.choice([1, 2, 3, 4] if n > 900 else [1, 2, 3, 4, 5, 6])
    g = ["--nodes", n, "--seed", r.randrange(1, 10**6), "--instances-per-node", per]
    mix = r.choice(["drbd", "drbd", "plain", "shared", "mixed", "mixed", "mixed"] if role != "crampel" else
                   ["shared", "shared", "mixed", "mixed", "drbd"])
    if mix == "drbd":
        g += ["--drbd-fraction", 1]
    elif mix == "plain":
        g += ["--drbd-fraction", 0, "--plain-share", 1]
    elif mix == "shared":
        g += ["--drbd-fraction", 0, "--plain-share", 0, "--shared-template", r.choice(shared)]
    else:
        low = role == "crampel"
        g += ["--drbd-fraction", r.choice([0.1, 0.2, 0.3] if low else [0.2, 0.5, 0.8]),
              "--plain-share", r.choice([0, 0.3, 0.5, 1]), "--shared-template", r.choice(shared)]
    groups = 1
    if r.random() < 0.35 and n >= 8:
        groups = r.choice([2, 3, 4])
        g += ["--groups", groups]
    # The generator keeps the master node online.
    off = drained = 0
    if r.random() < (0.5 if role == "crampel" else 0.25):
        off = r.choice([1, 2, 3, max(1, n // 20)])
        g += ["--offline", off]
    if r.random() < 0.25:
        drained = r.choice([1, 2, max(1, n // 30)])
        g += ["--drained", drained]
    standby = 0
    if r.random() < (0.6 if role == "crampel" else 0.1):
        standby = r.randint(1, off + drained + 2)
        g += ["--standby", standby]
    if r.random() < 0.5:
        g += ["--n1"]
    if r.random() < 0.4:
        g += ["--imbalance", r.choice([0.3, 0.7, 1])]
    if r.random() < 0.5:
        g += ["--hetero", r.choice([0.2, 0.5, 1])]
    excl = r.random() < 0.35
    if excl:
        g += ["--excl-fraction", r.choice([0.1, 0.3, 0.6])]
    # Sizes that leave the instances room on the nodes, mostly.
    if r.random() < 0.3:
        g += ["--inst-mem", r.choice(["512,1024,4096", "256,768,1536,3072,6144"] + (["2048,16384"] if per <= 2 else [])),
              "--inst-disk", r.choice(["1024,10240,40960", "5120,204800"])]
    if r.random() < 0.15:
        g += ["--node-mem", r.choice([16384, 65536] if per <= 3 else [65536]), "--node-cpus", r.choice([4, 16, 32])]
    return g, groups, n * per, excl, standby > 0

def one_of(r, *choices):
    """The arguments of at most one of the choices, each (probability, arguments)."""
    u = r.random()
    for p, args in choices:
        if u < p:
            return list(args)
        u -= p
    return []

def flags(r, *choices):
    """Each of the options, each (option, probability), on its own."""
    return [opt for opt, p in choices if r.random() < p]

def names(r, pattern, count, most):
    return ",".join(pattern % k for k in sorted(r.sample(range(1, count + 1), min(count, r.randint(1, most)))))

def node(r, n):
    return "node-%04d.example.com" % r.randint(2, n)

def balancing(r, n, count, excl, large):
    """The options that steer a balancing, shared by levro and verna; a large cluster always gets
    a round limit, so that a run on one CPU stays within seconds."""
    a = []
    if large:
        a += ["-l", r.choice([5, 10, 20, 40, 60, 100, 200])]
    elif r.random() < 0.35:
        a += ["-l", r.choice([0, 1, 2, 5, 20, 100])]
    if r.random() < 0.25:
        a += ["-g", r.choice([0, 0.001, 0.01, 0.1, 1])]
    if r.random() < 0.2:
        a += ["--min-gain-limit", r.choice([0, 0.1, 1, 10, 100])]
    if r.random() < 0.15:
        a += ["-e", r.choice([1e-9, 0.01, 0.5, 5, 50])]
    if excl and r.random() < 0.6:
        a += ["--exclusion-tags=service"]
    if r.random() < 0.15:
        a += ["-O", node(r, n)]
    if r.random() < 0.1:
        a += ["--max-cpu", r.choice([1, 2.5, 4, 8])]
    if r.random() < 0.1:
        a += ["--min-disk", r.choice([0.05, 0.2, 0.5])]
    a += flags(r, ("--no-disk-moves", 0.1), ("--no-instance-moves", 0.1), ("-E", 0.15), ("--ignore-soft-errors", 0.15))
    if r.random() < 0.05:
        a += ["--select-instances=" + names(r, "inst-%05d.example.com", count, 12)]
    if r.random() < 0.08:
        a += ["--exclude-instances=" + names(r, "inst-%05d.example.com", count, 6)]
    return a

def source(r, g, k):
    """Mostly the state file; now and then the cluster of an allocator request (-I)."""
    if r.random() < 0.05:
        g += ["--request", "allocate"]
        return ["-I", "../input"], "-"
    if r.random() < 0.15:
        return ["-t", "../input", "-U", "../dynu"] + (["--ignore-dynu"] if r.random() < 0.2 else []), "dynu:%d" % k
    return ["-t", "../input"], "-"

def verbosity(r, p=0.25, most=4):
    return one_of(r, (p, ["-v"] * r.randint(1, most)), (0.05, ["-q"]))

def levro(r, k):
    n = size(r, "levro")
    g, groups, count, excl, _ = cluster(r, n, "levro")
    a, note = source(r, g, k)
    if groups > 1:  # one group at a time: without -G the run stops, as it should
        a += one_of(r, (0.85, ["-G", "group-%02d" % r.randint(1, groups)]), (0.05, ["-G", "group-99"]))
    else:
        a += one_of(r, (0.1, ["-G", "group-01"]))
    # A file name apart from -C is a positional argument: refused.
    a += one_of(r, (0.4, ["-C"]), (0.35, ["-Ccmds.sh"]), (0.1, ["--print-commands=cmds.sh"]), (0.02, ["-C", "cmds.sh"]))
    a += balancing(r, n, count, excl, n > 400)
    a += flags(r, ("--restricted-migration", 0.1), ("--first-job-group", 0.1), ("--print-instances", 0.1))
    a += one_of(r, (0.3, ["-S", "saved"]))
    a += one_of(r, (0.08, ["-p"]), (0.04, ["-p+pcnt,scnt"]), (0.03, ["-pname,fmem,fdsk,pcnt"]))
    a += flags(r, ("-X", 0.02))  # needs a live cluster: refused after the plan
    return g, a + verbosity(r), note

def verna(r, k):
    n = size(r, "verna")
    g, groups, count, excl, _ = cluster(r, n, "verna")
    a, note = source(r, g, k)
    a += one_of(r, (0.5, ["--machine-readable"]), (0.05, ["--machine-readable=no"]))
    a += flags(r, ("--no-simulation", 0.1), ("--no-capacity-checks", 0.15))
    a += balancing(r, n, count, excl, n > 400)
    return g, a + verbosity(r, 0.2, 3), note

def crampel(r, k):
    n = size(r, "crampel")
    g, _, _, _, _ = cluster(r, n, "crampel")
    a = ["-t", "../input"]
    factors = [0, 0.5, 1, 2.5, 4, 10]
    if r.random() < 0.3:
        a += ["--minimal-resources", r.choice(factors)]
    if r.random() < 0.3:
        a += ["--target-resources", r.choice(factors)]
    a += one_of(r, (0.4, ["-C"]), (0.3, ["-Ccmds.sh"]))
    a += one_of(r, (0.4, ["-S", "saved"]))
    a += one_of(r, (0.05, ["--static-kvm-node-memory", r.choice([0, 8192])]))
    a += flags(r, ("--no-headers", 0.15), ("-X", 0.03))  # -X: refused after the plan, with something to do
    return g, a + one_of(r, (0.5, ["-v"] * r.randint(1, 2))), "-"

def tumbo(r, k):
    n = size(r, "tumbo")
    g, groups, _, _, standby = cluster(r, n, "tumbo")
    a = ["-t", "../input"]
    if groups > 1:
        a += one_of(r, (0.3, ["-G", "group-%02d" % r.randint(1, groups)]))
    a += flags(r, ("--print-moves", 0.4), ("--full-evacuation", 0.25), ("--skip-non-redundant", 0.2),
               ("--ignore-non-redundant", 0.15), ("--offline-maintenance", 0.15), ("--one-step-only", 0.2),
               ("--no-headers", 0.15), ("-f", 0.15))
    if standby:
        a += one_of(r, (0.3, ["--node-tags=mirdex:standby:spare"]))
    a += one_of(r, (0.1, ["-O", node(r, n)]))
    a += one_of(r, (0.25, ["-S", "saved"]))
    return g, a + verbosity(r, 0.2, 3), "-"

def large_cluster(r, per, groups, imbalance):
    """A realistic cluster of 1,000 nodes with `per` instances a node, mirrored, plain and shared
    together, made with only options that every generator of this format takes; also whether it
    has exclusion tags."""
    big = per > 12
    g = ["--nodes", 1000, "--seed", r.randrange(1, 10**6), "--instances-per-node", per,
         "--node-mem", 262144 if big else 131072, "--node-disk", 8388608 if big else 4194304,
         "--node-cpus", 64 if big else 32, "--drbd-fraction", r.choice([0.2, 0.4, 0.6]),
         "--plain-share", r.choice([0.3, 0.5, 0.7]), "--shared-template", r.choice(shared),
         "--imbalance", r.choice(imbalance), "--hetero", r.choice([0.1, 0.3]), "--n1"]
    if groups > 1:
        g += ["--groups", groups]
    excl = r.random() < 0.6
    if excl:
        g += ["--excl-fraction", r.choice([0.05, 0.1, 0.3])]
    g += one_of(r, (0.4, ["--offline", r.choice([1, 5, 20])]))
    g += one_of(r, (0.3, ["--drained", r.choice([1, 3, 10])]))
    return g, excl

def large_case(k, r):
    """By turns: a complete levro plan, a plan of 100 rounds, a plan under restricted migration
    (of 100 rounds or complete) and verna's rebalance of 100 rounds with the busiest node offline
    ("BUSY", named once the cluster is made). A case stays within about a minute on one CPU of an
    older build: the runs of 100 rounds take every cluster, up to 24 instances a node and the most
    uneven, a complete plan one group of several (a complete plan of all 1,000 nodes takes
    minutes there), the fuller and more uneven the smaller the group."""
    kind = k % 4
    rounds = kind in (1, 3) or (kind == 2 and r.random() < 0.5)
    if rounds:
        groups, per, imbalance = r.choice([1, 1, 2, 3]), r.choice([6, 12, 18, 24]), [0.1, 0.3, 0.5, 1]
    else:
        groups = r.choice([2, 3])
        per, imbalance = (6, [0.1, 0.3]) if groups == 2 else (r.choice([6, 8]), [0.1, 0.3, 0.5])
    g, excl = large_cluster(r, per, groups, imbalance)
    a = ["-t", "../input"]
    if excl and r.random() < 0.5:
        a += ["--exclusion-tags=service"]
    if kind == 3:  # every group at once: verna takes no -G
        return "verna", g, a + ["-O", "BUSY", "-l", 100] + one_of(r, (0.5, ["--machine-readable"])), "busy"
    if groups > 1:
        a += ["-G", "group-%02d" % r.randint(1, groups)]
    a += ["-C"] + (["-l", 100] if rounds else []) + (["--restricted-migration"] if kind == 2 else [])
    return "levro", g, a + one_of(r, (0.3, ["-S", "saved"])), "-"

roles = ["levro"] * 10 + ["verna"] * 4 + ["crampel"] * 4 + ["tumbo"] * 2
draw = {"levro": levro, "verna": verna, "crampel": crampel, "tumbo": tumbo}
for k in range(first, first + runs):
    r = random.Random(k * 7907 + 29)
    role = roles[k % len(roles)]
    g, a, note = draw[role](r, k)
    print("%d\t%s\t%s\t%s\t%s" % (k, role, " ".join(str(x) for x in g), " ".join(str(x) for x in a), note))
for k in range(large_first, large_first + large):
    role, g, a, note = large_case(k, random.Random(k * 7907 + 29))
    print("%d\t%s\t%s\t%s\t%s" % (k, role, " ".join(str(x) for x in g), " ".join(str(x) for x in a), note))
EOF

# The note "dynu:SEED": a utilisation file (DIR/dynu) of every instance of the state file, with
# loads drawn from the seed. The note "busy": the role arguments name, for "BUSY", the online node
# whose primary instances take the most memory (the first such), in DIR/case, which the run reads.
case_post() {
  python3 - "$1" "$2" <<'PY'
import random, sys
d, note = sys.argv[1], sys.argv[2]
sections = open(d + "/input").read().split("\n\n")
instances = [line.split("|") for line in sections[2].splitlines() if line]
if note == "busy":
    held = {}
    for i in instances:
        held[i[6]] = held.get(i[6], 0) + int(i[1])
    online = [n.split("|")[0] for n in sections[1].splitlines() if n and n.split("|")[7] != "Y"]
    busy = max(online, key=lambda n: held.get(n, 0))
    fields = open(d + "/case").read().rstrip("\n").split("\t")
    fields[3] = " ".join(busy if w == "BUSY" else w for w in fields[3].split(" "))
    open(d + "/case", "w").write("\t".join(fields) + "\n")
    sys.exit(0)
r = random.Random(int(note.split(":")[1]))
with open(d + "/dynu", "w") as f:
    for i in instances:
        f.write("%s %s\n" % (i[0], " ".join("%g" % r.choice([0, 0.5, 1, 1.5, round(r.uniform(0, 4), 3)])
                                            for _ in range(4))))
PY
}
export -f case_post
note_label="note"

compare_run
compare_summary
