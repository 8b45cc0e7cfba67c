// gencluster: writes a generated cluster, the same bytes for the same arguments, as a text state
// file (read with -t) or as an allocator request for astin over the same cluster. Every node
// differs a little from the others; one node holds mirrored, local and shared-storage instances
// side by side; nodes come in groups; some instances carry exclusion tags. Placement never
// overcommits memory, disk or CPUs (4 virtual CPUs per core), so the loader's checks pass.
//
// Standalone on purpose: it must build in seconds next to any build of the program, and its
// output must not change when the library's writers do.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The defaults quoted here repeat the initialisers of Options and must change together with them.
// The text goes to standard output for --help and to standard error after a usage error.
const char* const kUsage = R"(usage: gencluster [OPTION...]
Writes a generated cluster as a text state file, or with --request as an allocator request.
  --nodes N               nodes (default 5), in --groups G blocks (default 1); node 1 is the master
  --instances-per-node K  instances per node (default 4), or --instances I in all
  --drbd-fraction F       share of mirrored (drbd) instances (default 0.8)
  --plain-share P         share of the others on plain local disks (default 0.5); the rest use
  --shared-template T     rbd (default), diskless, ext, sharedfile, blockdev or gluster
  --node-mem MIB, --node-disk MIB, --node-cpus N, --node-spindles N, --node-reserved-mem MIB,
  --node-reserved-cpus N  node shape (32768, 1048576, 8, 12, 4096, 1); each node gets a little more
  --hetero H              share of nodes of half or double size (default 0)
  --inst-mem LIST, --inst-disk LIST  instance sizes to draw from (MiB, comma-separated)
  --imbalance B           0 (even, default) to 1 (instances crowd on a few nodes)
  --offline K, --drained K  offline nodes (empty) and drained ones (holding instances)
  --standby K             the last K nodes (offline, then drained, then online ones) carry a
                          standby tag, which makes the offline ones power-on candidates
  --excl-fraction F       share of instances with a "service:svcNN" exclusion tag (default 0)
  --n1                    keep every node able to take over its mirrored peers' memory (N+1)
  --seed S                random seed (default 1); --domain D name suffix (default example.com)
  --request TYPE          allocate, relocate, node-evacuate, change-group or multi-allocate
  --hypervisor H          of the request (default kvm); --req-size MEM,DISK,VCPUS (2048,20480,1)
  --req-template T        of new instances (default: the policy's first); --req-count N (3)
  --evac-mode M           all (default), primary-only or secondary-only
  -o FILE                 write there instead of standard output
Exits 1 when the instances do not fit on the nodes (or a request finds nothing to move), 2 on a
wrong command line.
)";

// Never returns, so callers can use it as a plain statement and go on as if the value were good.
// All calls come from parsing and checking, before any output is opened.
[[noreturn]] void usageError(const std::string& why) {
  std::cerr << "gencluster: " << why << "\n" << kUsage;
  std::exit(2);
}

struct Options {
  int64_t nodes = 5, groups = 1, perNode = 4;
  // Unset means perNode times nodes, worked out in generate. An explicit 0 is kept and gives a
  // cluster with no instances, and --instances wins over --instances-per-node whichever comes
  // first.
  std::optional<int64_t> instances;
  double drbd = 0.8, plainShare = 0.5, hetero = 0, imbalance = 0, exclFraction = 0;
  std::string shared = "rbd";
  int64_t nodeMem = 32768, nodeDisk = 1048576, nodeCpus = 8, spindles = 12, reservedMem = 4096, reservedCpus = 1;
  std::vector<int64_t> instMem{1024, 2048, 4096, 8192}, instDisk{10240, 20480, 51200, 102400};
  int64_t offline = 0, drained = 0, standby = 0;
  bool n1 = false;
  uint64_t seed = 1;
  std::string domain = "example.com";
  std::string request, hypervisor = "kvm", reqTemplate, evacMode = "all";
  int64_t reqMem = 2048, reqDisk = 20480, reqVcpus = 1, reqCount = 3;
  std::string output;
};

// errno is cleared first because strtoll sets it on overflow but does not reset it on success.
// Trailing text such as "12x" is caught by *end. The empty string needs its own test, since there
// the end pointer already stands on the terminating zero.
int64_t toInt(const std::string& opt, const std::string& v) {
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(v.c_str(), &end, 10);
  if (v.empty() || *end || errno) usageError("option " + opt + ": not an integer: '" + v + "'");
  return n;
}

// Has no errno test: an overflowing number comes back as infinity, which the 0..1 test in check
// then turns away.
double toDouble(const std::string& opt, const std::string& v) {
  char* end = nullptr;
  const double d = std::strtod(v.c_str(), &end);
  if (v.empty() || *end) usageError("option " + opt + ": not a number: '" + v + "'");
  return d;
}

