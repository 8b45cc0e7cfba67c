// Folds over a column with one value replaced per candidate, many candidates in one walk, bit for
// bit as a fold per candidate gives them.
#include "Corvel/Mirdex/Cluster/Scorer/Internal.hpp"
#include "Corvel/Utils/PerThread.hpp"

#include <atomic>
#include <optional>
#include <type_traits>

namespace corvel::mirdex {

using namespace scorer;

namespace {

// The largest magnitude, as bits, that a jump may reach in the binade of the magnitude `mag`: one
// below the binade's last double. Subnormals share the lowest binade's spacing, so they count as
// part of it.
uint64_t jumpTop(uint64_t mag) {
  const uint64_t field = std::max<uint64_t>(mag >> 52, 1);
  return (field << 52) | ((uint64_t{1} << 52) - 2);
}

}  // namespace

// Within one binade of spacing u, with a and t of one sign and every exact sum |a| + |t| below the
// binade's top, fl(a + t) = a ± d·u where d is |t|/u rounded to the nearest integer, which does not
// depend on a, but at a midpoint (|t|/u = q + 1/2), where the tie goes to the even result: d is q or
// q + 1, whichever makes a's significand even, so after one tie every later sum is even and takes
// the same d. Either way, two equal increments in a row mean every later one in the binade is that
// one too. A double's bits grow with its magnitude and, inside a binade, by one per ulp, so the
// jump adds k·d to the bits. It stops one ulp below the binade's last double, so that each jumped
// sum's exact value stays below the top (an increment's exact value exceeds d·u by at most u/2);
// near the top, and wherever a sign or a NaN or an infinity turns up, it steps. A step that changes
// nothing ends it: the fold is at a fixed point.
double repeatedSum(double a, double t, uint64_t k) {
  constexpr uint64_t signBit = uint64_t{1} << 63;
  constexpr uint64_t infBits = 0x7ff0000000000000ull;
  const uint64_t bt = std::bit_cast<uint64_t>(t);
  const uint64_t sign = bt & signBit;
  uint64_t prevFrom = 0, prevStep = 0;
  bool havePrev = false;
  while (k > 0) {
    const double b = a + t;
    --k;
    const uint64_t ba = std::bit_cast<uint64_t>(a), bb = std::bit_cast<uint64_t>(b);
    if (ba == bb) return a;
    // Magnitudes, where a, b and t share t's sign; anything else lands at or above infBits.
    const uint64_t ma = ba ^ sign, mb = bb ^ sign;
    if (ma >= infBits || mb >= infBits || (bt ^ sign) >= infBits) {
      a = b;
      havePrev = false;
      continue;
    }
    const uint64_t step = mb - ma;
    if (havePrev && step == prevStep && jumpTop(prevFrom) == jumpTop(mb)) {
      const uint64_t top = jumpTop(mb);
      const uint64_t jump = mb < top ? std::min(k, (top - mb) / step) : 0;
      k -= jump;
      a = std::bit_cast<double>((mb + jump * step) ^ sign);
      havePrev = false;
      continue;
    }
    prevFrom = ma;
    prevStep = step;
    havePrev = true;
    a = b;
  }
  return a;
}

}  // namespace corvel::mirdex

namespace corvel::mirdex::scorer {

namespace {

// A total order on doubles that agrees with < on numbers (-0 before +0) and puts NaNs at the ends.
uint64_t orderKey(double v) {
  const auto b = std::bit_cast<uint64_t>(v);
  return b >> 63 ? ~b : b | (uint64_t{1} << 63);
}

// The distinct running sums of a fold over a column with replacements, each held by the replacement
// that started it; the replacements whose sums met it point there.
struct FoldRuns {
  // Up to this many sums, a new one is compared with each before it is searched for.
  static constexpr size_t maxScannedRuns = 8;
  struct Run {
    double a;
    uint32_t root;
  };
  // The thread's own buffers, reused from fold to fold: a batch makes several folds per metric,
  // and no fold starts on a thread before the one it runs there has finished.
  std::vector<Run>& runs;
  std::vector<uint32_t>& parent;
  // Every replacement's parent is written when the walk reaches it, before finish() reads any,
  // so the buffer is only sized.
  explicit FoldRuns(size_t count) : runs(runsBuffer()), parent(parentBuffer()) {
    runs.clear();
    parent.resize(count);
  }
  static std::vector<Run>& runsBuffer() {
    thread_local std::vector<Run>& b = perThread<std::vector<Run>>();
    return b;
  }
  static std::vector<uint32_t>& parentBuffer() {
    thread_local std::vector<uint32_t>& b = perThread<std::vector<uint32_t>>();
    return b;
  }
  static bool byKey(const Run& x, const Run& y) { return orderKey(x.a) < orderKey(y.a); }
  // Joins neighbours with equal sums; false when the runs are out of order, which only a NaN or an
  // infinity brings about.
  bool mergeNeighbours() {
    bool ordered = true;
    size_t w = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
      if (w > 0) {
        const uint64_t kp = orderKey(runs[w - 1].a), k = orderKey(runs[i].a);
        if (kp == k) {
          parent[runs[i].root] = runs[w - 1].root;
          continue;
        }
        if (kp > k) ordered = false;
      }
      runs[w++] = runs[i];
    }
    runs.resize(w);
    return ordered;
  }
  // Adds a common term to every sum. Sums that stay strictly in order need no settling: only a
  // meeting, or a NaN or an infinity, does. The sums come here in order and distinct; a finite
  // term keeps those that are no NaN in order, as fl(a + t) is monotone in a and sums that round
  // to one number are one double (an exact cancellation gives +0.0, and -0.0 + t is never above
  // +0.0 + t), so only a neighbour equal bit for bit can need a merge. A NaN stays one under a
  // finite term but may change its bits; NaNs sort to the ends, so any NaN shows at an end, and
  // then the sums settle, as foldReplaced does at every step.
  void addToAll(double t) {
    if (!std::isfinite(t)) [[unlikely]] {
      addToAllChecked(t);
      return;
    }
    const size_t n = runs.size();
    if (n == 0) return;
    Run* const r = runs.data();
    r[0].a = r[0].a + t;
    uint64_t prev = std::bit_cast<uint64_t>(r[0].a);
    bool meet = false;
    for (size_t i = 1; i < n; ++i) {
      r[i].a = r[i].a + t;
      const uint64_t b = std::bit_cast<uint64_t>(r[i].a);
      meet |= b == prev;
      prev = b;
    }
    if (meet || std::isnan(r[0].a) || std::isnan(r[n - 1].a)) settle();
  }
  // addToAll with a term that may break the order, which every neighbour's order is checked for.
  [[gnu::noinline]] void addToAllChecked(double t) {
    bool meet = false;
    uint64_t prev = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
      runs[i].a = runs[i].a + t;
      const uint64_t k = orderKey(runs[i].a);
      meet = meet || (i > 0 && prev >= k);
      prev = k;
    }
    if (meet) settle();
  }
  void settle() {
    if (!mergeNeighbours()) {
      std::sort(runs.begin(), runs.end(), byKey);
      mergeNeighbours();
    }
  }
  // Replacement `id` joins with the running sum `a`.
  // In line, as most replacements join a sum found by the scan; only the others call.
  [[gnu::always_inline]] void start(uint32_t id, double a) {
    // The sums are distinct and in order here, so a sum equal bit for bit to `a` is the one the
    // search below would find: tied candidates mostly join one of a few, found by a scan.
    if (runs.size() <= maxScannedRuns)
      for (const Run& r : runs)
        if (sameBits(r.a, a)) {
          parent[id] = r.root;
          return;
        }
    startApart(id, a);
  }
  [[gnu::noinline]] void startApart(uint32_t id, double a) {
    parent[id] = id;
    const Run r{a, id};
    auto at = std::lower_bound(runs.begin(), runs.end(), r, byKey);
    if (at != runs.end() && sameBits(at->a, r.a))
      parent[id] = at->root;
    else
      runs.insert(at, r);
  }
  // Every replacement's final sum; true when they all end on one. Every replacement's chain of
  // parents ends at a run still held (a run joined into another points there), so one run left
  // holds them all.
  bool finish(double* out) {
    if (runs.size() == 1) {
      std::fill(out, out + parent.size(), runs.front().a);
      return true;
    }
    thread_local std::vector<double>& ends = perThread<std::vector<double>>();
    ends.resize(parent.size());
    for (const Run& r : runs) ends[r.root] = r.a;
    for (size_t i = 0; i < parent.size(); ++i) {
      const uint32_t p = parent[i];
      if (p == i) {
        out[i] = ends[i];
      } else if (p < i) {
        // Its parent's sum is its own, and already found: the usual case, as a replacement
        // mostly joins an earlier one's sum.
        out[i] = out[p];
      } else {
        uint32_t k = p;
        while (parent[k] != k) k = parent[k] = parent[parent[k]];
        out[i] = ends[k];
      }
    }
    return false;
  }
};

