// Parsing and writing a multi-megabyte document of node objects, beside nlohmann-json's own DOM.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "Corvel/JSON/Value.hpp"

namespace {

using corvel::JSArray;
using corvel::JSObject;
using corvel::JSValue;

// A list of node objects shaped like the remote interface's bulk node answer.
std::string nodeDocument(int nodes) {
  JSArray list;
  list.reserve(static_cast<size_t>(nodes));
  for (int i = 0; i < nodes; ++i) {
    JSArray tags;
    for (int t = 0; t < 5; ++t) tags.push_back(JSValue::string("mirdex:nlocation:rack-" + std::to_string((i + t) % 40)));
    JSArray pinst, sinst;
    for (int k = 0; k < 12; ++k) pinst.push_back(JSValue::string("instance-" + std::to_string(i * 12 + k) + ".example.com"));
    for (int k = 0; k < 12; ++k) sinst.push_back(JSValue::string("instance-" + std::to_string((i + 1) * 12 + k) + ".example.com"));
    JSObject ndparams{{"oob_program", JSValue::string("")},
                      {"spindle_count", JSValue::integer(1)},
                      {"exclusive_storage", JSValue::boolean(false)},
                      {"ssh_port", JSValue::integer(22)},
                      {"cpu_speed", JSValue::dbl(1.0)}};
    JSObject node{{"name", JSValue::string("node-" + std::to_string(i) + ".example.com")},
                  {"uuid", JSValue::string("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f" + std::to_string(i % 10))},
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
                  {"group.uuid", JSValue::string("group-uuid-" + std::to_string(i % 4))},
                  {"pinst_list", JSValue::array(pinst)},
                  {"sinst_list", JSValue::array(sinst)},
                  {"tags", JSValue::array(tags)},
                  {"ndparams", JSValue::object(ndparams)},
                  {"ctime", JSValue::dbl(1700000000.125 + i)},
                  {"mtime", JSValue::dbl(1700000500.5 + i)},
                  {"load", JSValue::dbl(0.05 * (i % 20))},
                  {"serial_no", JSValue::integer(i)}};
    list.push_back(JSValue::object(std::move(node)));
  }
  return corvel::encodeJSON(JSValue::array(std::move(list)));
}

const std::string& document() {
  static const std::string doc = nodeDocument(4000);
  return doc;
}

void BM_ParseCorvel(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto v = corvel::parseJSON(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_ParseCorvel)->Unit(benchmark::kMillisecond);

void BM_ParseNlohmannDom(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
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
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(document().size()));
}
BENCHMARK(BM_WriteNlohmannDom)->Unit(benchmark::kMillisecond);

}  // namespace
