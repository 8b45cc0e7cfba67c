// Small clusters for planning tests, written in the text state format and loaded the
// way the roles load them. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Nginx.hpp"
#include "Corvel/Mirdex/CLI.hpp"
#include "Corvel/Mirdex/ExtLoader.hpp"

namespace mirdex_test {

inline const std::string kGroups = "default|uuid-g1|preferred||\nother|uuid-g2|preferred||\n";
inline const std::string kPolicy =
    "|1024,1,1024,1,1,1|128,1,1024,1,1,1;65536,16,1048576,16,8,12|drbd,plain,diskless,ext,rbd|4.0|32.0\n";

// A node with 16 CPUs, 64 GiB of memory and 1 TiB of disk; flag "M" master, "Y" offline.
inline std::string node(const std::string& name, int64_t freeMem, const std::string& flag = "N",
                        const std::string& group = "uuid-g1", const std::string& tags = "",
                        int64_t freeDisk = 1000000) {
  // Fields are joined unescaped, so a "|" or line break in an argument would shift the rest of the
  // row. node("n1", 60000) puts 60000 fourth, after total memory 65536 and 1024.
  return name + "|65536|1024|" + std::to_string(freeMem) + "|1048576|" + std::to_string(freeDisk) + "|16|" + flag +
         "|" + group + "|1|" + tags + "|N|1|1|1.0\n";
}

inline std::string inst(const std::string& name, int64_t mem, const std::string& pnode, const std::string& snode,
                        const std::string& tmpl, int64_t disk = 1024, int64_t vcpus = 1) {
  return name + "|" + std::to_string(mem) + "|" + std::to_string(disk) + "|" + std::to_string(vcpus) +
         "|running|Y|" + pnode + "|" + snode + "|" + tmpl + "||1|-|N\n";
}

// Rows end in their own line break, so each added one makes the blank line that separates
// sections. Empty arguments keep their separators and the policy stays the fifth section; tags
// passed in need a trailing line break too.
inline std::string cluster(const std::string& nodes, const std::string& instances, const std::string& tags = "") {
  return kGroups + "\n" + nodes + "\n" + instances + "\n" + tags + "\n" + kPolicy;
}

// The temporary directory lasts until return, so the file exists while the loader reads it.
inline corvel::mirdex::ClusterData load(const std::string& text) {
  mirdex_test::TempDir dir;
  mirdex_test::writeFile(dir / "c.state", text);
  corvel::mirdex::cli::Options o = corvel::mirdex::cli::defaultOptions;
  o.optDataFile = dir / "c.state";
  // The clock callback returns a fixed value, keeping the load independent of the time of the run.
  auto loaded = corvel::mirdex::loadExternalDataResult(corvel::mirdex::toLoadOptions(o),
                                                       [] { return corvel::ClockTime{}; });
  // Records a failure without stopping the test; the caller then goes on with an empty cluster.
  if (loaded.isBad()) ADD_FAILURE() << loaded.error();
  return loaded.isOk() ? loaded.value().data : corvel::mirdex::ClusterData{};
}

}  // namespace mirdex_test