// For every replacement (ascending positions), the fold `a = a + term(x)` from 0.0 over the column
// with that one value replaced, in out[i] for rs[i], bit for bit as a fold per replacement gives.
// One walk serves them all. Each candidate's running sum starts at its position from the base's
// running sum; from there on, every running sum adds the same term, so sums that meet stay equal:
// the walk keeps one running sum per distinct double and lets the candidates that reach it share
// it. As fl(a + t) is monotone in a, the distinct sums stay ordered and only neighbours can meet.
template <class Term>
void foldReplaced(const std::vector<double>& col, const std::vector<Replaced>& rs, Term term, double* out) {
  if (rs.empty()) return;
  FoldRuns f(rs.size());
  double base = 0.0;
  size_t j = 0;
  for (; j < rs.front().pos; ++j) base = base + term(col[j]);
  size_t next = 0;
  for (; j < col.size(); ++j) {
    const double t = term(col[j]);
    for (FoldRuns::Run& r : f.runs) r.a = r.a + t;
    f.settle();
    for (; next < rs.size() && rs[next].pos == j; ++next) f.start(static_cast<uint32_t>(next), base + term(rs[next].y));
    base = base + t;
  }
  f.finish(out);
}

}  // namespace

// A statistic of an unchanged column, as exact() computes it.
double plainValue(const std::vector<double>& col, StatisticKind kind) {
  double s = 0.0;
  if (kind == K::Sum) {
    for (double x : col) s = s + x;
    return s;
  }
  double n = 0.0;
  for (double x : col) {
    n = n + 1.0;
    s = s + x;
  }
  const double mean = s / n;
  double a = 0.0;
  for (double x : col) {
    const double d = x - mean;
    a = a + d * d;
  }
  return std::sqrt(a / n);
}

