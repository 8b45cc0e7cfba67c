// A test build's check of the pruning bounds: every estimate the scorer hands out is moved, within
// its own claimed error, to the low end, the high end or a point in between of the exact score.
// The bounds that rely on the estimates still hold, so every answer must stay the same; a bound
// that drops or misplaces an error term then changes one. Built only with the CMake option
// MIRDEX_PERTURB_ESTIMATES; otherwise the hook is the estimate itself and costs nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Corvel/Mirdex/Cluster/PerturbedBuild.hpp"

namespace corvel::mirdex::perturb {

enum class Mode : uint8_t {
  Off,
  Low,     // exact - err
  High,    // exact + err
  Random,  // per estimate either end or a point between, drawn anew from the seed each time
};

#if MIRDEX_PERTURB_ESTIMATES

inline constexpr bool compiled = true;

// The mode and seed as "off", "low", "high" or "random:SEED" (the environment's form).
std::string modeText(Mode mode, uint64_t seed);

// The process-wide setting, read first from MIRDEX_PERTURB_ESTIMATES in the environment.
void setMode(Mode mode, uint64_t seed = 0);
Mode mode();
uint64_t seed();
// Parses the environment's form; false when `text` is none of them.
bool parseMode(std::string_view text, Mode& mode, uint64_t& seed);

// The estimate `est` with error `err` of a candidate whose exact score is `exact`, moved as the
// mode says. Non-finite values are left as they are; an estimate that lies outside its own error
// is a programming error.
double moved(double est, double err, double exact);
// The same for an estimate that stands for several candidates, whose exact scores lie in
// [least, most]: moved within err of each of them, from most - err up to least + err.
double moved(double est, double err, double least, double most);

// A lower bound `lo` of candidates' exact scores, the least of which is `least`: left as it is at
// the low end, raised to `least` at the high end, between them at random points. Non-finite values
// are left as they are; a bound above `least` is a programming error.
double raised(double lo, double least);

// Where one estimate stands for several candidates (a kind's members), the caller names them for
// the estimate `estimate()` makes: `exactOf(i)` is the exact score of the i-th of `count`. The
// estimate is then moved within its error of every one of them, not only of the one it was made
// for.
struct Others {
  size_t count;
  const void* of;
  double (*exact)(const void* of, size_t i);
};
const Others*& othersOfThread();
template <class ExactOf, class Estimate>
auto standingFor(size_t count, const ExactOf& exactOf, Estimate&& estimate) {
  if (mode() == Mode::Off || count == 0) return estimate();
  const Others others{count, &exactOf, [](const void* of, size_t i) { return (*static_cast<const ExactOf*>(of))(i); }};
  struct Restore {
    const Others* was;
    ~Restore() { othersOfThread() = was; }
  } restore{othersOfThread()};
  othersOfThread() = &others;
  return estimate();
}
// The least and most of `exact` and the scores of the others named for this estimate, which are
// then no longer named: an estimate is made for them once.
void spanOthers(double& least, double& most);

// The estimate as the mode has it; `exact` (called only when a mode is set) gives the exact score.
template <class Exact>
double estimate(double est, double err, Exact&& exact) {
  if (mode() == Mode::Off) return est;
  double least = exact(), most = least;
  spanOthers(least, most);
  return moved(est, err, least, most);
}

// The lower bound as the mode has it; `least` (called only when a mode is set) gives the least
// exact score of the candidates it bounds.
template <class Least>
double lowerBound(double lo, Least&& least) {
  if (mode() == Mode::Off) return lo;
  return raised(lo, least());
}

#else

inline constexpr bool compiled = false;

template <class Exact>
inline double estimate(double est, double, Exact&&) {
  return est;
}

template <class ExactOf, class Estimate>
inline auto standingFor(size_t, const ExactOf&, Estimate&& estimate) {
  return estimate();
}

template <class Least>
inline double lowerBound(double lo, Least&&) {
  return lo;
}

#endif

}  // namespace corvel::mirdex::perturb
