/*
 * Checks how OneTuple converts to and from JSON, how it shows, orders and maps, and how curryN and
 * uncurryVar use it as the argument pack of a one-argument function. The JSON cases run both ways:
 * values are encoded to text, and text is parsed, read into the type and compared by its shown
 * form or its error message.
 */
#include "Corvel/THH/Types.hpp"

#include <gtest/gtest.h>

namespace corvel {
namespace {

template <class T>
std::string readShownOrError(const char* json) {
  // The parse result is unwrapped without a check, so json must be well-formed; a failure of
  // readJSON is what comes back as text.
  auto r = readJSON<T>(parseJSON(json).value());
  return r.isOk() ? show(r.value()) : r.error();
}

TEST(OneTupleTest, JSONForm) {
  EXPECT_EQ(encodeJSON(showJSON(OneTuple<int64_t>{5})), "[5]");
  EXPECT_EQ(encodeJSON(showJSONs(std::vector<OneTuple<int64_t>>{{1}, {2}})), "[[1],[2]]");
  EXPECT_EQ(encodeJSON(showJSONs(std::vector<OneTuple<int64_t>>{})), "[]");
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {"[5]", "OneTuple {getOneTuple = 5}"},
      {"5", "Unable to read 1 tuple"},
      {"[]", "Unable to read 1 tuple"},
      {"[1,2]", "Unable to read 1 tuple"},
      {R"(["x"])", "Unable to read Int"},
  };
  for (const auto& c : cases) EXPECT_EQ(readShownOrError<OneTuple<int64_t>>(c.json), c.want) << c.json;
  EXPECT_EQ(readShownOrError<std::vector<OneTuple<int64_t>>>("{}"), "Unable to read list");
  EXPECT_EQ(readShownOrError<std::vector<OneTuple<int64_t>>>("[]"), "[]");
  // One bad element fails the whole list with that element's own error: [1] reads, then the bare 2
  // is no one-element array.
  EXPECT_EQ(readShownOrError<std::vector<OneTuple<int64_t>>>("[[1],2]"), "Unable to read 1 tuple");
  EXPECT_EQ(readShownOrError<std::vector<OneTuple<int64_t>>>("[[1],[2]]"),
            "[OneTuple {getOneTuple = 1},OneTuple {getOneTuple = 2}]");
}

TEST(OneTupleTest, TextFormOrderAndMap) {
  EXPECT_EQ(show(OneTuple<int>{-5}), "OneTuple {getOneTuple = -5}");
  EXPECT_EQ(show(std::optional<OneTuple<int>>(OneTuple<int>{1})), "Just (OneTuple {getOneTuple = 1})");
  EXPECT_LT(OneTuple<int>{1}, OneTuple<int>{2});
  EXPECT_EQ(OneTuple<int>{1}, OneTuple<int>{1});
  EXPECT_NE(OneTuple<int>{1}, OneTuple<int>{2});
  EXPECT_EQ(OneTuple<int>{2}.map([](int x) { return showInt(x); }).getOneTuple, "2");
}

int add(int a, int b) { return a + b; }
int negate(int a) { return -a; }
int answer() { return 42; }

TEST(OneTupleTest, CurryingConventions) {
  // The pack follows the arity: a std::tuple for two arguments, OneTuple for one, Unit for none.
  EXPECT_EQ(uncurryVar(&add)(std::make_tuple(2, 3)), 5);
  EXPECT_EQ(uncurryVar(&negate)(OneTuple<int>{4}), -4);
  EXPECT_EQ(uncurryVar(&answer)(Unit{}), 42);
  EXPECT_EQ(curryN<2>([](std::tuple<int, int> t) { return std::get<0>(t) * std::get<1>(t); })(6, 7), 42);
  EXPECT_EQ(curryN<1>([](OneTuple<int> t) { return t.getOneTuple + 1; })(1), 2);
  EXPECT_EQ(curryN<0>([](Unit) { return 7; }), 7);
}

}  // namespace
}  // namespace corvel
