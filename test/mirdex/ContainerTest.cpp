#include "Corvel/Mirdex/Container.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <thread>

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

// Cells are reused by the thread that frees them: versions built on several threads, dropped on
// others, and built again from the reused cells must each keep exactly their own elements.
TEST(ContainerTest, VersionsStayIntactWhenCellsAreFreedOnOtherThreads) {
  constexpr int64_t n = 300;
  auto build = [](int64_t salt) {
    std::vector<mirdex::Container<E>> versions{mirdex::Container<E>()};
    for (int64_t i = 0; i < n; ++i) versions.push_back(versions.back().insert((i * 37 + salt) % n, mk(show(i + salt))));
    return versions;
  };
  auto holds = [](const std::vector<mirdex::Container<E>>& versions, int64_t salt) {
    for (int64_t v = 0; v <= n; ++v) {
      const auto& c = versions[static_cast<size_t>(v)];
      if (c.size() != static_cast<size_t>(v)) return false;
      for (int64_t i = 0; i < v; ++i) {
        const E* e = c.lookup((i * 37 + salt) % n);
        if (!e || e->name != show(i + salt)) return false;
      }
    }
    return true;
  };
  for (int round = 0; round < 3; ++round) {
    std::vector<std::vector<mirdex::Container<E>>> made(4);
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) workers.emplace_back([&, t] { made[static_cast<size_t>(t)] = build(t + 10 * round); });
    for (auto& w : workers) w.join();
    workers.clear();
    // Each thread drops another's versions, then builds anew from the cells it now keeps.
    std::vector<char> ok(4, 0);
    for (int t = 0; t < 4; ++t)
      workers.emplace_back([&, t] {
        std::vector<mirdex::Container<E>> theirs = std::move(made[static_cast<size_t>((t + 1) % 4)]);
        theirs.clear();
        auto mine = build(100 + t);
        ok[static_cast<size_t>(t)] = holds(mine, 100 + t);
      });
    for (auto& w : workers) w.join();
    for (int t = 0; t < 4; ++t) EXPECT_TRUE(ok[static_cast<size_t>(t)]) << "round " << round << ", thread " << t;
    auto here = build(7);
    EXPECT_TRUE(holds(here, 7));
  }
}

#if defined(__SANITIZE_ADDRESS__)
// A kept block must stay as unreadable as freed heap memory, or a cell read after its release
// would go unreported.
TEST(ContainerDeathTest, AKeptCellIsUnreadableUntilTakenAgain) {
  using Pool = containerDetail::BlockPool<96>;
  void* b = Pool::take();
  Pool::give(b);
  // Past the pool's own link, where a cell's contents lie.
  volatile char* contents = static_cast<volatile char*>(b) + 16;
  EXPECT_DEATH((void)*contents, "use-after-poison");
  void* again = Pool::take();
  EXPECT_EQ(again, b);
  static_cast<volatile char*>(again)[16] = 1;
  Pool::give(again);
}
#endif

TEST(ContainerTest, CopiesShareUntouchedElements) {
  std::vector<std::pair<int64_t, E>> v;
  for (int64_t i = 0; i < 100; ++i) v.emplace_back(i, mk(show(i)));
  auto c = mirdex::Container<E>::fromList(v);
  auto d = c.insert(50, mk("changed"));
  EXPECT_EQ(d.lookupPtr(10), c.lookupPtr(10));
  EXPECT_NE(d.lookupPtr(50), c.lookupPtr(50));
  EXPECT_EQ(find(50, c).name, "50");
}

namespace {

using EC = mirdex::Container<E>;

// Even keys 0..2n-2, stored one by one in a scattered order, so the tree is not one fromSorted builds.
EC evens(int64_t n) {
  EC c;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t k = 2 * ((i * 37) % n);
    c = c.insert(k, mk(show(k)));
  }
  return c;
}

// The literal reading: `now` has exactly before's indices, with the very same objects, and `added`.
bool literallyGrown(const EC& before, const EC& now, const std::vector<int64_t>& added) {
  std::set<int64_t> want = before.keysSet();
  for (int64_t k : added)
    if (!want.insert(k).second) return false;
  if (now.keysSet() != want) return false;
  bool same = true;
  before.forEachPtr([&](int64_t k, const EC::Ptr& p) { same = same && now.lookupPtr(k) == p; });
  return same;
}