namespace {

// Stretches of one value shorter than this are walked step by step: a jump costs a few additions
// per binade besides the steps that find the increment.
constexpr size_t minJump = 32;

// The stretches are the maximal runs of one value at least minJump long. Such a run holds two
// positions probe apart that are multiples of probe, so runs are looked for only around probes that
// agree with the next one: a column of few repeats is read at one value in probe. `next` is where
// the last run looked at ends; a run found after it starts after it, as runs are maximal.
constexpr size_t probe = minJump / 2;
static_assert(probe > 0 && 2 * probe <= minJump, "a long stretch holds two probes");

void longStretchesOf(const std::vector<double>& col, Stretches& out) {
  out.clear();
  const double* c = col.data();
  const size_t n = col.size();
  size_t next = 0;
  for (size_t p = 0; p + probe < n; p += probe) {
    const uint64_t v = std::bit_cast<uint64_t>(c[p]);
    if (p < next || std::bit_cast<uint64_t>(c[p + probe]) != v) continue;
    size_t s = p;
    while (s > next && std::bit_cast<uint64_t>(c[s - 1]) == v) --s;
    size_t e = p + 1;
    // Eight at a time while all match, then two, then one: the same first mismatch as a step by
    // step scan. An evenly filled cluster's columns are mostly such stretches, read on every fold.
    const BitLanes vv{v, v};
    for (; e + 8 <= n; e += 8) {
      const BitLanes d = (loadBits(c + e) ^ vv) | (loadBits(c + e + 2) ^ vv) | (loadBits(c + e + 4) ^ vv) |
                         (loadBits(c + e + 6) ^ vv);
      if ((d[0] | d[1]) != 0) break;
    }
    for (; e + 2 <= n; e += 2) {
      const BitLanes d = loadBits(c + e) ^ vv;
      if ((d[0] | d[1]) != 0) break;
    }
    while (e < n && std::bit_cast<uint64_t>(c[e]) == v) ++e;
    if (e - s >= minJump) out.emplace_back(s, e);
    next = e;
  }
}

// The first part at least minJump long of a column's stretch cut to [from, to), read off the
// column's stretches, for `from` that never goes back.
struct StretchCursor {
  const Stretches& all;
  size_t at = 0;  // the first stretch that ends after the last `from`
  std::pair<size_t, size_t> next(size_t from, size_t to) {
    while (at < all.size() && all[at].second <= from) ++at;
    for (size_t i = at; i < all.size() && all[i].first < to; ++i) {
      const size_t a = std::max(all[i].first, from), e = std::min(all[i].second, to);
      if (e > a && e - a >= minJump) return {a, e};
    }
    return {to, to};
  }
};

// The fold `a = a + term(x)` over c[from, to), long stretches of one value jumped over.
template <class Term>
double foldSpan(const double* c, size_t from, size_t to, double a, Term term, StretchCursor& stretches) {
  while (from < to) {
    const auto [at, end] = stretches.next(from, to);
    for (; from < at; ++from) a = a + term(c[from]);
    if (at < to) a = repeatedSum(a, term(c[at]), end - at);
    from = end;
  }
  return a;
}

// The exponent of the lowest set bit of a finite nonzero double: it is a multiple of 2 to that.
// Zero lies on every grid; a NaN or an infinity on none.
constexpr int noGrid = std::numeric_limits<int>::min(), anyGrid = std::numeric_limits<int>::max();
inline int lowBitExponent(double x) {
  const uint64_t b = std::bit_cast<uint64_t>(x) & ~(uint64_t{1} << 63);
  if (b == 0) return anyGrid;
  const int e = static_cast<int>(b >> 52);
  if (e == 0x7ff) return noGrid;
  const uint64_t frac = b & ((uint64_t{1} << 52) - 1);
  // A subnormal is frac * 2^-1074, a normal (frac + 2^52) * 2^(e - 1075).
  return e == 0 ? -1074 + std::countr_zero(frac) : e - 1075 + std::countr_zero(frac | (uint64_t{1} << 52));
}

// The sums started last in a jump that a new one is compared with before it is added.
constexpr size_t recentRuns = 4;

// repeatedSum over the few steps between neighbouring candidates, which mostly lie next to each
// other: it is the step by step fold bit for bit for every count, so a short one is stepped here
// instead of being called for.
constexpr uint64_t maxInlineSteps = 2;
inline double stepsOf(double a, double t, uint64_t k) {
  if (k > maxInlineSteps) return repeatedSum(a, t, k);
  for (; k > 0; --k) a = a + t;
  return a;
}

// The state of foldReplacedLean's walk that its parts share: the column, the replacements with
// their parents, the running sums, the position reached, the base's running sum there and the
// next replacement. The parts are laid out in line, so that the state stays in registers as in
// one loop; the bounds are read through locals, as the stores to the parents would otherwise make
// them be loaded again per candidate.
struct LeanWalk {
  const double* c;
  const Replaced* rp;
  size_t nr;
  uint32_t* parent;
  FoldRuns& f;
  size_t j;
  double base;
  size_t next;
};

// Every sum adds the same term over the stretch [jumpAt, jumpEnd) the walk stands at; a sum
// started inside adds it from the position after its own. Sums that meet inside are joined at the
// end: equal at one position, a fold keeps them equal. Leaves the walk at the stretch's end.
template <class Term>
[[gnu::always_inline]] inline void jumpStretch(LeanWalk& w, Term& term, size_t jumpEnd) {
  const double* const c = w.c;
  const Replaced* const rp = w.rp;
  const size_t nr = w.nr;
  uint32_t* const parent = w.parent;
  std::vector<FoldRuns::Run>& runs = w.f.runs;
  size_t& j = w.j;
  double& base = w.base;
  size_t& next = w.next;
  const double t = term(c[j]);
  for (FoldRuns::Run& r : runs) r.a = repeatedSum(r.a, t, jumpEnd - j);
  const size_t kept = runs.size();
  // The sum of the last replacement carried to the jump's end, as it stands after `chainAt`
  // (its own position or a later one), and the run it ended in. A later replacement whose sum
  // just after its own position is that sum's there, bit for bit, adds from then on the very
  // terms it adds, so it ends in that run without being carried itself: alike candidates in a
  // row mostly do, as their sums differ only where a rounding falls otherwise.
  double chain = 0.0;
  size_t chainAt = 0;
  uint32_t chainRun = 0;
  bool chained = false;
  // A shape's candidates replace by one value: its term is taken once, the same double.
  uint64_t yBits = 0;
  double ty = 0.0;
  bool haveTy = false;
  // Candidates of the last one's value at the positions right after it, while every sum in
  // play stays in the binade of the base's (spacing u) below its top: there fl(x + t) is
  // x + dt·u and fl(x + ty) is x + dy·u for every such x, with dt and dy the nearest integers
  // to t/u and ty/u, as long as neither is a midpoint (an odd multiple of u/2, whose tie
  // would depend on x's last bit). Then the next candidate's sum, base + dt·u + dy·u, is the
  // last one's carried a step, base + dy·u + dt·u, bit for bit: each joins chainRun as the
  // step by step test would find, with no addition made. Returns the last position taken.
  const auto alikeInBinade = [&](size_t q) {
    if (!chained || chainAt != q || next >= nr || rp[next].pos != q + 1) return q;
    constexpr uint64_t infBits = 0x7ff0000000000000ull;
    const uint64_t bb = std::bit_cast<uint64_t>(base), bc = std::bit_cast<uint64_t>(chain);
    const uint64_t b1 = std::bit_cast<uint64_t>(base + t);
    const uint64_t field = bb >> 52, top = jumpTop(bb);
    // All positive, finite and normal (bits below infBits have no sign).
    if (field == 0 || bb >= infBits || std::bit_cast<uint64_t>(t) >= infBits ||
        std::bit_cast<uint64_t>(ty) >= infBits)
      return q;
    const int half = static_cast<int>(field) - 1076;  // the exponent of u/2
    if (lowBitExponent(t) == half || lowBitExponent(ty) == half) return q;
    const uint64_t dt = b1 - bb;
    // One candidate per position: the walk goes on after the last position taken, so one that
    // holds another candidate is left to it whole.
    const auto alone = [&](size_t at) { return at + 1 >= nr || rp[at + 1].pos != rp[at].pos; };
    // Every sum taken lies between the base and the last candidate's, which is kept at most
    // `top`: so is the base's next one, and dt is the step of every one of them.
    size_t i = 0;
    while (next + i < nr && rp[next + i].pos == q + 1 + i && q + 1 + i < jumpEnd && alone(next + i) &&
           std::bit_cast<uint64_t>(rp[next + i].y) == yBits && bc + (i + 1) * dt <= top) {
      parent[next + i] = chainRun;
      ++i;
    }
    next += i;
    base = std::bit_cast<double>(bb + i * dt);
    chain = std::bit_cast<double>(bc + i * dt);
    chainAt = q + i;
    return q + i;
  };
  for (; next < nr && rp[next].pos < jumpEnd;) {
    size_t q = rp[next].pos;
    base = stepsOf(base, t, q - j);
    for (; next < nr && rp[next].pos == q; ++next) {
      const uint64_t yb = std::bit_cast<uint64_t>(rp[next].y);
      if (!haveTy || yb != yBits) {
        ty = term(rp[next].y);
        yBits = yb;
        haveTy = true;
      }
      const double at = base + ty;
      if (chained) {
        chain = stepsOf(chain, t, q - chainAt);
        chainAt = q;
        if (sameBits(chain, at)) {
          parent[next] = chainRun;
          continue;
        }
      }
      parent[next] = static_cast<uint32_t>(next);
      const double a = repeatedSum(at, t, jumpEnd - 1 - q);
      // Every sum here stands at the jump's end; one equal bit for bit to a sum just started
      // joins it at once, as the merge would. Tied candidates mostly end on a few sums, which
      // would otherwise be sorted one per candidate.
      bool joined = false;
      for (size_t b = runs.size(); b > kept && b + recentRuns > runs.size() && !joined; --b)
        if (sameBits(runs[b - 1].a, a)) {
          parent[next] = runs[b - 1].root;
          joined = true;
        }
      if (!joined) runs.push_back({a, static_cast<uint32_t>(next)});
      chain = at;
      chainAt = q;
      chainRun = parent[next];
      chained = true;
    }
    q = alikeInBinade(q);
    base = base + t;
    j = q + 1;
  }
  if (next < nr) base = repeatedSum(base, t, jumpEnd - j);
  const auto mid = runs.begin() + static_cast<std::ptrdiff_t>(kept);
  if (mid != runs.end()) {
    std::sort(mid, runs.end(), FoldRuns::byKey);
    // The kept sums are in order unless a NaN or an infinity broke it, which settle() mends.
    if (std::is_sorted(runs.begin(), mid, FoldRuns::byKey)) std::inplace_merge(runs.begin(), mid, runs.end(), FoldRuns::byKey);
  }
  w.f.settle();
  j = jumpEnd;
}

// The walk of R sums over [w.j, stop), where no replacement starts, as FoldRuns::addToAll and the
// base's addition make it position by position, but with the sums held in registers: through the
// runs' memory each addition waited on the store of the one before. Leaves the walk after the
// first position whose term is not finite (which addToAll takes) or whose sums met or became a
// NaN at either end (which settle() mends, as addToAll would), so that the caller goes on with
// the runs as they are then.
template <size_t R, class Term>
[[gnu::always_inline]] inline void spanFew(LeanWalk& w, Term& term, size_t stop) {
  FoldRuns::Run* const r = w.f.runs.data();
  std::array<double, R> a;
  for (size_t i = 0; i < R; ++i) a[i] = r[i].a;
  const double* const c = w.c;
  size_t j = w.j;
  double base = w.base;
  bool settle = false;
  while (j < stop) {
    const double t = term(c[j]);
    if (!std::isfinite(t)) [[unlikely]] {
      for (size_t i = 0; i < R; ++i) r[i].a = a[i];
      w.f.addToAll(t);
      w.base = base + t;
      w.j = j + 1;
      return;
    }
    bool meet = false;
#pragma GCC unroll 8
    for (size_t i = 0; i < R; ++i) a[i] = a[i] + t;
#pragma GCC unroll 8
    for (size_t i = 1; i < R; ++i) meet |= sameBits(a[i], a[i - 1]);
    base = base + t;
    ++j;
    if (meet || std::isnan(a[0]) || std::isnan(a[R - 1])) [[unlikely]] {
      settle = true;
      break;
    }
  }
  for (size_t i = 0; i < R; ++i) r[i].a = a[i];
  w.base = base;
  w.j = j;
  if (settle) w.f.settle();
}

// One sum, which the replacements met so far share (the usual case: alike candidates' sums meet
// at once): a replacement whose sum starts on it, bit for bit, joins it as start() would, so the
// walk goes on with one sum until one starts apart, which start() then takes, or to `jumpAt`.
// `termOfY(y)` is term(y).
template <class Term, class TermOfY>
[[gnu::always_inline]] inline void walkOneSum(LeanWalk& w, Term& term, TermOfY& termOfY, size_t jumpAt) {
  const double* const c = w.c;
  const Replaced* const rp = w.rp;
  const size_t nr = w.nr;
  uint32_t* const parent = w.parent;
  std::vector<FoldRuns::Run>& runs = w.f.runs;
  size_t& j = w.j;
  double& base = w.base;
  size_t& next = w.next;
  double a = runs.front().a;
  if (next == nr) {
    // Nothing can meet it or fall out of order.
    for (; j < jumpAt; ++j) a = a + term(c[j]);
    runs.front().a = a;
    return;
  }
  const uint32_t root = runs.front().root;
  bool apart = false;
  while (j < jumpAt && !apart) {
    const double t = term(c[j]);
    a = a + t;
    if (next < nr && rp[next].pos == j) {
      for (; next < nr && rp[next].pos == j; ++next) {
        const double at = base + termOfY(rp[next].y);
        if (!apart && sameBits(at, a)) {
          parent[next] = root;
          continue;
        }
        if (!apart) runs.front().a = a;
        apart = true;
        w.f.start(static_cast<uint32_t>(next), at);
      }
      base = base + t;
    } else if (next < nr) {
      base = base + t;
    }
    ++j;
  }
  if (!apart) runs.front().a = a;
}

// foldReplaced, bit for bit, with the stretches where a single running sum is left (the usual
// case: the candidates' sums soon meet) walked without the bookkeeping of several, and long
// stretches of one value (an empty or evenly filled cluster) jumped over by repeatedSum, every sum
// on its own.
// `known`: the column's long stretches, when the caller found them for several folds. True when
// every sum is the same double.
// `Cut`: the folds of the column's first `cut->to` values (beyond the last replacement), from the
// fold of its values before the first replacement, `cut->before`: each the literal fold of those
// values, so the running sums of the whole column's folds there (see SquaresJob).
struct Cut {
  size_t to;
  double before;
};
template <class Term>
bool foldReplacedLean(const std::vector<double>& col, const std::vector<Replaced>& rs, Term term, double* out,
                      const Stretches* known = nullptr, const Cut* cut = nullptr) {
  if (rs.empty()) return false;
  thread_local Stretches& own = perThread<Stretches>();
  if (!known) {
    longStretchesOf(col, own);
    known = &own;
  }
  StretchCursor stretches{*known};
  FoldRuns f(rs.size());
  std::vector<FoldRuns::Run>& runs = f.runs;
  const double* c = col.data();
  const size_t n = cut ? cut->to : col.size();
  const size_t first = rs.front().pos;
  LeanWalk w{c, rs.data(), rs.size(), f.parent.data(), f, first,
             cut ? cut->before : foldSpan(c, 0, first, 0.0, term, stretches), 0};
  const Replaced* const rp = w.rp;
  const size_t nr = w.nr;
  size_t& j = w.j;
  double& base = w.base;
  size_t& next = w.next;
  // Candidates mostly replace by one value: its term is the same double, taken once.
  uint64_t lastY = 0;
  double lastTerm = 0.0;
  bool haveLast = false;
  const auto termOfY = [&](double y) {
    const uint64_t yb = std::bit_cast<uint64_t>(y);
    if (!haveLast || yb != lastY) {
      lastTerm = term(y);
      lastY = yb;
      haveLast = true;
    }
    return lastTerm;
  };
  auto [jumpAt, jumpEnd] = stretches.next(j, n);
  while (j < n) {
    if (j == jumpAt) {
      jumpStretch(w, term, jumpEnd);
      std::tie(jumpAt, jumpEnd) = stretches.next(j, n);
      continue;
    }
    if (runs.size() == 1) {
      walkOneSum(w, term, termOfY, jumpAt);
      continue;
    }
    if (next < nr && rp[next].pos == j) {
      const double t = term(c[j]);
      f.addToAll(t);
      for (; next < nr && rp[next].pos == j; ++next) f.start(static_cast<uint32_t>(next), base + termOfY(rp[next].y));
      base = base + t;
      ++j;
      continue;
    }
    const size_t stop = std::min(next < nr ? size_t{rp[next].pos} : n, jumpAt);
    // Several sums keep their order under a common term, so the merge has work only where two
    // neighbours met or fell out of order (a NaN or an infinity).
    switch (runs.size()) {
      case 2: spanFew<2>(w, term, stop); continue;
      case 3: spanFew<3>(w, term, stop); continue;
      case 4: spanFew<4>(w, term, stop); continue;
      default: break;
    }
    for (; j < stop && runs.size() > 1; ++j) {
      const double t = term(c[j]);
      f.addToAll(t);
      base = base + t;
    }
  }
  return f.finish(out);
}

// The folds `a = a + d * d`, d = x - means[i], over the column with rs[i]'s value replaced, one
// per replacement, in out[i]: each lane holds one replacement's own chain of the very additions
// its fold makes, so the results are those of one fold per replacement, bit for bit. Nothing is
// shared between means that differ, but eight chains at once hide the additions' latency.
void squaresEach(const std::vector<double>& col, const Replaced* rs, const double* means, size_t count, double* out) {
  constexpr size_t width = 8;
  const double* c = col.data();
  const size_t n = col.size();
  for (size_t from = 0; from < count; from += width) {
    const size_t w = std::min(width, count - from);
    std::array<Lanes, width / 2> a{}, mu, y, at;
    for (size_t k = 0; k < width; ++k) {
      // Lanes past the end repeat the last replacement; their results are dropped.
      const size_t i = from + std::min(k, w - 1);
      mu[k / 2][k % 2] = means[i];
      y[k / 2][k % 2] = rs[i].y;
      at[k / 2][k % 2] = static_cast<double>(rs[i].pos);
    }
    for (size_t j = 0; j < n; ++j) {
      const Lanes x = {c[j], c[j]};
      const double jd = static_cast<double>(j);
      const Lanes here = {jd, jd};
#pragma GCC unroll 4
      for (size_t k = 0; k < width / 2; ++k) {
        const Lanes v = at[k] == here ? y[k] : x;
        const Lanes d = v - mu[k];
        a[k] = a[k] + d * d;
      }
    }
    for (size_t k = 0; k < w; ++k) out[from + k] = a[k / 2][k % 2];
  }
}

// The folds `a = a + x` from 0.0 over the column with rs[i]'s value replaced, one per
// replacement (positions ascending), in out[i], eight at a time in lanes as squaresEach. Every
// lane of a block agrees with the column's own fold up to the block's first position, so a block
// starts there from that fold.
void sumsEach(const std::vector<double>& col, const Replaced* rs, size_t count, double* out) {
  constexpr size_t width = 8;
  const double* c = col.data();
  const size_t n = col.size();
  double base = 0.0;
  size_t j0 = 0;
  for (size_t from = 0; from < count; from += width) {
    const size_t w = std::min(width, count - from);
    for (; j0 < rs[from].pos; ++j0) base = base + c[j0];
    std::array<Lanes, width / 2> a, y, at;
    for (size_t k = 0; k < width; ++k) {
      const size_t i = from + std::min(k, w - 1);
      a[k / 2][k % 2] = base;
      y[k / 2][k % 2] = rs[i].y;
      at[k / 2][k % 2] = static_cast<double>(rs[i].pos);
    }
    for (size_t j = j0; j < n; ++j) {
      const Lanes x = {c[j], c[j]};
      const double jd = static_cast<double>(j);
      const Lanes here = {jd, jd};
#pragma GCC unroll 4
      for (size_t k = 0; k < width / 2; ++k) a[k] = a[k] + (at[k] == here ? y[k] : x);
    }
    for (size_t k = 0; k < w; ++k) out[from + k] = a[k / 2][k % 2];
  }
}

}  // namespace

