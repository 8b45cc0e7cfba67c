/*
 * Checks a map from keys to sets of values, an ordered set with its JSON and text forms, and a
 * persistent map. Updates of both maps return a new object, so results are compared with the
 * version they came from. The JSON cases go from text through readJSON and back through showJSON,
 * which also fixes the order of keys and values.
 */
#include "Corvel/Utils/MultiMap.hpp"

#include <gtest/gtest.h>

#include "Corvel/JSON/Containers.hpp"
#include "Corvel/ListSet.hpp"
#include "Corvel/PyValue.hpp"
#include "Corvel/Utils/PersistentMap.hpp"

#include <map>
#include <random>

using namespace corvel;

using MM = MultiMap<int, int>;

namespace {
// Takes the value unchecked, so the text has to be valid JSON; the failure cases below are wrong
// only in shape.
JSValue parse(const char* text) { return parseJSON(text).value(); }
std::string write(const MM& m) { return encodeJSON(showJSON(m)); }
}  // namespace

TEST(MultiMapTest, BasicOperations) {
  MM empty;
  EXPECT_TRUE(empty.lookup(1).empty());
  EXPECT_TRUE(empty.null());
  EXPECT_FALSE(empty.findValue(10).has_value());
  EXPECT_EQ(write(empty), "[]");

  MM one = empty.insert(1, 10);
  EXPECT_EQ(one.lookup(1), std::set<int>{10});
  EXPECT_EQ(one.findValue(10), 1);
  EXPECT_EQ(one.insert(1, 10), one);
  // Removing a key's last value removes the key as well, otherwise the result would not equal the
  // empty map.
  EXPECT_EQ(one.remove(1, 10), empty);
  EXPECT_EQ(one.remove(1, 20), one);
  EXPECT_EQ(one.remove(2, 10), one);

  MM m = MM::fromList({{2, 10}, {1, 10}, {2, 20}, {2, 10}});
  EXPECT_EQ(m.lookup(1), std::set<int>{10});
  EXPECT_EQ(m.lookup(2), (std::set<int>{10, 20}));
  // 10 is held by keys 1 and 2; the smaller key is returned although 2 comes first in the list.
  EXPECT_EQ(m.findValue(10), 1);
  EXPECT_TRUE(m.elem(20));
  EXPECT_EQ(m.values(), (std::set<int>{10, 20}));
  // traverse goes key by key and repeats a shared value, giving 10 for key 1 and then 10, 20 for
  // key 2; values merges them into one set.
  EXPECT_EQ(m.traverse(), (std::vector<int>{10, 10, 20}));
  EXPECT_EQ(m.deleteAll(2).getMultiMap(), (MM::Map{{1, {10}}}));
  // multiMap drops keys that come with an empty set.
  EXPECT_EQ(MM::multiMap({{1, {}}, {2, {5}}}).getMultiMap(), (MM::Map{{2, {5}}}));

  MM a = MM::fromList({{1, 10}}), b = MM::fromList({{1, 20}, {2, 30}});
  EXPECT_EQ(a.combine(b), b.combine(a));
  // Sets under the same key are united: key 1 has 10 on one side and 20 on the other.
  EXPECT_EQ(a.combine(b).getMultiMap(), (MM::Map{{1, {10, 20}}, {2, {30}}}));
  EXPECT_EQ(a.combine(MM()), a);
  EXPECT_EQ(MM::combineAll({}), MM());
}

TEST(MultiMapTest, Accessors) {
  MM m = MM::fromList({{1, 10}});
  auto key1 = multiMapL<int, int>(1);
  auto key3 = multiMapL<int, int>(3);
  // Storing an empty set through the accessor deletes the key.
  EXPECT_TRUE(key1.replace(m, {}).null());
  EXPECT_EQ(key1.replace(m, {7}).lookup(1), std::set<int>{7});
  EXPECT_TRUE(key3.view(m).empty());
  // This accessor views a single key and value pair as a bool: writing true inserts the pair,
  // writing false removes it.
  EXPECT_TRUE(multiMapValueL(1, 10).view(m));
  EXPECT_EQ(multiMapValueL(2, 5).replace(m, true).lookup(2), std::set<int>{5});
  EXPECT_TRUE(multiMapValueL(1, 10).replace(m, false).null());
}

TEST(MultiMapTest, JSONForm) {
  MM m = MM::fromList({{1, 20}, {1, 10}, {0, 30}});
  EXPECT_EQ(write(m), "[[0,[30]],[1,[10,20]]]");
  auto r = readJSON<MM>(parse("[[1,[20,10,20]]]"));
  ASSERT_TRUE(r.isOk());
  EXPECT_EQ(write(r.value()), "[[1,[10,20]]]");
  // A repeated key is not merged: the later entry replaces the earlier one, so 10 is lost.
  EXPECT_EQ(readJSON<MM>(parse("[[1,[10]],[1,[20]]]")).value().lookup(1), std::set<int>{20});
  // Unlike multiMap, the JSON reader keeps a key with an empty set. Such a map is not null though
  // the lookup finds nothing, and it writes the key back out.
  MM emptyKey = readJSON<MM>(parse("[[1,[]]]")).value();
  EXPECT_FALSE(emptyKey.null());
  EXPECT_TRUE(emptyKey.lookup(1).empty());
  EXPECT_EQ(write(emptyKey), "[[1,[]]]");
  // The value was not there, yet the removal leaves an empty set and so drops the key.
  EXPECT_TRUE(emptyKey.remove(1, 10).null());

  struct Case {
    const char* json;
    const char* error;
  };
  const Case failures[] = {{"{}", "readJSON{Map}: unable to parse array value"},
                           {"[[1]]", "Unable to read Pair"},
                           {"[[1,[2],3]]", "Unable to read Pair"},
                           {"[[1,2]]", "readJSON{Set}: unable to parse array value"},
                           {"[[1,[2]],[3]]", "Unable to read Pair"}};
  for (const auto& f : failures) EXPECT_EQ(readJSON<MM>(parse(f.json)).error(), f.error) << f.json;
}

