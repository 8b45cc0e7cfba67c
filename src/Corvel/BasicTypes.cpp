/*
 * Grades how well a given name, possibly shortened, fits known names, and converts and steps the
 * grades themselves. prefixMatch decides what counts as a shortening; compareNameComponent applies
 * it to one known name and lookupName to a whole list. Callers pass the outcome to
 * goodLookupResult to learn whether it settled on one known name. No function here keeps state
 * between calls.
 */
#include "Corvel/BasicTypes.hpp"

#include "Corvel/Show.hpp"

namespace corvel {

namespace {
// Indexed by the enum value, so the order must follow the declaration of MatchPriority.
constexpr std::string_view kMatchPriorityNames[] = {"ExactMatch", "MultipleMatch", "PartialMatch",
                                                    "FailMatch"};
// Index of the last name above; matchPriorityToEnum and matchPrioritySucc take it as their upper
// bound, so a new case must raise it.
constexpr int kLastMatchPriority = 3;
}  // namespace

std::string_view matchPriorityName(MatchPriority p) {
  return kMatchPriorityNames[static_cast<int>(p)];
}

MatchPriority matchPriorityToEnum(int n) {
  if (n < 0 || n > kLastMatchPriority)
    throw ProgrammingError("toEnum{MatchPriority}: tag (" + showInt(n) +
                           ") is outside of enumeration's range (0," +
                           showInt(kLastMatchPriority) + ")");
  return static_cast<MatchPriority>(n);
}

int matchPriorityFromEnum(MatchPriority p) { return static_cast<int>(p); }

MatchPriority matchPrioritySucc(MatchPriority p) {
  if (static_cast<int>(p) == kLastMatchPriority)
    throw ProgrammingError("succ{MatchPriority}: tried to take `succ' of last tag in enumeration");
  return static_cast<MatchPriority>(static_cast<int>(p) + 1);
}

MatchPriority matchPriorityPred(MatchPriority p) {
  if (static_cast<int>(p) == 0)
    throw ProgrammingError("pred{MatchPriority}: tried to take `pred' of first tag in enumeration");
  return static_cast<MatchPriority>(static_cast<int>(p) - 1);
}

bool prefixMatch(std::string_view given, std::string_view known) {
  // The strict size test keeps the index below in range and rules out equal names. Given "web",
  // "web.example" matches, while "webmail.example" and "web" do not.
  return known.size() > given.size() && known.substr(0, given.size()) == given &&
         known[given.size()] == '.';
}

bool goodMatchPriority(MatchPriority p) {
  return p == MatchPriority::ExactMatch || p == MatchPriority::PartialMatch;
}

bool goodLookupResult(const LookupResult& r) { return goodMatchPriority(r.lrMatchPriority); }

LookupResult compareNameComponent(const std::string& known, const std::string& given) {
  if (known == given) return {MatchPriority::ExactMatch, known};
  if (prefixMatch(given, known)) return {MatchPriority::PartialMatch, known};
  return {MatchPriority::FailMatch, given};
}

LookupResult lookupName(const std::vector<std::string>& known, const std::string& given) {
  // Combined from the end of the list towards its front; an exact match ends the search.
  std::size_t partials = 0;
  // Points into known, so the first partial match is copied only when it is returned.
  const std::string* partial = nullptr;
  for (const auto& k : known) {
    // Returns even after partial matches were counted: "a" against {"a.b", "a.c", "a"} is an
    // ExactMatch.
    if (k == given) return {MatchPriority::ExactMatch, k};
    if (prefixMatch(given, k)) {
      if (++partials == 1) partial = &k;
    }
  }
  // No single known name can be chosen, so the given text goes back. A known name listed twice
  // also counts twice.
  if (partials >= 2) return {MatchPriority::MultipleMatch, given};
  if (partials == 1) return {MatchPriority::PartialMatch, *partial};
  return {MatchPriority::FailMatch, given};
}

}  // namespace corvel