// 2^(53+g), a double for every grid of a finite value up to 970; off every grid, a NaN, which no
// sum lies below.
double gridLimit(int g) {
  return g == noGrid ? std::numeric_limits<double>::quiet_NaN()
         : g > 970   ? std::numeric_limits<double>::infinity()
                     : std::bit_cast<double>(static_cast<uint64_t>(53 + g + 1023) << 52);
}

namespace {

// The finest grid of the values met so far, from `g` on, and its bound. A value repeating the one
// before lies on the same grid: neighbours mostly do. The first is compared with +0.0, which lies
// on every grid.
struct GridWalk {
  int g;
  double limit;
  uint64_t last = 0;
  explicit GridWalk(int from) : g(from), limit(gridLimit(from)) {}
  void add(double x) {
    const uint64_t b = std::bit_cast<uint64_t>(x);
    if (b == last) return;
    last = b;
    const int e = lowBitExponent(x);
    if (e >= g) return;
    g = e;
    limit = gridLimit(g);
  }
};

}  // namespace

ColumnGrid gridOf(const std::vector<double>& col, const Stretches* stretches, uint64_t version) {
  double mags = 0.0, s = 0.0;
  // The grid only gets finer and the magnitudes only grow, so a column is given up at its first
  // value past the bound: most columns of a loaded cluster lie on no coarse grid, and cost a few
  // values each.
  GridWalk w(anyGrid);
  const double& limit = w.limit;
  const double* c = col.data();
  size_t from = 0;
  auto span = [&](size_t to) {
    for (; from < to; ++from) {
      w.add(c[from]);
      mags = mags + std::fabs(c[from]);
      s = s + c[from];
      if (!(mags < limit)) return false;
    }
    return true;
  };
  bool within = true;
  if (stretches)
    for (const auto& [a, e] : *stretches) {
      if (!(within = span(a))) break;
      const double len = static_cast<double>(e - a);
      w.add(c[a]);
      mags = mags + std::fabs(c[a]) * len;
      s = s + c[a] * len;
      if (!(within = mags < limit)) break;
      from = e;
    }
  within = within && span(col.size());
  return {version, within, w.g, mags, s};
}

