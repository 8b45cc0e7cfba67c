// A set held in ascending order without repetitions; its JSON form (a plain array) is in
// Corvel/JSON/Containers.hpp, its scripting literal in Corvel/PyValue.hpp.
#pragma once

#include <set>
#include <string>
#include <utility>

#include "Corvel/Show.hpp"

namespace corvel {

template <class A>
struct ListSet {
  std::set<A> unListSet;
  friend bool operator==(const ListSet&, const ListSet&) = default;
  // Element by element from the smallest; a prefix is the smaller.
  friend auto operator<=>(const ListSet& a, const ListSet& b) {
    return std::lexicographical_compare_three_way(a.unListSet.begin(), a.unListSet.end(), b.unListSet.begin(),
                                                  b.unListSet.end());
  }
};

template <class A>
ListSet<A> emptyListSet() {
  return ListSet<A>{};
}

template <class A>
struct ShowTraits<ListSet<A>> {
  static void showsPrec(int prec, const ListSet<A>& s, std::string& out) {
    RecordShow r(prec, "ListSet", out);
    std::string items = "fromList ";
    showList(s.unListSet.begin(), s.unListSet.end(), items);
    r.rawField("unListSet", items);
    r.done();
  }
};

}  // namespace corvel
