// The fallible result of the whole system: a failure value (Bad, first) or a success value (Ok, second).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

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

// ---- failure values built from texts ----

// How a failure type is built from a text (strMsg) and how two failures are joined (used by
// choice). Specialise for other failure types.
template <class E, class = void>
struct ErrorTraits;

template <>
struct ErrorTraits<std::string> {
  static std::string strMsg(std::string t) { return t; }
  static std::string join(std::string a, const std::string& b) { return a + b; }
};

template <class E>
E strMsg(std::string t) {
  return ErrorTraits<E>::strMsg(std::move(t));
}

inline constexpr const char* kEmptyResultMessage = "zero Result when used as empty";

// ---- either values ----

// A value of one of two kinds: Left (first) or Right (second); L and R may be the same type.
template <class L, class R>
class Either {
 public:
  static Either left(L l) { return Either(std::in_place_index<0>, std::move(l)); }
  static Either right(R r) { return Either(std::in_place_index<1>, std::move(r)); }
  bool isLeft() const { return v_.index() == 0; }
  bool isRight() const { return v_.index() == 1; }
  const L& leftValue() const { return std::get<0>(v_); }
  const R& rightValue() const { return std::get<1>(v_); }
  friend bool operator==(const Either& a, const Either& b) { return a.v_ == b.v_; }

 private:
  template <std::size_t I, class V>
  Either(std::in_place_index_t<I> i, V&& v) : v_(i, std::forward<V>(v)) {}
  std::variant<L, R> v_;
};

template <class L, class R>
bool isLeft(const Either<L, R>& e) {
  return e.isLeft();
}
template <class L, class R>
bool isRight(const Either<L, R>& e) {
  return e.isRight();
}

template <class L, class R>
GenericResult<L, R> eitherToResult(const Either<L, R>& e) {
  if (e.isLeft()) return GenericResult<L, R>::bad(e.leftValue());
  return GenericResult<L, R>::ok(e.rightValue());
}

// ---- building and taking apart ----

template <class C, class E, class T, class FBad, class FOk>
C genericResult(FBad&& fBad, FOk&& fOk, const GenericResult<E, T>& r) {
  if (r.isBad()) return std::forward<FBad>(fBad)(r.error());
  return std::forward<FOk>(fOk)(r.value());
}

template <class E, class T>
bool isOk(const GenericResult<E, T>& r) {
  return r.isOk();
}
template <class E, class T>
bool isBad(const GenericResult<E, T>& r) {
  return r.isBad();
}

// The success values, in list order.
template <class E, class T>
std::vector<T> justOk(const std::vector<GenericResult<E, T>>& rs) {
  std::vector<T> out;
  for (const auto& r : rs)
    if (r.isOk()) out.push_back(r.value());
  return out;
}
// The failure values, in list order.
template <class E, class T>
std::vector<E> justBad(const std::vector<GenericResult<E, T>>& rs) {
  std::vector<E> out;
  for (const auto& r : rs)
    if (r.isBad()) out.push_back(r.error());
  return out;
}

// Fails with a message built through strMsg.
template <class T, class E = std::string>
GenericResult<E, T> failError(std::string message) {
  return GenericResult<E, T>::bad(strMsg<E>(std::move(message)));
}

// The empty value of choice: a failure with kEmptyResultMessage.
template <class T, class E = std::string>
GenericResult<E, T> emptyResult() {
  return failError<T, E>(kEmptyResultMessage);
}

// Ok x with another success value.
template <class E, class T, class V>
GenericResult<E, std::decay_t<V>> replaceOk(V&& v, const GenericResult<E, T>& r) {
  using R = GenericResult<E, std::decay_t<V>>;
  if (r.isBad()) return R::bad(r.error());
  return R::ok(std::forward<V>(v));
}

// g applied to both success values; the first Bad from the left decides.
template <class E, class A, class B, class G>
auto combine(G&& g, const GenericResult<E, A>& ra, const GenericResult<E, B>& rb)
    -> GenericResult<E, std::decay_t<std::invoke_result_t<G, const A&, const B&>>> {
  using R = GenericResult<E, std::decay_t<std::invoke_result_t<G, const A&, const B&>>>;
  if (ra.isBad()) return R::bad(ra.error());
  if (rb.isBad()) return R::bad(rb.error());
  return R::ok(std::forward<G>(g)(ra.value(), rb.value()));
}

