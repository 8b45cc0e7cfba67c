// Bit arrays keep only their set positions, so the operations on a reservation map cost the same
// whether the pool has 64 addresses or 2^24: each benchmark runs on both sizes with 16 flags set
// at random positions. Reading a pool string is linear in its length (2^16 and 2^20 characters,
// one address in 16 reserved).
#include <benchmark/benchmark.h>

#include <random>

#include "Corvel/JSON/Value.hpp"
#include "Corvel/Objects/BitArray.hpp"

using namespace corvel;

namespace {

constexpr int kSetFlags = 16;

BitArray pool(int64_t size, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int64_t> pos(0, size - 1);
  BitArray a = zeroes(size);
  while (count1(a) < kSetFlags) a = setAt(pos(rng), true, a).value();
  return a;
}

// Random positions inside the pool, drawn before the timing starts.
std::vector<int64_t> positions(int64_t size) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int64_t> pos(0, size - 1);
  std::vector<int64_t> out(1024);
  for (auto& p : out) p = pos(rng);
  return out;
}

void BM_SetAt(benchmark::State& state) {
  const BitArray a = pool(state.range(0), 1);
  const auto at = positions(state.range(0));
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = setAt(at[i++ % at.size()], true, a);
    benchmark::DoNotOptimize(r);
  }
}

void BM_Lookup(benchmark::State& state) {
  const BitArray a = pool(state.range(0), 1);
  const auto at = positions(state.range(0));
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(a[at[i++ % at.size()]]);
}

void BM_Count1(benchmark::State& state) {
  const BitArray a = pool(state.range(0), 1);
  for (auto _ : state) benchmark::DoNotOptimize(count1(a));
}

void BM_And(benchmark::State& state) {
  const BitArray a = pool(state.range(0), 1), b = pool(state.range(0), 2);
  for (auto _ : state) {
    BitArray c = a & b;
    benchmark::DoNotOptimize(c);
  }
}

void BM_ReadPoolString(benchmark::State& state) {
  std::mt19937_64 rng(3);
  std::string text(static_cast<std::size_t>(state.range(0)), '0');
  for (auto& c : text)
    if (rng() % 16 == 0) c = '1';
  const JSValue v = JSValue::string(text);
  for (auto _ : state) {
    auto r = readJSON<BitArray>(v);
    benchmark::DoNotOptimize(r);
  }
}

}  // namespace

BENCHMARK(BM_SetAt)->Arg(64)->Arg(int64_t{1} << 24);
BENCHMARK(BM_Lookup)->Arg(64)->Arg(int64_t{1} << 24);
BENCHMARK(BM_Count1)->Arg(64)->Arg(int64_t{1} << 24);
BENCHMARK(BM_And)->Arg(64)->Arg(int64_t{1} << 24);
BENCHMARK(BM_ReadPoolString)->Arg(int64_t{1} << 16)->Arg(int64_t{1} << 20);
