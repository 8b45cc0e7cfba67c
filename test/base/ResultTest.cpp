#include <gtest/gtest.h>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Show.hpp"

using namespace corvel;

namespace {
Result<int> bad(const std::string& m) { return Bad(m); }
Result<int> ok(int x) { return Ok(x); }
}  // namespace

TEST(ResultChoiceTest, FailuresJoinAndFirstOkWins) {
  EXPECT_EQ(choice(bad("a"), bad("b")).error(), "a; b");
  EXPECT_EQ(choice(choice(bad("a"), bad("b")), bad("c")).error(), "a; b; c");
  EXPECT_EQ(choice(emptyResult<int>(), bad("t")).error(), "zero Result when used as empty; t");
  EXPECT_EQ(choice(bad("t"), emptyResult<int>()).error(), "t; zero Result when used as empty");
  EXPECT_EQ(choice(bad("a"), ok(2)), ok(2));
  int computed = 0;
  auto r = choice(ok(1), [&] {
    ++computed;
    return bad("never");
  });
  EXPECT_EQ(r, ok(1));
  EXPECT_EQ(computed, 0);
  EXPECT_EQ(choice(bad("x"), [] { return ok(3); }), ok(3));
}

TEST(ResultTest, ContextOperations) {
  EXPECT_EQ(failError<int>("").error(), "");
  EXPECT_EQ(emptyResult<int>().error(), "zero Result when used as empty");
  EXPECT_EQ(keepFirst(ok(1), bad("b")), bad("b"));
  EXPECT_EQ(keepFirst(ok(1), ok(2)), ok(1));
  EXPECT_EQ(keepSecond(bad("a"), bad("b")), bad("a"));
  EXPECT_EQ(combine([](int a, int b) { return a * 10 + b; }, ok(1), ok(2)), ok(12));
  EXPECT_EQ(combine([](int a, int b) { return a + b; }, bad("l"), bad("r")), bad("l"));
  EXPECT_EQ(replaceOk(std::string("v"), ok(1)).value(), "v");
  EXPECT_EQ(annotateResult("o", bad("m")).error(), "o: m");
  EXPECT_EQ(annotateResult("o", ok(4)), ok(4));
  EXPECT_EQ(annotateError("o", bad("m")).error(), "o: m");
  EXPECT_EQ(bad("e").orElse([] { return bad("second"); }), bad("second"));
  int calls = 0;
  EXPECT_EQ(ok(1).orElse([&] { ++calls; return ok(2); }), ok(1));
  EXPECT_EQ(calls, 0);
  auto t = tryError(bad("e"));
  ASSERT_TRUE(t.isOk());
  EXPECT_TRUE(t.value().isLeft());
  EXPECT_EQ(t.value().leftValue(), "e");
  EXPECT_TRUE(tryError(ok(5)).value().isRight());
  EXPECT_EQ(toErrorStr<std::string>(bad("m")).error(), "m");
  auto converted = catchErrorT(bad("m"), [](const std::string& e) {
    return GenericResult<int, int>::bad(static_cast<int>(e.size()));
  });
  EXPECT_EQ(converted.error(), 1);
}

TEST(ResultTest, EqualityNeverMixesCases) {
  GenericResult<int, int> b = Bad(1);
  GenericResult<int, int> o = Ok(1);
  EXPECT_FALSE(b == o);
  EXPECT_TRUE((b == GenericResult<int, int>(Bad(1))));
}