// An empty item in the middle, as in "1024,,2048", reaches toInt and is refused there. A trailing
// comma adds no item, because getline finds nothing more to read.
std::vector<int64_t> toList(const std::string& opt, const std::string& v) {
  std::vector<int64_t> out;
  std::stringstream in(v);
  for (std::string item; std::getline(in, item, ',');) out.push_back(toInt(opt, item));
  if (out.empty()) usageError("option " + opt + ": an empty list");
  return out;
}

bool oneOf(const std::string& v, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return v == n; });
}

// Each call overwrites the field, so the last use of an option wins. Relations between options are
// left to check, which makes the order on the command line irrelevant.
void setOption(Options& o, const std::string& opt, const std::string& v) {
  if (opt == "--nodes") o.nodes = toInt(opt, v);
  else if (opt == "--groups") o.groups = toInt(opt, v);
  else if (opt == "--instances-per-node") o.perNode = toInt(opt, v);
  else if (opt == "--instances") o.instances = toInt(opt, v);
  else if (opt == "--drbd-fraction") o.drbd = toDouble(opt, v);
  else if (opt == "--plain-share") o.plainShare = toDouble(opt, v);
  else if (opt == "--shared-template") o.shared = v;
  else if (opt == "--node-mem") o.nodeMem = toInt(opt, v);
  else if (opt == "--node-disk") o.nodeDisk = toInt(opt, v);
  else if (opt == "--node-cpus") o.nodeCpus = toInt(opt, v);
  else if (opt == "--node-spindles") o.spindles = toInt(opt, v);
  else if (opt == "--node-reserved-mem") o.reservedMem = toInt(opt, v);
  else if (opt == "--node-reserved-cpus") o.reservedCpus = toInt(opt, v);
  else if (opt == "--hetero") o.hetero = toDouble(opt, v);
  else if (opt == "--inst-mem") o.instMem = toList(opt, v);
  else if (opt == "--inst-disk") o.instDisk = toList(opt, v);
  else if (opt == "--imbalance") o.imbalance = toDouble(opt, v);
  else if (opt == "--offline") o.offline = toInt(opt, v);
  else if (opt == "--drained") o.drained = toInt(opt, v);
  else if (opt == "--standby") o.standby = toInt(opt, v);
  else if (opt == "--excl-fraction") o.exclFraction = toDouble(opt, v);
  else if (opt == "--seed") o.seed = static_cast<uint64_t>(toInt(opt, v));
  else if (opt == "--domain") o.domain = v;
  else if (opt == "--request") o.request = v;
  else if (opt == "--hypervisor") o.hypervisor = v;
  else if (opt == "--req-template") o.reqTemplate = v;
  else if (opt == "--req-count") o.reqCount = toInt(opt, v);
  else if (opt == "--evac-mode") o.evacMode = v;
  else if (opt == "-o" || opt == "--output") o.output = v;
  else if (opt == "--req-size") {
    // The three numbers are taken by position as memory, disk and virtual CPUs, so a shorter or
    // longer list is refused before the elements are read.
    const std::vector<int64_t> s = toList(opt, v);
    if (s.size() != 3) usageError("option --req-size: wants MEM,DISK,VCPUS");
    o.reqMem = s[0], o.reqDisk = s[1], o.reqVcpus = s[2];
  } else usageError("unknown option " + opt);
}

// Runs once, after the whole command line is read, because several rules compare two options. The
// index arithmetic in makeNodes relies on these limits.
void check(const Options& o) {
  // With no more groups than nodes, nodes / groups is at least 1, and makeNodes can divide by it.
  if (o.nodes < 1 || o.groups < 1 || o.groups > o.nodes) usageError("wants 1 <= --groups <= --nodes");
  if (o.perNode < 0 || (o.instances && *o.instances < 0)) usageError("a negative instance count");
  // Keeps node 0, the master, out of both sets. With 5 nodes, 2 offline and 2 drained take indexes
  // 4, 3 and 2, 1, which is the limit.
  if (o.offline < 0 || o.drained < 0 || o.offline + o.drained > o.nodes - 1)
    usageError("--offline and --drained leave no room for the master node");
  if (o.standby < 0 || o.standby > o.nodes - 1) usageError("--standby wants 0 to all nodes but the master");
  for (double f : {o.drbd, o.plainShare, o.hetero, o.imbalance, o.exclFraction})
    if (f < 0 || f > 1) usageError("a share outside 0..1");
  if (!oneOf(o.shared, {"rbd", "diskless", "ext", "sharedfile", "blockdev", "gluster"}))
    usageError("unknown --shared-template " + o.shared);
  // An empty request is valid and selects the text state file in main.
  if (!o.request.empty() && !oneOf(o.request, {"allocate", "relocate", "node-evacuate", "change-group", "multi-allocate"}))
    usageError("unknown --request " + o.request);
  if (!oneOf(o.evacMode, {"all", "primary-only", "secondary-only"})) usageError("unknown --evac-mode " + o.evacMode);
  if (!oneOf(o.hypervisor, {"kvm", "xen-pvm", "xen-hvm", "chroot", "lxc", "fake"}))
    usageError("unknown --hypervisor " + o.hypervisor);
  if (!o.reqTemplate.empty() && !oneOf(o.reqTemplate, {"drbd", "plain", "file", "rbd", "diskless", "ext", "sharedfile",
                                                       "blockdev", "gluster"}))
    usageError("unknown --req-template " + o.reqTemplate);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i], value;
    if (opt == "-h" || opt == "--help") {
      std::cout << kUsage;
      std::exit(0);
    }
    // The one option without a value besides help, so it is handled before the code below takes
    // the next argument as its value.
    if (opt == "--n1") {
      o.n1 = true;
      continue;
    }
    // Splits at the first '=', so a value may contain further ones. Only long options take this
    // form; "-o" reads its value from the next argument.
    if (const auto eq = opt.find('='); opt.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = opt.substr(eq + 1);
      opt.resize(eq);
    } else if (i + 1 < argc) {
      // The next argument is taken even when it starts with a dash, so "--offline -1" reaches
      // check as a negative number.
      value = argv[++i];
    } else {
      usageError("option " + opt + " wants a value");
    }
    setOption(o, opt, value);
  }
  check(o);
  return o;
}

