#include <gtest/gtest.h>

#include "Corvel/Constants/Jobs.hpp"
#include "Corvel/Constants/Verify.hpp"

#include "../support/TextSets.hpp"

namespace corvel {
namespace {

using mirdex_test::joinedSet;

TEST(JobAndVerifyConstants, CountsMatchTheTables) {
  struct Case {
    const char* what;
    std::size_t actual;
    std::size_t expected;
  };
  const Case cases[] = {
      {"cvAllEcodes", cvAllEcodes().size(), 39},
      {"cvAllEcodesStrings", cvAllEcodesStrings().size(), 41},
      {"luxiReqAll", luxiReqAll().size(), 25},
      {"qlangFilterDetectionChars", qlangFilterDetectionChars().size(), 17},
      {"opcodeReasonSources", opcodeReasonSources().size(), 7},
      {"errorsEcodeAll", errorsEcodeAll().size(), 10},
      {"jobStatusAll", jobStatusAll().size(), 7},
      {"validTagTypes", validTagTypes().size(), 5},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

TEST(JobAndVerifyConstants, SetsListInTheirOwnOrder) {
  EXPECT_EQ(joinedSet(nrAll()), "C,D,M,O,R");
  EXPECT_EQ(joinedSet(inststAll()),
            "ADMIN_down,ADMIN_offline,ERROR_down,ERROR_nodedown,ERROR_nodeoffline,ERROR_up,"
            "ERROR_wrongnode,USER_down,running");
  EXPECT_EQ(joinedSet(jobsPending()), "canceling,queued,waiting");
  EXPECT_EQ(joinedSet(qrViaOp()), "cluster,extstorage,os");
  EXPECT_EQ(toList(adminStateSources()),
            (std::vector<AdminStateSource>{AdminStateSource::AdminSource,
                                           AdminStateSource::UserSource}));
  EXPECT_EQ(toList(opPrioSubmitValid()), (std::vector<int>{-10, 0, 10}));
  EXPECT_EQ(toList(qlangGlobDetectionChars()), (std::vector<std::string>{"*", "?"}));
  EXPECT_EQ(toList(qlangFilterDetectionChars()).front(), "\t");
  EXPECT_EQ(toList(qlangFilterDetectionChars()).back(), "~");
  EXPECT_EQ(rebootBehaviors(), (TextList{"reboot", "exit"}));
}

TEST(JobAndVerifyConstants, VerificationCodesOrderedByKindThenCode) {
  const std::vector<CvErrorTriple> all = toList(cvAllEcodes());
  EXPECT_EQ(all.front(), cvEclustercert());
  EXPECT_EQ(all.back(), cvEnodeversion());
  for (const CvErrorTriple& t : all) {
    EXPECT_NE(std::get<1>(t), "ECLUSTERCLIENTCERT");
    EXPECT_NE(std::get<1>(t), "EEXTAGS");
  }
  // Every code of the set is the text form of a declared case.
  for (const CvErrorTriple& t : all) EXPECT_TRUE(cvAllEcodesStrings().contains(std::get<1>(t)));
  EXPECT_EQ(cvEnoden1(), (CvErrorTriple{"node", "ENODEN1",
                                        "Not enough memory to accommodate instance failovers"}));
  EXPECT_EQ(std::get<0>(cvEclusterdanglinginst()), "node");
}

TEST(JobAndVerifyConstants, WordsAndNumbers) {
  EXPECT_EQ(luxiEom.bytes, std::string("\x03", 1));
  EXPECT_EQ(jobQueueFilesPerms, 416);
  EXPECT_EQ(luxiSocketPerms, 432);
  EXPECT_EQ(opPrioDefault, opPrioNormal);
  EXPECT_EQ(rssDescription().count(rsNormal), 0u);
  EXPECT_EQ(rssDescription().at(rsUnknown), std::make_pair(std::string("(unknown)"), std::string("??")));
  EXPECT_EQ(tagNodegroup, "nodegroup");
  EXPECT_EQ(cvTgroup, "group");
  EXPECT_EQ(defaultShutdownTimeout, 120);
  EXPECT_EQ(oobPowerDelay, 2.0);
}

}  // namespace
}  // namespace corvel