// While a column lies within its bound, its magnitudes' sum and its sum are exact, multiples of
// 2^g: taking a value out of either is exact too (a multiple of 2^g of smaller magnitude), and
// putting one in is exact while the new true sum stays below the new grid's bound, which a
// rounded sum at or past it shows, as rounding is monotone. A grid kept from the value taken out
// may be finer than the column's own: a lower bound, which only asks for walks the column's own
// would spare. Past 970 the bound is infinity, and every finite sum of such multiples is exact.
void gridReplaced(ColumnGrid& grid, double was, double now, uint64_t version) {
  if (!grid.within) return;  // none kept (the scorers that keep none replace nodes often)
  const int g = std::min(grid.g, lowBitExponent(now));
  const double mags = (grid.mags - std::fabs(was)) + std::fabs(now);
  if (!(mags < gridLimit(g)))
    grid = {};
  else
    grid = {version, true, g, mags, (grid.s - was) + now};
}

namespace {

// The sums of foldReplacedLean without a walk per fold, where no addition of any fold rounds:
// when every value of the column and every replacement is a multiple of 2^g and the sum of
// their magnitudes lies below 2^(53+g), every partial sum of every fold is a multiple of 2^g
// below that, so a double, and each fold gives the exact sum, wherever its replacement sits:
// (S - x) + y, S the column's sum, each step exact as well. The magnitudes are added up in
// doubles too: while their true sum stays below the bound each addition is exact, and rounding
// is monotone, so a sum computed below the bound is the true one. A fold from +0.0 never ends
// on -0.0 (an exact zero sums to +0.0), nor does (S - x) + y, as S is such a fold.
// The stretches of one value count as value times length: a multiple of 2^g below the bound too.
// True when every sum is the same double; none when the folds may round.
// `version`: the column's version (see CVScorer::BaseStats::version; 0: none). What the column
// alone gives (its grid, magnitudes and sum, or that it is past its bound) depends on its bits
// alone, so a column scored again unchanged, as the batches of one base are, is not walked again.
// `known`: the scorer's own record of the column, used when it holds this version.
std::optional<bool> sumsOnGrid(const std::vector<double>& col, const std::vector<Replaced>& rs, double* out,
                               const Stretches& stretches, uint64_t version = 0, bool oneChange = false,
                               const ColumnGrid* known = nullptr) {
  // Per thread, a few columns by version: a slot holding another version is walked anew.
  thread_local std::array<ColumnGrid, 64> seen{};
  ColumnGrid* const kept = version != 0 ? &seen[version % seen.size()] : nullptr;
  ColumnGrid here;
  if (version != 0 && known && known->version == version)
    here = *known;
  else if (kept && kept->version == version)
    here = *kept;
  else if (kept)
    here = *kept = gridOf(col, &stretches, version);
  else
    here = gridOf(col, &stretches, version);
  if (!here.within) return std::nullopt;
  const double mags = here.mags, s = here.s;
  GridWalk w(here.g);
  const int& g = w.g;
  const double& limit = w.limit;
  const uint64_t& last = w.last;
  const double* c = col.data();
  // The sums are written before the replacements are known to lie on the grid; a walk that is
  // needed after all writes every one of them again. The grid only gets finer and the largest
  // replacement only grows, so once they reach the bound they stay past it to the end.
  double most = 0.0;
  bool one = true;
  // Replacements that all put one value in place of one value give one sum, (S - x) + y: the
  // first stands for them all, and its value is the only one the bound sees.
  for (size_t i = 0; i < (oneChange ? size_t{1} : rs.size()); ++i) {
    const double y = rs[i].y;
    if (std::bit_cast<uint64_t>(y) != last) {
      most = std::max(most, std::fabs(y));
      w.add(y);
      if (!(mags + most < limit)) return std::nullopt;
    }
    out[i] = (s - c[rs[i].pos]) + y;
    one = one && sameBits(out[i], out[0]);
  }
  // Above 970 the bound is no double; such grids hold only huge values, left to the walk.
  if (g > 970 && g != anyGrid) return std::nullopt;
  // All zeros lie on the grid of 1.0 (limit 2^53).
  if (!(mags + most < (g == anyGrid ? std::ldexp(1.0, 53) : limit))) return std::nullopt;
  if (oneChange) std::fill(out + 1, out + rs.size(), out[0]);
  return one;
}

}  // namespace

