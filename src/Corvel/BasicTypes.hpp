// The fallible result of the whole system: a failure value (Bad, first) or a success value (Ok, second).
#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvel {

// A broken internal invariant (the fatal internal texts, such as stepping past the last case of
// an enumeration). Never caught except by tests and main.
class ProgrammingError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The value of an operation that succeeds with nothing to say.
struct Unit {
  friend bool operator==(Unit, Unit) { return true; }
};

template <class E>
struct BadValue {
  E value;
};
template <class T>
struct OkValue {
  T value;
};

template <class E>
BadValue<std::decay_t<E>> Bad(E&& e) {
  return {std::forward<E>(e)};
}
inline BadValue<std::string> Bad(const char* e) { return {std::string(e)}; }
template <class T>
OkValue<std::decay_t<T>> Ok(T&& x) {
  return {std::forward<T>(x)};
}
inline OkValue<std::string> Ok(const char* x) { return {std::string(x)}; }
inline OkValue<Unit> Ok() { return {Unit{}}; }

template <class E, class T>
class GenericResult {
 public:
  using error_type = E;
  using value_type = T;

  template <class E2, class = std::enable_if_t<std::is_constructible_v<E, E2>>>
  GenericResult(BadValue<E2> b) : v_(std::in_place_index<0>, std::move(b.value)) {}
  template <class T2, class = std::enable_if_t<std::is_constructible_v<T, T2>>>
  GenericResult(OkValue<T2> o) : v_(std::in_place_index<1>, std::move(o.value)) {}

  static GenericResult bad(E e) { return GenericResult(std::in_place_index<0>, std::move(e)); }
  static GenericResult ok(T x) { return GenericResult(std::in_place_index<1>, std::move(x)); }

  bool isOk() const { return v_.index() == 1; }
  bool isBad() const { return v_.index() == 0; }
  explicit operator bool() const { return isOk(); }

  // Callers check the case first; asking a Bad for its value is a programming error.
  const T& value() const& { return std::get<1>(v_); }
  T& value() & { return std::get<1>(v_); }
  T&& value() && { return std::get<1>(std::move(v_)); }
  const E& error() const& { return std::get<0>(v_); }
  E&& error() && { return std::get<0>(std::move(v_)); }

  // Ok x becomes Ok (f x); a Bad stays.
  template <class F>
  auto map(F&& f) const& -> GenericResult<E, std::decay_t<std::invoke_result_t<F, const T&>>> {
    using R = GenericResult<E, std::decay_t<std::invoke_result_t<F, const T&>>>;
    if (isBad()) return R::bad(error());
    return R::ok(std::forward<F>(f)(value()));
  }
  template <class F>
  auto map(F&& f) && -> GenericResult<E, std::decay_t<std::invoke_result_t<F, T&&>>> {
    using R = GenericResult<E, std::decay_t<std::invoke_result_t<F, T&&>>>;
    if (isBad()) return R::bad(std::move(*this).error());
    return R::ok(std::forward<F>(f)(std::move(*this).value()));
  }

  // Bad stays and f is not called; Ok x gives f x.
  template <class F>
  auto andThen(F&& f) const& -> std::invoke_result_t<F, const T&> {
    using R = std::invoke_result_t<F, const T&>;
    if (isBad()) return R::bad(error());
    return std::forward<F>(f)(value());
  }
  template <class F>
  auto andThen(F&& f) && -> std::invoke_result_t<F, T&&> {
    using R = std::invoke_result_t<F, T&&>;
    if (isBad()) return R::bad(std::move(*this).error());
    return std::forward<F>(f)(std::move(*this).value());
  }

  // Changes the failure value; Ok stays.
  template <class F>
  auto mapError(F&& f) const& -> GenericResult<std::decay_t<std::invoke_result_t<F, const E&>>, T> {
    using R = GenericResult<std::decay_t<std::invoke_result_t<F, const E&>>, T>;
    if (isOk()) return R::ok(value());
    return R::bad(std::forward<F>(f)(error()));
  }

  // Ok stays; on Bad e the handler's result (h e) is the outcome.
  template <class H>
  GenericResult catchError(H&& h) const& {
    if (isOk()) return *this;
    return std::forward<H>(h)(error());
  }

  // This result when Ok, else the alternative computed by y (its failure, if any, is the outcome).
  template <class Y>
  GenericResult orElse(Y&& y) const& {
    if (isOk()) return *this;
    return std::forward<Y>(y)();
  }

  const T& valueOr(const T& d) const& { return isOk() ? value() : d; }

  friend bool operator==(const GenericResult& a, const GenericResult& b) { return a.v_ == b.v_; }

 private:
  template <std::size_t I, class V>
  GenericResult(std::in_place_index_t<I> i, V&& v) : v_(i, std::forward<V>(v)) {}
  std::variant<E, T> v_;
};

template <class T>
using Result = GenericResult<std::string, T>;

// Prefixes the owner's name to a failure message: the only way context is added to errors.
template <class T>
Result<T> annotateResult(const std::string& owner, Result<T> r) {
  if (r.isOk()) return r;
  return Result<T>::bad(owner + ": " + r.error());
}

}  // namespace corvel