// Both must succeed; the value of the first (keepFirst) or the second (keepSecond).
template <class E, class A, class B>
GenericResult<E, A> keepFirst(const GenericResult<E, A>& ra, const GenericResult<E, B>& rb) {
  if (ra.isBad()) return ra;
  if (rb.isBad()) return GenericResult<E, A>::bad(rb.error());
  return ra;
}
template <class E, class A, class B>
GenericResult<E, B> keepSecond(const GenericResult<E, A>& ra, const GenericResult<E, B>& rb) {
  if (ra.isBad()) return GenericResult<E, B>::bad(ra.error());
  return rb;
}

// ---- choice ----

namespace detail {
template <class E, class T>
GenericResult<E, T> joinFailures(const E& e1, const GenericResult<E, T>& rb) {
  if (rb.isOk()) return rb;
  return GenericResult<E, T>::bad(
      ErrorTraits<E>::join(ErrorTraits<E>::join(e1, strMsg<E>("; ")), rb.error()));
}
}  // namespace detail

// The first Ok, or both failures joined with "; " between them.
template <class E, class T>
GenericResult<E, T> choice(const GenericResult<E, T>& ra, const GenericResult<E, T>& rb) {
  if (ra.isOk()) return ra;
  return detail::joinFailures(ra.error(), rb);
}
// The same with a deferred second alternative, computed only when the first fails.
template <class E, class T, class F,
          class = std::enable_if_t<std::is_invocable_r_v<GenericResult<E, T>, F>>>
GenericResult<E, T> choice(const GenericResult<E, T>& ra, F&& rb) {
  if (ra.isOk()) return ra;
  return detail::joinFailures(ra.error(), GenericResult<E, T>(std::forward<F>(rb)()));
}

// ---- error contexts ----

// Converts the failure value (applied only to a failure that occurred).
template <class F, class E, class T>
auto withError(F&& f, const GenericResult<E, T>& r) {
  return r.mapError(std::forward<F>(f));
}

// A text result in a context whose failure type is built by strMsg.
template <class E, class T>
GenericResult<E, T> toErrorStr(const Result<T>& r) {
  if (r.isOk()) return GenericResult<E, T>::ok(r.value());
  return GenericResult<E, T>::bad(strMsg<E>(r.error()));
}

// On failure, the handler's result (with its own failure type) is the outcome.
template <class E1, class T, class H>
auto catchErrorT(const GenericResult<E1, T>& r, H&& h) -> std::invoke_result_t<H, const E1&> {
  using R = std::invoke_result_t<H, const E1&>;
  if (r.isOk()) return R::ok(r.value());
  return std::forward<H>(h)(r.error());
}

// Never fails: the outcome as an either value (Left failure, Right success).
template <class E, class T>
GenericResult<E, Either<E, T>> tryError(const GenericResult<E, T>& r) {
  using V = Either<E, T>;
  if (r.isOk()) return GenericResult<E, V>::ok(V::right(r.value()));
  return GenericResult<E, V>::ok(V::left(r.error()));
}

// Prefixes the owner's name to a failure message: with annotateError the only way context is
// added to errors.
template <class T>
Result<T> annotateResult(const std::string& owner, Result<T> r) {
  if (r.isOk()) return r;
  return Result<T>::bad(owner + ": " + r.error());
}

// The same for any failure type that can be built from a text and joined.
template <class E, class T>
GenericResult<E, T> annotateError(const std::string& owner, GenericResult<E, T> r) {
  if (r.isOk()) return r;
  return GenericResult<E, T>::bad(ErrorTraits<E>::join(strMsg<E>(owner + ": "), r.error()));
}

// ---- lists of results ----

// All values, or the first failure in list order.
template <class E, class T>
GenericResult<E, std::vector<T>> sequenceResults(const std::vector<GenericResult<E, T>>& rs) {
  std::vector<T> out;
  out.reserve(rs.size());
  for (const auto& r : rs) {
    if (r.isBad()) return GenericResult<E, std::vector<T>>::bad(r.error());
    out.push_back(r.value());
  }
  return GenericResult<E, std::vector<T>>::ok(std::move(out));
}