TEST(ListSetTest, OrderTextAndJSON) {
  auto s = readJSON<ListSet<int>>(parse("[3,1,3,2]"));
  ASSERT_TRUE(s.isOk());
  EXPECT_EQ(encodeJSON(showJSON(s.value())), "[1,2,3]");
  for (const char* bad : {"{}", "\"x\"", "1", "null"})
    EXPECT_EQ(readJSON<ListSet<int>>(parse(bad)).error(), "readJSON{Set}: unable to parse array value");
  // With two unreadable elements, the expected error is that of the first.
  EXPECT_EQ(readJSON<ListSet<int>>(parse("[1,\"a\",\"b\"]")).error(), readJSON<int>(parse("\"a\"")).error());
  EXPECT_EQ(readJSON<ListSet<int>>(parse("[]")).value(), emptyListSet<int>());
  EXPECT_EQ(readJSON<std::vector<ListSet<int>>>(parse("{}")).error(), "Unable to read list");
  EXPECT_EQ(readJSON<std::vector<ListSet<int>>>(parse("[\"a\"]")).error(), "readJSON{Set}: unable to parse array value");
  EXPECT_EQ(show(emptyListSet<std::string>()), "ListSet {unListSet = fromList []}");
  std::string p;
  // Precedence 11 is above that of constructor application, 10, which brings in the parentheses.
  showsPrec(11, emptyListSet<std::string>(), p);
  EXPECT_EQ(p, "(ListSet {unListSet = fromList []})");
  // Comparison is lexicographic over the sorted elements: a prefix comes first, then the first
  // difference decides, so {1} < {1,2} < {2}.
  EXPECT_LT(ListSet<int>{{1}}, (ListSet<int>{{1, 2}}));
  EXPECT_LT((ListSet<int>{{1, 2}}), ListSet<int>{{2}});
}

TEST(ListSetTest, ScriptingLiteral) {
  EXPECT_EQ(showValue(ListSet<int>{{3, 1, 2}}), "[1,2,3]");
  EXPECT_EQ(showValue(emptyListSet<int>()), "[]");
  EXPECT_EQ(showValue(ListSet<std::string>{{"b", "a"}}), R"(["a","b"])");
  // A set of characters is written as a string literal, not as a bracketed list.
  EXPECT_EQ(showValue(ListSet<char32_t>{{U'b', U'a'}}), R"("ab")");
}

// Random inserts and removals against std::map; every older version keeps its contents.
TEST(PersistentMapTest, AgreesWithStdMapAndKeepsOldVersions) {
  // The fixed seed makes a failing run repeatable.
  std::mt19937 rng(7);
  PersistentMap<int, int> m;
  std::map<int, int> model;
  std::vector<std::pair<PersistentMap<int, int>, std::map<int, int>>> versions;
  for (int step = 0; step < 4000; ++step) {
    // Keys lie in 0 to 599, so 4000 steps overwrite many of them, and 600 is certain to be absent
    // in the lookup below.
    const int k = static_cast<int>(rng() % 600);
    if (rng() % 3 == 0) {
      m = m.erase(k);
      model.erase(k);
    } else {
      m = m.insert(k, step);
      model[k] = step;
    }
    // Keeps ten snapshots, at steps 0, 400 and so on to 3600, each beside a copy of the model.
    if (step % 400 == 0) versions.emplace_back(m, model);
  }
  EXPECT_EQ(m.size(), model.size());
  EXPECT_TRUE(std::equal(m.begin(), m.end(), model.begin(), model.end()));
  for (const auto& [k, v] : model) EXPECT_EQ(*m.find(k), v);
  EXPECT_EQ(m.find(600), nullptr);
  for (const auto& [old, oldModel] : versions) {
    EXPECT_EQ(old.size(), oldModel.size());
    EXPECT_TRUE(std::equal(old.begin(), old.end(), oldModel.begin(), oldModel.end()));
  }
  using PM = PersistentMap<int, int>;
  // Equality goes by content: a map built in one go equals one reached through thousands of
  // updates.
  EXPECT_EQ(PM::fromMap(model), m);
  // Stored values are step numbers and never negative, so -1 makes a difference whether or not key
  // 0 is present.
  EXPECT_FALSE(PM::fromMap(model).insert(0, -1) == m);
}

TEST(MultiMapTest, UpdatesLeaveTheOriginal) {
  const MM base = MM::fromList({{1, 10}, {2, 20}, {3, 30}});
  const MM added = base.insert(2, 21);
  const MM removed = base.remove(3, 30);
  const MM replaced = multiMapL<int, int>(1).replace(base, {11, 12});
  EXPECT_EQ(base.getMultiMap(), (MM::Map{{1, {10}}, {2, {20}}, {3, {30}}}));
  EXPECT_EQ(added.getMultiMap(), (MM::Map{{1, {10}}, {2, {20, 21}}, {3, {30}}}));
  EXPECT_EQ(removed.getMultiMap(), (MM::Map{{1, {10}}, {2, {20}}}));
  EXPECT_EQ(replaced.getMultiMap(), (MM::Map{{1, {11, 12}}, {2, {20}}, {3, {30}}}));
  EXPECT_EQ(MM::combineAll({base, added, MM::fromList({{4, 40}})}).getMultiMap(),
            (MM::Map{{1, {10}}, {2, {20, 21}}, {3, {30}}, {4, {40}}}));
}
