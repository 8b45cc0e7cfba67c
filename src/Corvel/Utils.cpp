/*
 * Turns text into sort keys, padded tables, trimmed or quoted strings, sizes in mebibytes, fields
 * and wrapped lines, and ends a run by throwing ExitRequest. The small functions build on one
 * another: niceSort reaches extractKey and compareNaturalKeys through niceSortKey, printTable lays
 * out its cells with formatTable, and wrap cleans its lines with trim. Text that may hold
 * non-ASCII characters is walked by code point, while digits, separators and UUIDs are matched as
 * bytes. Bad sizes come back as Bad values rather than exceptions. Apart from the static object in
 * usableCores, no function keeps state between calls.
 */
#include "Corvel/Utils.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include <sched.h>

#include "Corvel/Utils/CpuQuota.hpp"
#include "Corvel/Utils/Unicode.hpp"

namespace corvel {

// ---- ending a run ----

void exitWith(int status) { throw ExitRequest(status); }

void exitErr(const std::string& message) {
  std::cerr << "Error: " << message << '\n' << std::flush;
  // Throwing unwinds the stack, so a catch-all handler between here and main would swallow the
  // exit.
  throw ExitRequest(1);
}

// The message argument is built by the caller even when the condition is false, so keep it cheap
// on hot paths.
void exitWhen(bool condition, const std::string& message) {
  if (condition) exitErr(message);
}

void exitUnless(bool condition, const std::string& message) {
  if (!condition) exitErr(message);
}

void warn(const std::string& message) { std::cerr << "Warning: " << message << '\n' << std::flush; }

// ---- natural sort ----

namespace {
bool isDigitByte(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// Cuts the text into maximal runs, so number and text chunks alternate: "a007b" gives text "a",
// number "7", text "b". The empty text gives an empty key, which sorts before every other key.
NaturalKey extractKey(std::string_view text) {
  NaturalKey key;
  std::size_t i = 0;
  while (i < text.size()) {
    bool digits = isDigitByte(text[i]);
    std::size_t j = i;
    while (j < text.size() && isDigitByte(text[j]) == digits) ++j;
    std::string_view run = text.substr(i, j - i);
    if (digits) {
      // Dropping leading zeros lets compareNaturalKeys judge size by digit count. A run of zeros
      // becomes "", shorter than any other number.
      std::size_t nz = run.find_first_not_of('0');
      key.push_back({true, nz == std::string_view::npos ? std::string() : std::string(run.substr(nz))});
    } else {
      // UTF-8 byte order is code point order, so text chunks compare as bytes.
      key.push_back({false, std::string(run)});
    }
    i = j;
  }
  return key;
}

int compareNaturalKeys(const NaturalKey& a, const NaturalKey& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const NaturalChunk& x = a[i];
    const NaturalChunk& y = b[i];
    // At the same position a number sorts before text.
    if (x.isNumber != y.isNumber) return x.isNumber ? -1 : 1;
    int c;
    // Without leading zeros the longer number is the larger, so 2 sorts before 10 and no run of
    // digits can overflow an integer. Equal lengths fall through to a byte comparison, which
    // matches numeric order.
    if (x.isNumber && x.text.size() != y.text.size())
      c = x.text.size() < y.text.size() ? -1 : 1;
    else
      c = x.text.compare(y.text);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  // When one key is a prefix of the other, the shorter comes first. "a1" and "a01" have equal keys
  // and give 0, so a stable sort leaves them in input order.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::vector<std::string> niceSort(std::vector<std::string> xs) {
  return niceSortKey([](const std::string& s) -> const std::string& { return s; }, xs);
}

// ---- tables ----

std::vector<std::vector<std::string>> formatTable(const std::vector<std::vector<std::string>>& rows,
                                                  const std::vector<bool>& numeric) {
  // Columns: the k-th cell of every row long enough, in row order.
  std::vector<std::vector<std::string>> columns;
  // A short row leaves no gap, so later cells of a column move up: rows {a,b}, {c}, {d,e} give the
  // columns a,c,d and b,e, and come out as {a,b}, {c,e}, {d}.
  for (const auto& row : rows)
    for (std::size_t k = 0; k < row.size(); ++k) {
      if (columns.size() <= k) columns.resize(k + 1);
      columns[k].push_back(row[k]);
    }
  // Flags beyond the last column are ignored, so the resize can only shrink the list.
  std::size_t kept = std::min(columns.size(), numeric.size());
  columns.resize(kept);
  std::size_t longest = 0;
  for (std::size_t k = 0; k < kept; ++k) {
    std::size_t width = 0;
    for (const auto& cell : columns[k]) width = std::max(width, utf8Length(cell));
    for (auto& cell : columns[k]) {
      // The shortfall is counted with utf8Length rather than in bytes, since a non-ASCII character
      // takes several bytes.
      std::size_t len = utf8Length(cell);
      if (len < width) {
        if (numeric[k])
          cell.insert(0, width - len, ' ');
        else
          cell.append(width - len, ' ');
      }
    }
    longest = std::max(longest, columns[k].size());
  }
  std::vector<std::vector<std::string>> out(longest);
  for (std::size_t i = 0; i < longest; ++i)
    for (std::size_t k = 0; k < kept; ++k)
      if (i < columns[k].size()) out[i].push_back(columns[k][i]);
  return out;
}

std::string printTable(const std::string& prefix, const std::vector<std::string>& header,
                       const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& numeric) {
  std::vector<std::vector<std::string>> all;
  all.reserve(rows.size() + 1);
  // The header goes through formatTable as the first row, so it counts towards the column widths
  // and follows the same alignment flags.
  all.push_back(header);
  all.insert(all.end(), rows.begin(), rows.end());
  std::string out;
  for (const auto& row : formatTable(all, numeric)) {
    out += prefix;
    out += ' ';
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) out += ' ';
      out += row[i];
    }
    out += '\n';
  }
  return out;
}

// ---- small text, number and list functions ----

std::string commaJoin(const std::vector<std::string>& xs) {
  std::string out;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i > 0) out += ',';
    out += xs[i];
  }
  return out;
}

