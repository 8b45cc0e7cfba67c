#include "Corvel/Mirdex/Cluster/EstimatePerturbation.hpp"

#if MIRDEX_PERTURB_ESTIMATES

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

// Whether the callers' own arithmetic, est - err and est + err as doubles, brackets the exact score.
bool brackets(double est, double err, double exact) { return est - err <= exact && exact <= est + err; }

// `v`, moved toward `exact` by as few units in the last place as the callers' rounding of its ends
// asks for, so that it brackets the exact score there too.
double settle(double v, double err, double exact) {
  for (int i = 0; i < 64 && !brackets(v, err, exact); ++i)
    v = std::nextafter(v, v < exact ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity());
  return brackets(v, err, exact) ? v : exact;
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

double moved(double est, double err, double exact) {
  if (!std::isfinite(est) || !std::isfinite(err) || !std::isfinite(exact)) return est;
  if (!brackets(est, err, exact))
    throw ProgrammingError("estimate " + showDouble(est) + " lies more than its error " + showDouble(err) +
                           " from the exact score " + showDouble(exact));
  Mode m = mode();
  double t = 0.0;  // in [-1, 1]: where between the ends
  if (m == Mode::Random) {
    // Drawn anew for every estimate, even for equal ones (a tried class and its twin): a bound
    // that misses an error term then meets tied candidates sent to opposite ends. Each thread
    // draws in turn from the seed: a process on one thread repeats its draws.
    thread_local uint64_t draws = 0;
    const uint64_t h = mix(seed() ^ mix(++draws ^ mix(std::bit_cast<uint64_t>(est) ^ std::bit_cast<uint64_t>(err))));
    switch (h & 7) {
      case 0: case 1: case 2: m = Mode::Low; break;
      case 3: case 4: case 5: m = Mode::High; break;
      default: t = 2.0 * (static_cast<double>(h >> 11) * 0x1.0p-53) - 1.0;
    }
  }
  if (m == Mode::Low) t = -1.0;
  if (m == Mode::High) t = 1.0;
  return settle(exact + t * err, err, exact);
}

}  // namespace corvel::mirdex::perturb

#endif