TEST(ResultTest, ListHelpers) {
  std::vector<Result<int>> rs{ok(1), bad("a"), ok(2), bad("b")};
  EXPECT_EQ(justOk(rs), (std::vector<int>{1, 2}));
  EXPECT_EQ(justBad(rs), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(justOk(std::vector<Result<int>>{bad("x")}).empty());
  EXPECT_EQ(sequenceResults(rs).error(), "a");
  EXPECT_EQ(mapM([](int x) { return x > 0 ? ok(x) : bad("neg " + show(x)); }, std::vector<int>{1, -2, -3}).error(),
            "neg -2");
  EXPECT_EQ(foldM([](int acc, int x) { return ok(acc + x); }, 0, std::vector<int>{1, 2, 3}), ok(6));
  EXPECT_EQ(select(0, std::vector<std::pair<bool, int>>{{false, 1}, {true, 2}, {true, 3}}), 2);
  EXPECT_EQ(select(7, std::vector<std::pair<bool, int>>{}), 7);
  int called = 0;
  EXPECT_EQ(runListHead(9, [&](int x) { ++called; return x; }, std::vector<int>{}), 9);
  EXPECT_EQ(called, 0);
  EXPECT_EQ(runListHead(9, [](int x) { return x * 2; }, std::vector<int>{4, 5}), 8);
}

TEST(ResultTest, IterateOk) {
  int calls = 0;
  auto step = [&](int x) -> Result<int> {
    ++calls;
    return calls >= 3 ? bad("stop") : ok(x + 1);
  };
  auto seq = iterateOk(step, 10);
  EXPECT_EQ(seq.take(100), (std::vector<int>{11, 12}));
  auto none = iterateOk([](int) { return bad("no"); }, 1);
  EXPECT_FALSE(none.next().has_value());
  auto endless = iterateOk([](int x) { return ok(x * 2); }, 1);
  EXPECT_EQ(endless.take(3), (std::vector<int>{2, 4, 8}));
}

TEST(ResultTest, EitherConversions) {
  using E = Either<std::string, int>;
  EXPECT_EQ(eitherToResult(E::left("l")).error(), "l");
  EXPECT_EQ(eitherToResult(E::right(3)), ok(3));
  EXPECT_TRUE(isLeft(E::left("x")));
  EXPECT_EQ(show(E::right(-1)), "Right (-1)");
}

TEST(LookupNameTest, Table) {
  struct Case {
    std::vector<std::string> known;
    std::string given;
    MatchPriority prio;
    std::string content;
  };
  using M = MatchPriority;
  const Case cases[] = {
      {{"x.y", "xy.z"}, "x", M::PartialMatch, "x.y"},
      {{"x.y", "x.z"}, "x", M::MultipleMatch, "x"},
      {{"x.y", "x.z", "x"}, "x", M::ExactMatch, "x"},
      {{"x", "x.y", "x.z"}, "x", M::ExactMatch, "x"},
      {{"x.y", "x.y"}, "x", M::MultipleMatch, "x"},
      {{"x.y"}, "X", M::FailMatch, "X"},
      {{"x.y.z"}, "x.y", M::PartialMatch, "x.y.z"},
      {{}, "x", M::FailMatch, "x"},
      {{".a", "b"}, "", M::PartialMatch, ".a"},
      {{".a", ""}, "", M::ExactMatch, ""},
      {{"xy"}, "x", M::FailMatch, "x"},
  };
  for (const auto& c : cases) {
    LookupResult r = lookupName(c.known, c.given);
    EXPECT_EQ(r.lrMatchPriority, c.prio) << show(c.known) << " " << c.given;
    EXPECT_EQ(r.lrContent, c.content) << show(c.known) << " " << c.given;
  }
}

TEST(LookupNameTest, ResultsCompareByPriorityAlone) {
  LookupResult a{MatchPriority::PartialMatch, "a.b"};
  LookupResult c{MatchPriority::PartialMatch, "c.d"};
  EXPECT_EQ(a, c);
  EXPECT_LT((LookupResult{MatchPriority::ExactMatch, "z"}), (LookupResult{MatchPriority::FailMatch, "a"}));
  EXPECT_TRUE(goodLookupResult(a));
  EXPECT_FALSE(goodLookupResult({MatchPriority::MultipleMatch, "x"}));
  EXPECT_EQ(show(LookupResult{MatchPriority::ExactMatch, "n\xc3\xa9"}),
            "LookupResult {lrMatchPriority = ExactMatch, lrContent = \"n\\233\"}");
  EXPECT_EQ(show(std::optional<LookupResult>(a)),
            "Just (LookupResult {lrMatchPriority = PartialMatch, lrContent = \"a.b\"})");
}

TEST(LookupNameTest, EnumerationSteppingErrors) {
  EXPECT_EQ(matchPrioritySucc(MatchPriority::ExactMatch), MatchPriority::MultipleMatch);
  EXPECT_EQ(matchPriorityToEnum(3), MatchPriority::FailMatch);
  auto message = [](auto f) {
    try {
      f();
    } catch (const ProgrammingError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([] { matchPriorityToEnum(-1); }),
            "toEnum{MatchPriority}: tag (-1) is outside of enumeration's range (0,3)");
  EXPECT_EQ(message([] { matchPrioritySucc(MatchPriority::FailMatch); }),
            "succ{MatchPriority}: tried to take `succ' of last tag in enumeration");
  EXPECT_EQ(message([] { matchPriorityPred(MatchPriority::ExactMatch); }),
            "pred{MatchPriority}: tried to take `pred' of first tag in enumeration");
}