// Whether `now` grew from `before` by `added`, as both grownFrom and the literal reading say.
struct GrownCase {
  const char* what;
  EC before, now;
  std::vector<int64_t> added;
  bool grown;
};
void expectGrown(const std::vector<GrownCase>& cases) {
  for (const GrownCase& c : cases) {
    EXPECT_EQ(c.now.grownFrom(c.before, c.added), c.grown) << c.what;
    EXPECT_EQ(literallyGrown(c.before, c.now, c.added), c.grown) << c.what;
  }
}

// Every pair, the tree of one built as given, with the objects taken from `from` where it has them.
EC withPtrs(const EC& from, const std::vector<std::pair<int64_t, std::string>>& extra, int64_t without = -1) {
  std::vector<std::pair<int64_t, EC::Ptr>> v;
  from.forEachPtr([&](int64_t k, const EC::Ptr& p) {
    if (k != without) v.emplace_back(k, p);
  });
  for (const auto& [k, name] : extra) v.emplace_back(k, std::make_shared<const E>(mk(name)));
  return EC::fromPtrList(v);
}

}  // namespace

TEST(ContainerTest, GrownFromToleratesInsertedIndicesOnly) {
  const EC base = evens(64);  // 0, 2, ..., 126
  const auto ins = [](EC c, std::vector<int64_t> ks) {
    for (int64_t k : ks) c = c.insert(k, mk("new" + show(k)));
    return c;
  };
  // An object under a new index that the base holds under another one.
  const EC moved = [&] {
    std::vector<std::pair<int64_t, EC::Ptr>> v;
    base.forEachPtr([&](int64_t k, const EC::Ptr& p) { v.emplace_back(k == 6 ? 5 : k, p); });
    v.emplace_back(7, std::make_shared<const E>(mk("new7")));
    return EC::fromPtrList(v);
  }();
  const std::vector<GrownCase> cases = {
      {"nothing added", base, base, {}, true},
      {"inserted in ascending order", base, ins(base, {5, 61, 99}), {5, 61, 99}, true},
      {"inserted in another order, laid out otherwise", base, ins(base, {99, 5, 61}), {5, 61, 99}, true},
      {"a new key at the low end", base, ins(base, {-1}), {-1}, true},
      {"a new key at the high end", base, ins(base, {127}), {127}, true},
      {"new keys at both ends", base, ins(base, {127, -3}), {-3, 127}, true},
      {"rebuilt as another tree of the same objects", base, withPtrs(base, {{33, "new33"}}), {33}, true},
      {"an added key the base holds, with another key new", base, ins(base, {5}), {4}, false},
      {"an added key replacing an old record", base, ins(base, {4}), {4}, false},
      {"an old record replaced by an equal copy", base, ins(base, {5}).insert(10, base.at(10)), {5}, false},
      {"an old key listed, its record replaced, another key new", base, ins(base, {4, 5}), {4}, false},
      {"an old record removed, one key unlisted", base, withPtrs(base, {{5, "n"}, {7, "n"}, {9, "n"}}, 10), {5, 7}, false},
      {"an old record removed, sizes short", base, withPtrs(base, {{5, "n"}, {7, "n"}}, 10), {5, 7}, false},
      {"an old record under another index", base, moved, {7}, false},
      {"a listed key missing at the high end", base, ins(base, {-1, 125}), {-1, 127}, false},
      {"a listed key missing at the low end", base, ins(base, {-1, 127}), {-3, 127}, false},
      {"a new key unlisted", base, ins(base, {5, 7}), {5}, false},
      {"from an empty base", EC(), ins(EC(), {1, 2}), {1, 2}, true},
      {"to an empty base", base, EC(), {}, false},
  };
  expectGrown(cases);
}

TEST(ContainerTest, GrownFromAgreesWithTheLiteralReadingOnScatteredGrowth) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    const EC before = evens(1 + static_cast<int64_t>(rng() % 200));
    const int64_t hi = 2 * static_cast<int64_t>(before.size()) + 2;
    EC now = before;
    std::vector<int64_t> added;
    const size_t grow = rng() % 6;
    for (size_t i = 0; i < grow; ++i) {
      const int64_t k = static_cast<int64_t>(rng() % static_cast<uint64_t>(hi + 2)) - 1;
      if (now.member(k)) continue;
      now = now.insert(k, mk("new"));
      added.push_back(k);
    }
    switch (rng() % 5) {  // one slip of the growth, or none
      case 0: now = now.insert(2 * static_cast<int64_t>(rng() % before.size()), mk("copy")); break;
      case 1: if (!added.empty()) added.pop_back(); break;
      case 2: added.push_back(2 * static_cast<int64_t>(rng() % before.size())); break;
      default: break;
    }
    std::sort(added.begin(), added.end());
    added.erase(std::unique(added.begin(), added.end()), added.end());
    EXPECT_EQ(now.grownFrom(before, added), literallyGrown(before, now, added)) << "round " << round;
  }
}

