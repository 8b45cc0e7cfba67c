// The packed boxes of the pair placer's trees: each end rounded outward to the next float, a box
// that does not fit floats bounding nothing, and every bound taken of a packed box below every
// score of the terms it was packed from.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "../support/Bits.hpp"
#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/PairLanes.hpp"
#include "Corvel/Mirdex/Cluster/Placers/Common.hpp"
#include "Corvel/Mirdex/Cluster/Scorer/PackedBounds.hpp"

using namespace corvel::mirdex;
using PackedBounds = corvel::mirdex::PackedTermBounds;

namespace packed_bounds {

using Box = PairScorer::TermBounds;

Box filledWith(double x) {
  Box b{};
  b.diffLo.fill(x);
  b.diffHi.fill(x);
  b.countTimesDiffOfSquaresLo.fill(x);
  b.diffSquaredHi.fill(x);
  b.mapLo = -7;
  b.still = 0x15;
  b.offline = false;
  b.mixed = false;
  return b;
}

// Whether f is the float next to x on the side `up` tells (x itself where x is a float).
bool nextFloat(float f, double x, bool up) {
  const double w = f;
  if (w == x) return true;
  const double beyond = std::nextafter(f, up ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity());
  return up ? (w > x && beyond < x) : (w < x && beyond > x);
}

}  // namespace packed_bounds

using namespace packed_bounds;

