// Peak memory of a whole levro run against the memory the loaded cluster itself takes. Each figure
// comes from a child process of its own, started from the same point (the state file written, the
// generator's memory given back), so that neither sees the other's high-water mark. Program code
// that a child runs for the first time is paged in and counts as resident; that growth (RssFile)
// is left out, so the figures are the data's:
// - cluster: resident memory added by loading the state file, once the reader's buffers are freed;
// - load peak: the high-water mark of loading alone (the reader's buffers included);
// - run: the resident high-water mark of levro reading the same file and balancing it (at most the
//   given number of moves), above the same starting point.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "ClusterGen.hpp"
#include "Corvel/Mirdex/CLI.hpp"
#include "Corvel/Mirdex/ExtLoader.hpp"
#include "Corvel/Mirdex/Program/Levro.hpp"
#include "RoleRun.hpp"

using namespace corvel;
using namespace corvel::mirdex;

namespace {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
double statusKiB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1));
  return -1.0;
}

// Starts the high-water mark afresh at the current resident size.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Runs f in a child process and gives back the number it reports (negative on failure).
template <class F>
double inChild(F&& f) {
  int fds[2];
  if (::pipe(fds) != 0) return -1.0;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    double v = -1.0;
    try {
      v = f();
    } catch (...) {
    }
    (void)!::write(fds[1], &v, sizeof v);
    ::_exit(0);
  }
  ::close(fds[1]);
  double v = -1.0;
  if (pid < 0 || ::read(fds[0], &v, sizeof v) != static_cast<ssize_t>(sizeof v)) v = -1.0;
  ::close(fds[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return v;
}

void BM_LevroRunPeakMemory(benchmark::State& state) {
  gen::ClusterSpec spec;
  spec.nodes = state.range(0);
  spec.seed = 7;
  const gen::TempFile file("memory.state", [&] { return gen::stateText(gen::generate(spec)); }());
  ::malloc_trim(0);
  cli::Options opts = cli::defaultOptions;
  opts.optDataFile = file.path;
  opts.optMaxLength = state.range(1);

  for (auto _ : state) {
    double loadPeak = -1.0;
    const double cluster = inChild([&] {
      resetPeak();
      const double base = statusKiB("VmRSS") - statusKiB("RssFile");
      ClusterData data = loadExternalData(opts);
      ::malloc_trim(0);
      const double size = statusKiB("VmRSS") - statusKiB("RssFile") - base;
      benchmark::DoNotOptimize(data);
      return size;
    });
    loadPeak = inChild([&] {
      resetPeak();
      const double base = statusKiB("VmRSS"), code = statusKiB("RssFile");
      ClusterData data = loadExternalData(opts);
      benchmark::DoNotOptimize(data);
      return statusKiB("VmHWM") - base - (statusKiB("RssFile") - code);
    });
    const double run = inChild([&] {
      resetPeak();
      const double base = statusKiB("VmRSS"), code = statusKiB("RssFile");
      auto [status, out] = gen::quietly([&] { program::levro::main(opts, {}); });
      return status == 0 ? statusKiB("VmHWM") - base - (statusKiB("RssFile") - code) : -1.0;
    });
    if (cluster <= 0 || run < 0) {
      state.SkipWithError("a measurement failed");
      break;
    }
    state.counters["cluster_MiB"] = cluster / 1024.0;
    state.counters["load_peak_MiB"] = loadPeak / 1024.0;
    state.counters["run_peak_MiB"] = run / 1024.0;
    state.counters["peak_over_cluster"] = run / cluster;
  }
}
BENCHMARK(BM_LevroRunPeakMemory)
    ->Args({1000, 0})
    ->Args({1000, 10})
    ->ArgNames({"nodes", "moves"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
