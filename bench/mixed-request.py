#!/usr/bin/env python3
"""A multi-allocate request of K instances, a third each drbd, plain and rbd, over one generated cluster.

Runs the cluster generator three times with the same cluster arguments (one template each, K/3
instances rounded so the three add up to K) and interleaves the instances drbd, plain, rbd, ...,
renamed new-00001.. with fresh MAC addresses so that every name and address is distinct.

Usage: bench/mixed-request.py K [-o FILE] [-- GENERATOR-ARGS...]
Default cluster: the astin benchmark's, 200 nodes of 512 GiB, 8 TiB and 64 CPUs, 2 instances per
node, seed 7. The generator is /work/shared/tools/gencluster.py or $GENCLUSTER.
"""
import argparse
import json
import os
import subprocess
import sys

DEFAULT_CLUSTER = ["--nodes", "200", "--instances-per-node", "2", "--node-mem", "524288",
                   "--node-disk", "8388608", "--node-cpus", "64", "--seed", "7"]
TEMPLATES = ["drbd", "plain", "rbd"]


def generate(gen, cluster, template, count):
    out = subprocess.run([sys.executable, gen, *cluster, "--request", "multi-allocate",
                          "--req-template", template, "--req-count", str(count)],
                         check=True, stdout=subprocess.PIPE).stdout
    return json.loads(out)


def main():
    argv = sys.argv[1:]
    extra = []
    if "--" in argv:
        cut = argv.index("--")
        argv, extra = argv[:cut], argv[cut + 1:]
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("count", type=int)
    ap.add_argument("-o", dest="out", default="-")
    args = ap.parse_args(argv)
    gen = os.environ.get("GENCLUSTER", "/work/shared/tools/gencluster.py")
    cluster = extra or DEFAULT_CLUSTER
    counts = [args.count // 3 + (1 if i < args.count % 3 else 0) for i in range(3)]
    docs = [generate(gen, cluster, t, c) for t, c in zip(TEMPLATES, counts) if c > 0]
    merged = docs[0]
    for d in docs[1:]:
        if {k: v for k, v in d.items() if k != "request"} != {k: v for k, v in merged.items() if k != "request"}:
            sys.exit("mixed-request.py: the generated clusters differ")
    lists = [d["request"]["instances"] for d in docs]
    insts = []
    for i in range(max(len(x) for x in lists)):
        insts.extend(x[i] for x in lists if i < len(x))
    domain = insts[0]["name"].split(".", 1)[1] if insts and "." in insts[0]["name"] else ""
    for n, inst in enumerate(insts, 1):
        inst["name"] = "new-%05d" % n + ("." + domain if domain else "")
        mac = 0x190 + n
        for nic in inst.get("nics", []):
            nic["mac"] = "aa:00:00:%02x:%02x:%02x" % ((mac >> 16) & 255, (mac >> 8) & 255, mac & 255)
    merged["request"]["instances"] = insts
    text = json.dumps(merged, separators=(",", ":"))
    if args.out == "-":
        sys.stdout.write(text)
    else:
        with open(args.out, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