// A generator of its own, so that the output stays the same across standard libraries.
class Rng {
 public:
  // The unsigned arithmetic wraps by definition, so each seed, 0 included, gives the same starting
  // state on every platform.
  explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL) {}
  // The state moves by a fixed step per call and the result is mixed from it, so the output of the
  // program depends on the order and number of draws. Adding, dropping or moving one draw changes
  // everything generated after it for the same seed.
  uint64_t next() {  // splitmix64
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. For n of 1 or less it returns 0 without drawing, so a size list with one
  // entry uses up no random number and the later draws differ from those with a longer list.
  int64_t below(int64_t n) { return n <= 1 ? 0 : static_cast<int64_t>(next() % static_cast<uint64_t>(n)); }
  // Keeps the top 53 bits, which a double holds exactly, and divides by 2 to the 53rd. The result
  // is at least 0 and below 1, so "unit() < share" is never true for a share of 0 and always true
  // for 1.
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  template <class T>
  void shuffle(std::vector<T>& xs) {
    // Fisher-Yates from the back: position i - 1 swaps with one of the first i places, itself
    // included. Vectors of zero or one element draw nothing.
    for (size_t i = xs.size(); i > 1; --i) std::swap(xs[i - 1], xs[static_cast<size_t>(below(static_cast<int64_t>(i)))]);
  }

 private:
  uint64_t s_;
};

// Totals are fixed by makeNodes; the used amounts, peers and services change only in place. Free
// amounts are computed on demand, so there is no second copy to keep in step. Memory and disk are
// in MiB.
struct Node {
  std::string name;
  int64_t group = 0, tMem = 0, nMem = 0, tDsk = 0, tCpu = 0, nCpu = 0, spindles = 0;
  bool master = false, offline = false, drained = false, standby = false;
  int64_t usedMem = 0, usedDsk = 0, usedVcpus = 0;
  std::map<size_t, int64_t> peers;  // memory of the mirrored instances whose primary is that node
  std::vector<std::string> services;  // exclusion tags of its primaries

  int64_t freeMem() const { return tMem - nMem - usedMem; }
  int64_t freeDsk() const { return tDsk - usedDsk; }
  // Takes the largest entry, not the sum, because the model is one failing primary at a time.
  // Peers owing 6144 and 4096 give 6144; no peers give 0.
  int64_t worstPeer() const {
    int64_t w = 0;
    for (const auto& [p, m] : peers) w = std::max(w, m);
    return w;
  }
};

// p and s are indexes into Cluster::nodes, so that vector must not be reordered or shrunk once
// instances are placed. s is set for drbd instances only, and an empty service means no exclusion
// tag.
struct Instance {
  std::string name, tmpl, service;
  int64_t mem = 0, dsk = 0, vcpus = 1;
  size_t p = 0;
  std::optional<size_t> s;
};

// Decides whether an instance's disk is charged to its node. For the other templates the size is
// still written to the output but takes nothing from the node's free disk.
bool localDisk(const std::string& t) { return t == "drbd" || t == "plain"; }

struct Cluster {
  std::vector<std::string> groupNames, groupUuids;
  std::vector<Node> nodes;
  std::vector<Instance> instances;
  // The first entry is also the template of a requested instance when --req-template is not given.
  std::vector<std::string> templates;  // in the policy's order
  bool exclTags = false;
};

// Builds the version 4 layout: a literal 4 opens the third field, and 0x8000 with 14 random bits
// makes the fourth start with 8, 9, a or b. The two draws are separate declarators, so their order
// is fixed; as function arguments it would not be.
std::string uuidFrom(Rng& rng) {
  char buf[40];
  const uint64_t a = rng.next(), b = rng.next();
  std::snprintf(buf, sizeof buf, "%08llx-%04llx-4%03llx-%04llx-%012llx", (unsigned long long)(a >> 32),
                (unsigned long long)((a >> 16) & 0xffff), (unsigned long long)(a & 0xfff),
                (unsigned long long)(0x8000 | ((b >> 48) & 0x3fff)), (unsigned long long)(b & 0xffffffffffffULL));
  return buf;
}

