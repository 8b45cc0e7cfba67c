// Whole-reply parsing for memory and time: generates large replies shaped like those read over the
// network and parses a reply file as the clients do. Run the parse under /usr/bin/time -v for the
// peak resident memory:
//   bench_json_reply gen-luxi FILE MB    query reply: rows of [status, small integer] pairs
//   bench_json_reply gen-mond FILE MB    CPU load report whose data holds long arrays of loads
//   bench_json_reply parse FILE          parses FILE, prints the time and the number of values
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "Corvel/JSON/Value.hpp"

namespace {

using corvel::JSKind;
using corvel::JSValue;

size_t countValues(const JSValue& v) {
  size_t n = 1;
  if (v.kind() == JSKind::Array)
    for (const auto& e : v.asArray()) n += countValues(e);
  if (v.kind() == JSKind::Object)
    for (const auto& [k, e] : v.asObject()) n += countValues(e);
  return n;
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

// A query answer of many nodes: each row holds twelve fields, each a [status, value] pair with a
// small integer value, as the memory, disk and CPU fields are.
std::string luxiReply(size_t bytes) {
  std::mt19937 rng(7);
  std::string s = "{\"success\":true,\"result\":[";
  bool firstRow = true;
  while (s.size() < bytes) {
    if (!firstRow) s += ',';
    firstRow = false;
    s += '[';
    for (int f = 0; f < 12; ++f) {
      if (f) s += ',';
      s += "[0,";
      s += std::to_string(rng() % 1000);
      s += ']';
    }
    s += ']';
  }
  s += "]}";
  return s;
}

// A CPU load report whose data carries long arrays of per-CPU loads (two decimals) and counters.
std::string mondReply(size_t bytes) {
  std::mt19937 rng(11);
  std::string s =
      "{\"name\":\"cpu-avg-load\",\"version\":\"B\",\"format_version\":1,\"timestamp\":1700000000000000000,"
      "\"category\":null,\"kind\":0,\"data\":{\"cpu_number\":64,\"cpu_total\":0.75,\"cpus\":[";
  bool first = true;
  while (s.size() < bytes) {
    if (!first) s += ',';
    first = false;
    const unsigned r = rng() % 400;
    s += std::to_string(r / 100) + '.' + std::to_string(r % 100 / 10) + std::to_string(r % 10);
    s += ',';
    s += std::to_string(rng() % 64);
  }
  s += "]}}";
  return s;
}

int usage() {
  std::cerr << "usage: bench_json_reply gen-luxi FILE MB | gen-mond FILE MB | parse FILE\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string cmd = argv[1];
  const std::string path = argv[2];
  if (cmd == "gen-luxi" || cmd == "gen-mond") {
    if (argc != 4) return usage();
    const size_t bytes = std::strtoull(argv[3], nullptr, 10) << 20;
    return writeFile(path, cmd == "gen-luxi" ? luxiReply(bytes) : mondReply(bytes)) ? 0 : 1;
  }
  if (cmd != "parse" || argc != 3) return usage();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << path << "\n";
    return 1;
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  const std::string text = std::move(buf).str();
  const auto start = std::chrono::steady_clock::now();
  auto v = corvel::parseJSON(text);
  const auto stop = std::chrono::steady_clock::now();
  if (v.isBad()) {
    std::cerr << v.error() << "\n";
    return 1;
  }
  std::printf("bytes %zu values %zu parse %.3f s\n", text.size(), countValues(v.value()),
              std::chrono::duration<double>(stop - start).count());
  return 0;
}
