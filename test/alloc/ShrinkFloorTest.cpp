// The shrunk-template search jumps over stretches of shrinks judged alike only down to its floor:
// the lowest value that can itself be shrunk once more, and no target's policy minimum. Answers
// that sit exactly at the floor, and walks that end there, must be those of stepping one shrink at
// a time.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/Cluster/Capacity.hpp"
#include "Corvel/Mirdex/Node.hpp"

namespace {

using namespace corvel::mirdex;
using corvel::DiskTemplate;

// Empty nodes (64512 MiB of memory and 1048576 MiB of disk free, less `takenMem` and `takenDsk`)
// whose policy's only pair has the given minimums and maximums above every template.
struct FloorCase {
  std::string what;
  int64_t minMem, minDsk;
  int64_t takenMem, takenDsk;
  FailMode mode;
  int64_t mem, dsk;
  bool twoDisks;
  std::optional<int64_t> want;  // the found template's memory (disk) along the mode
};

struct FloorSearches {
  std::optional<Instance> literal, fast;
};

FloorSearches floorSearches(const FloorCase& k) {
  const afx::Cluster c = afx::random(1, 3, 1, 0);
  const Container<Node> nodes = c.nodes.map([&](const Node& n) {
    IPolicy pol = *n.iPolicy;
    MinMaxISpecs& mm = pol.iPolicyMinMaxISpecs.at(0);
    mm.minMaxISpecsMinSpec.iSpecMemorySize = k.minMem;
    mm.minMaxISpecsMinSpec.iSpecDiskSize = k.minDsk;
    mm.minMaxISpecsMaxSpec.iSpecMemorySize = 1 << 20;
    mm.minMaxISpecsMaxSpec.iSpecDiskSize = 1 << 22;
    Node r = setPolicy(pol, n);
    r.nMem += k.takenMem;
    r.fDsk -= k.takenDsk;
    return r;
  });
  Instance t = afx::inst(-1, DiskTemplate::DTPlain, -1, -1, k.mem, k.dsk);
  if (k.twoDisks) t.setDisks({Disk{k.dsk / 2, 1}, Disk{k.dsk / 2, 1}});
  const auto targets = genAllocNodes(defaultOptions, c.groups, nodes, 1, true).value();
  return {findShrunkFitLiteral(defaultOptions, nodes, c.instances, targets, t, k.mode),
          findShrunkFit(defaultOptions, nodes, c.instances, targets, t, k.mode)};
}

int64_t alongMode(const Instance& i, FailMode mode) {
  return mode == FailMode::FailMem ? i.mem : i.disks().front().dskSize;
}

}  // namespace

TEST(ShrinkFloorTest, AnswersAtTheFloorAreThoseOfSteppingOneShrinkAtATime) {
  const auto mem = FailMode::FailMem, disk = FailMode::FailDisk;
  const FloorCase cases[] = {
      // Memory fits from the minimum 64448 up to 64511: only the minimum itself is met, two, six
      // and fourteen shrinks from the template, so that the doubling's next try would be the first
      // value below the minimum.
      {"memory, two shrinks", 64448, 1024, 0, 0, mem, 64576, 10240, false, 64448},
      {"memory, six shrinks", 64448, 1024, 0, 0, mem, 64832, 10240, false, 64448},
      {"memory, fourteen shrinks", 64448, 1024, 0, 0, mem, 65344, 10240, false, 64448},
      // The same along disk: from the minimum 1048320 up to 1048575.
      {"disk, two shrinks", 128, 1048320, 0, 0, disk, 1024, 1048832, false, 1048320},
      {"disk, six shrinks", 128, 1048320, 0, 0, disk, 1024, 1049856, false, 1048320},
      // Two disks of at least 524032 each, together below 1048164.
      {"two disks, six shrinks", 128, 524032, 0, 412, disk, 1024, 2 * 525568, true, 524032},
      // Nothing fits down to the last value that can be shrunk once more, below which the policy
      // would take any size: the walk ends there with nothing found.
      {"memory, no room", 0, 1024, 64512, 0, mem, 8192, 10240, false, std::nullopt},
      {"memory, no room, minimum 100", 100, 1024, 64512, 0, mem, 4200, 10240, false, std::nullopt},
      {"disk, no room", 128, 0, 0, 1048576, disk, 1024, 65536, false, std::nullopt},
      {"two disks, no room", 128, 0, 0, 1048576, disk, 1024, 2 * 32768, true, std::nullopt},
  };
  for (const FloorCase& k : cases) {
    SCOPED_TRACE(k.what);
    const FloorSearches s = floorSearches(k);
    ASSERT_EQ(s.literal.has_value(), k.want.has_value());
    if (s.literal) {
      ASSERT_EQ(alongMode(*s.literal, k.mode), *k.want);
    }
    EXPECT_EQ(s.fast.has_value(), s.literal.has_value());
    if (s.fast && s.literal) {
      EXPECT_EQ(*s.fast, *s.literal);
    }
  }
}
