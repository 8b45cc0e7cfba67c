// OneTuple, the tuple of exactly one value (a one-element JSON array), and the conversions between
// a function of several arguments and a function of one tuple of them: no argument is Unit, one
// argument is a OneTuple, two or more are a std::tuple.
#pragma once

#include <compare>
#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/JSON/Conv.hpp"
#include "Corvel/Show.hpp"

namespace corvel {

template <class T>
struct OneTuple {
  T getOneTuple;

  friend bool operator==(const OneTuple&, const OneTuple&) = default;
  friend auto operator<=>(const OneTuple&, const OneTuple&) = default;

  template <class F>
  auto map(F&& f) const -> OneTuple<std::decay_t<std::invoke_result_t<F, const T&>>> {
    return {std::forward<F>(f)(getOneTuple)};
  }
};

template <class T>
OneTuple(T) -> OneTuple<T>;

// Text form: OneTuple {getOneTuple = x}.
template <class T>
struct ShowTraits<OneTuple<T>> {
  static void showsPrec(int prec, const OneTuple<T>& t, std::string& out) {
    RecordShow(prec, "OneTuple", out).field("getOneTuple", t.getOneTuple).done();
  }
};

// JSON: an array holding exactly the one element; the element's own failure passes unchanged.
template <class T>
struct JSONTraits<OneTuple<T>> {
  static JSValue show(const OneTuple<T>& t) { return JSValue::array(JSArray{showJSON(t.getOneTuple)}); }
  static Result<OneTuple<T>> read(const JSValue& v) {
    if (!v.isArray() || v.asArray().size() != 1) return Result<OneTuple<T>>::bad("Unable to read 1 tuple");
    Result<T> x = readJSON<T>(v.asArray()[0]);
    if (x.isBad()) return Result<OneTuple<T>>::bad(x.error());
    return Result<OneTuple<T>>::ok(OneTuple<T>{std::move(x).value()});
  }
};

namespace types_detail {
template <class... Args>
struct TupleOf {
  using type = std::tuple<std::decay_t<Args>...>;
};
template <>
struct TupleOf<> {
  using type = Unit;
};
template <class A>
struct TupleOf<A> {
  using type = OneTuple<std::decay_t<A>>;
};
}  // namespace types_detail

// The argument tuple type of a function of Args.
template <class... Args>
using ArgsTuple = typename types_detail::TupleOf<Args...>::type;

// A function of n arguments as a function of one tuple of them.
template <class R, class... Args>
auto uncurryVar(R (*f)(Args...)) {
  return [f](const ArgsTuple<Args...>& t) -> R {
    if constexpr (sizeof...(Args) == 0) {
      (void)t;
      return f();
    } else if constexpr (sizeof...(Args) == 1) {
      return f(t.getOneTuple);
    } else {
      return std::apply(f, t);
    }
  };
}

// From a function of one n-tuple: n = 0 gives f applied to Unit; n = 1 the function of one argument
// wrapped in a OneTuple; n >= 2 the function of n arguments.
template <std::size_t N, class F>
auto curryN(F f) {
  if constexpr (N == 0) {
    return f(Unit{});
  } else if constexpr (N == 1) {
    return [f](auto x) { return f(OneTuple<decltype(x)>{std::move(x)}); };
  } else {
    return [f](auto... xs) {
      static_assert(sizeof...(xs) == N, "curryN: wrong number of arguments");
      return f(std::make_tuple(std::move(xs)...));
    };
  }
}

}  // namespace corvel
