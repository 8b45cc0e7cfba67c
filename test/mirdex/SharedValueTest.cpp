#include "Corvel/Mirdex/Persistent.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Corvel/Mirdex/Instance.hpp"

using namespace corvel::mirdex;

// Copies of an instance hold its lists once; a copy given new lists leaves the others as they were,
// and instances compare by the lists' values, wherever those are stored.
TEST(SharedValueTest, InstanceCopiesShareTheirListsAndCompareByValue) {
  Instance a;
  a.setDisks({Disk{1024, 1}, Disk{2048, std::nullopt}});
  a.setAllTags({"x", "y"});
  a.setExclTags({"x"});
  a.setDsrdLocTags({"rack:1"});
  a.setNics({Nic{}});
  Instance b = a;
  EXPECT_TRUE(b.disks().sharesWith(a.disks()));
  EXPECT_TRUE(b.allTags().sharesWith(a.allTags()));
  EXPECT_TRUE(b.exclTags().sharesWith(a.exclTags()));
  EXPECT_TRUE(b.dsrdLocTags().sharesWith(a.dsrdLocTags()));
  EXPECT_TRUE(b.nics().sharesWith(a.nics()));

  // The same values built apart: equal, not shared.
  Instance c = a;
  c.setDisks(std::vector<Disk>{Disk{1024, 1}, Disk{2048, std::nullopt}});
  c.setDsrdLocTags(std::set<std::string>{"rack:1"});
  EXPECT_FALSE(c.disks().sharesWith(a.disks()));
  EXPECT_EQ(c, a);

  std::vector<Disk> grown = b.disks();
  grown.push_back(Disk{10, 1});
  b.setDisks(grown);
  b.setExclTags({});
  EXPECT_EQ(a.disks(), (std::vector<Disk>{Disk{1024, 1}, Disk{2048, std::nullopt}}));
  EXPECT_EQ(a.exclTags(), std::vector<std::string>{"x"});
  EXPECT_EQ(b.disks().size(), 3u);
  EXPECT_EQ(b.disks()[2].dskSize, 10);
  EXPECT_TRUE(b.exclTags().empty());
  EXPECT_FALSE(b == a);
  EXPECT_EQ(a.dsrdLocTags().count("rack:1"), 1u);
  EXPECT_EQ(a.dsrdLocTags().count("rack:2"), 0u);
}

// An empty value holds nothing however it was made, so all empty lists are one; assignment to
// itself and from a moved value keep what the holders read.
TEST(SharedValueTest, EmptyValuesHoldNothingAndAssignmentsKeepValues) {
  using Tags = SharedValue<std::vector<std::string>>;
  const Tags none, fromEmpty(std::vector<std::string>{}), braces = {};
  for (const Tags* t : {&none, &fromEmpty, &braces}) {
    EXPECT_TRUE(t->empty());
    EXPECT_EQ(t->size(), 0u);
    EXPECT_TRUE(t->begin() == t->end());
    EXPECT_TRUE(t->sharesWith(none));
    EXPECT_EQ(*t, none);
  }
  Tags t = {"a", "b"};
  const Tags& alias = t;
  t = alias;
  EXPECT_EQ(t, (std::vector<std::string>{"a", "b"}));
  Tags moved = std::move(t);
  EXPECT_EQ(moved.front(), "a");
  t = moved;
  EXPECT_TRUE(t.sharesWith(moved));
  EXPECT_FALSE(t == none);
}

// Copies made and dropped on several threads at once leave the value alive and whole: the count of
// holders is kept exactly.
TEST(SharedValueTest, CopiesOnManyThreadsKeepTheValue) {
  const SharedValue<std::vector<Disk>> disks = {Disk{512, 1}, Disk{256, 2}};
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        SharedValue<std::vector<Disk>> copy = disks;
        SharedValue<std::vector<Disk>> other = copy;
        copy = other;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(disks, (std::vector<Disk>{Disk{512, 1}, Disk{256, 2}}));
}

