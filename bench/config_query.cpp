// Membership queries over a generated configuration document: 1,000 nodes in two groups of 500
// (realistic names, random UUIDs), 20,000 instances with a DRBD disk (plain children) between a
// random primary and a random secondary of the same group, every tenth one plain.
// The instances of a group of 500 against those of one node, same document, same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>

#include "Corvel/Config.hpp"

namespace {

using namespace corvel;

// Builds one configuration in memory on first use and times two lookups against it. document()
// creates groups, then nodes, then instances, because nodes need the group UUIDs and instances
// pick from the node UUIDs gathered per group. A fixed-seed generator feeds these steps in turn,
// so adding or moving a draw changes the identifiers and placements that follow. Both benchmarks
// fetch the shared Doc before their timed loops, which keeps construction out of the results.
std::string uuid(std::mt19937_64& rng) {
  uint64_t a = rng(), b = rng();
  char buf[40];
  // Splits two draws into 8, 4, 4, 4 and 12 hex digits; with four dashes and the terminator that
  // takes 37 of the 40 bytes.
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xffff),
                static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return buf;
}

Disk plainDisk(std::mt19937_64& rng, const std::string& lv) {
  RealDiskData d{};
  d.realDiskLogicalId = LIDPlain{LogicalVolume{"xenvg", lv}};
  d.realDiskSize = 10240;
  d.realDiskUuid = ByteString{uuid(rng)};
  return RealDisk(std::move(d));
}

struct Doc {
  ConfigData cfg{};
  std::vector<std::string> groupUuids;
  std::string someNode;
};

const Doc& document() {
  static const Doc doc = [] {
    Doc out;
    std::mt19937_64 rng(29);
    ConfigData& cfg = out.cfg;
    std::vector<std::vector<std::string>> members(2);
    for (int g = 0; g < 2; ++g) {
      NodeGroup group{};
      group.groupName = g == 0 ? "default" : "rack-b";
      out.groupUuids.push_back(uuid(rng));
      group.groupUuid = ByteString{out.groupUuids.back()};
      cfg.configNodegroups.fromContainer.emplace(group.groupUuid, group);
    }
    for (int i = 0; i < 1000; ++i) {
      Node n{};
      char name[64];
      std::snprintf(name, sizeof name, "node%04d.rack%02d.example.com", i + 1, i / 40 + 1);
      n.nodeName = name;
      // 250 addresses per third octet, so the last one stays within 1 to 250: i = 999 gives
      // 10.1.3.250.
      n.nodePrimaryIp = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
      n.nodeUuid = ByteString{uuid(rng)};
      n.nodeGroup = out.groupUuids[static_cast<std::size_t>(i % 2)];
      members[static_cast<std::size_t>(i % 2)].push_back(n.nodeUuid.bytes);
      cfg.configNodes.fromContainer.emplace(n.nodeUuid, n);
    }
    for (int i = 0; i < 20000; ++i) {
      auto& group = members[rng() % 2];
      // The offset from p runs from 1 to size - 1, so s never equals p: with 500 members, p = 499
      // and a second draw of 0 give s = 0. A group needs at least two members, or the inner
      // modulus would be zero.
      std::size_t p = rng() % group.size(), s = (p + 1 + rng() % (group.size() - 1)) % group.size();
      char name[64];
      std::snprintf(name, sizeof name, "inst%05d.example.com", i + 1);
      RealInstanceData d{};
      d.realInstName = name;
      d.realInstPrimaryNode = group[p];
      d.realInstOs = "debian-image+default";
      d.realInstHypervisor = Hypervisor::Kvm;
      d.realInstAdminState = AdminState::AdminUp;
      d.realInstUuid = ByteString{uuid(rng)};
      Disk disk = plainDisk(rng, std::string(name) + ".disk0");
      if (i % 10 != 0) {
        RealDiskData drbd{};
        drbd.realDiskLogicalId = LIDDrbd8{group[p], group[s], 11000 + i, i % 64, i % 64 + 1,
                                          Private<std::string>(uuid(rng))};
        drbd.realDiskChildren = {plainDisk(rng, std::string(name) + ".data"), plainDisk(rng, std::string(name) + ".meta")};
        drbd.realDiskSize = 10240;
        drbd.realDiskUuid = ByteString{uuid(rng)};
        disk = RealDisk(std::move(drbd));
      }
      d.realInstDisks = {uuidOf(disk)};
      cfg.configDisks.fromContainer.emplace(ByteString{uuidOf(disk)}, disk);
      // Copied out first because the order in which emplace's arguments are evaluated is
      // unspecified, and the other argument moves d away.
      ByteString key = d.realInstUuid;
      cfg.configInstances.fromContainer.emplace(std::move(key), RealInstance(std::move(d)));
    }
    // Index 123 among the even values of i is i = 246, node0247; it belongs to group 0, the group
    // the other benchmark queries.
    out.someNode = members[0][123];
    return out;
  }();
  return doc;
}

void BM_NodeInstances(benchmark::State& state) {
  const Doc& d = document();
  for (auto _ : state) {
    auto r = getNodeInstances(d.cfg, d.someNode);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_NodeInstances)->Unit(benchmark::kMillisecond);

void BM_GroupInstances(benchmark::State& state) {
  const Doc& d = document();
  // Holds the last iteration's count so that it can be reported after the loop.
  std::size_t primaries = 0;
  for (auto _ : state) {
    auto r = getGroupInstances(d.cfg, d.groupUuids[0]);
    primaries = r.first.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["primaries"] = static_cast<double>(primaries);
  state.counters["instances"] = static_cast<double>(d.cfg.configInstances.fromContainer.size());
}
BENCHMARK(BM_GroupInstances)->Unit(benchmark::kMillisecond);

}  // namespace