std::string plural(int64_t n, const std::string& singular, const std::string& pluralText) {
  return n == 1 ? singular : pluralText;
}

std::string rStripSpace(std::string_view s) {
  std::size_t pos = 0;
  // Holds the byte offset just after the last non-space character seen. The scan runs forwards
  // because decodeUtf8At advances pos; a text of spaces leaves this at 0 and yields "".
  std::size_t end = 0;
  while (pos < s.size()) {
    char32_t c = decodeUtf8At(s, pos);
    if (!isUnicodeSpace(c)) end = pos;
  }
  return std::string(s.substr(0, end));
}

std::string trim(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Decoding moves a copy, so pos still points at the first non-space character when the loop
    // stops.
    std::size_t next = pos;
    if (!isUnicodeSpace(decodeUtf8At(s, next))) break;
    pos = next;
  }
  return rStripSpace(s.substr(pos));
}

std::string formatOrdinal(int64_t n) {
  std::string_view suffix = "th";
  if (n <= 10 || n >= 20) {
    int64_t r = n % 10;
    // In C++ the remainder takes the sign of n: -1 gives -1, which becomes 9 and so "th".
    if (r < 0) r += 10;
    suffix = r == 1 ? "st" : r == 2 ? "nd" : r == 3 ? "rd" : "th";
  }
  std::string text = showInt(n);
  text.append(suffix);
  return text;
}

bool isUUID(std::string_view text) {
  static constexpr std::size_t kGroups[] = {8, 4, 4, 4, 12};
  std::size_t pos = 0;
  for (std::size_t g = 0; g < 5; ++g) {
    if (g > 0) {
      if (pos >= text.size() || text[pos] != '-') return false;
      ++pos;
    }
    for (std::size_t i = 0; i < kGroups[g]; ++i, ++pos) {
      if (pos >= text.size()) return false;
      char c = text[pos];
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
  }
  // Rejects anything after the last group; exactly 36 characters pass.
  return pos == text.size();
}

double stdDev(const std::vector<double>& xs) {
  double sum = 0.0;
  for (double x : xs) sum += x;
  double n = static_cast<double>(xs.size());
  double mean = sum / n;
  double sq = 0.0;
  for (double x : xs) sq += (x - mean) * (x - mean);
  // Divides by n, not n - 1: for {1, 3} the mean is 2, the squares sum to 2 and the result is 1.
  return std::sqrt(sq / n);
}

// ---- size units ----

Result<int64_t> parseUnitEx(bool assumeBinary, std::string_view text) {
  auto cannotParse = [&] { return Result<int64_t>(Bad("Can't parse string '" + escapeControls(text) + "'")); };
  auto number = readIntegerPrefix(text);
  if (!number || number->outOfRange) return cannotParse();
  std::string_view unit = number->rest;
  while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);

  // Only the long names are compared in upper case. Single letters keep their case because it
  // carries meaning: "g" is binary, "G" decimal.
  std::string upper;
  for (char32_t c : toCodePoints(unit)) appendUtf8(upper, simpleToUpper(c));
  // Binary units: factor 1024^k; decimal units: kilo^(k+1) / 2^20.
  int binaryPower = -1;
  // Holds the whole exponent of kilo, 2 for MB up to 4 for TB.
  int decimalPower = -1;
  if (unit.empty() || unit == "m" || upper == "MIB")
    binaryPower = 0;
  else if (unit == "g" || upper == "GIB")
    binaryPower = 1;
  else if (unit == "t" || upper == "TIB")
    binaryPower = 2;
  else if (unit == "M" || upper == "MB")
    decimalPower = 2;
  else if (unit == "G" || upper == "GB")
    decimalPower = 3;
  else if (unit == "T" || upper == "TB")
    decimalPower = 4;
  else
    return Bad("Unknown unit '" + std::string(unit) + "'");

  // An int64 times at most 1024^4 stays within 2^103, so the products are exact in 128 bits and
  // the range check can wait until the end.
  __int128 value = number->value;
  __int128 result;
  if (binaryPower >= 0) {
    result = value;
    for (int i = 0; i < binaryPower; ++i) result *= 1024;
  } else {
    // "1G" is 1000^3 / 2^20 = 953, or 1024 with assumeBinary; "1M" is 0 without it.
    __int128 kilo = assumeBinary ? 1024 : 1000;
    __int128 product = value;
    for (int i = 0; i < decimalPower; ++i) product *= kilo;
    result = product / (static_cast<__int128>(1) << 20);  // truncates towards zero
  }
  if (result > std::numeric_limits<int64_t>::max() || result < std::numeric_limits<int64_t>::min())
    return cannotParse();
  return Ok(static_cast<int64_t>(result));
}