// Stored in place, a container must come out as insertPtr's, laid out alike with the very same
// objects, while every version that shares some of its cells keeps what it held.
TEST(ContainerTest, InsertInPlaceMatchesInsertPtrAndSparesSharedVersions) {
  std::mt19937 rng(5);
  EC inPlace, copied;
  struct Kept {
    EC version;
    std::vector<std::pair<int64_t, EC::Ptr>> held;
  };
  std::vector<Kept> kept;
  auto contents = [](const EC& c) {
    std::vector<std::pair<int64_t, EC::Ptr>> v;
    c.forEachPtr([&](int64_t k, const EC::Ptr& p) { v.emplace_back(k, p); });
    return v;
  };
  int64_t next = 0;
  for (int op = 0; op < 4000; ++op) {
    // Mostly appended as a run appends, else anywhere, an index held or not.
    const int64_t k = rng() % 4 != 0 ? next++ : static_cast<int64_t>(rng() % static_cast<uint64_t>(next + 8)) - 4;
    const auto p = std::make_shared<const E>(mk(show(k) + "@" + show(op)));
    inPlace.insertInPlace(k, p);
    copied = copied.insertPtr(k, p);
    ASSERT_EQ(inPlace.size(), copied.size()) << "op " << op;
    bool sameObjects = true;
    ASSERT_TRUE(copied.forEachStoredSince(inPlace, [&](int64_t, const E&, const E&) { sameObjects = false; }))
        << "laid out otherwise at op " << op;
    ASSERT_TRUE(sameObjects) << "op " << op;
    if (rng() % 50 == 0) kept.push_back({inPlace, contents(inPlace)});
    if (kept.size() > 6) kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(rng() % kept.size()));
    if (op % 97 == 0) {
      for (const Kept& v : kept) ASSERT_EQ(contents(v.version), v.held) << "a kept version changed by op " << op;
    }
  }
}

// Indices appended one after another go to the table by index, the others to the tree; whatever
// the mix, every version reads as the map of what was stored in it, in index order, and versions
// kept on the way keep what they held. The runs cross the table's first two levels.
TEST(ContainerTest, AppendedAndScatteredStoresReadAsOneOrderedMap) {
  std::mt19937 rng(17);
  for (int round = 0; round < 6; ++round) {
    EC c;
    std::map<int64_t, EC::Ptr> model;
    std::vector<std::pair<EC, std::map<int64_t, EC::Ptr>>> kept;
    const int64_t start = static_cast<int64_t>(rng() % 5) - 2;
    int64_t next = start;
    const int ops = round < 2 ? 40000 : 3000;
    for (int op = 0; op < ops; ++op) {
      int64_t k = 0;
      switch (rng() % 8) {
        case 0: k = static_cast<int64_t>(rng() % static_cast<uint64_t>(next - start + 6)) + start - 3; break;  // anywhere
        case 1: k = next + 1 + static_cast<int64_t>(rng() % 3); break;  // past the end, a gap before it
        case 2: k = start - 1 - static_cast<int64_t>(rng() % 4); break;  // below every index
        default: k = next; break;  // the next one
      }
      next = std::max(next, k + 1);
      const auto p = std::make_shared<const E>(mk(show(k) + "@" + show(op)));
      if (rng() % 2)
        c.insertInPlace(k, p);
      else
        c = c.insertPtr(k, p);
      model[k] = p;
      if (rng() % 500 == 0) kept.emplace_back(c, model);
      if (op % 997 != 0 && op + 1 != ops) continue;
      for (const auto& [version, held] : kept) {
        ASSERT_EQ(version.size(), held.size()) << "round " << round << " op " << op;
        std::vector<std::pair<int64_t, EC::Ptr>> seen, want(held.begin(), held.end());
        version.forEachPtr([&](int64_t key, const EC::Ptr& q) { seen.emplace_back(key, q); });
        ASSERT_EQ(seen, want) << "round " << round << " op " << op;
      }
      ASSERT_EQ(c.size(), model.size());
      ASSERT_EQ(c.minIndex(), model.begin()->first);
      ASSERT_EQ(c.maxIndex(), model.rbegin()->first);
      for (int64_t key = model.begin()->first - 2; key <= model.rbegin()->first + 2; ++key) {
        const auto it = model.find(key);
        ASSERT_EQ(c.lookupPtr(key), it == model.end() ? nullptr : it->second) << "key " << key << " op " << op;
      }
      std::vector<int64_t> keys;
      c.forEach([&](int64_t key, const E&) { keys.push_back(key); });
      ASSERT_TRUE(std::is_sorted(keys.begin(), keys.end()) && keys.size() == model.size()) << "op " << op;
    }
  }
}

