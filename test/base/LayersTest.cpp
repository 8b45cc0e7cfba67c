// The module layers: a source file includes only headers of its own layer or below.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Layers from the bottom; a module is placed by the longest matching prefix of its path below
// src/. Modules not listed (programs, the registry of all declarations) sit on top; the registry's
// header only declares it, so any layer may call it. The job executor start-up lives under Query
// but speaks to executors over the client channel, so it sits with the clients.
struct Layer {
  const char* prefix;
  int level;
};
const Layer layers[] = {
    {"Corvel/BasicTypes", 0},   {"Corvel/Utils", 0},       {"Corvel/Logging", 0},   {"Corvel/Show", 0},
    {"Corvel/Lens", 0},         {"Corvel/ListSet", 0},     {"Corvel/JSON", 1},      {"Corvel/THH", 1},
    {"Corvel/Errors", 1},       {"Corvel/PyValue", 1},     {"Corvel/PartialParams", 1},
    {"Corvel/LockedUpdate", 1}, {"Corvel/Declarations.hpp", 1}, {"Corvel/Codec", 1},       {"Corvel/Types", 2},     {"Corvel/Constant", 2},
    {"Corvel/Path", 2},         {"Corvel/Runtime", 2},     {"Corvel/Ssconf", 2},    {"Corvel/BuildConfig", 2}, {"Corvel/AutoConfValues", 2},
    {"Corvel/VCluster", 2},     {"Corvel/Confd/Types", 2}, {"Corvel/Objects", 3},   {"Corvel/OpParams", 3},
    {"Corvel/OpCodes", 3},      {"Corvel/Query", 3},  {"Corvel/Query/Exec", 4},       {"Corvel/Luxi", 4},      {"Corvel/Jobs", 4},      {"Corvel/UDSServer", 4},
    {"Corvel/JQueue", 4},       {"Corvel/Config", 4},      {"Corvel/Rpc", 4},         {"Corvel/Curl", 4},      {"Corvel/Confd", 4},
    {"Corvel/DataCollectors", 4}, {"Corvel/Cpu", 4}, {"Corvel/Mirdex", 5},  {"Corvel/Mirdex/Loader", 6}, {"Corvel/Mirdex/ExtLoader", 6}, {"Corvel/Version", 7},
    {"Corvel/Mirdex/Backend", 6}, {"Corvel/Mirdex/CLI", 7}, {"Corvel/Mirdex/Program", 7}, {"Corvel/Common", 7},
};
constexpr int top = 9;

int levelOf(const std::string& path) {
  int level = top;
  std::size_t best = 0;
  for (const Layer& l : layers) {
    const std::string p = l.prefix;
    if (path.compare(0, p.size(), p) == 0 && p.size() > best) {
      best = p.size();
      level = l.level;
    }
  }
  return level;
}

TEST(Layers, NoIncludeReachesAHigherLayer) {
  // The test data live in <source>/test/data.
  const std::filesystem::path src = std::filesystem::path(MIRDEX_TEST_DATA).parent_path().parent_path() / "src";
  const std::regex include(R"re(#include "(Corvel/[^"]+)")re");
  std::vector<std::string> upward;
  std::size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(src / "Corvel")) {
    const std::string ext = e.path().extension().string();
    if (ext != ".hpp" && ext != ".cpp") continue;
    ++files;
    const std::string rel = std::filesystem::relative(e.path(), src).generic_string();
    std::ifstream in(e.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string body = text.str();
    for (std::sregex_iterator it(body.begin(), body.end(), include), end; it != end; ++it)
      if (levelOf((*it)[1]) > levelOf(rel)) upward.push_back(rel + " -> " + (*it)[1].str());
  }
  EXPECT_GT(files, 100u);
  EXPECT_EQ(upward, std::vector<std::string>{});
}

TEST(Layers, PlacesModulesByTheirLongestPrefix) {
  EXPECT_EQ(levelOf("Corvel/Utils/Atomic.hpp"), 0);
  EXPECT_EQ(levelOf("Corvel/JSON/Containers.hpp"), 1);
  EXPECT_EQ(levelOf("Corvel/Types/InstanceSpec.hpp"), 2);
  EXPECT_EQ(levelOf("Corvel/Confd/Types.hpp"), 2);
  EXPECT_EQ(levelOf("Corvel/Confd/Client.hpp"), 4);
  EXPECT_EQ(levelOf("Corvel/Mirdex/Node.hpp"), 5);
  EXPECT_EQ(levelOf("Corvel/Mirdex/Program/Main.hpp"), 7);
  EXPECT_EQ(levelOf("Corvel/Declarations.hpp"), 1);
  EXPECT_EQ(levelOf("Corvel/Declarations.cpp"), top);
}

}  // namespace
