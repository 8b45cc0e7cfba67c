// Parsing and writing a ~20 MB document of node objects (strings, integers, doubles), beside
// nlohmann-json's own DOM. Every parse also reports the peak heap it needed ("peak_MB": the
// largest amount of live heap above what was live before the parse, in allocator chunks), and
// the project's parser reports its peak against nlohmann's ("mem_vs_nlohmann").
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <new>

#include <nlohmann/json.hpp>

#include "Corvel/JSON/Value.hpp"

namespace {

// Live and peak heap, counted in usable chunk sizes so both parsers pay the same per-block cost.
size_t gLive = 0;
// Rises in tracked and is not lowered by frees; peakMB resets it to the current live amount before
// a measurement. The counters have no locking, so they rely on allocation from one thread at a
// time.
size_t gPeak = 0;

// Counts the chunk's usable size, which can exceed n. A zero-byte request asks malloc for one
// byte, since operator new must return a non-null pointer and malloc(0) may return null.
void* tracked(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  gLive += malloc_usable_size(p);
  if (gLive > gPeak) gPeak = gLive;
  return p;
}

// The size has to be read before free, while the chunk is still valid; it is the same figure
// tracked added, so the two balance. Deleting null is legal and changes nothing.
void untracked(void* p) {
  if (p == nullptr) return;
  gLive -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

// These replace the global operators for the whole program, so they have to stand outside the
// unnamed namespace. Memory taken directly with malloc bypasses the counters.
void* operator new(std::size_t n) { return tracked(n); }
void* operator new[](std::size_t n) { return tracked(n); }
void operator delete(void* p) noexcept { untracked(p); }
void operator delete[](void* p) noexcept { untracked(p); }
// The size argument is the requested one, not the chunk's, so it is ignored; subtracting it could
// leave gLive too high.
void operator delete(void* p, std::size_t) noexcept { untracked(p); }
void operator delete[](void* p, std::size_t) noexcept { untracked(p); }

namespace {

using corvel::JSArray;
using corvel::JSObject;
using corvel::JSValue;

std::string num(int i) { return std::to_string(i); }

// A list of node objects shaped like the remote interface's bulk node answer.
std::string nodeDocument(int nodes) {
  JSArray list;
  list.reserve(static_cast<size_t>(nodes));
  for (int i = 0; i < nodes; ++i) {
    JSArray tags;
    for (int t = 0; t < 5; ++t) tags.push_back(JSValue::string("mirdex:nlocation:rack-" + num((i + t) % 40)));
    JSArray pinst, sinst;
    for (int k = 0; k < 12; ++k) pinst.push_back(JSValue::string("instance-" + num(i * 12 + k) + ".example.com"));
    // Node i's secondaries are node i + 1's primaries: node 0 has 0 to 11 as primaries and 12 to
    // 23 as secondaries. The last node names instances that no node lists as primary.
    for (int k = 0; k < 12; ++k) sinst.push_back(JSValue::string("instance-" + num((i + 1) * 12 + k) + ".example.com"));
    // Most sevenths have no finite decimal form, so many cpu_speed values need a long run of
    // digits: i = 1 gives 1.142857...
    JSObject ndparams{{"oob_program", JSValue::string("")},
                      {"spindle_count", JSValue::integer(1)},
                      {"exclusive_storage", JSValue::boolean(false)},
                      {"ssh_port", JSValue::integer(22)},
                      {"cpu_speed", JSValue::dbl(1.0 + (i % 9) / 7.0)}};
    JSObject node{{"name", JSValue::string("node-" + num(i) + ".example.com")},
                  {"uuid", JSValue::string("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f" + num(i % 10))},
                  {"mtotal", JSValue::integer(262144)},
                  {"mnode", JSValue::integer(4096)},
                  {"mfree", JSValue::integer(100000 + i)},
                  {"dtotal", JSValue::integer(4194304)},
                  {"dfree", JSValue::integer(2000000 + 7 * i)},
                  {"ctotal", JSValue::integer(64)},
                  {"cnos", JSValue::integer(1)},
                  {"spfree", JSValue::integer(12)},
                  {"sptotal", JSValue::integer(24)},
                  {"offline", JSValue::boolean(i % 50 == 0)},
                  {"drained", JSValue::boolean(false)},
                  {"vm_capable", JSValue::boolean(true)},
                  {"master_candidate", JSValue::boolean(i < 10)},
                  {"group.uuid", JSValue::string("group-uuid-" + num(i % 4))},
                  {"pinst_list", JSValue::array(pinst)},
                  {"sinst_list", JSValue::array(sinst)},
                  {"tags", JSValue::array(tags)},
                  {"ndparams", JSValue::object(ndparams)},
                  {"ctime", JSValue::dbl(1700000000.125 + i)},
                  {"mtime", JSValue::dbl(1700000500.5 + i)},
                  {"load", JSValue::dbl(0.05 * (i % 20))},
                  {"cpu_ratio", JSValue::dbl(0.8 + (i % 13) / 17.0)},
                  {"serial_no", JSValue::integer(i)}};
    list.push_back(JSValue::object(std::move(node)));
  }
  return corvel::encodeJSON(JSValue::array(std::move(list)));
}

const std::string& document() {
  static const std::string doc = nodeDocument(17000);  // about 20 MB
  return doc;
}

// Peak live heap of one call above the heap live before it, in MB.
template <class F>
double peakMB(F&& f) {
  // gPeak starts equal to base and can only rise during f, so the unsigned difference can't wrap,
  // and memory freed inside f still counts. With 30 MB live before and a high of 150 MB, the
  // result is 120.
  const size_t base = gLive;
  gPeak = gLive;
  f();
  return static_cast<double>(gPeak - base) / (1024.0 * 1024.0);
}

// Measured once and shared by both parse benchmarks. They call document() beforehand, and must:
// otherwise the text would be built inside the measured call and its value tree would count
// towards the peak.
double nlohmannPeakMB() {
  static const double mb = peakMB([] { benchmark::DoNotOptimize(nlohmann::json::parse(document())); });
  return mb;
}

void BM_ParseCorvel(benchmark::State& state) {
  const std::string& doc = document();
  if (corvel::parseJSON(doc).isBad()) state.SkipWithError("document refused");
  const double mine = peakMB([&] { benchmark::DoNotOptimize(corvel::parseJSON(doc)); });
  for (auto _ : state) {
    auto v = corvel::parseJSON(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
  state.counters["doc_MB"] = static_cast<double>(doc.size()) / (1024.0 * 1024.0);
  state.counters["peak_MB"] = mine;
  state.counters["mem_vs_nlohmann"] = mine / nlohmannPeakMB();
}
BENCHMARK(BM_ParseCorvel)->Unit(benchmark::kMillisecond);

void BM_ParseNlohmannDom(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    // The tree is destroyed at the end of each iteration, so freeing it is timed as well, as in
    // the other parse benchmark.
    auto v = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
  state.counters["peak_MB"] = nlohmannPeakMB();
}
BENCHMARK(BM_ParseNlohmannDom)->Unit(benchmark::kMillisecond);

void BM_WriteCorvel(benchmark::State& state) {
  const JSValue v = corvel::parseJSON(document()).value();
  for (auto _ : state) {
    std::string out = corvel::encodeJSON(v);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(document().size()));
}
BENCHMARK(BM_WriteCorvel)->Unit(benchmark::kMillisecond);

void BM_WriteNlohmannDom(benchmark::State& state) {
  const nlohmann::json v = nlohmann::json::parse(document());
  for (auto _ : state) {
    std::string out = v.dump();
    benchmark::DoNotOptimize(out);
  }
  // The rate uses the source text's size, not that of out, so both writers are rated against the
  // same byte count.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(document().size()));
}
BENCHMARK(BM_WriteNlohmannDom)->Unit(benchmark::kMillisecond);

}  // namespace
