#include "Corvel/Mirdex/Cluster/EstimatePerturbation.hpp"

#if MIRDEX_PERTURB_ESTIMATES

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Show.hpp"

namespace corvel::mirdex::perturb {

namespace {

struct Setting {
  std::atomic<Mode> mode{Mode::Off};
  std::atomic<uint64_t> seed{0};
};

Setting& setting() {
  static Setting* s = [] {
    auto* fresh = new Setting;
    if (const char* text = std::getenv("MIRDEX_PERTURB_ESTIMATES")) {
      Mode m;
      uint64_t seed;
      if (!parseMode(text, m, seed))
        throw ProgrammingError("MIRDEX_PERTURB_ESTIMATES: not off, low, high nor random[:SEED]: " +
                               std::string(text));
      fresh->mode.store(m);
      fresh->seed.store(seed);
    }
    return fresh;
  }();
  return *s;
}

uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Whether the callers' own arithmetic, est - err and est + err as doubles, brackets every exact
// score in [least, most].
bool brackets(double est, double err, double least, double most) { return est - err <= least && most <= est + err; }

// `v`, moved toward `centre` by as few units in the last place as the callers' rounding of its
// ends asks for, so that it brackets the exact scores there too (else `fallback`, which does).
double settle(double v, double err, double least, double most, double centre, double fallback) {
  for (int i = 0; i < 64 && !brackets(v, err, least, most); ++i)
    v = std::nextafter(v, v < centre ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity());
  return brackets(v, err, least, most) ? v : fallback;
}

// Where between the low end (-1) and the high end (1) an estimate or bound goes. A random mode
// draws an end or a point between anew for every call, even for equal ones (a tried class and its
// twin): a bound that misses an error term then meets tied candidates sent to opposite ends. Each
// thread draws in turn from the seed: a process on one thread repeats its draws.
double drawn(double a, double b) {
  Mode m = mode();
  double t = 0.0;
  if (m == Mode::Random) {
    thread_local uint64_t draws = 0;
    const uint64_t h = mix(seed() ^ mix(++draws ^ mix(std::bit_cast<uint64_t>(a) ^ std::bit_cast<uint64_t>(b))));
    switch (h & 7) {
      case 0: case 1: case 2: m = Mode::Low; break;
      case 3: case 4: case 5: m = Mode::High; break;
      default: t = 2.0 * (static_cast<double>(h >> 11) * 0x1.0p-53) - 1.0;
    }
  }
  if (m == Mode::Low) t = -1.0;
  if (m == Mode::High) t = 1.0;
  return t;
}

}  // namespace

std::string modeText(Mode mode, uint64_t seed) {
  switch (mode) {
    case Mode::Off: return "off";
    case Mode::Low: return "low";
    case Mode::High: return "high";
    case Mode::Random: return "random:" + showUInt(seed);
  }
  return "off";
}

bool parseMode(std::string_view text, Mode& mode, uint64_t& seed) {
  seed = 0;
  if (text == "" || text == "off") mode = Mode::Off;
  else if (text == "low") mode = Mode::Low;
  else if (text == "high") mode = Mode::High;
  else if (text == "random") mode = Mode::Random;
  else if (text.starts_with("random:") && text.size() > 7) {
    mode = Mode::Random;
    for (char c : text.substr(7)) {
      if (c < '0' || c > '9' || seed > (std::numeric_limits<uint64_t>::max() - 9) / 10) return false;
      seed = seed * 10 + static_cast<uint64_t>(c - '0');
    }
  } else {
    return false;
  }
  return true;
}

void setMode(Mode mode, uint64_t seed) {
  setting().seed.store(seed);
  setting().mode.store(mode);
}

Mode mode() { return setting().mode.load(std::memory_order_relaxed); }
uint64_t seed() { return setting().seed.load(std::memory_order_relaxed); }

double moved(double est, double err, double exact) { return moved(est, err, exact, exact); }

double moved(double est, double err, double least, double most) {
  if (!std::isfinite(est) || !std::isfinite(err) || !std::isfinite(least) || !std::isfinite(most)) return est;
  if (!brackets(est, err, least, most))
    throw ProgrammingError("estimate " + showDouble(est) + " lies more than its error " + showDouble(err) +
                           " from the exact score " + showDouble(est - err > least ? least : most) +
                           (least == most ? "" : " of a candidate it stands for"));
  const double t = drawn(est, err);
  // One candidate: exact + t * err. Several: the same about the middle of their scores, by what
  // is left of the error once it reaches both.
  const double centre = least == most ? least : least + 0.5 * (most - least);
  const double half = least == most ? err : err - 0.5 * (most - least);
  return settle(centre + t * half, err, least, most, centre, est);
}

double raised(double lo, double least) {
  if (!std::isfinite(lo) || !std::isfinite(least)) return lo;
  if (lo > least)
    throw ProgrammingError("lower bound " + showDouble(lo) + " lies above the exact score " + showDouble(least));
  const double t = drawn(lo, least);
  const double v = lo + 0.5 * (t + 1.0) * (least - lo);
  return t == 1.0 || v > least ? least : std::max(v, lo);
}

const Others*& othersOfThread() {
  thread_local const Others* others = nullptr;
  return others;
}

void spanOthers(double& least, double& most) {
  const Others* o = othersOfThread();
  if (!o) return;
  othersOfThread() = nullptr;
  for (size_t i = 0; i < o->count; ++i) {
    const double x = o->exact(o->of, i);
    // A NaN score is no candidate's best while another has a number, nor bounded by one.
    if (std::isnan(x)) continue;
    if (std::isnan(least) || x < least) least = x;
    if (std::isnan(most) || x > most) most = x;
  }
}

}  // namespace corvel::mirdex::perturb

#endif
