#include "Corvel/Mirdex/Container.hpp"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::mirdex;

namespace elem {
// A minimal element: a name, an alias and an index.
struct E {
  std::string name, alias;
  int64_t idx = -1;
  friend bool operator==(const E&, const E&) = default;
};
inline std::string nameOf(const E& e) { return e.name; }
inline std::vector<std::string> allNames(const E& e) { return {e.name, e.alias}; }
inline int64_t idxOf(const E& e) { return e.idx; }
inline E setAlias(const E& e, const std::string& a) {
  E r = e;
  r.alias = a;
  return r;
}
inline E setIdx(const E& e, int64_t i) {
  E r = e;
  r.idx = i;
  return r;
}
E mk(std::string name, std::string alias = "") { return E{name, alias.empty() ? name : alias, -1}; }
}  // namespace elem

namespace corvel {
template <>
struct ShowTraits<elem::E> {
  static void showsPrec(int, const elem::E& e, std::string& out) { out += e.name; }
};
}  // namespace corvel

using elem::E;
using elem::mk;

TEST(ContainerTest, ComputeAliasCutsBySuffixLength) {
  struct Case {
    const char* name;
    const char* suffix;
    const char* alias;
  } cases[] = {
      {"node1.example", "", "node1.example"},
      {"node1.example", ".example", "node1"},
      {"abc", "abcd", ""},
      {"abc", "abc", ""},
      {"node1.examplx", ".example", "node1"},  // the suffix's characters are not compared
      {"n\xc3\xa9ud.ex", ".ex", "n\xc3\xa9ud"},
  };
  for (const auto& c : cases) EXPECT_EQ(computeAlias(c.suffix, mk(c.name)).alias, c.alias) << c.name;
}

TEST(ContainerTest, FindByNameNeedsExactlyOneElement) {
  auto c = mirdex::Container<E>::fromList({{0, mk("alpha.ex", "alpha")}, {1, mk("beta.ex", "alpha.ex")},
                                   {2, mk("gamma", "gamma")}});
  struct Case {
    const char* name;
    const char* found;  // null: fails
  } cases[] = {{"beta.ex", "beta.ex"}, {"alpha", "alpha.ex"}, {"alpha.ex", nullptr},
               {"gam", nullptr},       {"gamma", "gamma"},      {"GAMMA", nullptr}};
  for (const auto& cs : cases) {
    auto r = findByName(c, cs.name);
    if (cs.found) {
      ASSERT_TRUE(r.isOk()) << cs.name;
      EXPECT_EQ(r.value().name, cs.found);
    } else {
      ASSERT_TRUE(r.isBad()) << cs.name;
      EXPECT_EQ(r.error(), std::string("Wrong number of elems found with name ") + cs.name);
    }
  }
  EXPECT_EQ(findByName(mirdex::Container<E>(), "x").error(), "Wrong number of elems found with name x");
}

TEST(ContainerTest, AddReplacesAndTraversesInIndexOrder) {
  auto c = mirdex::Container<E>::fromList({{2, mk("c")}, {0, mk("a")}, {1, mk("b")}, {0, mk("a2")}});
  EXPECT_EQ(show(c), "fromList [(0,a2),(1,b),(2,c)]");
  auto d = add(1, mk("z"), c);
  EXPECT_EQ(d.size(), 3u);
  EXPECT_EQ(show(d), "fromList [(0,a2),(1,z),(2,c)]");
  EXPECT_EQ(show(c), "fromList [(0,a2),(1,b),(2,c)]");  // the original is a value
  EXPECT_EQ(find(1, addTwo(1, mk("one"), 1, mk("two"), c)).name, "one");
  auto e = addTwo(-1, mk("m"), 5, mk("f"), c);
  EXPECT_EQ(e.keys(), (std::vector<int64_t>{-1, 0, 1, 2, 5}));
  EXPECT_EQ(nameOf(e, -1), "m");
  EXPECT_EQ(e.minIndex(), -1);
  EXPECT_EQ(e.maxIndex(), 5);
  EXPECT_FALSE(c == d);
  EXPECT_TRUE(c == mirdex::Container<E>::fromList({{0, mk("a2")}, {1, mk("b")}, {2, mk("c")}}));
}

TEST(ContainerTest, MissingIndexIsAProgrammingError) {
  auto c = mirdex::Container<E>::fromList({{0, mk("a")}});
  try {
    find(7, c);
    ADD_FAILURE();
  } catch (const ProgrammingError& e) {
    EXPECT_NE(std::string(e.what()).find("7 is not an element of the map"), std::string::npos);
  }
}

TEST(ContainerTest, StaysOrderedAndBalancedUnderManyInserts) {
  mirdex::Container<E> c;
  std::vector<int64_t> keys;
  for (int64_t i = 0; i < 1000; ++i) keys.push_back((i * 7919) % 1000 - 500);
  for (int64_t k : keys) c = c.insert(k, mk(show(k)));
  ASSERT_EQ(c.size(), 1000u);
  auto ks = c.keys();
  for (size_t i = 1; i < ks.size(); ++i) ASSERT_LT(ks[i - 1], ks[i]);
  EXPECT_EQ(find(-500, c).name, "-500");
  auto evens = c.filter([](const E& e) { return e.name.size() % 2 == 0; });
  evens.forEach([](int64_t, const E& e) { EXPECT_EQ(e.name.size() % 2, 0u); });
  auto [count, renamed] = c.mapAccum<int>(
      [](int acc, const E& e) { return std::make_pair(acc + 1, setIdx(e, acc)); }, 0);
  EXPECT_EQ(count, 1000);
  EXPECT_EQ(find(-500, renamed).idx, 0);
  EXPECT_EQ(find(499, renamed).idx, 999);
}

TEST(ContainerTest, CopiesShareUntouchedElements) {
  std::vector<std::pair<int64_t, E>> v;
  for (int64_t i = 0; i < 100; ++i) v.emplace_back(i, mk(show(i)));
  auto c = mirdex::Container<E>::fromList(v);
  auto d = c.insert(50, mk("changed"));
  EXPECT_EQ(d.lookupPtr(10), c.lookupPtr(10));
  EXPECT_NE(d.lookupPtr(50), c.lookupPtr(50));
  EXPECT_EQ(find(50, c).name, "50");
}
