// Running a role in the benchmark process on a generated cluster: the cluster as a text state
// file, and the role's run with its output captured.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>

#include "ClusterGen.hpp"
#include "Corvel/Common.hpp"
#include "Corvel/Mirdex/Backend/Text.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Mirdex/Group.hpp"

namespace corvel::mirdex::gen {

inline const std::string kGroupUuid = "2b9c4e17-5d3a-4f80-9e61-7a2c3d4e5f60";

// A file under the temporary directory, removed at the end of the benchmark unless
// MIRDEX_BENCH_KEEP is set (to time other builds of the program on the same input).
struct TempFile {
  std::string path;
  explicit TempFile(const std::string& name, const std::string& content)
      : path("/tmp/mirdex-bench-" + std::to_string(::getpid()) + "-" + name) {
    std::ofstream(path, std::ios::binary) << content;
  }
  ~TempFile() {
    if (!std::getenv("MIRDEX_BENCH_KEEP")) std::remove(path.c_str());
  }
};

inline std::string stateText(const Cluster& c) {
  const Group g = setIdx(create("default", kGroupUuid, AllocPolicy::AllocPreferred, {}, defIPolicy, {}), 0);
  auto groups = mirdex::Container<Group>::fromList({{0, g}});
  auto text = text::serializeCluster(ClusterData{groups, c.nodes, c.instances, {}, defIPolicy});
  if (text.isBad()) throw std::runtime_error(text.error());
  return text.value();
}

// The shape of an allocation request on a generated cluster; the defaults ask for a new mirrored
// instance on ordinary nodes.
struct AllocRequest {
  std::string diskTemplate = "drbd";
  int64_t requiredNodes = 2;
  // The policy's minimum specification: memory, CPUs, disk, disks, NICs, spindles.
  std::array<int64_t, 6> minSpec{128, 1, 1024, 1, 1, 1};
  // Nodes with exclusive storage count the spindles of the disks on them; the new disk asks for one.
  bool exclusiveStorage = false;
};

// The cluster with the request as the allocator reads it.
inline std::string allocRequestText(const Cluster& c, const AllocRequest& rq) {
  const char* kSpec = R"({"memory-size": %d, "cpu-count": %d, "disk-size": %d, "disk-count": %d, "nic-count": %d,)"
                      R"( "spindle-use": %d})";
  const auto& m = rq.minSpec;
  const std::string minSpec = formatPrintf(kSpec, m[0], m[1], m[2], m[3], m[4], m[5]);
  const std::string maxSpec = formatPrintf(kSpec, 32768, 8, 1048576, 16, 8, 12);
  std::string out = R"({"request": {"type": "allocate", "name": "new-00001.prod.example.com", "group_name": null,)"
                    R"( "memory": 4096, "disk_space_total": 40960, "disks": [{"size": 40960)";
  out += rq.exclusiveStorage ? R"(, "spindles": 1}],)" : "}],";
  out += formatPrintf(R"( "vcpus": 2, "tags": [], "disk_template": "%s", "spindle_use": 1,)"
                      R"( "nics": [{"mode": "bridged", "link": "br0"}], "required_nodes": %d},)",
                      rq.diskTemplate, rq.requiredNodes);
  out += R"( "nodegroups": {")" + kGroupUuid + R"(": {"name": "default", "alloc_policy": "preferred", "networks": [],)" +
         R"( "ipolicy": {"minmax": [{"min": )" + minSpec + R"(, "max": )" + maxSpec + R"(}], "std": )" + minSpec +
         R"(, "disk-templates": ["drbd", "plain", "rbd"], "vcpu-ratio": 4.0, "spindle-ratio": 32.0}, "tags": []}},)";
  out += R"( "nodes": {)";
  bool first = true;
  c.nodes.forEach([&](int64_t, const Node& n) {
    const int64_t disksHere = static_cast<int64_t>(n.pList.size() + n.sList.size());
    const int64_t freeSpindles = rq.exclusiveStorage ? std::max<int64_t>(0, n.tSpindles - disksHere) : n.fSpindles;
    out += formatPrintf(R"(%s"%s": {"group": "%s", "offline": false, "drained": false, "vm_capable": true,)"
                        R"( "ndparams": {"exclusive_storage": %s, "spindle_count": %d}, "tags": [],)"
                        R"( "total_memory": %.0f, "reserved_memory": %d, "free_memory": %d, "total_disk": %.0f,)"
                        R"( "free_disk": %d, "total_cpus": %.0f, "reserved_cpus": %d, "free_spindles": %d,)"
                        R"( "total_spindles": %d})",
                        first ? "" : ", ", n.name, kGroupUuid, rq.exclusiveStorage ? "true" : "false", n.tSpindles,
                        n.tMem, n.nMem, n.fMem, n.tDsk, n.fDsk, n.tCpu, n.nCpu, freeSpindles, n.tSpindles);
    first = false;
  });
  out += R"(}, "instances": {)";
  first = true;
  c.instances.forEach([&](int64_t, const Instance& i) {
    std::string nodes = "\"" + c.nodes.at(i.pNode).name + "\"";
    if (i.sNode >= 0) nodes += ", \"" + c.nodes.at(i.sNode).name + "\"";
    out += formatPrintf(R"(%s"%s": {"memory": %d, "disk_space_total": %d, "disks": [{"size": %d, "spindles": 1}],)"
                        R"( "vcpus": %d, "tags": [], "disk_template": "%s", "spindle_use": 1, "admin_state": "up",)"
                        R"( "nics": [{"mode": "bridged", "link": "br0"}], "nodes": [%s]})",
                        first ? "" : ", ", i.name, i.mem, i.dsk, i.dsk, i.vcpus,
                        i.diskTemplate == DiskTemplate::DTDrbd8 ? "drbd" : "rbd", nodes);
    first = false;
  });
  out += R"(}, "cluster_tags": [], "enabled_hypervisors": ["kvm"]})";
  return out;
}

// Runs a role with standard error going nowhere; gives the exit status and standard output.
class NullBuf : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

template <class F>
std::pair<int, std::string> quietly(F&& run) {
  NullBuf null;
  std::ostringstream captured;
  // The benchmark goes on after the role: it must return, not end the process.
  corvel::setMayEndAfterReport(false);
  std::streambuf* out = std::cout.rdbuf(captured.rdbuf());
  std::streambuf* err = std::cerr.rdbuf(&null);
  int status = 0;
  try {
    run();
  } catch (const ExitRequest& e) {
    status = e.status();
  }
  std::cout.rdbuf(out);
  std::cerr.rdbuf(err);
  return {status, captured.str()};
}

}  // namespace corvel::mirdex::gen
