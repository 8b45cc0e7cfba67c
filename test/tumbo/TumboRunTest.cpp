// tumbo end to end: the built program on text state files, its output against golden files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/Program.hpp"

namespace {

// MIRDEX_TEST_DATA has to be defined by the build as a string. The trailing slash lets file names
// be appended directly.
const std::string kData = std::string(MIRDEX_TEST_DATA) + "/tumbo/";

// One run of the program with the exit status and golden pair it must match. Several cases may
// share a golden name, which then demands identical output from each.
struct Case {
  const char* golden;  // <golden>.out and <golden>.err under test/data/tumbo
  std::vector<std::string> args;
  int status;
};

TEST(TumboRun, GoldenOutputs) {
  const std::string c = kData + "cluster.state";
  // "group-other" appears twice to show that -G takes a group's name or its uuid with the same
  // result. Likewise "offline-master" gives -O one full and one short node name.
  const std::vector<Case> cases = {
      {"groups", {"-t", c}, 0},
      {"groups-moves", {"-t", c, "--print-moves"}, 0},
      {"groups-verbose", {"-t", c, "-v", "-v", "--print-moves"}, 0},
      {"full-evacuation", {"-t", c, "--full-evacuation", "--print-moves"}, 0},
      {"ignore-non-redundant", {"-t", c, "--ignore-non-redundant", "--print-moves"}, 0},
      {"one-step", {"-t", c, "--one-step-only", "--no-headers", "--print-moves"}, 0},
      {"one-step-header", {"-t", c, "--one-step-only"}, 0},
      {"group-other", {"-t", c, "-G", "other", "--print-moves"}, 0},
      {"group-other", {"-t", c, "-G", "uuid-g2", "--print-moves"}, 0},
      {"node-tags", {"-t", c, "--node-tags", "rack:a,rack:b"}, 0},
      {"skip-non-redundant", {"-t", c, "--skip-non-redundant"}, 0},
      {"offline-master", {"-t", c, "-O", "node1.example.com", "-O", "node3"}, 0},
      {"graph", {"-t", kData + "small.state", "--offline-maintenance", "-v", "-v", "-v"}, 0},
      {"no-group", {"-t", c, "-G", "nosuch"}, 1},
      {"no-graph", {"-t", c, "--node-tags", "rack:c"}, 1},
      {"positional", {"-t", c, "extra"}, 1},
      {"bad-offline", {"-t", c, "-O", "node9"}, 1},
      {"two-masters", {"-t", kData + "two-masters.state"}, 1},
      {"no-master", {"-t", kData + "no-master.state"}, 1},
      {"no-master-forced", {"-t", kData + "no-master.state", "-f"}, 0},
  };
  for (const auto& k : cases) {
    const auto r = mirdex_test::runRole("tumbo", k.args, "");
    // EXPECT keeps the loop going after a mismatch, so one run reports each differing case; the
    // program's error text is attached to a wrong status.
    EXPECT_EQ(r.status, k.status) << k.golden << ": " << r.err;
    EXPECT_EQ(r.out, mirdex_test::readFile(kData + k.golden + ".out")) << k.golden;
    EXPECT_EQ(r.err, mirdex_test::readFile(kData + k.golden + ".err")) << k.golden;
  }
}

TEST(TumboRun, SavesTheClusterAsLoaded) {
  mirdex_test::TempDir dir;
  const std::string c = kData + "cluster.state";
  // -S takes a base name to which the program adds ".original"; the relative name ends up in the
  // temporary directory handed to runRole.
  const auto r = mirdex_test::runRole("tumbo", {"-t", c, "-O", "node2", "-S", "saved"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "The cluster state before tumbo run has been written to file 'saved.original'\n");
  // The -O mark is not part of the saved state: it matches a plain save of the same file.
  const auto plain = mirdex_test::runRole("tumbo", {"-t", c, "-S", "plain"}, dir.path());
  // Stops here on failure, since the comparison below needs the file this run writes.
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(mirdex_test::readFile(dir / "saved.original"), mirdex_test::readFile(dir / "plain.original"));
  // Equal files alone would not show what was saved for node2, so its row is checked too: the flag
  // is N although -O named the node.
  EXPECT_NE(mirdex_test::readFile(dir / "saved.original").find("node2.example.com|65536|1024|56320|1048576|1046528|16|N|"),
            std::string::npos);
}

}  // namespace
