// Accessors: reading, replacing and modifying one part of an immutable value, composable.
#pragma once

#include <functional>
#include <set>
#include <utility>

namespace corvel {

template <class S, class A>
struct Lens {
  std::function<A(const S&)> get;
  std::function<S(const S&, A)> set;

  A view(const S& s) const { return get(s); }
  S replace(const S& s, A a) const { return set(s, std::move(a)); }
  template <class F>
  S modify(const S& s, F&& f) const {
    return set(s, std::forward<F>(f)(get(s)));
  }
  // Runs an effectful function (yielding a Result) over the part and rebuilds the whole.
  template <class F>
  auto traverse(const S& s, F&& f) const {
    return std::forward<F>(f)(get(s)).map([&](A a) { return set(s, std::move(a)); });
  }
  // This accessor followed by one into the part.
  template <class B>
  Lens<S, B> then(const Lens<A, B>& inner) const {
    Lens outer = *this;
    return Lens<S, B>{[outer, inner](const S& s) { return inner.get(outer.get(s)); },
                      [outer, inner](const S& s, B b) { return outer.set(s, inner.set(outer.get(s), std::move(b))); }};
  }
};

// An accessor from a getter and a setter that also receives the current part.
template <class S, class A>
Lens<S, A> lensWith(std::function<A(const S&)> getter, std::function<S(const S&, const A&, A)> setter) {
  return Lens<S, A>{getter, [getter, setter](const S& s, A a) {
                      A current = getter(s);
                      return setter(s, current, std::move(a));
                    }};
}

// The membership of one element in an ordered set; writing the current membership gives the set back.
template <class T>
Lens<std::set<T>, bool> atSet(T x) {
  return Lens<std::set<T>, bool>{[x](const std::set<T>& s) { return s.count(x) != 0; },
                                 [x](const std::set<T>& s, bool member) {
                                   bool has = s.count(x) != 0;
                                   if (has == member) return s;
                                   std::set<T> out = s;
                                   if (member)
                                     out.insert(x);
                                   else
                                     out.erase(x);
                                   return out;
                                 }};
}

}  // namespace corvel