// An instance's load and repair policy read as their defaults where none was set, and a value
// equal to the default holds nothing either; copies share a value set, compare by value, and keep
// theirs when another copy is given a new one, however it is written.
TEST(SharedValueTest, LoadAndPolicyShareAndDefaultToNothing) {
  const Instance blank;
  EXPECT_EQ(blank.util(), baseUtil);
  EXPECT_EQ(blank.arPolicy(), AutoRepairPolicy(ArNotEnabled{}));
  Instance a;
  a.setUtil(baseUtil);
  a.setArPolicy(ArNotEnabled{});
  EXPECT_TRUE(a.util().sharesWith(blank.util()));
  EXPECT_TRUE(a.arPolicy().sharesWith(blank.arPolicy()));

  a.setUtil(DynUtil{0.5, 0.25, 0.125, 2.0});
  a.setArPolicy(ArEnabled{AutoRepairType::ArReinstall});
  EXPECT_FALSE(a.util().sharesWith(blank.util()));
  Instance b = a;
  EXPECT_TRUE(b.util().sharesWith(a.util()));
  EXPECT_TRUE(b.arPolicy().sharesWith(a.arPolicy()));
  // From a holder that is not const, by construction and by assignment.
  SharedOr<DynUtil, BaseUtil> held = a.util(), later;
  later = b.util();
  EXPECT_TRUE(held.sharesWith(a.util()));
  EXPECT_TRUE(later.sharesWith(a.util()));
  Instance c;
  c.setUtil(DynUtil{0.5, 0.25, 0.125, 2.0});
  c.setArPolicy(AutoRepairPolicy(ArEnabled{AutoRepairType::ArReinstall}));
  EXPECT_FALSE(c.util().sharesWith(a.util()));
  EXPECT_EQ(c, a);

  b.setUtil(zeroUtil);
  b.setArPolicy(ArSuspended{Forever{}});
  EXPECT_EQ(a.util(), (DynUtil{0.5, 0.25, 0.125, 2.0}));
  EXPECT_EQ(a.util().get().dskWeight, 0.125);
  EXPECT_EQ(a.arPolicy(), AutoRepairPolicy(ArEnabled{AutoRepairType::ArReinstall}));
  EXPECT_EQ(b.util(), zeroUtil);
  EXPECT_EQ(b.arPolicy(), AutoRepairPolicy(ArSuspended{Forever{}}));
  EXPECT_FALSE(b == a);
  const Instance& same = b;
  b = same;
  EXPECT_EQ(b.util(), zeroUtil);
}

// Copies of an instance share one holder of all its lists. Giving a copy one new list leaves the
// other lists shared one by one and the original as it was; giving it a list it holds already (an
// emptied list that was empty, the same value again) keeps the holder, as a placement's form of a
// template does for every step; an instance with only defaults holds none. Each list reads back
// as it was set, whichever others were set after it.
TEST(SharedValueTest, CopiesShareOneHolderOfTheirLists) {
  const Instance blank;
  EXPECT_TRUE(Instance().sharesListsWith(blank));
  Instance a = create("a", 1, 1, {Disk{1, 1}}, 1, corvel::InstanceStatus::Running, {"t"}, true, 0, -1,
                      corvel::DiskTemplate::DTPlain, 1, {}, false);
  a.setExclTags({"x"});
  a.setDsrdLocTags({"rack:1"});
  a.setArPolicy(ArEnabled{AutoRepairType::ArReinstall});
  a.setUtil(DynUtil{0.5, 0.25, 0.125, 2.0});
  EXPECT_FALSE(a.sharesListsWith(blank));
  Instance b = a;
  EXPECT_TRUE(b.sharesListsWith(a));
  b.setNics({});
  b.setDisks(a.disks());
  b.setUtil(a.util());
  EXPECT_TRUE(b.sharesListsWith(a));

  b.setNics({Nic{}});
  EXPECT_FALSE(b.sharesListsWith(a));
  EXPECT_TRUE(a.nics().empty());
  EXPECT_EQ(b.nics().size(), 1u);
  EXPECT_TRUE(b.disks().sharesWith(a.disks()));
  EXPECT_TRUE(b.allTags().sharesWith(a.allTags()));
  EXPECT_TRUE(b.exclTags().sharesWith(a.exclTags()));
  EXPECT_TRUE(b.dsrdLocTags().sharesWith(a.dsrdLocTags()));
  EXPECT_TRUE(b.util().sharesWith(a.util()));
  EXPECT_TRUE(b.arPolicy().sharesWith(a.arPolicy()));
  EXPECT_FALSE(b == a);
  b.setNics({});
  EXPECT_EQ(b, a);

  EXPECT_EQ(a.disks(), (std::vector<Disk>{Disk{1, 1}}));
  EXPECT_EQ(a.allTags(), std::vector<std::string>{"t"});
  EXPECT_EQ(a.exclTags(), std::vector<std::string>{"x"});
  EXPECT_EQ(a.dsrdLocTags().count("rack:1"), 1u);
  EXPECT_EQ(a.arPolicy(), AutoRepairPolicy(ArEnabled{AutoRepairType::ArReinstall}));
  EXPECT_EQ(a.util(), (DynUtil{0.5, 0.25, 0.125, 2.0}));
  // Lists (and the spindle use beside them) put back to their defaults hold nothing, so such an
  // instance is a blank one's equal.
  Instance c = a;
  c.setDisks({});
  c.setAllTags({});
  c.setExclTags({});
  c.setDsrdLocTags({});
  c.setArPolicy(ArNotEnabled{});
  c.setUtil(baseUtil);
  c.setSpindleUse(0);
  EXPECT_TRUE(c.sharesListsWith(blank));
}
