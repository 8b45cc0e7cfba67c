/*
 * Checks how tags are taken apart: splitting at a double colon, picking the node tags whose family
 * a cluster tag declares, and widening a node's migration tags by the allowed pairs.
 */
#include "Corvel/Mirdex/Tags.hpp"

#include <gtest/gtest.h>

using namespace corvel::mirdex;
using Strs = std::vector<std::string>;
using Set = std::set<std::string>;

TEST(TagsTest, SplitAtColons) {
  using P = std::optional<std::pair<std::string, std::string>>;
  // A split needs exactly one separator, found from the left: "a:::b" leaves ":b", while the rest
  // of "a::::b" is "::b", which holds a second one and refuses the whole text.
  struct Case {
    const char* in;
    P out;
  } cases[] = {
      {"a::b", P({"a", "b"})},   {"::b", P({"", "b"})},      {"a::", P({"a", ""})},
      {"a:b", std::nullopt},     {"ab", std::nullopt},       {"a:b::c", P({"a:b", "c"})},
      {"", std::nullopt},        {"a::b::c", std::nullopt},  {"a:::b", P({"a", ":b"})},
      {"a::::b", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(splitAtColons(c.in), c.out) << c.in;
}

TEST(TagsTest, FamiliesDeclaredByClusterTags) {
  Strs node{"kvm:a", "kvm:", "kvm", "kvmx:a", "rack:r1"};
  EXPECT_EQ(getMigRestrictions({"mirdex:migration:kvm"}, node), (Set{"kvm:", "kvm:a"}));
  EXPECT_EQ(getMigRestrictions({"other"}, node), Set{});
  EXPECT_EQ(getLocations({"mirdex:nlocation:rack"}, node), Set{"rack:r1"});
  // A bare prefix declares the empty family, which matches tags starting with a colon.
  EXPECT_EQ(getTags("p:", {"p:"}, {":x", "y"}), Set{":x"});
  EXPECT_EQ(getTags("p:", {"p:b", "p:a", "p:a"}, {"b:2", "a:1"}), (Set{"a:1", "b:2"}));
}

TEST(TagsTest, ReceivedMigrationsFollowAllowedPairs) {
  Strs cluster{"mirdex:migration:kvm", "mirdex:allowmigration:kvm:old::kvm:new",
               "mirdex:allowmigration:x", "mirdex:allowmigration:kvm:a::kvm:b::kvm:c",
               "mirdex:allowmigration:kvm:new::kvm:newest"};
  // The pair tags without exactly one "::" add nothing.
  EXPECT_EQ(getRecvMigRestrictions(cluster, {"kvm:new"}), (Set{"kvm:new", "kvm:old"}));
  EXPECT_EQ(getRecvMigRestrictions(cluster, {"rack:1"}), Set{});
  // Acceptance is not transitive.
  EXPECT_EQ(getRecvMigRestrictions(cluster, {"kvm:newest"}), (Set{"kvm:new", "kvm:newest"}));
}
