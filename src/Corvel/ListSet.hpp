// A set held in ascending order without repetitions whose JSON form is a plain array.
#pragma once

#include <set>
#include <string>
#include <utility>

#include "Corvel/JSON/Conv.hpp"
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

// An array of the elements in ascending order; reading accepts any order and repetitions.
template <class A>
struct JSONTraits<ListSet<A>> {
  static JSValue show(const ListSet<A>& s) { return JSONTraits<std::set<A>>::show(s.unListSet); }
  static Result<ListSet<A>> read(const JSValue& v) {
    return JSONTraits<std::set<A>>::read(v).map([](std::set<A> s) { return ListSet<A>{std::move(s)}; });
  }
};

}  // namespace corvel
