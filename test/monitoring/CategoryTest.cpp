/*
 * Pins the four data collector categories in each form they take: the lower-case JSON name, the
 * text form with the case name, and the position in the enumeration. The JSON names and the case
 * names are not interchangeable, so each reader is also given the other's spelling and must refuse
 * it. The declaration order of the cases decides the ranges and the range errors.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Corvel/DataCollectors/Types.hpp"
#include "Corvel/Utils.hpp"
#include "../support/ReadShown.hpp"

namespace corvel::monitoring_test {

using namespace readtest;
namespace {

TEST(DCCategory, NamesComeFromTheCaseNames) {
  std::vector<std::string> names;
  for (DCCategory c : enumAll<DCCategory>()) names.push_back(getCategoryName(c));
  EXPECT_EQ(names, (std::vector<std::string>{"instance", "storage", "daemon", "hypervisor"}));
  std::vector<std::string> mapOrder;
  for (const auto& [name, c] : categoryNames()) {
    mapOrder.push_back(name);
    EXPECT_EQ(getCategoryName(c), name);
  }
  // The name table runs in the sorted order of its keys, whereas enumAll above follows the
  // declaration.
  EXPECT_EQ(mapOrder, (std::vector<std::string>{"daemon", "hypervisor", "instance", "storage"}));
  EXPECT_EQ(encodeJSON(showJSON(DCCategory::DCDaemon)), R"("daemon")");
  EXPECT_EQ(encodeJSON(showJSONs(enumAll<DCCategory>())), R"(["instance","storage","daemon","hypervisor"])");
}

TEST(DCCategory, ReadsOnlyTheExactNames) {
  // A refusal is expected as "Bad " and the error text, a success as the case name. A string that
  // names no category and a value that is no string get different messages.
  const struct {
    std::string json, expected;
  } cases[] = {
      {R"("hypervisor")", "DCHypervisor"},
      {R"("Hypervisor")", "Bad Invalid category name Hypervisor for type DCCategory"},
      {R"("DCHypervisor")", "Bad Invalid category name DCHypervisor for type DCCategory"},
      {R"("hypervisor ")", "Bad Invalid category name hypervisor  for type DCCategory"},
      {R"("")", "Bad Invalid category name  for type DCCategory"},
      {"null", "Bad Invalid JSON value JSNull for type DCCategory"},
      {R"(["daemon"])",
       R"(Bad Invalid JSON value JSArray [JSString (JSONString {fromJSString = "daemon"})] for type DCCategory)"},
  };
  for (const auto& c : cases) EXPECT_EQ(readShown<DCCategory>(c.json), c.expected) << c.json;
  EXPECT_EQ(readListShown<DCCategory>(R"(["storage","daemon"])"), "[DCStorage,DCDaemon]");
  // One bad element fails the whole list; the good "storage" before it is dropped.
  EXPECT_EQ(readListShown<DCCategory>(R"(["storage",3])"),
            "Bad Invalid JSON value JSRational False (3 % 1) for type DCCategory");
  EXPECT_EQ(readListShown<DCCategory>("{}"), "Bad Unable to read list");
  EXPECT_EQ(readListShown<DCCategory>("[]"), "[]");
}

TEST(DCCategory, TextFormIsTheCaseNameAndReadsBack) {
  std::string nested;
  // Precedence 11 asks for the form used as a constructor's argument; a case without fields still
  // gets no parentheses.
  showsPrec(11, DCCategory::DCStorage, nested);
  EXPECT_EQ(nested, "DCStorage");
  EXPECT_EQ(show(std::vector<DCCategory>{DCCategory::DCInstance, DCCategory::DCDaemon}), "[DCInstance,DCDaemon]");

  // Blanks and balanced parentheses around the name are skipped, but the whole text must be used
  // up, so a second name or a stray parenthesis gives no value.
  const struct {
    std::string text;
    std::optional<DCCategory> expected;
  } cases[] = {
      {"DCDaemon", DCCategory::DCDaemon},
      {" ( (DCDaemon ) ) ", DCCategory::DCDaemon},
      {"\t(DCHypervisor)\n", DCCategory::DCHypervisor},
      {"daemon", std::nullopt},
      {"DCdaemon", std::nullopt},
      {"DCDaemonX", std::nullopt},
      {"((DCDaemon)", std::nullopt},
      {"(DCDaemon))", std::nullopt},
      {"DCDaemon DCStorage", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(readMaybe<DCCategory>(c.text), c.expected) << c.text;
  // At this depth a reader that recursed once for each parenthesis could run out of stack.
  EXPECT_EQ(readMaybe<DCCategory>(std::string(100000, '(') + "DCStorage" + std::string(100000, ')')),
            DCCategory::DCStorage);

  using L = std::vector<DCCategory>;
  EXPECT_EQ(readMaybe<L>(" [ DCInstance , (DCDaemon) ] "), (L{DCCategory::DCInstance, DCCategory::DCDaemon}));
  EXPECT_EQ(readMaybe<L>("([])"), L{});
  EXPECT_EQ(readMaybe<L>("[DCInstance,]"), std::nullopt);
  EXPECT_EQ(readMaybe<L>("[DCInstance"), std::nullopt);
}

TEST(DCCategory, EnumerationRunsInDeclarationOrder) {
  using C = DCCategory;
  EXPECT_EQ(show(enumFrom(C::DCStorage)), "[DCStorage,DCDaemon,DCHypervisor]");
  // The first two cases set the step: from 3 to 1 is -2, and the next position, -1, lies outside,
  // so the list ends.
  EXPECT_EQ(show(enumFromThen(C::DCHypervisor, C::DCStorage)), "[DCHypervisor,DCStorage]");
  EXPECT_EQ(show(enumFromThen(C::DCInstance, C::DCDaemon)), "[DCInstance,DCDaemon]");
  // Position 2 to position 1 is an empty range, not a descending one.
  EXPECT_EQ(show(enumFromTo(C::DCDaemon, C::DCStorage)), "[]");
  const struct {
    std::function<void()> call;
    std::string expected;
  } cases[] = {
      {[] { enumToEnum<C>(4); }, "toEnum{DCCategory}: tag (4) is outside of enumeration's range (0,3)"},
      {[] { enumToEnum<C>(-1); }, "toEnum{DCCategory}: tag (-1) is outside of enumeration's range (0,3)"},
      {[] { enumSucc(C::DCHypervisor); }, "succ{DCCategory}: tried to take `succ' of last tag in enumeration"},
      {[] { enumPred(C::DCInstance); }, "pred{DCCategory}: tried to take `pred' of first tag in enumeration"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      // Reached only when the call did not throw; the failure is recorded and the loop goes on
      // with the next case.
      ADD_FAILURE() << "no error for " << c.expected;
    } catch (const ProgrammingError& e) {
      EXPECT_EQ(std::string(e.what()), c.expected);
    }
  }
}

}  // namespace
}  // namespace corvel::monitoring_test