// The sums of foldReplacedLean, in out[i] for rs[i]. Running sums that meet stay met, so sums
// that differ at the end never met: a replacement whose change of its value (y - x) no other
// shares will almost surely end apart, and the shared walk would only carry it as a run of its
// own. Those take sumsEach; the rest the shared walk. Either gives every sum exactly.
// `changedAlike`: the caller knows every replacement changes its value by the same double;
// `oneChange`: every one replaces the same double by the same double. True when every sum is the
// same double. `version`: the column's, as sumsOnGrid takes it.
bool sumsReplaced(const std::vector<double>& col, const std::vector<Replaced>& rs, double* out,
                  const Stretches* known, bool changedAlike, uint64_t version,
                  bool oneChange, const ColumnGrid* grid) {
  if (rs.empty()) return false;
  thread_local Stretches& own = perThread<Stretches>();
  if (!known) {
    longStretchesOf(col, own);
    known = &own;
  }
  if (const std::optional<bool> one = sumsOnGrid(col, rs, out, *known, version, oneChange, grid)) return *one;
  // Candidates changed alike, as on simulated clusters: all share the walk, unpartitioned.
  bool alike = true;
  if (!changedAlike) {
    const uint64_t first = std::bit_cast<uint64_t>(rs[0].y - col[rs[0].pos]);
    for (size_t i = 1; i < rs.size() && alike; ++i) alike = std::bit_cast<uint64_t>(rs[i].y - col[rs[i].pos]) == first;
  }
  if (alike) return foldReplacedLean(col, rs, [](double x) { return x; }, out, known);
  thread_local std::vector<Replaced>& shared = perThread<std::vector<Replaced>>();
  thread_local std::vector<Replaced>& alone = perThread<std::vector<Replaced>>();
  thread_local std::vector<double>& sums = perThread<std::vector<double>>();
  // Per replacement: whether another one changes its value alike, looked up among the last few
  // distinct changes (candidates of a kind lie near each other; one missed only costs time).
  thread_local std::vector<uint8_t>& common = perThread<std::vector<uint8_t>>();
  common.assign(rs.size(), 0);
  constexpr size_t window = 4;
  std::array<std::pair<uint64_t, uint32_t>, window> recent{};
  size_t seen = 0;
  for (size_t i = 0; i < rs.size(); ++i) {
    const uint64_t d = std::bit_cast<uint64_t>(rs[i].y - col[rs[i].pos]);
    bool found = false;
    for (size_t r = 0; r < std::min(seen, window) && !found; ++r)
      if (recent[r].first == d) {
        common[i] = common[recent[r].second] = 1;
        found = true;
      }
    if (!found) recent[seen++ % window] = {d, static_cast<uint32_t>(i)};
  }
  shared.clear();
  alone.clear();
  for (size_t i = 0; i < rs.size(); ++i) (common[i] ? shared : alone).push_back({rs[i].pos, rs[i].y, static_cast<uint32_t>(i)});
  sums.resize(rs.size());
  if (!alone.empty()) {
    sumsEach(col, alone.data(), alone.size(), sums.data());
    for (size_t i = 0; i < alone.size(); ++i) out[alone[i].id] = sums[i];
  }
  if (!shared.empty()) {
    foldReplacedLean(col, shared, [](double x) { return x; }, sums.data(), known);
    for (size_t i = 0; i < shared.size(); ++i) out[shared[i].id] = sums[i];
  }
  return false;
}

void foldSums(const std::vector<double>& col, const std::vector<Replaced>& rs, double* out) {
  foldReplaced(col, rs, [](double x) { return x; }, out);
}

namespace {

// Groups of replacements sharing a mean below this size are folded one by one (see squaresEach).
constexpr size_t minSharedMean = 4;

}  // namespace

