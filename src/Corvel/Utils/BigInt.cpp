/*
 * Converts exact integers between machine integers, decimal text and limbs in base 10^9, and
 * orders them. One limb is exactly nine decimal digits, so text is read and printed in slices of
 * nine without long division. Whatever builds a value must leave no high zero limb and no sign on
 * zero: equality, ordering and the zero tests compare the stored form directly.
 */
#include "Corvel/Utils/BigInt.hpp"

#include <charconv>

namespace corvel {

namespace {
// The magnitude of v, which may be the most negative value.
unsigned __int128 magnitude(__int128 v) {
  // Subtracting in unsigned arithmetic wraps by definition, while negating -2^127 as a signed
  // value would overflow.
  return v < 0 ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v)
               : static_cast<unsigned __int128>(v);
}
}  // namespace

BigInt::BigInt(int64_t v) : BigInt(fromInt128(v)) {}

BigInt BigInt::fromInt128(__int128 v) {
  BigInt n;
  n.negative_ = v < 0;
  for (unsigned __int128 m = magnitude(v); m != 0; m /= kBase) n.limbs_.push_back(static_cast<uint32_t>(m % kBase));
  return n;
}

std::optional<BigInt> BigInt::fromDecimal(std::string_view text) {
  BigInt n;
  if (!text.empty() && text.front() == '-') {
    n.negative_ = true;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  // Slices are cut from the end, so only the highest limb may be short: "1234567890" gives the
  // limbs 234567890 and 1.
  for (std::size_t end = text.size(); end > 0;) {
    std::size_t start = end >= 9 ? end - 9 : 0;
    uint32_t limb = 0;
    for (std::size_t i = start; i < end; ++i) limb = limb * 10 + static_cast<uint32_t>(text[i] - '0');
    n.limbs_.push_back(limb);
    end = start;
  }
  // Leading zeros can leave high zero limbs, and "-0" a sign on zero; both are cleared here.
  n.trim();
  return n;
}

void BigInt::trim() {
  while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  if (limbs_.empty()) negative_ = false;
}

std::size_t BigInt::digitCount() const {
  if (limbs_.empty()) return 1;
  std::size_t n = 9 * (limbs_.size() - 1);
  for (uint32_t top = limbs_.back(); top != 0; top /= 10) ++n;
  return n;
}

std::optional<int64_t> BigInt::toInt64() const {
  // A fourth limb means at least 10^27, far outside the range; three limbs or fewer can't overflow
  // the 128-bit sum.
  if (limbs_.size() > 3) return std::nullopt;
  unsigned __int128 m = 0;
  for (std::size_t i = limbs_.size(); i-- > 0;) m = m * kBase + limbs_[i];
  const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 63;
  // The negative side reaches one further: 2^63 is accepted for -2^63 but refused as a positive
  // value.
  if (negative_ ? m > limit : m >= limit) return std::nullopt;
  return negative_ ? static_cast<int64_t>(0 - static_cast<uint64_t>(m)) : static_cast<int64_t>(m);
}

std::string BigInt::toString() const {
  if (limbs_.empty()) return "0";
  std::string out = negative_ ? "-" : "";
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, limbs_.back());
  out.append(buf, r.ptr);
  for (std::size_t i = limbs_.size() - 1; i-- > 0;) {
    auto r2 = std::to_chars(buf, buf + sizeof buf, limbs_[i]);
    std::size_t len = static_cast<std::size_t>(r2.ptr - buf);
    // Limbs below the highest need their leading zeros: 1000000005 is stored as 5 and 1 and
    // printed as "1", then "000000005".
    out.append(9 - len, '0');
    out.append(buf, len);
  }
  return out;
}

BigInt BigInt::operator-() const {
  BigInt n = *this;
  n.negative_ = !n.limbs_.empty() && !negative_;
  return n;
}

std::strong_ordering operator<=>(const BigInt& a, const BigInt& b) {
  if (a.negative_ != b.negative_) return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
  // Same sign: compare magnitudes, reversed for negative values.
  std::strong_ordering mag = a.limbs_.size() <=> b.limbs_.size();
  // Runs only for equal limb counts, from the highest limb down to the first difference.
  for (std::size_t i = a.limbs_.size(); mag == 0 && i-- > 0;) mag = a.limbs_[i] <=> b.limbs_[i];
  if (!a.negative_) return mag;
  return 0 <=> mag;
}

}  // namespace corvel