// A map grown by appends, by stores of other indices, or both, and maps laid out otherwise: the
// comparisons of two versions agree with the literal reading of them.
TEST(ContainerTest, VersionComparisonsSeeThroughTheTable) {
  auto appended = [](int64_t from, int64_t to) {
    EC c;
    for (int64_t k = from; k < to; ++k) c.insertInPlace(k, std::make_shared<const E>(mk(show(k))));
    return c;
  };
  auto with = [](EC c, std::vector<int64_t> ks) {
    for (int64_t k : ks) c.insertInPlace(k, std::make_shared<const E>(mk("new" + show(k))));
    return c;
  };
  const EC run = appended(0, 100);   // all in the table
  const EC tree = withPtrs(run, {});  // the same objects in a tree
  const EC grown = with(run, {100, 101, 102});
  const std::vector<GrownCase> cases = {
      {"appended", run, grown, {100, 101, 102}, true},
      {"appended, one listed short", run, grown, {100, 101}, false},
      {"appended, one listed that the table held", run, grown, {99, 100, 101, 102}, false},
      {"appended and a slot replaced", run, with(grown, {50}), {100, 101, 102}, false},
      {"appended and an index below the table", run, with(grown, {-4}), {-4, 100, 101, 102}, true},
      {"appended and an index past a gap", run, with(grown, {110}), {100, 101, 102, 110}, true},
      {"from a tree to the table of its objects", tree, with(run, {100}), {100}, true},
      {"from a tree to the table, a slot replaced", tree, with(run, {7, 100}), {100}, false},
      {"from a tree to a table grown after it", withPtrs(run, {}, 99), run, {99}, true},
      {"from a table to a tree of its objects", run, withPtrs(grown, {}), {100, 101, 102}, true},
      {"from a table to one starting elsewhere", appended(1, 5), with(appended(0, 1), {1, 2, 3, 4}), {0}, false},
      {"from the empty map", EC(), run, [] {
         std::vector<int64_t> v;
         for (int64_t k = 0; k < 100; ++k) v.push_back(k);
         return v;
       }(), true},
  };
  expectGrown(cases);

  // Stores since a version: the replaced slots, in index order, with what each held before.
  // The tree holds an index below the table and one past it.
  const EC wide = with(grown, {-2, 120});
  const EC replaced = with(wide, {120, 102, 3, 0, 64, -2});
  std::vector<std::pair<int64_t, std::string>> seen;
  EXPECT_TRUE(replaced.forEachStoredSince(wide, [&](int64_t k, const E& was, const E& now) {
    seen.emplace_back(k, was.name + ">" + now.name);
  }));
  const std::vector<std::pair<int64_t, std::string>> want = {{-2, "new-2>new-2"}, {0, "0>new0"},
                                                             {3, "3>new3"},       {64, "64>new64"},
                                                             {102, "new102>new102"}, {120, "new120>new120"}};
  EXPECT_EQ(seen, want);
  // Tables of one size at other indices, or of other sizes within one size of the map, are laid
  // out otherwise.
  auto none = [](int64_t, const E&, const E&) {};
  EXPECT_FALSE(appended(1, 5).forEachStoredSince(appended(0, 4), none));
  EXPECT_FALSE(with(appended(0, 4), {-1}).forEachStoredSince(with(appended(0, 3), {-1, -2}), none));
  EXPECT_TRUE(run.sameCells(EC(run)));
  EXPECT_FALSE(grown.sameCells(run));
  EXPECT_FALSE(with(run, {5}).sameCells(run));
  // The ends of tree and table, whichever lies further out.
  EXPECT_EQ(with(run, {120}).minIndex(), 0);
  EXPECT_EQ(with(run, {120}).maxIndex(), 120);
  EXPECT_EQ(with(run, {-5}).minIndex(), -5);
  EXPECT_EQ(with(run, {-5}).maxIndex(), 99);
}
