#include "Corvel/Constants.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace corvel {
namespace {

std::string joined(const TextSet& s) {
  std::string out;
  for (const std::string& x : toList(s)) out += (out.empty() ? "" : ",") + x;
  return out;
}

// Counts the tables state; a transcription slip shows up here without restating the tables.
TEST(Constants, CountsMatchTheTables) {
  struct Case {
    const char* what;
    std::size_t actual;
    std::size_t expected;
  };
  const Case cases[] = {
      {"hvsParameters", hvsParameters().size(), 85},
      {"hvsParameterTypes", hvsParameterTypes().size(), 85},
      {"hvsParameterTitles", hvsParameterTitles().size(), 11},
      {"diskDtTypes", diskDtTypes().size(), 21},
      {"diskLdTypes", diskLdTypes().size(), 16},
      {"drbdValidBarrierOpt", drbdValidBarrierOpt().size(), 8},
      {"dtsMirrored", dtsMirrored().size(), 7},
      {"confdReqs", confdReqs().size(), 11},
      {"idiskParams", idiskParams().size(), 10},
      {"dataCollectorNames", dataCollectorNames().size(), 6},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

TEST(Constants, HypervisorParameterTypes) {
  std::map<VType, int> typeCounts;
  for (const auto& kv : hvsParameterTypes()) ++typeCounts[kv.second];
  EXPECT_EQ(typeCounts, (std::map<VType, int>{{VType::VTypeString, 54},
                                             {VType::VTypeMaybeString, 1},
                                             {VType::VTypeBool, 16},
                                             {VType::VTypeInt, 14}}));
}

TEST(Constants, SetsListInTheirOwnOrder) {
  EXPECT_EQ(joined(htKvmValidDiskTypes()),
            "ide,mtd,paravirtual,pflash,scsi,scsi-block,scsi-cd,scsi-generic,scsi-hd,sd");
  EXPECT_EQ(joined(dtsLvm()), "drbd,plain");
  EXPECT_EQ(joined(esScripts()),
            "attach,close,create,detach,grow,open,remove,setinfo,snapshot,verify");
  EXPECT_EQ(toList(enforceableTypes()), enumAll<VType>());
  EXPECT_EQ(toList(confdReqs()), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11}));
}

TEST(Constants, ValuesTiedToTheirSources) {
  EXPECT_EQ(mapDiskTemplateStorageType().at("drbd"), "lvm-vg");
  EXPECT_EQ(mapDiskTemplateStorageType().at("rbd"), "rados");
  EXPECT_EQ(ldsNames().at(2), "syncing");
  EXPECT_EQ(maxDisks, 16);
  EXPECT_EQ(maxNics, 8);
  EXPECT_EQ(confdMagicFourccBytes.size(), 4u);
  EXPECT_EQ(autoRepairFixStorage, "fix-storage");
  EXPECT_EQ(confdReqNodeInstances, 8);
}

}  // namespace
}  // namespace corvel
