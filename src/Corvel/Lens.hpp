// Accessors: reading, replacing and modifying one part of an immutable value, composable.
#pragma once

#include <functional>
#include <set>
#include <utility>

namespace corvel {

template <class S, class A>
struct Lens {
  std::function<A(const S&)> get;
  // Rebuilds the whole with the function applied to the current part.
  std::function<S(const S&, const std::function<A(const A&)>&)> over;

  A view(const S& s) const { return get(s); }
  S replace(const S& s, A a) const {
    return over(s, [&a](const A&) { return a; });
  }
  template <class F>
  S modify(const S& s, F&& f) const {
    return over(s, std::function<A(const A&)>(std::forward<F>(f)));
  }
  // Runs an effectful function (yielding a Result) over the part and rebuilds the whole.
  template <class F>
  auto traverse(const S& s, F&& f) const {
    return std::forward<F>(f)(get(s)).map([&](A a) { return replace(s, std::move(a)); });
  }
  // This accessor followed by one into the part.
  template <class B>
  Lens<S, B> then(const Lens<A, B>& inner) const {
    Lens outer = *this;
    return Lens<S, B>{[outer, inner](const S& s) { return inner.get(outer.get(s)); },
                      [outer, inner](const S& s, const std::function<B(const B&)>& f) {
                        return outer.over(s, [&](const A& a) { return inner.over(a, f); });
                      }};
  }
};

// An accessor from a getter and a setter that also receives the current part; the getter runs
// once per use.
template <class S, class A>
Lens<S, A> lensWith(std::function<A(const S&)> getter, std::function<S(const S&, const A&, A)> setter) {
  return Lens<S, A>{getter, [getter, setter](const S& s, const std::function<A(const A&)>& f) {
                      A current = getter(s);
                      return setter(s, current, f(current));
                    }};
}

// The membership of one element in an ordered set; writing the current membership gives the set back.
template <class T>
Lens<std::set<T>, bool> atSet(T x) {
  return Lens<std::set<T>, bool>{[x](const std::set<T>& s) { return s.count(x) != 0; },
                                 [x](const std::set<T>& s, const std::function<bool(const bool&)>& f) {
                                   bool has = s.count(x) != 0;
                                   bool member = f(has);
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