// The pattern must contain exactly one %lld conversion. Widths are minimums: 1 gives "node-0001"
// and 12345 gives "node-12345". The domain is appended outside the buffer, so its length is not
// limited by it.
std::string numbered(const char* pattern, int64_t k, const std::string& domain = "") {
  char buf[64];
  std::snprintf(buf, sizeof buf, pattern, static_cast<long long>(k));
  return domain.empty() ? std::string(buf) : std::string(buf) + "." + domain;
}

std::vector<Node> makeNodes(const Options& o, Rng& rng) {
  std::vector<Node> nodes;
  // The division rounds down and the min below sends the remainder to the last group: 7 nodes in 3
  // groups give perGroup 2 and groups of 2, 2 and 3.
  const int64_t perGroup = o.nodes / o.groups;
  // Rounds to the nearest whole node: a share of 0.5 over 5 nodes gives 3.
  const auto odd = static_cast<int64_t>(o.hetero * static_cast<double>(o.nodes) + 0.5);
  std::vector<int64_t> order(static_cast<size_t>(o.nodes));
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int64_t>(i);
  // Shuffled even when no node is resized, so changing --hetero does not shift the random draws
  // that follow.
  rng.shuffle(order);
  std::vector<int> scale(static_cast<size_t>(o.nodes), 0);  // -1 half, +1 double
  // Alternates between the two sizes starting with half, so 3 resized nodes are two halves and one
  // double.
  for (int64_t k = 0; k < odd; ++k) scale[static_cast<size_t>(order[static_cast<size_t>(k)])] = k % 2 ? 1 : -1;
  for (int64_t i = 0; i < o.nodes; ++i) {
    Node n;
    n.name = numbered("node-%04lld", i + 1, o.domain);
    n.group = std::min(i / perGroup, o.groups - 1);
    const int s = scale[static_cast<size_t>(i)];
    auto sized = [s](int64_t v) { return s < 0 ? v / 2 : s > 0 ? v * 2 : v; };
    // A little more of each resource on every node, so that no two are alike.
    n.tMem = sized(o.nodeMem) + 256 * rng.below(16);
    // Adds 0 to 63 steps of 4096 MiB, so a default node has between 1048576 and 1306624 MiB of
    // disk.
    n.tDsk = sized(o.nodeDisk) + 4096 * rng.below(64);
    // Halving a single CPU gives 0, hence the lower bound of 1.
    n.tCpu = std::max<int64_t>(1, sized(o.nodeCpus));
    n.nMem = o.reservedMem;
    n.nCpu = o.reservedCpus;
    n.spindles = o.spindles;
    n.master = i == 0;
    nodes.push_back(std::move(n));
  }
  // The last nodes offline, the ones before them drained; never the master.
  for (int64_t k = 0; k < o.offline; ++k) nodes[static_cast<size_t>(o.nodes - 1 - k)].offline = true;
  // Counts back from where the offline nodes end: with 10 nodes, 2 offline and 1 drained, indexes
  // 9 and 8 are offline and 7 is drained.
  for (int64_t k = 0; k < o.drained; ++k) nodes[static_cast<size_t>(o.nodes - 1 - o.offline - k)].drained = true;
  // Counts from the end on its own, overlapping the two sets above. In that example a standby
  // count of 3 tags indexes 9, 8 and 7.
  for (int64_t k = 0; k < o.standby; ++k) nodes[static_cast<size_t>(o.nodes - 1 - k)].standby = true;
  return nodes;
}

// The templates of the instances, with exact shares, in a random order.
std::vector<std::string> templateMix(const Options& o, int64_t count, Rng& rng) {
  // The plain share applies to what drbd leaves over. The defaults make 20 instances: 16 drbd,
  // then half of the remaining 4 plain and 2 on the shared template.
  const auto drbd = static_cast<int64_t>(o.drbd * static_cast<double>(count) + 0.5);
  const auto plain = static_cast<int64_t>(o.plainShare * static_cast<double>(count - drbd) + 0.5);
  std::vector<std::string> out;
  for (int64_t i = 0; i < count; ++i) out.push_back(i < drbd ? "drbd" : i < drbd + plain ? "plain" : o.shared);
  rng.shuffle(out);
  return out;
}

// Tests without changing anything. Drained nodes are accepted, since they are meant to hold
// instances; offline ones are not. With --n1 the memory left after this instance must stay
// strictly above the largest takeover the node already owes.
bool fitsPrimary(const Options& o, const Node& n, const Instance& i) {
  if (n.offline || n.freeMem() < i.mem) return false;
  // The model counts a node whose free memory only equals its largest failover as failing.
  if (o.n1 && n.freeMem() - i.mem <= n.worstPeer()) return false;
  if (localDisk(i.tmpl) && n.freeDsk() < i.dsk) return false;
  // The factor 4 has to agree with the 4.0 CPU ratio that stateText and groupsJson write into the
  // policy. A node with 8 CPUs takes up to 32 virtual ones.
  if (4 * n.tCpu < n.usedVcpus + i.vcpus) return false;
  // Two instances with the same tag may not share a primary. The secondary is not tested for tags.
  return i.service.empty() || std::find(n.services.begin(), n.services.end(), i.service) == n.services.end();
}

