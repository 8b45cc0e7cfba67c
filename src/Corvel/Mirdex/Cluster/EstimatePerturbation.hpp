// A test build's check of the pruning bounds: every estimate the scorer hands out is moved, within
// its own claimed error, to the low end, the high end or a point in between of the exact score.
// The bounds that rely on the estimates still hold, so every answer must stay the same; a bound
// that drops or misplaces an error term then changes one. Built only with the CMake option
// MIRDEX_PERTURB_ESTIMATES; otherwise the hook is the estimate itself and costs nothing.
#pragma once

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

// The estimate as the mode has it; `exact` (called only when a mode is set) gives the exact score.
template <class Exact>
double estimate(double est, double err, Exact&& exact) {
  if (mode() == Mode::Off) return est;
  return moved(est, err, exact());
}

#else

inline constexpr bool compiled = false;

template <class Exact>
inline double estimate(double est, double, Exact&&) {
  return est;
}

#endif

}  // namespace corvel::mirdex::perturb