// Each lower end is the greatest float at or below its double and each upper end the least at or
// above, on both sides of zero, for tiny values and at the floats' edge; a box with an end no
// finite float bounds is mixed.
TEST(PackedBounds, EndsRoundOutwardToTheNextFloat) {
  constexpr double big = std::numeric_limits<float>::max();
  struct Case {
    double x;
    bool fits;
  };
  const Case cases[] = {
      {0.0, true},        {-0.0, true},        {1.0, true},          {-1.0, true},         {0.1, true},
      {-0.1, true},       {1.0 / 3.0, true},   {-2.0 / 3.0, true},   {1e-50, true},        {-1e-50, true},
      {1e-40, true},      {-1e-40, true},      {123456789.123, true}, {-987654321.987, true}, {big, true},
      {-big, true},       {3.5e38, false},     {-3.5e38, false},     {1e300, false},       {std::nan(""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    const PackedBounds p = PackedBounds::pack(filledWith(c.x));
    EXPECT_EQ(p.mixed, !c.fits);
    EXPECT_EQ(p.mapLo, -7);
    EXPECT_EQ(p.still, 0x15u);
    if (!c.fits) continue;
    Box u;
    p.unpack(u);
    for (size_t k = 0; k < u.diffLo.size(); ++k) {
      EXPECT_LE(u.diffLo[k], c.x);
      EXPECT_TRUE(nextFloat(p.diffLo[k], c.x, false)) << k;
    }
    for (size_t k = 0; k < u.diffHi.size(); ++k) {
      EXPECT_GE(u.diffHi[k], c.x);
      EXPECT_LE(u.countTimesDiffOfSquaresLo[k], c.x);
      EXPECT_GE(u.diffSquaredHi[k], c.x);
      EXPECT_TRUE(nextFloat(p.diffHi[k], c.x, true)) << k;
      EXPECT_TRUE(nextFloat(p.countTimesDiffOfSquaresLo[k], c.x, false)) << k;
      EXPECT_TRUE(nextFloat(p.diffSquaredHi[k], c.x, true)) << k;
    }
  }
  // One end out of reach is enough.
  Box b = filledWith(0.5);
  b.diffSquaredHi[12] = 1e39;
  EXPECT_TRUE(PackedBounds::pack(b).mixed);
  b = filledWith(0.5);
  b.mixed = true;
  EXPECT_TRUE(PackedBounds::pack(b).mixed);
}

// Every place of every row is unpacked where it lies (the rows' last places included), and a join
// of packed boxes takes each place's least or greatest, into a third box or either of the two.
TEST(PackedBounds, UnpackAndJoinKeepEveryPlace) {
  Box a = filledWith(0.0), b = filledWith(0.0);
  auto fillRows = [](Box& x, double scale) {
    for (size_t k = 0; k < x.diffLo.size(); ++k) x.diffLo[k] = scale * static_cast<double>(k + 1);
    for (size_t k = 0; k < x.diffHi.size(); ++k) {
      x.diffHi[k] = scale * static_cast<double>(2 * k + 1);
      x.countTimesDiffOfSquaresLo[k] = -scale * static_cast<double>(k + 3);
      x.diffSquaredHi[k] = scale * static_cast<double>(k * k);
    }
  };
  fillRows(a, 1.0);
  fillRows(b, -1.0);
  b.mapLo = -9;
  b.still = 0x14;
  struct Lanes {
    bool was;
    ~Lanes() { setPairScorerWideLanes(was); }
  } lanes{pairScorerWideLanes()};
  for (const int into : {0, 1, 2, 3, 4, 5}) {
    // With the wider lanes and with the narrower ones.
    setPairScorerWideLanes(into < 3 && lanes.was);
    PackedBounds x = PackedBounds::pack(a), y = PackedBounds::pack(b), third{};
    PackedBounds& out = into % 3 == 0 ? third : into % 3 == 1 ? x : y;
    PackedBounds::join(out, x, y);
    Box u;
    out.unpack(u);
    for (size_t k = 0; k < u.diffLo.size(); ++k) EXPECT_EQ(u.diffLo[k], std::min(a.diffLo[k], b.diffLo[k])) << k;
    for (size_t k = 0; k < u.diffHi.size(); ++k) {
      EXPECT_EQ(u.diffHi[k], std::max(a.diffHi[k], b.diffHi[k])) << k;
      EXPECT_EQ(u.countTimesDiffOfSquaresLo[k], std::min(a.countTimesDiffOfSquaresLo[k], b.countTimesDiffOfSquaresLo[k]))
          << k;
      EXPECT_EQ(u.diffSquaredHi[k], std::max(a.diffSquaredHi[k], b.diffSquaredHi[k])) << k;
    }
    EXPECT_EQ(u.mapLo, -9);
    EXPECT_EQ(u.still, 0x14u);
    EXPECT_FALSE(u.mixed);
  }
  // Boxes of both offline flags, or a mixed one, join into a mixed box.
  Box off = a;
  off.offline = true;
  PackedBounds j;
  PackedBounds::join(j, PackedBounds::pack(a), PackedBounds::pack(off));
  EXPECT_TRUE(j.mixed);
  off.offline = false;
  off.mixed = true;
  PackedBounds::join(j, PackedBounds::pack(a), PackedBounds::pack(off));
  EXPECT_TRUE(j.mixed);
}

// Terms of every sign and magnitude a real cluster gives (and finer than a float holds): the bound
// of a packed set of them is below the score of each with any primed change, as the bound of the
// set itself is, and the packed box holds the set's box place by place.
RC_GTEST_PROP(PackedBoundsProperty, BoundOfAPackedSetIsBelowEveryScoreOfTheSet, ()) {
  // Score totals over a few nodes whose values differ by little, as on a large cluster of one size.
  std::vector<std::pair<int64_t, Node>> ns;
  const auto count = *rc::gen::inRange<int64_t>(3, 9);
  for (int64_t i = 0; i < count; ++i) {
    const double mem = 65536.0 + static_cast<double>(*rc::gen::inRange(0, 4096));
    Node x = create("node" + corvel::show(i), mem, 1024, static_cast<int64_t>(mem) / 2 + *rc::gen::inRange(0, 8192),
                    1048576.0, 131072 + *rc::gen::inRange(0, 65536), 16.0, 0, false, 12, 12, 0, false);
    ns.emplace_back(i, setAlias(setIdx(x, i), x.name));
  }
  const Container<Node> nodes = Container<Node>::fromList(ns);
  const PairScorer scorer(nodes);
  RC_PRE(scorer.tame());
  // Each node's change as primary and as secondary of a mirrored instance of a drawn size.
  std::vector<Node> keep;
  keep.reserve(4 * ns.size());
  std::vector<PairScorer::Prepared> changes;
  Instance t = afx::inst(-1, corvel::DiskTemplate::DTDrbd8, -1, -1, *rc::gen::inRange<int64_t>(100, 3000),
                         *rc::gen::inRange<int64_t>(1000, 9000));
  for (const auto& [i, n] : ns) {
    Instance placed = t;
    placed.pNode = i;
    placed.sNode = (i + 1) % count;
    auto asPrimary = addPriEx(false, n, placed);
    auto asSecondary = addSecExEx(false, false, n, placed, (i + 1) % count);
    for (auto* r : {&asPrimary, &asSecondary}) {
      if (r->isBad()) continue;
      keep.push_back(n);
      keep.push_back(std::move(*r).value());
      changes.push_back(PairScorer::prepare(keep[keep.size() - 2], keep.back()));
    }
  }
  RC_PRE(!changes.empty());
  std::vector<PairScorer::Terms> terms;
  for (const auto& c : changes) terms.push_back(scorer.terms(c));
  const size_t from = *rc::gen::inRange<size_t>(0, terms.size());
  const size_t len = *rc::gen::inRange<size_t>(1, terms.size() - from + 1);
  Box box = PairScorer::boundsOf(terms[from]);
  for (size_t k = from + 1; k < from + len; ++k) PairScorer::widen(box, PairScorer::boundsOf(terms[k]));
  const PackedBounds packed = PackedBounds::pack(box);
  RC_ASSERT(!packed.mixed);
  // Another set, of one change, to bound beside it.
  const PackedBounds other = PackedBounds::pack(PairScorer::boundsOf(*rc::gen::elementOf(terms)));
  Box otherBox;
  other.unpack(otherBox);
  Box u;
  packed.unpack(u);
  for (size_t k = 0; k < u.diffLo.size(); ++k) RC_ASSERT(u.diffLo[k] <= box.diffLo[k]);
  for (size_t k = 0; k < u.diffHi.size(); ++k) {
    RC_ASSERT(u.diffHi[k] >= box.diffHi[k]);
    RC_ASSERT(u.countTimesDiffOfSquaresLo[k] <= box.countTimesDiffOfSquaresLo[k]);
    RC_ASSERT(u.diffSquaredHi[k] >= box.diffSquaredHi[k]);
  }
  for (const auto& p : changes) {
    const PairScorer::PrimedTerms pt = scorer.primeTerms(p);
    const int64_t low = PairScorer::mapLow(p, pt.mapTouched);
    const double bound = scorer.lowerBound(pt, low, u);
    RC_ASSERT(bound <= scorer.lowerBound(pt, low, box));
    // Read where it lies, the packed box bounds as unpacked, alone and two at a time.
    RC_ASSERT(mirdex_test::bits(scorer.lowerBound(pt, low, packed)) == mirdex_test::bits(bound));
    double lows[2];
    scorer.lowerBounds(pt, low, packed, other, lows);
    RC_ASSERT(mirdex_test::bits(lows[0]) == mirdex_test::bits(bound));
    RC_ASSERT(mirdex_test::bits(lows[1]) == mirdex_test::bits(scorer.lowerBound(pt, low, otherBox)));
    for (size_t k = from; k < from + len; ++k) RC_ASSERT(bound <= scorer.score(pt, terms[k]));
  }
  const PairScorer::TermBounds pBox = PairScorer::boundsOf(scorer.terms(changes[0]));
  for (size_t k = from; k < from + len; ++k)
    RC_ASSERT(scorer.lowerBound(pBox, u) <= scorer.score(scorer.primeTerms(scorer.terms(changes[0])), terms[k]));
}

// A packed tree's every node holds, rounded outward, exactly the filled leaves below it, after it
// is built and after leaves change bucket by bucket: leaf j spans [-j - 0.1, j + 0.1 + width]
// (no float), so a bucket's box rounded the wrong way or missing a leaf shows.
TEST(PackedBounds, PackedBucketTreeNodesBoundTheLeavesBelowThem) {
  for (const size_t perBucket : {size_t{1}, size_t{3}, size_t{8}}) {
    const size_t leaves = 29;
    SCOPED_TRACE(perBucket);
    std::vector<double> width(leaves, 0.0);
    std::vector<bool> full(leaves);
    for (size_t j = 0; j < leaves; ++j) full[j] = j % 5 != 2;
    std::vector<Box> boxes(leaves);
    auto lo = [&](size_t j) { return -static_cast<double>(j) - 0.1; };
    auto hi = [&](size_t j) { return static_cast<double>(j) + 0.1 + width[j]; };
    auto leafBox = [&](size_t j, const Box*& out) {
      if (!full[j]) return 0;
      Box& b = boxes[j] = filledWith(0.25);
      b.diffLo[18] = lo(j);
      b.diffHi[12] = hi(j);
      b.countTimesDiffOfSquaresLo[0] = lo(j);
      b.diffSquaredHi[5] = hi(j);
      out = &b;
      return 1;
    };
    placers::BucketTree t(perBucket, 4, true);
    t.clear(leaves);
    for (size_t b = 0; b < t.buckets; ++b) ASSERT_TRUE(t.setBucket(b, leaves, leafBox));
    t.fixInners();
    auto check = [&] {
      const size_t nodes = 2 * t.buckets - 1;
      const std::vector<std::vector<size_t>> below = afx::leavesBelow(t, leaves, full);
      for (size_t i = nodes; i >= 1; --i) {
        ASSERT_EQ(t.isFilled(i), !below[i].empty()) << i;
        if (below[i].empty()) continue;
        double least = 0, most = 0;
        for (size_t j : below[i]) least = std::min(least, lo(j)), most = std::max(most, hi(j));
        Box scratch;
        const Box& got = t.box(i, scratch);
        EXPECT_TRUE(nextFloat(static_cast<float>(got.diffLo[18]), least, false)) << i;
        EXPECT_TRUE(nextFloat(static_cast<float>(got.countTimesDiffOfSquaresLo[0]), least, false)) << i;
        EXPECT_TRUE(nextFloat(static_cast<float>(got.diffHi[12]), most, true)) << i;
        EXPECT_TRUE(nextFloat(static_cast<float>(got.diffSquaredHi[5]), most, true)) << i;
        EXPECT_EQ(got.diffLo[0], 0.25) << i;
      }
    };
    check();
    for (size_t j : {leaves - 1, size_t{0}, leaves / 2, size_t{7}}) {
      full[j] = !full[j];
      width[j] += 100.3;
      ASSERT_TRUE(t.setBucket(j / perBucket, leaves, leafBox));
      t.fixPath(j / perBucket);
      check();
    }
    // A released tree holds no room until cleared again.
    t.release();
    EXPECT_EQ(t.buckets, 0u);
    EXPECT_FALSE(t.rootFilled());
  }
}

// A box joins packed as it does unpacked unless it does not fit floats, is mixed, or has an end
// other than zero that packs to a zero (of either sign, in any row, at a lower or an upper end).
TEST(PackedBounds, JoinsAsPackedUnlessAnEndIsLostToAZero) {
  struct Case {
    const char* name;
    double x;      // every end
    double at;     // the end changed, in the row `row`
    int row;       // 0: diffLo, 1: diffHi, 2: countTimesDiffOfSquaresLo, 3: diffSquaredHi; -1: none
    bool mixed;
    bool joins;
  };
  const Case cases[] = {
      {"plain", 0.75, 0, -1, false, true},
      {"zeros of both signs", 0.0, -0.0, 2, false, true},
      {"a tiny lower end", 1.0, 1e-46, 0, false, false},
      {"a tiny negative upper end", 1.0, -1e-46, 1, false, false},
      {"a tiny negative lower end", 1.0, -1e-46, 2, false, true},
      {"a tiny upper end", 1.0, 1e-46, 3, false, true},
      {"the least float", 1.0, 0x1p-149, 0, false, true},
      {"beyond the floats", 1.0, 1e39, 3, false, false},
      {"mixed", 1.0, 0, -1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Box b = filledWith(c.x);
    b.mixed = c.mixed;
    if (c.row == 0) b.diffLo[7] = c.at;
    if (c.row == 1) b.diffHi[3] = c.at;
    if (c.row == 2) b.countTimesDiffOfSquaresLo[12] = c.at;
    if (c.row == 3) b.diffSquaredHi[0] = c.at;
    EXPECT_EQ(PackedBounds::joinsAsPacked(b, PackedBounds::pack(b)), c.joins);
  }
}

// A packed bucket set of its leaves' packs holds the bits of the pack of its leaves' join, set
// anew or reset, with or without the wider lanes: on leaves of few values, many tied, with zeros
// of both signs, tiny ends that pack to zeros after or before them, ends beyond the floats,
// offline leaves among online ones and empty leaves. Leaves that do not join as packed go the
// boxes' way; a pack taken of any of them, or a join that drops a pack's sign of zero or takes
// the later of tied ends, shows in some bucket's bits. A reset tells whether the root changed.
TEST(PackedBounds, PackedBucketsHoldTheBitsOfTheirBoxesPacked) {
  // Mostly zeros of both signs, so that ends tie at zero often.
  const double values[] = {-0.0, 0.0, -0.0, 0.0, 0.5, 1.0 / 3.0, 2.0, -1.0};
  std::mt19937 gen(20270103);
  auto draw = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(gen); };
  auto drawBox = [&] {
    Box b{};
    std::vector<double*> ends;
    for (double& x : b.diffLo) ends.push_back(&x);
    for (double& x : b.diffHi) ends.push_back(&x);
    for (double& x : b.countTimesDiffOfSquaresLo) ends.push_back(&x);
    for (double& x : b.diffSquaredHi) ends.push_back(&x);
    for (double* x : ends) *x = values[draw(std::size(values))];
    // A tiny end (packed to a zero or to the least float, by its side) in an eighth of the boxes,
    // an end beyond the floats in a sixteenth.
    if (draw(8) == 0) *ends[draw(ends.size())] = draw(2) ? 1e-46 : -1e-46;
    if (draw(16) == 0) *ends[draw(ends.size())] = 1e39;
    b.mapLo = -static_cast<int64_t>(draw(3));
    b.still = draw(2) ? 0x15u : 0x3u;
    b.offline = draw(5) == 0;
    return b;
  };
  struct Lanes {
    bool was;
    ~Lanes() { setPairScorerWideLanes(was); }
  } lanes{pairScorerWideLanes()};
  const size_t leaves = 20;
  size_t packedWay = 0;
  for (int round = 0; round < 400; ++round) {
    setPairScorerWideLanes(round % 2 == 0 && lanes.was);
    std::vector<Box> boxes(leaves);
    std::vector<bool> full(leaves);
    for (size_t j = 0; j < leaves; ++j) boxes[j] = drawBox(), full[j] = draw(6) != 0;
    auto leafBox = [&](size_t j, const Box*& out) {
      if (!full[j]) return 0;
      out = &boxes[j];
      return 1;
    };
    PackedBounds pack;
    bool allJoin = true;
    auto leafPack = [&](size_t j, const PackedBounds*& out) {
      if (!full[j]) return 0;
      pack = PackedBounds::pack(boxes[j]);
      if (!PackedBounds::joinsAsPacked(boxes[j], pack)) return allJoin = false, 2;
      out = &pack;
      return 1;
    };
    placers::BucketTree want(8, 4, true), got(8, 4, true);
    want.clear(leaves);
    got.clear(leaves);
    ASSERT_EQ(got.buckets, 4u);
    auto same = [&] {
      for (size_t i = 1; i < 2 * got.buckets; ++i) {
        ASSERT_EQ(got.isFilled(i), want.isFilled(i)) << i;
        if (got.isFilled(i)) {
          ASSERT_TRUE(placers::sameBounds(got.packs[i - 1], want.packs[i - 1])) << i;
        }
      }
    };
    for (size_t b = 0; b < got.buckets; ++b) {
      ASSERT_TRUE(want.setBucket(b, leaves, leafBox));
      allJoin = true;
      ASSERT_TRUE(got.setBucketPacked(b, leaves, leafPack, leafBox));
      packedWay += allJoin;
    }
    want.fixInners();
    got.fixInners();
    same();
    for (int change = 0; change < 6; ++change) {
      const size_t j = draw(leaves);
      boxes[j] = drawBox();
      full[j] = draw(6) != 0;
      const bool rootWas = got.rootFilled();
      const PackedBounds root = got.packs[0];
      bool rootChanged = false;
      ASSERT_TRUE(want.resetBucket(j / 8, leaves, leafBox));
      ASSERT_TRUE(got.resetBucketPacked(j / 8, leaves, leafPack, leafBox, rootChanged));
      same();
      // The reset tells whether the root's bits or fill changed.
      EXPECT_EQ(rootChanged, rootWas != got.rootFilled() || (rootWas && !placers::sameBounds(root, got.packs[0])));
    }
  }
  // Both ways were taken, the packs' most often.
  EXPECT_GT(packedWay, 600u);
  EXPECT_LT(packedWay, 1600u);
}

// Packed boxes are the same bits exactly where every row, end and flag is: a change of one bit
// anywhere (the last float of the last row included, a zero's sign, a still bit, the flags) tells
// them apart, as the rows compared one by one do.
TEST(PackedBounds, SameBoundsTellsEveryBitApart) {
  const PackedBounds base = PackedBounds::pack(filledWith(3.25));
  const auto rowByRow = [](const PackedBounds& a, const PackedBounds& b) {
    return a.diffLo == b.diffLo && a.diffHi == b.diffHi && a.countTimesDiffOfSquaresLo == b.countTimesDiffOfSquaresLo &&
           a.diffSquaredHi == b.diffSquaredHi && a.mapLo == b.mapLo && a.still == b.still &&
           a.offline == b.offline && a.mixed == b.mixed;
  };
  std::vector<PackedBounds> changed;
  const auto eachFloat = [&](auto row) {
    for (size_t k = 0; k < (base.*row).size(); ++k)
      for (const float f : {std::nextafter((base.*row)[k], 10.0f), 0.0f}) {
        PackedBounds c = base;
        (c.*row)[k] = f;
        changed.push_back(c);
      }
  };
  eachFloat(&PackedBounds::diffLo);
  eachFloat(&PackedBounds::diffHi);
  eachFloat(&PackedBounds::countTimesDiffOfSquaresLo);
  eachFloat(&PackedBounds::diffSquaredHi);
  for (const int64_t mapLo : {int64_t{-6}, int64_t{-7} + (int64_t{1} << 40)}) {
    changed.push_back(base);
    changed.back().mapLo = mapLo;
  }
  for (const uint32_t still : {0x14u, 0x80000015u}) {
    changed.push_back(base);
    changed.back().still = still;
  }
  changed.push_back(base);
  changed.back().offline = true;
  changed.push_back(base);
  changed.back().mixed = true;
  // Zeros of two signs compare equal as floats, not as bits.
  PackedBounds zero = base, negZero = base;
  zero.diffSquaredHi.back() = 0.0f;
  negZero.diffSquaredHi.back() = -0.0f;
  EXPECT_FALSE(placers::sameBounds(zero, negZero));
  EXPECT_TRUE(placers::sameBounds(zero, PackedBounds(zero)));
  PackedBounds copy = base;
  EXPECT_TRUE(placers::sameBounds(base, copy));
  for (size_t i = 0; i < changed.size(); ++i) {
    ASSERT_FALSE(rowByRow(base, changed[i])) << i;
    EXPECT_FALSE(placers::sameBounds(base, changed[i])) << i;
    EXPECT_FALSE(placers::sameBounds(changed[i], base)) << i;
    EXPECT_TRUE(placers::sameBounds(changed[i], PackedBounds(changed[i]))) << i;
  }
}
