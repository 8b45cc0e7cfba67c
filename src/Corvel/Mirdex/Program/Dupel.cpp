/*
 * Reads clusters one after another and reduces each to a printed row and a state file. main fixes
 * the column width from the given names, prints the header and passes each load result to
 * scanCluster. There the data is merged and the nodes are completed by updateMissing; those same
 * nodes feed the row, the optional node table and the saved file. A named cluster that fails to
 * load or merge is reported and the scan goes on, with exit status 2 at the end.
 */
#include "Corvel/Constants/Jobs.hpp"
#include "Corvel/Mirdex/Program/Dupel.hpp"

#include <cmath>
#include <iostream>

#include "Corvel/Mirdex/Backend/Luxi.hpp"
#include "Corvel/Mirdex/Backend/Rapi.hpp"
#include "Corvel/Mirdex/Backend/Text.hpp"
#include "Corvel/Mirdex/Cluster.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Path.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/Atomic.hpp"
#include "Corvel/Utils/Time.hpp"
#include "Corvel/Utils/Unicode.hpp"

namespace corvel::mirdex::program::dupel {

std::vector<cli::OptDescriptor> options() {
  return {cli::oPrintNodes, cli::oOutputDir, cli::oLuxiSocket(), cli::oVerbose, cli::oNoHeaders,
          cli::oStaticKvmNodeMemory};
}

std::vector<ArgCompletion> arguments() { return {ArgCompletion{OptComplHost, 0, std::nullopt}}; }

namespace {

// Counts code points rather than bytes, so "é", two bytes in UTF-8, counts as one. decodeUtf8At
// moves pos past each character it reads, which is what ends the loop.
int64_t textLength(const std::string& s) {
  int64_t n = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    decodeUtf8At(s, pos);
    ++n;
  }
  return n;
}

// The row's fixed-point cells are C's printf conversions, which write an infinity as "inf" and a NaN
// as "nan", each with a minus sign when the sign bit is set.
std::string cFixed(int width, int decimals, double x) {
  if (std::isinf(x) || std::isnan(x)) {
    // The sign is taken from the sign bit because a NaN compares false with zero, so x < 0 would
    // miss a negative one.
    std::string text = std::signbit(x) ? "-" : "";
    text += std::isinf(x) ? "inf" : "nan";
    return formatPrintf("%*s", width, text);
  }
  return formatPrintf("%*.*f", width, decimals, x);
}

}  // namespace

int64_t nameColumnWidth(const std::vector<std::string>& names) {
  if (names.empty()) return 5;
  int64_t width = 0;
  for (const auto& n : names) width = std::max(width, textLength(n));
  return width;
}

std::string clusterRow(const Container<Node>& nodes, const Container<Instance>& instances) {
  auto [badNodes, badInstances] = computeBadItems(nodes, instances);
  double tMem = 0.0, tDsk = 0.0;
  int64_t fMem = 0, fDsk = 0;
  nodes.forEach([&](int64_t, const Node& n) {
    tMem += n.tMem;
    fMem += n.fMem;
    tDsk += n.tDsk;
    fDsk += n.fDsk;
  });
  // Whole GiB of free disk, rounded down also for a negative sum.
  const int64_t fDskGiB = fDsk >= 0 ? fDsk / 1024 : -((-fDsk + 1023) / 1024);
  // Free disk is floored while total disk is rounded by the format: 1536 MiB of each prints t_disk
  // 2 and f_disk 1. For a free sum of -1025 the floor gives -((1025 + 1023) / 1024) = -2, where
  // plain division would give -1.
  return formatPrintf("%5d %5d %5d %5d %s %6d %s %6d %s", static_cast<int64_t>(nodes.size()),
                      static_cast<int64_t>(instances.size()), static_cast<int64_t>(badNodes.size()),
                      static_cast<int64_t>(badInstances.size()), cFixed(6, 0, tMem), fMem, cFixed(6, 0, tDsk / 1024.0),
                      fDskGiB, cFixed(0, 8, compCV(nodes)));
}

std::string stateFilePath(const std::string& outputDir, const std::string& name) {
  std::string file = name;
  for (char& c : file)
    if (c == '/') c = '_';
  std::string path = outputDir;
  // An empty outputDir adds no slash, so the path stays relative instead of pointing at the root.
  // With "out" and "a/b" the result is "out/a_b.data".
  if (!path.empty() && path.back() != '/') path += "/";
  return path + file + ".data";
}

bool scanCluster(int64_t width, const std::string& name, const cli::Options& opts, const Result<ClusterData>& loaded) {
  if (loaded.isBad()) {
    std::cout << formatPrintf("\nError for %s: failed to load data. Details:\n%s\n", name, loaded.error());
    return false;
  }
  auto merged = mergeData({}, {}, {}, {}, getClockTime(), loaded.value());
  if (merged.isBad()) {
    std::cout << formatPrintf("\nError for %s: failed to process data. Details:\n%s\n", name, merged.error());
    return false;
  }
  const ClusterData& cd = merged.value();
  // Flushed before the row is computed, so the name is already visible while the figures are
  // worked out.
  std::cout << formatPrintf("%-*s ", width, name) << std::flush;
  auto nodes = updateMissing(cd.cdNodes, cd.cdInstances, opts.optStaticKvmNodeMemory).second;
  std::cout << clusterRow(nodes, cd.cdInstances) << "\n" << std::flush;
  if (opts.optShowNodes) std::cout << printNodes(nodes, *opts.optShowNodes);
  const std::string path = stateFilePath(opts.optOutPath, name);
  // Serialized with the updated nodes in place of cd.cdNodes, so the file agrees with the printed
  // row.
  auto text = text::serializeCluster(ClusterData{cd.cdGroups, nodes, cd.cdInstances, cd.cdTags, cd.cdIPolicy});
  if (text.isBad()) exitErr("cannot write " + path + ": " + text.error());
  // Written whole or not at all, so an interrupted scan never leaves a truncated snapshot.
  auto written = atomicWriteFile(path, text.value());
  if (written.isBad()) exitErr(written.error());
  return true;
}

void main(const cli::Options& opts, const std::vector<std::string>& args) {
  // Checked first so that an unusable directory ends the run before any cluster is loaded.
  if (auto refusal = cli::unwritableOutputDir(opts.optOutPath)) exitErr(*refusal);
  const int64_t width = nameColumnWidth(args);
  if (!opts.optNoHeaders)
    std::cout << formatPrintf("%-*s %5s %5s %5s %5s %6s %6s %6s %6s %10s\n", width, "Name", "Nodes", "Inst", "BNode",
                              "BInst", "t_mem", "f_mem", "t_disk", "f_disk", "Score")
              << std::flush;
  if (args.empty()) {
    const std::string socket = opts.optLuxi ? *opts.optLuxi : defaultQuerySocket();
    auto loaded = luxi::loadData(socket);
    // The local cluster's transport failure ends the run like any other failure of the run itself.
    if (loaded.isBad() && loaded.error().transport) exitErr(loaded.error().message);
    // The local loader's error carries a transport flag besides its message; only the message is
    // kept here, so both sources reach scanCluster as the same type.
    Result<ClusterData> result = loaded.isOk() ? Result<ClusterData>(Ok(loaded.value()))
                                               : Result<ClusterData>(Bad(loaded.error().message));
    if (!scanCluster(width, "LOCAL", opts, result)) exitWith(2);
    return;
  }
  bool allOk = true;
  for (const auto& name : args)
    if (!scanCluster(width, name, opts, rapi::loadData(name))) allOk = false;
  if (!allOk) exitWith(2);
}

}  // namespace corvel::mirdex::program::dupel
