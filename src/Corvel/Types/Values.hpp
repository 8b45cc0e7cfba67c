// Constrained values: checked numbers and lists, address texts, Private and Secret wrappers, and the
// metadata interfaces of configuration objects.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/JSON/Conv.hpp"
#include "Corvel/JSON/StandardFields.hpp"
#include "Corvel/JSON/Value.hpp"
#include "Corvel/PyValue.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils/ClockTime.hpp"

namespace corvel {

// ---- Checked numbers -----------------------------------------------------------------------------
// A value of these types is made only by its check, so holders never test the condition again.

#define CORVEL_CHECKED_NUMBER(Name, mkName, fromName, accepts, prefix)                         \
  template <class T>                                                                            \
  class Name {                                                                                  \
   public:                                                                                      \
    const T& value() const { return v_; }                                                       \
    friend auto operator<=>(const Name&, const Name&) = default;                                \
    friend bool operator==(const Name&, const Name&) = default;                                 \
    template <class U>                                                                          \
    friend Result<Name<U>> mkName(U x);                                                         \
                                                                                                \
   private:                                                                                     \
    explicit Name(T v) : v_(std::move(v)) {}                                                    \
    T v_;                                                                                       \
  };                                                                                            \
  template <class U>                                                                            \
  Result<Name<U>> mkName(U x) {                                                                 \
    const U zero = static_cast<U>(0);                                                           \
    if (accepts) return Ok(Name<U>(std::move(x)));                                              \
    return Result<Name<U>>::bad(std::string(prefix) + show(x) + "'");                          \
  }                                                                                             \
  template <class T>                                                                            \
  const T& fromName(const Name<T>& w) {                                                          \
    return w.value();                                                                           \
  }                                                                                             \
  template <class T>                                                                            \
  struct ShowTraits<Name<T>> {                                                                  \
    static void showsPrec(int prec, const Name<T>& w, std::string& out) {                       \
      RecordShow r(prec, #Name, out);                                                           \
      r.field(#fromName, w.value());                                                            \
      r.done();                                                                                 \
    }                                                                                           \
  };                                                                                            \
  template <class T>                                                                            \
  struct JSONTraits<Name<T>> {                                                                  \
    static JSValue show(const Name<T>& w) { return showJSON(w.value()); }                       \
    static Result<Name<T>> read(const JSValue& v) {                                             \
      return readJSON<T>(v).andThen([](T x) { return mkName(std::move(x)); });                  \
    }                                                                                           \
  };

// The condition is pasted into the body of the mk function, so it may name that function's x and
// zero. The prefix must end with an opening quote, because the macro appends the shown number and
// the closing one. Zero is the case that separates the three: mkNonNegative(0) succeeds, while
// mkPositive(0) and mkNegative(0) are refused. A floating NaN fails every one of these comparisons
// and is refused by all three. JSON input goes through the same mk function, so it cannot get
// round the condition.
CORVEL_CHECKED_NUMBER(NonNegative, mkNonNegative, fromNonNegative, x >= zero,
                      "Invalid value for non-negative type '")
CORVEL_CHECKED_NUMBER(Positive, mkPositive, fromPositive, x > zero,
                      "Invalid value for positive type '")
CORVEL_CHECKED_NUMBER(Negative, mkNegative, fromNegative, x < zero,
                      "Invalid value for negative type '")
#undef CORVEL_CHECKED_NUMBER

// ---- Non-empty lists -----------------------------------------------------------------------------
// NonEmpty<char> is a non-empty text and travels as a JSON string; other element types travel as
// the JSON array of their elements.

template <class E>
struct NonEmptyStorage {
  using type = std::vector<E>;
};
// Must stand before anything instantiates NonEmpty<char>, which the text overloads of mkNonEmpty
// below do; a specialization declared after that point is ill-formed.
template <>
struct NonEmptyStorage<char> {
  using type = std::string;
};

// One message serves texts and lists alike. It quotes no value, since the only input ever refused
// is the empty one.
inline constexpr const char* kEmptyNonEmptyMessage = "Received empty value for non-empty list";

// The constructor is private and value() gives const access only, so an object can come into being
// only through check() or as a copy or move of another. Holders may therefore take the first
// element without testing. The exception is an object that has been moved from: its list may be
// empty, so do not read it again.
template <class E>
class NonEmpty {
 public:
  using List = typename NonEmptyStorage<E>::type;
  const List& value() const { return v_; }
  // Equality is spelled out because a hand-written <=> does not bring == with it, as a defaulted
  // one would.
  friend bool operator==(const NonEmpty& a, const NonEmpty& b) { return a.v_ == b.v_; }
  // The order is that of the underlying container, element by element with a shorter prefix first:
  // {1, 2} comes before {1, 2, 0}, which comes before {1, 3}.
  friend auto operator<=>(const NonEmpty& a, const NonEmpty& b) { return a.v_ <=> b.v_; }

  // The list is taken by value and moved on, so a caller that passes an rvalue pays for no copy.
  // Emptiness is the only test: a text of one blank passes, and the elements are not looked at.
  // Failure comes back as a bad Result.
  static Result<NonEmpty> check(List xs) {
    if (xs.empty()) return Result<NonEmpty>::bad(kEmptyNonEmptyMessage);
    return Result<NonEmpty>::ok(NonEmpty(std::move(xs)));
  }

 private:
  explicit NonEmpty(List xs) : v_(std::move(xs)) {}
  List v_;
};

using NonEmptyString = NonEmpty<char>;

// For lists whose element type is not char. A std::vector<char> does not compile here, because
// NonEmpty<char> stores a std::string; texts go to the overloads below.
template <class E>
Result<NonEmpty<E>> mkNonEmpty(std::vector<E> xs) {
  return NonEmpty<E>::check(std::move(xs));
}
inline Result<NonEmptyString> mkNonEmpty(std::string s) { return NonEmptyString::check(std::move(s)); }
// The pointer must not be null, as std::string is built from it directly. The text ends at the
// first zero byte, so "" is refused like an empty std::string.
inline Result<NonEmptyString> mkNonEmpty(const char* s) { return NonEmptyString::check(std::string(s)); }

// The reference points into w and lives no longer than it does. Copy the list when w is a
// temporary that ends with the statement.
template <class E>
const typename NonEmpty<E>::List& fromNonEmpty(const NonEmpty<E>& w) {
  return w.value();
}

template <class E>
struct ShowTraits<NonEmpty<E>> {
  // The record name is fixed, so a NonEmptyString also shows as NonEmpty; the alias leaves no
  // trace in the text.
  static void showsPrec(int prec, const NonEmpty<E>& w, std::string& out) {
    RecordShow r(prec, "NonEmpty", out);
    r.field("fromNonEmpty", w.value());
    r.done();
  }
};

template <class E>
struct JSONTraits<NonEmpty<E>> {
  static JSValue show(const NonEmpty<E>& w) { return showJSON(w.value()); }
  static Result<NonEmpty<E>> read(const JSValue& v) {
    using List = typename NonEmpty<E>::List;
    // Reading has two steps that can fail: first the JSON must have the shape of List, then the
    // list must hold something. So "" for a NonEmptyString and [] for a list of numbers both get
    // past the first step and are refused by check() with kEmptyNonEmptyMessage. The chaining is
    // andThen because check() itself returns a Result; with map the Results would be nested.
    return readJSON<List>(v).andThen([](List xs) { return NonEmpty<E>::check(std::move(xs)); });
  }
};

// ---- Address texts -------------------------------------------------------------------------------
// Unchecked by design: the text is kept exactly as given and ordered as text.

#define CORVEL_ADDRESS_TYPE(Name, mkName, fromName)                                \
  struct Name {                                                                     \
    std::string fromName;                                                           \
    friend auto operator<=>(const Name&, const Name&) = default;                    \
    friend bool operator==(const Name&, const Name&) = default;                     \
  };                                                                                \
  inline Result<Name> mkName(std::string s) { return Ok(Name{std::move(s)}); }      \
  inline const std::string& fromName(const Name& a) { return a.fromName; }          \
  template <>                                                                       \
  struct ShowTraits<Name> {                                                         \
    static void showsPrec(int prec, const Name& a, std::string& out) {              \
      RecordShow r(prec, #Name, out);                                               \
      r.field(#fromName, a.fromName);                                               \
      r.done();                                                                     \
    }                                                                               \
  };                                                                                \
  template <>                                                                       \
  struct JSONTraits<Name> {                                                         \
    static JSValue show(const Name& a) { return JSValue::string(a.fromName); }      \
    static Result<Name> read(const JSValue& v) {                                    \
      return readJSON<std::string>(v).map([](std::string s) { return Name{std::move(s)}; }); \
    }                                                                               \
  };

CORVEL_ADDRESS_TYPE(IPv4Address, mkIPv4Address, fromIPv4Address)
CORVEL_ADDRESS_TYPE(IPv4Network, mkIPv4Network, fromIPv4Network)
CORVEL_ADDRESS_TYPE(IPv6Address, mkIPv6Address, fromIPv6Address)
CORVEL_ADDRESS_TYPE(IPv6Network, mkIPv6Network, fromIPv6Network)
#undef CORVEL_ADDRESS_TYPE

// ---- Private and Secret --------------------------------------------------------------------------
// Both keep their value out of every diagnostic text. A Private travels in JSON as the plain value;
// a Secret never leaves the process through JSON, nor through a scripting literal.

inline constexpr const char* redacted = "<redacted>";

// The constructor is explicit, so a plain value is never wrapped by accident. Comparisons work on
// the real values; only showing hides them, and as it never touches the value, T needs no
// ShowTraits. In map and combine the result type is decayed: a function returning a const
// std::string& yields a wrapper with its own copy, not a dangling reference. The result type of
// andThen is whatever g returns, so g must do the wrapping itself. keepFirst and keepSecond return
// references to their arguments, which must outlive the use.
#define CORVEL_HIDDEN_WRAPPER(Name, getName)                                                   \
  template <class T>                                                                           \
  class Name {                                                                                 \
   public:                                                                                     \
    using value_type = T;                                                                      \
    explicit Name(T v) : v_(std::move(v)) {}                                                   \
    const T& getName() const { return v_; }                                                    \
    friend bool operator==(const Name& a, const Name& b) { return a.v_ == b.v_; }              \
    friend auto operator<=>(const Name& a, const Name& b) { return a.v_ <=> b.v_; }            \
    /* transform the held value, keeping the wrapper */                                        \
    template <class F>                                                                         \
    auto map(F&& f) const -> Name<std::decay_t<std::invoke_result_t<F, const T&>>> {            \
      return Name<std::decay_t<std::invoke_result_t<F, const T&>>>(std::forward<F>(f)(v_));    \
    }                                                                                          \
    /* replace the held value */                                                               \
    template <class U>                                                                         \
    Name<U> replace(U u) const {                                                               \
      return Name<U>(std::move(u));                                                            \
    }                                                                                          \
    /* chain into a step that wraps its own result */                                          \
    template <class G>                                                                         \
    auto andThen(G&& g) const -> std::invoke_result_t<G, const T&> {                           \
      return std::forward<G>(g)(v_);                                                           \
    }                                                                                          \
                                                                                               \
   private:                                                                                    \
    T v_;                                                                                      \
  };                                                                                           \
  template <class T>                                                                           \
  const T& getName(const Name<T>& w) {                                                         \
    return w.getName();                                                                        \
  }                                                                                            \
  /* a wrapped function applied to a wrapped argument */                                       \
  template <class F, class T>                                                                  \
  auto apply(const Name<F>& f, const Name<T>& x) {                                             \
    return x.map(f.getName());                                                                 \
  }                                                                                            \
  template <class F, class A, class B>                                                         \
  auto combine(F&& f, const Name<A>& a, const Name<B>& b)                                      \
      -> Name<std::decay_t<std::invoke_result_t<F, const A&, const B&>>> {                      \
    return Name<std::decay_t<std::invoke_result_t<F, const A&, const B&>>>(                    \
        std::forward<F>(f)(a.getName(), b.getName()));                                         \
  }                                                                                            \
  template <class A, class B>                                                                  \
  const Name<A>& keepFirst(const Name<A>& a, const Name<B>&) {                                 \
    return a;                                                                                  \
  }                                                                                            \
  template <class A, class B>                                                                  \
  const Name<B>& keepSecond(const Name<A>&, const Name<B>& b) {                                \
    return b;                                                                                  \
  }                                                                                            \
  template <class T>                                                                           \
  struct ShowTraits<Name<T>> {                                                                 \
    static void showsPrec(int, const Name<T>&, std::string& out) { out += redacted; }          \
  };

// Each use makes its own class and its own overloads of apply, combine, keepFirst and keepSecond,
// so a Private and a Secret cannot be mixed in one call. The JSON and scripting forms are written
// out separately below because there the two wrappers differ.
CORVEL_HIDDEN_WRAPPER(Private, getPrivate)
CORVEL_HIDDEN_WRAPPER(Secret, getSecret)
#undef CORVEL_HIDDEN_WRAPPER

template <class T>
struct JSONTraits<Private<T>> {
  // Writes the real value, so the resulting JSONValue is no longer protected: once converted,
  // showing it does not mask anything.
  static JSValue show(const Private<T>& p) { return showJSON(p.getPrivate()); }
  static Result<Private<T>> read(const JSValue& v) {
    // Wrapping cannot fail, so map is enough, and an error can come only from reading T.
    return readJSON<T>(v).map([](T x) { return Private<T>(std::move(x)); });
  }
};

template <class T>
struct JSONTraits<Secret<T>> {
  // Writing and reading are not inverses. A Secret<std::string> that is written and read back
  // holds the text "<redacted>", and no error reports the loss. Code that must pass on the real
  // value has to take it out with getSecret first. As the value is ignored, T needs no JSON writer
  // of its own.
  static JSValue show(const Secret<T>&) { return JSValue::string(redacted); }
  // Takes the plain value of T, not some wrapped form, so secrets can come in through JSON even
  // though they do not go out that way.
  static Result<Secret<T>> read(const JSValue& v) {
    return readJSON<T>(v).map([](T x) { return Secret<T>(std::move(x)); });
  }
};

// Scripting literals. A Private shows its value there; a Secret never does, so that no secret can
// reach a literal, a log or a debug text.
template <class T>
struct PyValue<Private<T>> {
  // The qualification is needed: inside this member the bare name showValue finds the member
  // itself, which hides the free function and does not take a T.
  static std::string showValue(const Private<T>& p) { return "Private(" + corvel::showValue(p.getPrivate()) + ")"; }
};
template <class T>
struct PyValue<Secret<T>> {
  // All Secrets of every type give this same literal, so two different ones cannot be told apart
  // by it, and the original cannot be rebuilt from it.
  static std::string showValue(const Secret<T>&) { return "Secret(" + showQuoted(redacted) + ")"; }
};

// A JSON object whose values are held privately. Its pairs keep their order and repeated keys;
// written as JSON it is the object of the plain values.
struct PrivateJSObject {
  // A plain vector of pairs, so finding a key means a scan, and nothing here merges or refuses a
  // key that occurs twice.
  std::vector<std::pair<std::string, Private<JSValue>>> fromJSObject;
  // Compares the real values pair by pair, and position counts: an object with keys a, b is
  // unequal to one with keys b, a even when the values under each key agree.
  friend bool operator==(const PrivateJSObject&, const PrivateJSObject&) = default;
};

// Each value is turned into JSON before it is wrapped, so T needs a JSON writer and the wrapper
// holds a JSValue whatever T was. The pairs ("a", 1) and ("b", 2) become the keys a and b, each
// over a private JSON number, which revealValInJSObject can later lay open. No pairs give an empty
// object.
template <class T>
PrivateJSObject showPrivateJSObject(const std::vector<std::pair<std::string, T>>& kvs) {
  PrivateJSObject out;
  out.fromJSObject.reserve(kvs.size());
  for (const auto& [k, v] : kvs) out.fromJSObject.emplace_back(k, Private<JSValue>(showJSON(v)));
  return out;
}

// Every value becomes "<redacted>"; the values are never looked at.
template <class T>
JSObject showSecretJSObject(const std::vector<std::pair<std::string, T>>& kvs) {
  JSObject out;
  out.reserve(kvs.size());
  // Only the key is read, so T needs no JSON writer. Unlike the result of showPrivateJSObject,
  // this one holds no real value and nothing can be recovered from it; the keys and the number of
  // entries do remain visible.
  for (const auto& kv : kvs) out.emplace_back(kv.first, JSValue::string(redacted));
  return out;
}

// The same pairs with the held values in place of the wrappers.
JSObject revealValInJSObject(const PrivateJSObject& obj);

template <>
struct JSONTraits<PrivateJSObject> {
  // The output carries the real values, so it suits storage or transport but not messages;
  // ShowTraits below gives the masked form.
  static JSValue show(const PrivateJSObject& o) { return JSValue::object(revealValInJSObject(o)); }
  // Any JSON object; each value is kept as it is, privately.
  static Result<PrivateJSObject> read(const JSValue& v);
};

template <>
struct ShowTraits<PrivateJSObject> {
  static void showsPrec(int prec, const PrivateJSObject& o, std::string& out);
};

// ---- Object-metadata interfaces ------------------------------------------------------------------
// Configuration records implement these by providing the free functions, found by argument lookup.
// Each answers from the record's own field, so a result may come by value or by reference.

template <class R, class T>
concept MetadataGives = std::same_as<std::remove_cvref_t<R>, T>;

// The function is called on a const T&, so one that takes a non-const reference does not count.
// MetadataGives strips const and the reference before comparing, so both TagSet and const TagSet&
// qualify. Declare the function in the record's own namespace and before the concept is first
// tested for that record, since the answer for a type must not change later in the program.
template <class T>
concept TagsObject = requires(const T& x) {
  { tagsOf(x) } -> MetadataGives<TagSet>;
};
// The type must match exactly, not merely convert: a serialOf that returns a 32-bit integer does
// not satisfy this, though the value would fit.
template <class T>
concept SerialNoObject = requires(const T& x) {
  { serialOf(x) } -> MetadataGives<int64_t>;
};
template <class T>
concept ForthcomingObject = requires(const T& x) {
  { isForthcoming(x) } -> MetadataGives<bool>;
};
// A uuidOf returning a string view or a character pointer fails for the same reason; it has to
// give a std::string or a reference to one.
template <class T>
concept UuidObject = requires(const T& x) {
  { uuidOf(x) } -> MetadataGives<std::string>;
};
// Both functions are required; a record with only one of the two times does not qualify.
template <class T>
concept TimeStampObject = requires(const T& x) {
  { cTimeOf(x) } -> MetadataGives<ClockTime>;
  { mTimeOf(x) } -> MetadataGives<ClockTime>;
};

}  // namespace corvel
