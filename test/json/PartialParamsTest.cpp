#include <gtest/gtest.h>

#include "Corvel/PartialParams.hpp"

namespace pp {

// A policy-like pair that nests a specification pair.
struct FilledSpec {
  int mem = 0, cpu = 0;
  friend bool operator==(const FilledSpec&, const FilledSpec&) = default;
};
struct PartialSpec {
  std::optional<int> mem, cpu;
};
struct FilledPolicy {
  FilledSpec std;
  double ratio = 0;
  friend bool operator==(const FilledPolicy&, const FilledPolicy&) = default;
};
struct PartialPolicy {
  std::optional<PartialSpec> std;
  std::optional<double> ratio;
};

}  // namespace pp

template <>
struct corvel::PartialParams<pp::FilledSpec> {
  using Partial = pp::PartialSpec;
  static pp::FilledSpec fillParams(const pp::FilledSpec& f, const Partial& p) {
    return {fillParam(f.mem, p.mem), fillParam(f.cpu, p.cpu)};
  }
  static Partial toPartial(const pp::FilledSpec& f) { return {f.mem, f.cpu}; }
  static std::optional<pp::FilledSpec> toFilled(const Partial& p) {
    if (!p.mem || !p.cpu) return std::nullopt;
    return pp::FilledSpec{*p.mem, *p.cpu};
  }
};
template <>
struct corvel::FilledParamsOf<pp::PartialSpec> {
  using type = pp::FilledSpec;
};
template <>
struct corvel::PartialParams<pp::FilledPolicy> {
  using Partial = pp::PartialPolicy;
  static pp::FilledPolicy fillParams(const pp::FilledPolicy& f, const Partial& p) {
    return {fillNestedParams(f.std, p.std), fillParam(f.ratio, p.ratio)};
  }
  static Partial toPartial(const pp::FilledPolicy& f) { return {corvel::toPartial(f.std), f.ratio}; }
  static std::optional<pp::FilledPolicy> toFilled(const Partial& p) {
    if (!p.std) return std::nullopt;
    auto spec = corvel::toFilled(*p.std);
    if (!spec || !p.ratio) return std::nullopt;
    return pp::FilledPolicy{*spec, *p.ratio};
  }
};
template <>
struct corvel::FilledParamsOf<pp::PartialPolicy> {
  using type = pp::FilledPolicy;
};

using namespace corvel;

TEST(PartialParams, FillWidenAndNarrow) {
  pp::FilledPolicy f{{128, 4}, 2.0};
  pp::FilledPolicy g{{256, 8}, 4.0};
  // Only the nested memory size changes.
  pp::PartialPolicy memOnly{pp::PartialSpec{512, std::nullopt}, std::nullopt};
  EXPECT_EQ(fillParams(f, memOnly), (pp::FilledPolicy{{512, 4}, 2.0}));
  EXPECT_FALSE(isComplete(memOnly));
  EXPECT_EQ(fillParams(f, pp::PartialPolicy{}), f);
  EXPECT_FALSE(toFilled(pp::PartialPolicy{}).has_value());
  // Laws: toFilled . toPartial = id; filling with a complete set gives that set.
  EXPECT_EQ(toFilled(toPartial(f)), f);
  EXPECT_TRUE(isComplete(toPartial(f)));
  EXPECT_EQ(fillParams(f, toPartial(g)), g);
  // Only the last parameter missing is still incomplete.
  EXPECT_FALSE(isComplete(pp::PartialPolicy{pp::PartialSpec{1, 2}, std::nullopt}));
}