Result<int64_t> parseUnit(std::string_view text) { return parseUnitEx(false, text); }
Result<int64_t> parseUnitAssumeBinary(std::string_view text) { return parseUnitEx(true, text); }

// ---- splitting, prefixes, quoting and wrapping ----

std::vector<std::string> sepSplit(char sep, std::string_view text) {
  std::vector<std::string> out;
  sepSplitInto(sep, text, out);
  return out;
}

void sepSplitInto(char sep, std::string_view text, std::vector<std::string>& out) {
  std::size_t n = 0;
  auto put = [&](std::string_view piece) {
    if (n < out.size())
      out[n].assign(piece);
    else
      out.emplace_back(piece);
    ++n;
  };
  // The condition matters only for an empty text, which gives no fields. After a trailing
  // separator start equals text.size(), and substr then yields the final empty field: "a," gives
  // "a" and "".
  for (std::size_t start = 0; !text.empty();) {
    const std::size_t p = text.find(sep, start);
    if (p == std::string_view::npos) {
      put(text.substr(start));
      break;
    }
    put(text.substr(start, p - start));
    start = p + 1;
  }
  // Drops strings left over from an earlier, longer split.
  out.resize(n);
}

std::optional<std::string> chompPrefix(std::string_view prefix, std::string_view text) {
  if (text.substr(0, prefix.size()) == prefix) return std::string(text.substr(prefix.size()));
  if (!prefix.empty()) {
    // The prefix less its last character (a code point, not a byte).
    std::u32string cps = toCodePoints(prefix);
    // For the prefix "foo:" the text "foo" thus yields "", while "food" yields nothing.
    cps.pop_back();
    if (text == fromCodePoints(cps)) return std::string();
  }
  return std::nullopt;
}

std::string ensureQuoted(std::string_view text) {
  bool plain = true;
  std::size_t pos = 0;
  while (pos < text.size() && plain) {
    char32_t c = decodeUtf8At(text, pos);
    plain = c == '.' || isUnicodeAlnum(c);
  }
  if (plain) return std::string(text);
  return "'" + std::string(text) + "'";
}

std::string shellSingleQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // Closes the quoted part, adds an escaped quote and opens a new part, as a backslash has no
    // effect inside single quotes.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::vector<std::string> wrap(int width, std::string_view text) {
  // At least one character per line, so each pass shortens rest and the loop ends.
  std::size_t w = static_cast<std::size_t>(std::max(width, 1));
  std::u32string rest = toCodePoints(text);
  std::vector<std::string> raw;
  while (true) {
    if (rest.size() <= w) {
      raw.push_back(fromCodePoints(rest));
      break;
    }
    std::u32string_view chunk(rest.data(), w);
    std::u32string_view tail(rest.data() + w, rest.size() - w);
    bool chunkHasSpace = false;
    for (char32_t c : chunk) chunkHasSpace = chunkHasSpace || isUnicodeSpace(c);
    // Cuts at exactly w when the chunk is one unbroken word or a space lies on either side of the
    // cut. The tail is never empty here, because rest is longer than w.
    if (!chunkHasSpace || isUnicodeSpace(chunk.back()) || isUnicodeSpace(tail.front())) {
      raw.push_back(fromCodePoints(chunk));
      rest = std::u32string(tail);
    } else {
      // Backs up to just after the last space, which chunkHasSpace guarantees: width 5 on "ab cde"
      // pushes "ab " and carries "cde" over.
      std::size_t lastSpace = chunk.size();
      while (!isUnicodeSpace(chunk[lastSpace - 1])) --lastSpace;
      raw.push_back(fromCodePoints(chunk.substr(0, lastSpace)));
      // chunk and tail view rest's own storage, so the new string must be complete before it is
      // assigned.
      rest = std::u32string(chunk.substr(lastSpace)) + std::u32string(tail);
    }
  }
  std::vector<std::string> out;
  for (const auto& line : raw) {
    // Trimming comes after cutting, so spaces at a cut count towards the width but are not
    // returned; blank lines vanish.
    std::string t = trim(line);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// Affinity and quota are set before a run starts; reading them again costs a system call and a
// walk of /sys on every batch.
unsigned usableCores() {
  static UsableCores cores(readCores);
  return cores.get();
}

}  // namespace corvel
