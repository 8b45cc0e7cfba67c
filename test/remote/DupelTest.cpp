// The scanner role: its pure pieces, and the built program scanning the local cluster over the
// query socket and named clusters from directories of saved replies.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "../support/Program.hpp"
#include "CannedLuxi.hpp"
#include "Corvel/Mirdex/Program/Dupel.hpp"

namespace corvel::mirdex::program::dupel {
namespace {

using mirdex_test::runRole;
using mirdex_test::TempDir;

const std::string kHeader5 = "Name  Nodes  Inst BNode BInst  t_mem  f_mem t_disk f_disk      Score\n";

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// A directory "dump" of saved replies inside the temporary directory.
void writeDump(const TempDir& tmp) {
  for (const char* f : {"groups.json", "nodes.json", "instances.json", "info.json"})
    mirdex_test::writeFile(tmp / std::string("dump/") + f,
                           mirdex_test::readFile(std::string(MIRDEX_TEST_DATA) + "/remote/rapi/" + f));
}

// The longest name sets the width, and an empty list falls back to 5. Width counts characters
// rather than bytes: the last name is five bytes of UTF-8 but three characters, so it gives 3.
TEST(DupelPieces, NameColumnWidth) {
  struct Case {
    std::vector<std::string> names;
    int64_t width;
  };
  const Case cases[] = {{{}, 5}, {{"a", "abcdefghijk"}, 11}, {{"abc"}, 3}, {{"\xc3\xa9t\xc3\xa9"}, 3}};
  for (const auto& c : cases) EXPECT_EQ(nameColumnWidth(c.names), c.width);
}

// Each slash in the cluster name becomes an underscore, so a name cannot lead into another folder,
// while colons and dots stay. The directory is kept as given and gets a slash only when it lacks
// one; an empty directory adds nothing.
TEST(DupelPieces, StateFilePath) {
  struct Case {
    std::string dir, name, path;
  };
  const Case cases[] = {
      {"out/", "c1", "out/c1.data"},
      {"out", "c1", "out/c1.data"},
      {".", "c1", "./c1.data"},
      {"", "a/b", "a_b.data"},
      {"o", "file:///srv/dump", "o/file:___srv_dump.data"},
      {"o", "a.b:5080", "o/a.b:5080.data"},
  };
  for (const auto& c : cases) EXPECT_EQ(stateFilePath(c.dir, c.name), c.path);
}

// Both disk figures are 2047 MiB, just under 2 GiB, so the total prints as 2 and the free figure
// as 1. The 51 characters compared are the eight columns before the score.
TEST(DupelPieces, DiskColumnsRoundDifferently) {
  // Free disk is whole GiB rounded down, total disk the nearest whole GiB.
  Node n = create("n", 1000.5, 0, 300, 2047.0, 2047, 4, 0, false, 1, 1, 0, false);
  n.idx = 0;
  const std::string row = clusterRow(Container<Node>::fromList({{0, n}}), Container<Instance>{});
  EXPECT_EQ(row.substr(0, 51), "    1     0     1     0   1000    300      2      1");
}

// The slice starts at 24, after the four count columns (23 characters) and a space, and covers
// three columns of six with two spaces between them. The sign of a NaN has to survive into the
// text.
TEST(DupelPieces, InfiniteAndNaNTotalsPrintAsC) {
  struct Case {
    double tMem, tDsk;
    std::string columns;  // t_mem to t_disk
  } cases[] = {
      {INFINITY, 2047.0, "   inf    300      2"},
      {1000.5, -INFINITY, "  1000    300   -inf"},
      {NAN, 2047.0, "   nan    300      2"},
      {-NAN, 2047.0, "  -nan    300      2"},
  };
  for (const auto& c : cases) {
    Node n = create("n", c.tMem, 0, 300, c.tDsk, 2047, 4, 0, false, 1, 1, 0, false);
    n.idx = 0;
    const std::string row = clusterRow(Container<Node>::fromList({{0, n}}), Container<Instance>{});
    EXPECT_EQ(row.substr(24, 20), c.columns) << row;
  }
}

// Each test gets its own temporary directory and runs the program inside it, so state files
// written without an output option land there and cannot meet those of another test.
class DupelRun : public ::testing::Test {
 protected:
  TempDir tmp_;
};

TEST_F(DupelRun, LocalClusterOverTheQuerySocket) {
  const std::string socket = tmp_ / "query.sock";
  // The optional lets the server be destroyed by reset() as soon as the run is over, before any
  // result is checked.
  std::optional<luxi::canned::CannedServer> server;
  server.emplace(socket, false);
  auto r = runRole("dupel", {"--luxi=" + socket}, tmp_.path());
  server.reset();
  EXPECT_EQ(r.status, 0) << r.err;
  // The cluster read over the socket is listed as LOCAL; the six extra characters are that name
  // and the space after it.
  EXPECT_EQ(r.out.substr(0, kHeader5.size() + 6), kHeader5 + "LOCAL ");
  EXPECT_EQ(r.out.substr(kHeader5.size() + 6, 52), "    2     1     0     0  32768  20480    400    292 ") << r.out;
  EXPECT_TRUE(exists(tmp_ / "LOCAL.data"));
}

// A socket that cannot be reached ends the whole run with status 1 and a message on the error
// stream. The header is already out by then, but no state file may appear.
TEST_F(DupelRun, LocalClusterWithoutSocketStopsTheRun) {
  auto r = runRole("dupel", {"--luxi=" + (tmp_ / "none.sock")}, tmp_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kHeader5);
  EXPECT_EQ(r.err.substr(0, 7), "Error: ") << r.err;
  EXPECT_NE(r.err.find("none.sock"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(tmp_ / "LOCAL.data"));
}

TEST_F(DupelRun, SavedRepliesAndOutputDirectories) {
  writeDump(tmp_);
  std::filesystem::create_directories(tmp_ / "out");
  struct Case {
    std::vector<std::string> args;
    std::string file;
  };
  const Case cases[] = {
      {{"file://dump"}, "file:__dump.data"},
      {{"-d", "out/", "file://dump"}, "out/file:__dump.data"},
      {{"--output-dir=out", "file://dump/"}, "out/file:__dump_.data"},
  };
  for (const auto& c : cases) {
    auto r = runRole("dupel", c.args, tmp_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string header = "Name        Nodes  Inst BNode BInst  t_mem  f_mem t_disk f_disk      Score\n";
    EXPECT_EQ(r.out.substr(0, 6), "Name  ") << r.out;
    ASSERT_TRUE(exists(tmp_ / c.file)) << c.file;
    const std::string saved = mirdex_test::readFile(tmp_ / c.file);
    // The saved state opens with the group line; the node line further down shows that the nodes
    // were written as well.
    EXPECT_EQ(saved.substr(0, 26), "default|uuid-g1|preferred|") << saved;
    EXPECT_NE(saved.find("node1.example.com|32768|"), std::string::npos) << saved;
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
}

// A named cluster that fails does not end the run: its error block goes to standard output, the
// next cluster is still scanned and saved, and the status becomes 2. The failed one gets no state
// file.
TEST_F(DupelRun, FirstOfTwoClustersFails) {
  writeDump(tmp_);
  auto r = runRole("dupel", {"127.0.0.1:1", "file://dump"}, tmp_.path());
  EXPECT_EQ(r.status, 2);
  const std::string head = "Name        Nodes  Inst BNode BInst  t_mem  f_mem t_disk f_disk      Score\n"
                           "\nError for 127.0.0.1:1: failed to load data. Details:\n"
                           "Curl error for '127.0.0.1:1/2/groups?bulk=1', error CurlCouldntConnect\n"
                           "file://dump     3     2 ";
  EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
  EXPECT_TRUE(exists(tmp_ / "file:__dump.data"));
  EXPECT_FALSE(exists(tmp_ / "127.0.0.1:1.data"));
}

TEST_F(DupelRun, EveryClusterFailing) {
  struct Case {
    std::vector<std::string> args;
    std::string start;
  };
  // The block opens with an empty line, and the cluster named ":" is followed by the message's own
  // colon, hence "::". The text stops at "Curl", which leaves the exact transfer error open.
  const std::string blocks = "\nError for :: failed to load data. Details:\nCurl error for ':/2/groups?bulk=1', error Curl";
  const Case cases[] = {
      {{":", "127.0.0.1:1"},
       "Name        Nodes  Inst BNode BInst  t_mem  f_mem t_disk f_disk      Score\n" + blocks},
      {{"--no-headers", ":", "127.0.0.1:1"}, blocks},
  };
  for (const auto& c : cases) {
    auto r = runRole("dupel", c.args, tmp_.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.substr(0, c.start.size()), c.start) << r.out;
    EXPECT_NE(r.out.find("\nError for 127.0.0.1:1: failed to load data. Details:\n"), std::string::npos) << r.out;
  }
}

TEST_F(DupelRun, UnwritableStateFileStopsTheRunAndLeavesNoFile) {
  writeDump(tmp_);
  // The place of the first cluster's file is taken by a folder: its scan is shown, then the run ends.
  ASSERT_TRUE(std::filesystem::create_directories(tmp_ / "out/file:__dump.data"));
  // The same cluster is given twice so that a run which carried on after the failed write would
  // print its row a second time.
  auto r = runRole("dupel", {"-d", "out", "file://dump", "file://dump"}, tmp_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("file://dump     3     2 "), std::string::npos) << r.out;
  // The inner search finds the first row and the outer one looks for another after it. If there
  // were no first row, npos + 1 would wrap to 0 and this check would still pass, so it relies on
  // the one before.
  EXPECT_EQ(r.out.find("file://dump     3", r.out.find("file://dump     3") + 1), std::string::npos) << r.out;
  EXPECT_EQ(r.err.substr(0, 7), "Error: ");
  EXPECT_NE(r.err.find("file:__dump.data"), std::string::npos) << r.err;
}

// A missing output folder is refused before any cluster is read.
TEST_F(DupelRun, MissingOutputFolderRefusedBeforeAnyScan) {
  writeDump(tmp_);
  auto r = runRole("dupel", {"-d", "missing", "file://dump"}, tmp_.path());
  EXPECT_EQ(r.status, 1);
  // Not even the header is printed, so the folder check comes before any output.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: cannot write -d missing: folder 'missing': No such file or directory\n");
  EXPECT_FALSE(exists(tmp_ / "missing"));
}

}  // namespace
}  // namespace corvel::mirdex::program::dupel