// The standard deviations of the column with each replacement, in out[r.id], as exact() computes
// them: the sums share one walk, and the squared deviations one walk per distinct mean (Lean: walked
// by foldReplacedLean; Lean: a mean few replacements share, and sums few share, by lanes of
// their own). Replacements whose sums all agree (the usual case) share one mean without sorting them.
namespace {

template <bool Lean>
bool stdDevOrLater(const std::vector<double>& col, const std::vector<Replaced>& rs, double* out,
                   bool changedAlike, uint64_t version, bool oneChange, const ColumnGrid* grid, SquaresJob* later) {
  if (rs.empty()) return false;
  // The count as the statistic builders count it, one 1.0 at a time: exact below 2^53.
  const double n = static_cast<double>(col.size());
  // Scratch kept by the thread (see FoldRuns).
  thread_local std::vector<double>& sums = perThread<std::vector<double>>();
  thread_local std::vector<double>& sq = perThread<std::vector<double>>();
  thread_local std::vector<double>& aloneMeans = perThread<std::vector<double>>();
  thread_local std::vector<std::pair<double, uint32_t>>& means = perThread<std::vector<std::pair<double, uint32_t>>>();
  thread_local std::vector<Replaced>& group = perThread<std::vector<Replaced>>();
  thread_local std::vector<Replaced>& alone = perThread<std::vector<Replaced>>();
  // The sums and every mean's squares walk the same column.
  thread_local Stretches& stretches = perThread<Stretches>();
  if constexpr (Lean) longStretchesOf(col, stretches);
  sums.resize(rs.size());
  // Each true when the fold's results are all one double.
  const auto fold = [&col](const std::vector<Replaced>& which, auto term, double* to) {
    if constexpr (Lean) {
      return foldReplacedLean(col, which, term, to, &stretches);
    } else {
      foldReplaced(col, which, term, to);
      return false;
    }
  };
  bool oneSum = false;
  if constexpr (Lean)
    oneSum = sumsReplaced(col, rs, sums.data(), &stretches, changedAlike, version, oneChange, grid);
  else
    fold(rs, [](double x) { return x; }, sums.data());
  auto foldSquares = [&](const std::vector<Replaced>& group, double mean) {
    sq.resize(group.size());
    const bool oneSquare = fold(
        group,
        [mean](double x) {
          const double d = x - mean;
          return d * d;
        },
        sq.data());
    if (oneSquare) {
      const double root = std::sqrt(sq[0] / n);
      for (const Replaced& r : group) out[r.id] = root;
      return;
    }
    // Tied candidates mostly end on a few sums, often in a row: an equal sum gives the same root.
    double last = 0.0, root = 0.0;
    for (size_t g = 0; g < group.size(); ++g) {
      if (g == 0 || !sameBits(sq[g], last)) {
        last = sq[g];
        root = std::sqrt(sq[g] / n);
      }
      out[group[g].id] = root;
    }
  };
  // Sums equal bit for bit give equal means; only the others are divided.
  const double mean0 = sums[0] / n;
  // Sums all one double are one mean.
  bool oneMean = true;
  for (size_t i = 1; i < rs.size() && oneMean && !oneSum; ++i) oneMean = sameBits(sums[i], sums[0]) || sameBits(sums[i] / n, mean0);
  if (oneMean) {
    // Without long stretches, the fold before the first replacement and after the last is one
    // chain of additions per sum: those of several columns are walked side by side.
    if (Lean && later && stretches.empty()) {
      later->col = &col;
      later->rs.assign(rs.begin(), rs.end());
      later->mean = mean0;
      later->out = out;
      return true;
    }
    foldSquares(rs, mean0);
    return false;
  }
  means.resize(rs.size());
  for (size_t i = 0; i < rs.size(); ++i) means[i] = {sums[i] / n, static_cast<uint32_t>(i)};
  std::sort(means.begin(), means.end(), [](const auto& x, const auto& y) {
    const uint64_t kx = std::bit_cast<uint64_t>(x.first), ky = std::bit_cast<uint64_t>(y.first);
    return kx != ky ? kx < ky : x.second < y.second;
  });
  // Replacements with a mean of their own, or one of a few, gain nothing from a shared walk: they
  // take the lanes of squaresEach, which gives each the fold of its own.
  alone.clear();
  aloneMeans.clear();
  for (size_t from = 0; from < means.size();) {
    const double mean = means[from].first;
    size_t to = from;
    group.clear();
    for (; to < means.size() && sameBits(means[to].first, mean); ++to) group.push_back(rs[means[to].second]);
    if (Lean && group.size() < minSharedMean) {
      for (const Replaced& r : group) {
        alone.push_back(r);
        aloneMeans.push_back(mean);
      }
    } else {
      foldSquares(group, mean);
    }
    from = to;
  }
  sq.resize(alone.size());
  squaresEach(col, alone.data(), aloneMeans.data(), alone.size(), sq.data());
  for (size_t g = 0; g < alone.size(); ++g) out[alone[g].id] = std::sqrt(sq[g] / n);
  return false;
}

}  // namespace

template <bool Lean>
void stdDevReplaced(const std::vector<double>& col, const std::vector<Replaced>& rs, double* out,
                    bool changedAlike, uint64_t version, bool oneChange, const ColumnGrid* grid) {
  stdDevOrLater<Lean>(col, rs, out, changedAlike, version, oneChange, grid, nullptr);
}

bool stdDevReplacedLater(const std::vector<double>& col, const std::vector<Replaced>& rs, double* out,
                         bool changedAlike, uint64_t version, bool oneChange, const ColumnGrid* grid,
                         SquaresJob& later) {
  return stdDevOrLater<true>(col, rs, out, changedAlike, version, oneChange, grid, &later);
}

template void stdDevReplaced<false>(const std::vector<double>&, const std::vector<Replaced>&, double*, bool, uint64_t, bool,
                                    const ColumnGrid*);
template void stdDevReplaced<true>(const std::vector<double>&, const std::vector<Replaced>&, double*, bool, uint64_t, bool,
                                   const ColumnGrid*);

namespace {

// One chain of a squares fold, `a = a + d * d`, d = x - mean, over c[from, to), with what it is
// for: job `job`'s replacements [g0, g1) (none, for the chain before the first).
struct Chain {
  const double* c;
  double mean;
  size_t from, to;
  double a;
  size_t job, g0, g1;
};

// Up to W chains side by side, each the very additions of its own fold: one chain waits on each of
// its additions, chains of several folds do not wait on each other. A chain adds only within its
// own span: the steps outside it leave it as it is.
template <size_t W>
void chainsTogether(Chain* ch, size_t w) {
  std::array<const double*, W> c;
  std::array<double, W> mu, a;
  std::array<size_t, W> from, to;
  size_t lo = SIZE_MAX, hi = 0;
  for (size_t k = 0; k < W; ++k) {
    const Chain& x = ch[std::min(k, w - 1)];
    c[k] = x.c;
    mu[k] = x.mean;
    a[k] = x.a;
    from[k] = x.from;
    to[k] = k < w ? x.to : x.from;
    lo = std::min(lo, from[k]);
    hi = std::max(hi, to[k]);
  }
  for (size_t j = lo; j < hi; ++j) {
#pragma GCC unroll 4
    for (size_t k = 0; k < W; ++k) {
      const double d = c[k][j] - mu[k];
      const double s = a[k] + d * d;
      a[k] = j >= from[k] && j < to[k] ? s : a[k];
    }
  }
  for (size_t k = 0; k < w; ++k) ch[k].a = a[k];
}

void walkChains(std::vector<Chain>& chains) {
  constexpr size_t width = 4;
  // Chains of like spans side by side, so that few steps are taken for nothing.
  std::sort(chains.begin(), chains.end(), [](const Chain& x, const Chain& y) {
    return x.to - x.from != y.to - y.from ? x.to - x.from < y.to - y.from : x.from < y.from;
  });
  for (size_t k = 0; k < chains.size(); k += width) {
    const size_t w = std::min(width, chains.size() - k);
    if (w == 1)
      chainsTogether<1>(&chains[k], 1);
    else if (w == 2)
      chainsTogether<2>(&chains[k], 2);
    else
      chainsTogether<4>(&chains[k], w);
  }
}

}  // namespace

