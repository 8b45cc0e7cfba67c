// The packed boxes of the pair placer's trees: each end rounded outward to the next float, a box
// that does not fit floats bounding nothing, and every bound taken of a packed box below every
// score of the terms it was packed from.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <cmath>
#include <limits>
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
