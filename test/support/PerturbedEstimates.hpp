// Runs code with the scorer's estimates moved within their errors (the test build's setting, see
// Corvel/Mirdex/Cluster/EstimatePerturbation.hpp), in this process and in the programs it starts.
// Header-only.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Corvel/Mirdex/Cluster/EstimatePerturbation.hpp"

namespace mirdex_test {

#if MIRDEX_PERTURB_ESTIMATES

struct Perturbation {
  corvel::mirdex::perturb::Mode mode;
  uint64_t seed = 0;
  std::string text() const { return corvel::mirdex::perturb::modeText(mode, seed); }
};

// Both ends of every error, then random points under `seeds` seeds from `first` on.
inline std::vector<Perturbation> perturbations(int seeds = 2, uint64_t first = 1) {
  using corvel::mirdex::perturb::Mode;
  std::vector<Perturbation> out{{Mode::Low}, {Mode::High}};
  for (int k = 0; k < seeds; ++k) out.push_back({Mode::Random, first + static_cast<uint64_t>(k)});
  return out;
}

// Sets a perturbation for its lifetime, the environment's included, and restores the one before.
class PerturbedEstimates {
 public:
  explicit PerturbedEstimates(const Perturbation& p)
      : mode_(corvel::mirdex::perturb::mode()), seed_(corvel::mirdex::perturb::seed()) {
    if (const char* e = std::getenv(var)) env_ = e;
    corvel::mirdex::perturb::setMode(p.mode, p.seed);
    ::setenv(var, p.text().c_str(), 1);
  }
  ~PerturbedEstimates() {
    corvel::mirdex::perturb::setMode(mode_, seed_);
    if (env_)
      ::setenv(var, env_->c_str(), 1);
    else
      ::unsetenv(var);
  }
  PerturbedEstimates(const PerturbedEstimates&) = delete;
  PerturbedEstimates& operator=(const PerturbedEstimates&) = delete;

 private:
  static constexpr const char* var = "MIRDEX_PERTURB_ESTIMATES";
  corvel::mirdex::perturb::Mode mode_;
  uint64_t seed_;
  std::optional<std::string> env_;
};

#endif

}  // namespace mirdex_test
