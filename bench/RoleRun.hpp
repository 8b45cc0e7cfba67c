// Running a role in the benchmark process on a generated cluster: the cluster as a text state
// file, and the role's run with its output captured.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>

#include "ClusterGen.hpp"
#include "Corvel/Mirdex/Backend/Text.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Mirdex/Group.hpp"

namespace corvel::mirdex::gen {

inline const std::string kGroupUuid = "2b9c4e17-5d3a-4f80-9e61-7a2c3d4e5f60";

// A file under the temporary directory, removed at the end of the benchmark.
struct TempFile {
  std::string path;
  explicit TempFile(const std::string& name, const std::string& content)
      : path("/tmp/mirdex-bench-" + std::to_string(::getpid()) + "-" + name) {
    std::ofstream(path, std::ios::binary) << content;
  }
  ~TempFile() { std::remove(path.c_str()); }
};

inline std::string stateText(const Cluster& c) {
  const Group g = setIdx(create("default", kGroupUuid, AllocPolicy::AllocPreferred, {}, defIPolicy, {}), 0);
  auto groups = mirdex::Container<Group>::fromList({{0, g}});
  auto text = text::serializeCluster(ClusterData{groups, c.nodes, c.instances, {}, defIPolicy});
  if (text.isBad()) throw std::runtime_error(text.error());
  return text.value();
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