// Only drbd instances come here, so disk is tested without asking for the template. With --n1 the
// node must be able to take all its instances from this primary at once: 4096 already owed plus a
// new 2048 needs more than 6144 free. Sums for other primaries do not change and need no new test.
bool fitsSecondary(const Options& o, const Node& n, const Instance& i, size_t primary) {
  if (n.offline || n.freeDsk() < i.dsk) return false;
  const auto it = n.peers.find(primary);
  const int64_t peer = (it == n.peers.end() ? 0 : it->second) + i.mem;
  return o.n1 ? n.freeMem() > peer : n.freeMem() >= i.mem;
}

// Books the resources without testing them, so the fits functions must have agreed first. Memory
// and CPUs count on the primary alone; the secondary pays for the disk and notes the memory it
// would take over. Adding the instance to the cluster is left to generate.
void place(Cluster& c, Instance& i, size_t p, std::optional<size_t> s) {
  Node& pn = c.nodes[p];
  pn.usedMem += i.mem;
  pn.usedVcpus += i.vcpus;
  if (localDisk(i.tmpl)) pn.usedDsk += i.dsk;
  if (!i.service.empty()) pn.services.push_back(i.service);
  if (s) {
    c.nodes[*s].usedDsk += i.dsk;
    c.nodes[*s].peers[p] += i.mem;
  }
  i.p = p;
  i.s = s;
}