// The fold of each job's column as foldReplacedLean gives it, in three stages: the values before
// its first replacement, one chain per job; the walk through its replacements, cut after the last
// one, from that chain's sum; then one chain per run of equal running sums there, over the rest.
// Each stage goes on with the literal fold's running sums where the one before left them, so each
// sum is the literal one; sums equal at the cut end equal, so one chain serves them.
void squaresTogether(SquaresJob* jobs, size_t count) {
  thread_local std::vector<Chain>& chains = perThread<std::vector<Chain>>();
  thread_local std::vector<double>& before = perThread<std::vector<double>>();
  thread_local std::vector<double>& partial = perThread<std::vector<double>>();
  chains.clear();
  for (size_t i = 0; i < count; ++i)
    chains.push_back({jobs[i].col->data(), jobs[i].mean, 0, jobs[i].rs.front().pos, 0.0, i, 0, 0});
  walkChains(chains);
  before.resize(count);
  for (const Chain& x : chains) before[x.job] = x.a;
  chains.clear();
  static const Stretches none;
  for (size_t i = 0; i < count; ++i) {
    const SquaresJob& jb = jobs[i];
    const double mean = jb.mean;
    const auto term = [mean](double x) {
      const double d = x - mean;
      return d * d;
    };
    // The job was put off only for a column without long stretches.
    const Cut cut{size_t{jb.rs.back().pos} + 1, before[i]};
    partial.resize(jb.rs.size());
    foldReplacedLean(*jb.col, jb.rs, term, partial.data(), &none, &cut);
    for (size_t g = 0; g < jb.rs.size(); ++g)
      if (g == 0 || !sameBits(partial[g], partial[g - 1]))
        chains.push_back({jb.col->data(), mean, cut.to, jb.col->size(), partial[g], i, g, g + 1});
      else
        chains.back().g1 = g + 1;
  }
  walkChains(chains);
  for (const Chain& x : chains) {
    const SquaresJob& jb = jobs[x.job];
    const double root = std::sqrt(x.a / static_cast<double>(jb.col->size()));
    for (size_t g = x.g0; g < x.g1; ++g) jb.out[jb.rs[g].id] = root;
  }
}

}  // namespace corvel::mirdex::scorer

namespace corvel::mirdex {

using namespace scorer;

std::vector<double> foldWithReplacements(const std::vector<double>& col, const std::vector<std::pair<uint32_t, double>>& reps,
                                         const double* mean) {
  std::vector<Replaced> rs;
  for (size_t i = 0; i < reps.size(); ++i) rs.push_back({reps[i].first, reps[i].second, static_cast<uint32_t>(i)});
  std::vector<double> out(rs.size());
  if (!mean) {
    foldReplacedLean(col, rs, [](double x) { return x; }, out.data());
  } else {
    const double m = *mean;
    foldReplacedLean(
        col, rs,
        [m](double x) {
          const double d = x - m;
          return d * d;
        },
        out.data());
  }
  return out;
}

size_t foldSumsLeft(const std::vector<double>& col, const std::vector<std::pair<uint32_t, double>>& reps) {
  if (reps.empty()) return 0;
  std::vector<Replaced> rs;
  for (size_t i = 0; i < reps.size(); ++i) rs.push_back({reps[i].first, reps[i].second, static_cast<uint32_t>(i)});
  std::vector<double> out(rs.size());
  foldReplacedLean(col, rs, [](double x) { return x; }, out.data());
  // The thread's runs stay as the fold left them until the next fold starts.
  return FoldRuns::runsBuffer().size();
}

std::vector<std::pair<size_t, size_t>> stretchesJumped(const std::vector<double>& col) {
  Stretches out;
  longStretchesOf(col, out);
  return out;
}

namespace {

std::vector<Replaced> replacedOf(const std::vector<std::pair<uint32_t, double>>& reps) {
  std::vector<Replaced> rs;
  for (size_t i = 0; i < reps.size(); ++i) rs.push_back({reps[i].first, reps[i].second, static_cast<uint32_t>(i)});
  return rs;
}

}  // namespace

std::vector<double> sumsWithReplacements(const std::vector<double>& col, const std::vector<std::pair<uint32_t, double>>& reps,
                                         uint64_t version) {
  std::vector<double> out(reps.size());
  sumsReplaced(col, replacedOf(reps), out.data(), nullptr, false, version);
  return out;
}

std::vector<double> sumsAfterChanges(const std::vector<double>& from, const std::vector<std::pair<uint32_t, double>>& changes,
                                     const std::vector<std::pair<uint32_t, double>>& reps) {
  // Versions of their own, far above any a test gives by hand, so that no grid a thread keeps
  // by version answers for another column.
  static std::atomic<uint64_t> next(uint64_t{1} << 48);
  uint64_t version = next.fetch_add(1);
  ColumnGrid grid = gridOf(from, nullptr, version);
  std::vector<double> col = from;
  for (const auto& [pos, y] : changes) {
    if (sameBits(col[pos], y)) continue;
    version = next.fetch_add(1);
    gridReplaced(grid, col[pos], y, version);
    col[pos] = y;
  }
  std::vector<double> out(reps.size());
  sumsReplaced(col, replacedOf(reps), out.data(), nullptr, false, version, false, &grid);
  return out;
}

std::vector<double> spreadsWithReplacements(const std::vector<double>& col,
                                            const std::vector<std::pair<uint32_t, double>>& reps) {
  std::vector<double> out(reps.size());
  stdDevReplaced<true>(col, replacedOf(reps), out.data());
  return out;
}

std::vector<std::vector<double>> spreadsTogether(const std::vector<std::vector<double>>& cols,
                                                 const std::vector<std::vector<std::pair<uint32_t, double>>>& reps) {
  std::vector<std::vector<double>> out(cols.size());
  std::vector<SquaresJob> jobs(cols.size());
  size_t later = 0;
  for (size_t i = 0; i < cols.size(); ++i) {
    out[i].resize(reps[i].size());
    later += stdDevReplacedLater(cols[i], replacedOf(reps[i]), out[i].data(), false, 0, false, nullptr, jobs[later]);
  }
  squaresTogether(jobs.data(), later);
  return out;
}

}  // namespace corvel::mirdex