// f over every element in order, stopping at the first failure.
template <class Range, class F>
auto mapM(F&& f, const Range& xs) {
  using R = std::decay_t<std::invoke_result_t<F&, decltype(*std::begin(xs))>>;
  using E = typename R::error_type;
  using T = typename R::value_type;
  std::vector<T> out;
  for (const auto& x : xs) {
    R r = f(x);
    if (r.isBad()) return GenericResult<E, std::vector<T>>::bad(std::move(r).error());
    out.push_back(std::move(r).value());
  }
  return GenericResult<E, std::vector<T>>::ok(std::move(out));
}

// Left fold with a fallible step, stopping at the first failure.
template <class Range, class A, class F>
auto foldM(F&& f, A acc, const Range& xs) -> std::invoke_result_t<F&, const A&, decltype(*std::begin(xs))> {
  using R = std::invoke_result_t<F&, const A&, decltype(*std::begin(xs))>;
  for (const auto& x : xs) {
    R r = f(acc, x);
    if (r.isBad()) return r;
    acc = std::move(r).value();
  }
  return R::ok(std::move(acc));
}

// The successive success values of a step, produced on demand; the start value is not part of
// the sequence and the first failure ends it.
template <class F, class A>
class IterateOk {
 public:
  IterateOk(F f, A start) : f_(std::move(f)), current_(std::move(start)) {}

  // The next value, or nothing once a step has failed.
  std::optional<A> next() {
    if (done_) return std::nullopt;
    auto r = f_(*current_);
    if (r.isBad()) {
      done_ = true;
      current_.reset();
      return std::nullopt;
    }
    current_ = std::move(r).value();
    return current_;
  }

  // At most n values (all of them, up to the first failure, when the step fails earlier).
  std::vector<A> take(std::size_t n) {
    std::vector<A> out;
    while (out.size() < n) {
      auto v = next();
      if (!v) break;
      out.push_back(std::move(*v));
    }
    return out;
  }

 private:
  F f_;
  std::optional<A> current_;
  bool done_ = false;
};

template <class F, class A>
IterateOk<std::decay_t<F>, A> iterateOk(F&& f, A start) {
  return IterateOk<std::decay_t<F>, A>(std::forward<F>(f), std::move(start));
}

// The value of the first pair whose condition holds, else the default.
template <class T>
T select(T def, const std::vector<std::pair<bool, T>>& pairs) {
  for (const auto& p : pairs)
    if (p.first) return p.second;
  return def;
}

// The default for an empty list, else f of the first element.
template <class T, class F, class X>
T runListHead(T def, F&& f, const std::vector<X>& xs) {
  if (xs.empty()) return def;
  return std::forward<F>(f)(xs.front());
}

// ---- name lookup ----

// How well a given name matched known names; a smaller case is a better match.
enum class MatchPriority : int { ExactMatch, MultipleMatch, PartialMatch, FailMatch };

std::string_view matchPriorityName(MatchPriority p);
// Enumeration stepping; outside the range these throw ProgrammingError with the fatal texts.
MatchPriority matchPriorityToEnum(int n);
int matchPriorityFromEnum(MatchPriority p);
MatchPriority matchPrioritySucc(MatchPriority p);
MatchPriority matchPriorityPred(MatchPriority p);

struct LookupResult {
  MatchPriority lrMatchPriority;
  std::string lrContent;

  // Results compare by priority alone.
  friend bool operator==(const LookupResult& a, const LookupResult& b) {
    return a.lrMatchPriority == b.lrMatchPriority;
  }
  friend auto operator<=>(const LookupResult& a, const LookupResult& b) {
    return a.lrMatchPriority <=> b.lrMatchPriority;
  }
};

// True when the known name begins with the given name followed by ".".
bool prefixMatch(std::string_view given, std::string_view known);
bool goodMatchPriority(MatchPriority p);
bool goodLookupResult(const LookupResult& r);
LookupResult compareNameComponent(const std::string& known, const std::string& given);
// Resolves a name, possibly shortened to its leading dot-separated components.
LookupResult lookupName(const std::vector<std::string>& known, const std::string& given);

}  // namespace corvel