// Puts the instance on the first node (and a mirror in its group) that takes it: the crowded few
// first when the placement is uneven, in a random order otherwise.
bool placeOne(const Options& o, Cluster& c, Instance& i, const std::vector<size_t>& crowded, Rng& rng) {
  // Every node stays in this list, so crowding only changes which are tried first. When the
  // crowded nodes are full the others still get their turn.
  std::vector<size_t> order(c.nodes.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  rng.shuffle(order);
  // One number is drawn per instance whatever the imbalance is. The stable partition keeps the
  // shuffled order inside both halves, so the crowded nodes are not filled in index order.
  if (rng.unit() < o.imbalance)
    std::stable_partition(order.begin(), order.end(),
                          [&](size_t k) { return std::find(crowded.begin(), crowded.end(), k) != crowded.end(); });
  for (size_t p : order) {
    if (!fitsPrimary(o, c.nodes[p], i)) continue;
    if (i.tmpl != "drbd") {
      place(c, i, p, std::nullopt);
      return true;
    }
    // All suitable mirrors are collected before one is drawn, which spreads the secondaries over
    // the group instead of piling them on the lowest indexes.
    std::vector<size_t> mirrors;
    for (size_t s = 0; s < c.nodes.size(); ++s)
      if (s != p && c.nodes[s].group == c.nodes[p].group && fitsSecondary(o, c.nodes[s], i, p)) mirrors.push_back(s);
    // Nothing has been booked yet, so moving on to the next primary needs no undo.
    if (mirrors.empty()) continue;
    place(c, i, p, mirrors[static_cast<size_t>(rng.below(static_cast<int64_t>(mirrors.size())))]);
    return true;
  }
  return false;
}

// Places instances one after another and never moves an earlier one, so an empty result means this
// order did not fit, not that no placement exists. The steps share one generator and must keep
// their order for the output to stay the same.
std::optional<Cluster> generate(const Options& o) {
  Rng rng(o.seed);
  Cluster c;
  for (int64_t g = 0; g < o.groups; ++g) {
    c.groupNames.push_back(numbered("group-%02lld", g + 1));
    c.groupUuids.push_back(uuidFrom(rng));
  }
  c.nodes = makeNodes(o, rng);
  const int64_t count = o.instances.value_or(o.perNode * o.nodes);
  const std::vector<std::string> mix = templateMix(o, count, rng);
  // Each node joins with a chance of one in five. The list may come out empty, and then the
  // partition in placeOne changes nothing.
  std::vector<size_t> crowded;
  for (size_t k = 0; k < c.nodes.size(); ++k)
    if (rng.below(5) == 0) crowded.push_back(k);
  // At least 2 different tags, otherwise one per 8 instances: 80 instances draw from svc01 to
  // svc10. Fewer tags mean more conflicts for fitsPrimary to avoid.
  const auto services = std::max<int64_t>(2, count / 8);
  c.exclTags = o.exclFraction > 0;
  for (int64_t k = 0; k < count; ++k) {
    Instance i;
    i.name = numbered("inst-%05lld", k + 1, o.domain);
    i.tmpl = mix[static_cast<size_t>(k)];
    i.mem = o.instMem[static_cast<size_t>(rng.below(static_cast<int64_t>(o.instMem.size())))];
    i.dsk = i.tmpl == "diskless" ? 0 : o.instDisk[static_cast<size_t>(rng.below(static_cast<int64_t>(o.instDisk.size())))];
    // One virtual CPU per 2 GiB: 1024 MiB rounds down to 0 and is raised to 1, 8192 gives 4. The
    // cap of 8 equals the CPU maximum in kMinMax.
    i.vcpus = std::clamp<int64_t>(i.mem / 2048, 1, 8);
    if (rng.unit() < o.exclFraction) i.service = numbered("service:svc%02lld", 1 + rng.below(services));
    // One instance without a place drops the whole cluster, so a partly filled one never gets
    // written.
    if (!placeOne(o, c, i, crowded, rng)) return std::nullopt;
    c.instances.push_back(std::move(i));
  }
  // Templates in use come first, and the next loop appends the rest. Both lists hold the same nine
  // names in different orders, so a new template belongs in both. As drbd leads here, it is the
  // default for requests whenever the cluster has one.
  for (const char* t : {"drbd", "plain", "rbd", "diskless", "ext", "sharedfile", "blockdev", "gluster", "file"})
    if (std::any_of(mix.begin(), mix.end(), [&](const std::string& m) { return m == t; })) c.templates.push_back(t);
  for (const char* t : {"drbd", "plain", "file", "sharedfile", "diskless", "rbd", "ext", "blockdev", "gluster"})
    if (std::find(c.templates.begin(), c.templates.end(), t) == c.templates.end()) c.templates.push_back(t);
  return c;
}

// ---- the text state file ----

const char* const kStdSpec = "1024,1,10240,1,1,1";
// Minimum and maximum, split at ';' by groupsJson, each with the six fields in the order of the
// keys in specJson. The state file takes the string as it stands.
const char* const kMinMax = "128,1,1024,1,1,1;32768,8,1048576,16,8,12";
const char* const kStandbyTag = "mirdex:standby:spare";

// Used by both writers, so the state file and the request give a node the same tags.
std::vector<std::string> nodeTags(const Node& n) {
  return n.standby ? std::vector<std::string>{kStandbyTag} : std::vector<std::string>{};
}

std::string joined(const std::vector<std::string>& xs, const char* sep = ",") {
  std::string out;
  for (size_t k = 0; k < xs.size(); ++k) out += (k ? sep : "") + xs[k];
  return out;
}

// The sections are told apart by position: groups, nodes, instances, cluster tags, policies, with
// a blank line between them. An empty section must still write its blank line or the following
// ones would be read as something else.
std::string stateText(const Cluster& c) {
  std::ostringstream out;
  for (size_t g = 0; g < c.groupNames.size(); ++g) out << c.groupNames[g] << '|' << c.groupUuids[g] << "|preferred||\n";
  out << '\n';
  // One column carries the node's state, so offline and drained both become Y here, while
  // nodesJson reports them separately.
  for (const Node& n : c.nodes)
    out << n.name << '|' << n.tMem << '|' << n.nMem << '|' << n.freeMem() << '|' << n.tDsk << '|' << n.freeDsk() << '|'
        << n.tCpu << '|' << (n.offline || n.drained ? 'Y' : n.master ? 'M' : 'N') << '|'
        << c.groupUuids[static_cast<size_t>(n.group)] << '|' << n.spindles << '|' << joined(nodeTags(n)) << "|N|"
        << n.spindles << '|' << n.nCpu
        << "|1.0\n";
  out << '\n';
  for (const Instance& i : c.instances)
    out << i.name << '|' << i.mem << '|' << i.dsk << '|' << i.vcpus << "|running|Y|" << c.nodes[i.p].name << '|'
        << (i.s ? c.nodes[*i.s].name : "") << '|' << i.tmpl << '|' << i.service << "|1|"
        << (i.tmpl == "diskless" ? "-" : "1") << "|N\n";
  out << '\n';
  // Names the prefix that makes "service:" tags exclusive. It is written whenever the share is
  // above 0, even if no instance happened to draw a tag.
  if (c.exclTags) out << "mirdex:iextags:service\n";
  out << '\n';
  // The string starts with the separator, so written alone it is the line with an empty name, and
  // after a group name it is that group's line.
  const std::string policy = std::string("|") + kStdSpec + "|" + kMinMax + "|" + joined(c.templates) + "|4.0|32.0\n";
  out << policy;
  for (const std::string& g : c.groupNames) out << g << policy;
  return out.str();
}

// ---- the allocator request ----

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

std::string quotedList(const std::vector<std::string>& xs) {
  std::vector<std::string> q;
  for (const auto& x : xs) q.push_back(quoted(x));
  return "[" + joined(q, ", ") + "]";
}

// Pairs the values with the keys by position and writes them unquoted, as numbers: "1024,1,..."
// becomes "memory-size": 1024, "cpu-count": 1 and so on. A spec may have at most as many fields as
// there are keys.
std::string specJson(const std::string& spec) {
  static const char* const keys[] = {"memory-size", "cpu-count", "disk-size", "disk-count", "nic-count", "spindle-use"};
  std::stringstream in(spec);
  std::string out = "{";
  int k = 0;
  for (std::string v; std::getline(in, v, ','); ++k) out += std::string(k ? ", " : "") + quoted(keys[k]) + ": " + v;
  return out + "}";
}

// Every group gets the same policy text, with the limits and ratios that stateText writes. A
// change to one writer needs the same change in the other.
std::string groupsJson(const Cluster& c) {
  const std::string mm(kMinMax);
  const std::string ipolicy = "{\"minmax\": [{\"min\": " + specJson(mm.substr(0, mm.find(';'))) +
                              ", \"max\": " + specJson(mm.substr(mm.find(';') + 1)) + "}], \"std\": " +
                              specJson(kStdSpec) + ", \"disk-templates\": " + quotedList(c.templates) +
                              ", \"vcpu-ratio\": 4.0, \"spindle-ratio\": 32.0}";
  std::vector<std::string> gs;
  for (size_t g = 0; g < c.groupNames.size(); ++g)
    gs.push_back(quoted(c.groupUuids[g]) + ": {\"name\": " + quoted(c.groupNames[g]) +
                 ", \"alloc_policy\": \"preferred\", \"networks\": [], \"ipolicy\": " + ipolicy + ", \"tags\": []}");
  return "{" + joined(gs, ", ") + "}";
}

std::string nodesJson(const Cluster& c) {
  std::vector<std::string> ns;
  for (const Node& n : c.nodes) {
    std::ostringstream o;
    o << quoted(n.name) << ": {\"group\": " << quoted(c.groupUuids[static_cast<size_t>(n.group)])
      << ", \"offline\": " << (n.offline ? "true" : "false") << ", \"drained\": " << (n.drained ? "true" : "false")
      << ", \"vm_capable\": true, \"ndparams\": {\"exclusive_storage\": false, \"spindle_count\": " << n.spindles
      << "}, \"tags\": " << quotedList(nodeTags(n)) << ", \"total_memory\": " << n.tMem << ", \"reserved_memory\": " << n.nMem
      << ", \"free_memory\": " << n.freeMem() << ", \"total_disk\": " << n.tDsk << ", \"free_disk\": " << n.freeDsk()
      << ", \"total_cpus\": " << n.tCpu << ", \"reserved_cpus\": " << n.nCpu << ", \"free_spindles\": " << n.spindles
      << ", \"total_spindles\": " << n.spindles << "}";
    ns.push_back(o.str());
  }
  return "{" + joined(ns, ", ") + "}";
}

// The fields an instance and a new one share.
std::string instanceBody(int64_t mem, int64_t dsk, int64_t vcpus, const std::string& tmpl,
                         const std::vector<std::string>& tags) {
  // Returns bare fields without braces, so callers can add their own before and after. A diskless
  // instance gets an empty disk list, not one disk of size 0.
  std::ostringstream o;
  o << "\"memory\": " << mem << ", \"disk_space_total\": " << dsk << ", \"disks\": [";
  if (tmpl != "diskless") o << "{\"size\": " << dsk << ", \"mode\": \"rw\", \"spindles\": 1}";
  o << "], \"vcpus\": " << vcpus << ", \"tags\": " << quotedList(tags) << ", \"disk_template\": " << quoted(tmpl)
    << ", \"spindle_use\": 1, \"nics\": [{\"mode\": \"bridged\", \"link\": \"br0\"}]";
  return o.str();
}

std::string instancesJson(const Cluster& c) {
  std::vector<std::string> is;
  for (const Instance& i : c.instances) {
    // The order matters: primary first, then the secondary if there is one.
    std::vector<std::string> nodes{c.nodes[i.p].name};
    if (i.s) nodes.push_back(c.nodes[*i.s].name);
    std::vector<std::string> tags;
    if (!i.service.empty()) tags.push_back(i.service);
    is.push_back(quoted(i.name) + ": {" + instanceBody(i.mem, i.dsk, i.vcpus, i.tmpl, tags) +
                 ", \"admin_state\": \"up\", \"nodes\": " + quotedList(nodes) + "}");
  }
  return "{" + joined(is, ", ") + "}";
}

// The "new-" prefix keeps these names apart from the "inst-" names of the cluster. The result has
// no braces, because an allocate request merges the fields into its own object while
// multi-allocate wraps each set.
std::string newInstance(const Options& o, const Cluster& c, int64_t k) {
  const std::string tmpl = o.reqTemplate.empty() ? c.templates.front() : o.reqTemplate;
  const int64_t dsk = tmpl == "diskless" ? 0 : o.reqDisk;
  return "\"name\": " + quoted(numbered("new-%05lld", k, o.domain)) + ", " + instanceBody(o.reqMem, dsk, o.reqVcpus, tmpl, {}) +
         ", \"os\": \"debian-image\", \"hypervisor\": " + quoted(o.hypervisor) +
         ", \"required_nodes\": " + (tmpl == "drbd" ? "2" : "1");
}

// The request's own fields; absent when the cluster has nothing it could ask about.
std::optional<std::string> requestJson(const Options& o, const Cluster& c, Rng& rng) {
  const std::string& t = o.request;
  if (t == "allocate") return "\"type\": \"allocate\", \"group_name\": null, " + newInstance(o, c, 1);
  if (t == "multi-allocate") {
    std::vector<std::string> xs;
    for (int64_t k = 1; k <= o.reqCount; ++k) xs.push_back("{" + newInstance(o, c, k) + "}");
    return "\"type\": \"multi-allocate\", \"instances\": [" + joined(xs, ", ") + "]";
  }
  // The two allocation types above work on an empty cluster; everything below picks from existing
  // instances and would index an empty vector.
  if (c.instances.empty()) return std::nullopt;
  if (t == "relocate") {
    // A mirrored instance away from its secondary; without one, a shared-storage one away from its
    // primary (which the allocator may refuse, as it should).
    std::vector<const Instance*> movable;
    for (const Instance& i : c.instances)
      if (i.s) movable.push_back(&i);
    if (movable.empty())
      for (const Instance& i : c.instances)
        if (!localDisk(i.tmpl)) movable.push_back(&i);
    if (movable.empty()) return std::nullopt;
    const Instance& i = *movable[static_cast<size_t>(rng.below(static_cast<int64_t>(movable.size())))];
    return "\"type\": \"relocate\", \"name\": " + quoted(i.name) + ", \"required_nodes\": 1, \"relocate_from\": " +
           quotedList({c.nodes[i.s ? *i.s : i.p].name});
  }
  if (t == "node-evacuate") {
    // Draws an instance and evacuates its primary, rather than drawing a node, so the list has at
    // least one name. Instances that use that node as secondary are listed too.
    const Instance& pick = c.instances[static_cast<size_t>(rng.below(static_cast<int64_t>(c.instances.size())))];
    std::vector<std::string> names;
    for (const Instance& i : c.instances)
      if (i.p == pick.p || (i.s && *i.s == pick.p)) names.push_back(i.name);
    return "\"type\": \"node-evacuate\", \"instances\": " + quotedList(names) + ", \"evac_mode\": " + quoted(o.evacMode);
  }
  // change-group: instances of one group to the others (or to any, with one group)
  std::vector<const Instance*> order;
  for (const Instance& i : c.instances) order.push_back(&i);
  // The first instance after the shuffle sets the source group, so that group is certain to have
  // one. Groups with more primaries are picked more often.
  rng.shuffle(order);
  const int64_t from = c.nodes[order.front()->p].group;
  std::vector<std::string> names, targets;
  for (const Instance* i : order)
    if (c.nodes[i->p].group == from && static_cast<int64_t>(names.size()) < o.reqCount) names.push_back(i->name);
  for (size_t g = 0; g < c.groupNames.size(); ++g)
    if (static_cast<int64_t>(g) != from) targets.push_back(c.groupNames[g]);
  // With a single group the target list is written as [], since the only group is the source.
  return "\"type\": \"change-group\", \"instances\": " + quotedList(names) + ", \"target_groups\": " + quotedList(targets);
}

// Passes on the empty result when there is nothing to ask about, before the cluster is written
// out.
std::optional<std::string> requestText(const Options& o, const Cluster& c, Rng& rng) {
  const std::optional<std::string> req = requestJson(o, c, rng);
  if (!req) return std::nullopt;
  return "{\"request\": {" + *req + "}, \"nodegroups\": " + groupsJson(c) + ", \"nodes\": " + nodesJson(c) +
         ", \"instances\": " + instancesJson(c) + ", \"cluster_tags\": " +
         (c.exclTags ? quotedList({"mirdex:iextags:service"}) : std::string("[]")) +
         ", \"enabled_hypervisors\": " + quotedList({o.hypervisor}) + "}\n";
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const std::optional<Cluster> c = generate(o);
  if (!c) {
    std::cerr << "gencluster: the instances do not fit on the nodes\n";
    return 1;
  }
  std::string text;
  if (o.request.empty()) {
    text = stateText(*c);
  } else {
    // A second generator with its own seed keeps the request's draws apart from those of generate,
    // so the same options describe the same cluster with and without --request.
    Rng rng(o.seed ^ 0x5bd1e995);
    const std::optional<std::string> r = requestText(o, *c, rng);
    if (!r) {
      std::cerr << "gencluster: the cluster has no instance for a " << o.request << " request\n";
      return 1;
    }
    text = *r;
  }
  if (o.output.empty()) {
    // The flush makes a failed write show in the stream state before it is tested; otherwise the
    // exit code could be 0 with output lost.
    std::cout << text << std::flush;
    if (!std::cout) return 1;
    return 0;
  }
  // The text is complete before the file is opened, so a failure further up leaves an existing
  // file as it was. Binary mode keeps the newlines the same on every platform.
  std::ofstream f(o.output, std::ios::binary);
  f << text;
  // Closing writes out what is still buffered and sets the fail state if that goes wrong, so the
  // test below covers opening, writing and closing together.
  f.close();
  if (!f) {
    std::cerr << "gencluster: cannot write " << o.output << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  return 0;
}
