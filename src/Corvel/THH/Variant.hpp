// Objects with a real and a forthcoming variant, told apart by the boolean key "forthcoming".
//
//   #define CORVEL_DISK_FIELDS(F, X)   (continued with backslashes)
//     F(X, LogicalId, (simpleField<LogicalId>("logical_id")), LOOSE, LogicalId)
//     F(X, Size, (simpleField<int64_t>("size")), LOOSE, int64_t)
//     F(X, Uuid, (presentInForthcoming(simpleField<std::string>("uuid"))), SAME, std::string)
//   CORVEL_DECLARE_FORTHCOMING(Disk, disk, Disk, CORVEL_DISK_FIELDS)   // header
//   CORVEL_DEFINE_FORTHCOMING(Disk, disk, Disk, CORVEL_DISK_FIELDS)    // one .cpp
//
// The arguments are the object name N, the accessor prefix p and p with its first letter
// upper-cased. LOOSE marks a field that makeOptional loosens (required, no default, not present in
// forthcoming objects): std::optional in the forthcoming record; SAME keeps the member type. The
// flag is checked against the field when the declaration is built. This gives the records
// RealDiskData {realDiskSize, ...} and ForthcomingDiskData {forthcomingDiskSize, ...}, the object
// type Disk (a std::variant of the two), the constructors RealDisk and ForthcomingDisk, the
// predicate diskForthcoming, spanning accessors diskSize(d) (the forthcoming member type) and update
// accessors diskSizeL (diskSizeL(d) reads, diskSizeL.set(d, x) writes a plain value, keeping the case).
// A field list may refer to the object type itself (std::vector<Disk> children).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Corvel/THH/Record.hpp"

namespace corvel {

// Holds plain pointers and owns neither record, so both must outlive it. CORVEL_DEFINE_FORTHCOMING
// meets this by passing function-local statics, which last until the program ends.
struct ForthcomingDecl {
  const RecordDecl* real;
  const RecordDecl* forthcoming;
  // Names the positions of the array form for both variants alike. The flag has position 0, and
  // the rest is copied from the real record only.
  std::vector<std::string> keys;  // "forthcoming" followed by the records' key list
};

// p and C are the object's accessor prefix and that prefix with its first letter upper-cased; a C
// that is anything else is refused.
ForthcomingDecl makeForthcomingDecl(const RecordDecl& real, const RecordDecl& forthcoming, std::string_view p,
                                    std::string_view C);

namespace forthcoming_detail {
// Whether the pairs hold ("forthcoming", true) anywhere.
bool hasForthcomingPair(const JSObject& obj);
// rec is untyped, so it must point to the very struct that d describes. From precedence 11 on, the
// constructor and its record are put in parentheses, as for a constructor used as an argument.
void showCase(int prec, const char* ctor, const RecordDecl& d, const void* rec, std::string& out);
}  // namespace forthcoming_detail

// Satisfied by an overload of corvelForthcomingDecl that takes const N*, which
// CORVEL_DECLARE_FORTHCOMING declares next to N. The trait specializations further down are chosen
// through this concept, so without that overload N gets none of them.
template <class N>
concept DeclaredForthcoming = requires(const N* p) {
  { corvelForthcomingDecl(p) } -> std::same_as<const ForthcomingDecl&>;
};

template <DeclaredForthcoming N>
const ForthcomingDecl& forthcomingDecl() {
  // The null pointer only selects the overload by its type. The generated function leaves the
  // parameter unnamed and never reads it.
  return corvelForthcomingDecl(static_cast<const N*>(nullptr));
}

// A real object is written without any flag, and that is enough to read it back: with no
// ("forthcoming", true) pair, forthcomingFromDictWKeys stays with the real record.
template <DeclaredForthcoming N>
JSObject forthcomingToDict(const N& v) {
  const ForthcomingDecl& d = forthcomingDecl<N>();
  JSObject out;
  // get_if gives null when the other alternative is held, so this one test both picks the branch
  // and yields the pointer that toDict needs.
  if (const auto* r = std::get_if<0>(&v)) {
    d.real->toDict(r, out);
  } else {
    out.emplace_back("forthcoming", JSValue::boolean(true));
    d.forthcoming->toDict(std::get_if<1>(&v), out);
  }
  return out;
}

// Any ("forthcoming", true) pair selects the forthcoming record, which reads all the pairs.
template <DeclaredForthcoming N>
Result<std::pair<N, UsedKeys>> forthcomingFromDictWKeys(const JSObject& obj) {
  const ForthcomingDecl& d = forthcomingDecl<N>();
  // A default-constructed variant holds its first alternative, so v starts out as an empty real
  // object and only the forthcoming case has to switch.
  N v;
  const RecordDecl* rd = d.real;
  void* target;
  if (forthcoming_detail::hasForthcomingPair(obj)) {
    // Must come before get_if<1>, which would return null while v still holds the real record.
    v.template emplace<1>();
    rd = d.forthcoming;
    target = std::get_if<1>(&v);
  } else {
    target = std::get_if<0>(&v);
  }
  // readFields writes through an untyped pointer, so rd and target have to be switched together.
  // On an error, v is dropped with whatever was already read into it.
  if (auto err = rd->readFields(obj, target)) return Bad(std::move(*err));
  return Ok(std::pair<N, UsedKeys>(std::move(v), rd->usedKeys()));
}

// Drops the used keys, and nothing on this path calls checkUsedKeys. A caller that wants to refuse
// unknown keys needs forthcomingFromDictWKeys and its second result.
template <DeclaredForthcoming N>
Result<N> forthcomingFromDict(const JSObject& obj) {
  auto r = forthcomingFromDictWKeys<N>(obj);
  if (r.isBad()) return Bad(std::move(r).error());
  return Ok(std::move(r).value().first);
}

// The dictionary is laid out by the shared key list, so both variants use the same positions. A
// real object brings no "forthcoming" pair for position 0.
template <DeclaredForthcoming N>
JSArray forthcomingToJSArray(const N& v) {
  return defaultToJSArray(forthcomingToDict(v), forthcomingDecl<N>().keys);
}

// Pairing the elements with the key list turns the array back into a dictionary, so the variant is
// chosen as for any dictionary: true paired with "forthcoming" selects the forthcoming record,
// anything else the real one.
template <DeclaredForthcoming N>
Result<N> forthcomingFromJSArray(const JSArray& xs) {
  auto pairs = pairJSArrayWithKeys(forthcomingDecl<N>().keys, xs);
  if (pairs.isBad()) return Bad(std::move(pairs).error());
  return forthcomingFromDict<N>(pairs.value());
}

// The first "forthcoming" pair decides; the chosen record reads the rest and refuses unknown keys.
template <DeclaredForthcoming N>
Result<N> forthcomingReadJSON(const JSValue& v) {
  // Makes the reader for one variant; which is the variant index, 1 for forthcoming and 0 for
  // real. The reader captures only that number and looks up the declaration when it runs, so it
  // holds no reference to this call's locals.
  auto readAs = [](std::size_t which) {
    return std::function<Result<N>(const JSValue&)>([which](const JSValue& rest) -> Result<N> {
      const ForthcomingDecl& d = forthcomingDecl<N>();
      const RecordDecl* rd = which ? d.forthcoming : d.real;
      N out;
      void* target;
      if (which) {
        out.template emplace<1>();
        target = std::get_if<1>(&out);
      } else {
        target = std::get_if<0>(&out);
      }
      // asObject is called without a test of the kind, so the reader relies on being handed an
      // object.
      if (auto err = rd->readFields(rest.asObject(), target)) return Bad(std::move(*err));
      // The keys are compared with those of the chosen record, after its fields were read. A field
      // error is therefore reported ahead of an unknown key.
      auto chk = checkUsedKeys(rest.asObject(), rd->usedKeys());
      if (chk.isBad()) return Bad(std::move(chk).error());
      return Ok(std::move(out));
    });
  };
  // The reader for the forthcoming record goes first and the one for the real record second;
  // swapping them would read each variant as the other.
  return branchOnField<N>("forthcoming", readAs(1), readAs(0), v);
}

// The real record's object, or ("forthcoming", true) in front of the forthcoming record's.
template <DeclaredForthcoming N>
JSValue forthcomingShowJSON(const N& v) {
  const ForthcomingDecl& d = forthcomingDecl<N>();
  JSObject out;
  if (const auto* r = std::get_if<0>(&v)) {
    d.real->toDict(r, out);
    return JSValue::object(std::move(out));
  }
  d.forthcoming->toDict(std::get_if<1>(&v), out);
  return addField({"forthcoming", JSValue::boolean(true)}, JSValue::object(std::move(out)));
}

// Makes the object type usable wherever JSON conversion goes through JSONTraits, for example as
// the element of a OneTuple.
template <DeclaredForthcoming N>
struct JSONTraits<N> {
  static JSValue show(const N& v) { return forthcomingShowJSON(v); }
  static Result<N> read(const JSValue& v) { return forthcomingReadJSON<N>(v); }
};

template <DeclaredForthcoming N>
struct DictObject<N> {
  static JSObject toDict(const N& v) { return forthcomingToDict(v); }
  static Result<std::pair<N, UsedKeys>> fromDictWKeys(const JSObject& o) { return forthcomingFromDictWKeys<N>(o); }
};

template <DeclaredForthcoming N>
struct ArrayObject<N> {
  static JSArray toJSArray(const N& v) { return forthcomingToJSArray(v); }
  static Result<N> fromJSArray(const JSArray& xs) { return forthcomingFromJSArray<N>(xs); }
};

// Needs more than the concept asks for: N must also have the two case names as static members,
// which the declaring macro adds. The output is the case name followed by the record, as in
// RealDisk and then the text of RealDiskData.
template <DeclaredForthcoming N>
struct ShowTraits<N> {
  static void showsPrec(int prec, const N& v, std::string& out) {
    const ForthcomingDecl& d = forthcomingDecl<N>();
    if (const auto* r = std::get_if<0>(&v))
      forthcoming_detail::showCase(prec, N::corvelRealCase, *d.real, r, out);
    else
      forthcoming_detail::showCase(prec, N::corvelForthcomingCase, *d.forthcoming, std::get_if<1>(&v), out);
  }
};

namespace forthcoming_detail {
// Lifts a field of the real record to the type that the accessor returns for both variants. With
// Loose, an int64_t 5 becomes an optional holding 5; without it, 5 is returned as it is. if
// constexpr is needed because the two branches return different types under one auto.
template <bool Loose, class T>
auto span(const T& x) {
  if constexpr (Loose)
    return std::optional<T>(x);
  else
    return x;
}
}  // namespace forthcoming_detail

}  // namespace corvel

// The flag of a field is pasted onto these names to pick the member type and, below, the matching
// boolean. LOOSE with int64_t gives std::optional<int64_t>, SAME with std::string gives
// std::string. A new flag needs a macro in both pairs.
#define CORVEL_FC_TYPE_LOOSE(...) std::optional<__VA_ARGS__>
#define CORVEL_FC_TYPE_SAME(...) __VA_ARGS__
#define CORVEL_FC_IS_LOOSE_LOOSE true
#define CORVEL_FC_IS_LOOSE_SAME false
// These pick one part of the context, which travels through the field list as a single
// parenthesized argument. Written as CORVEL_FC_C ctx with ctx being (Disk, disk, Disk), the text
// becomes a macro call and yields the last Disk.
#define CORVEL_FC_N(N, p, C) N
#define CORVEL_FC_P(N, p, C) p
#define CORVEL_FC_C(N, p, C) C

// The steps _I and _II are needed because ## pastes its operands unexpanded. The first step forms
// CORVEL_FC_C (Disk, disk, Disk), _I expands it to Disk, and only _II pastes, giving int64_t
// realDiskSize; for the field Size. Pasting earlier would join the macro's name instead of Disk.
#define CORVEL_FC_REAL_MEMBER_(ctx, sel, fe, flag, ...) CORVEL_FC_REAL_MEMBER_I(CORVEL_FC_C ctx, sel, __VA_ARGS__)
#define CORVEL_FC_REAL_MEMBER_I(C, sel, ...) CORVEL_FC_REAL_MEMBER_II(C, sel, __VA_ARGS__)
#define CORVEL_FC_REAL_MEMBER_II(C, sel, ...) __VA_ARGS__ real##C##sel;

// Same steps, with the type first passed through the flag: Size, marked LOOSE, becomes
// std::optional<int64_t> forthcomingDiskSize, and Uuid, marked SAME, becomes std::string
// forthcomingDiskUuid.
#define CORVEL_FC_FORTH_MEMBER_(ctx, sel, fe, flag, ...) \
  CORVEL_FC_FORTH_MEMBER_I(CORVEL_FC_C ctx, sel, CORVEL_FC_TYPE_##flag(__VA_ARGS__))
#define CORVEL_FC_FORTH_MEMBER_I(C, sel, ...) CORVEL_FC_FORTH_MEMBER_II(C, sel, __VA_ARGS__)
#define CORVEL_FC_FORTH_MEMBER_II(C, sel, ...) __VA_ARGS__ forthcoming##C##sel;

// Passes the type twice: wrapped according to the flag, as the accessor's result FT, and plain, as
// the argument type of set.
#define CORVEL_FC_ACCESSOR_(ctx, sel, fe, flag, ...)                                                     \
  CORVEL_FC_ACCESSOR_I(CORVEL_FC_N ctx, CORVEL_FC_P ctx, CORVEL_FC_C ctx, sel, flag, CORVEL_FC_IS_LOOSE_##flag, \
                       CORVEL_FC_TYPE_##flag(__VA_ARGS__), __VA_ARGS__)
#define CORVEL_FC_ACCESSOR_I(...) CORVEL_FC_ACCESSOR_II(__VA_ARGS__)
// Reading returns a copy: for a real disk of size 5, diskSize gives an optional holding 5, for a
// forthcoming one the member as it stands, possibly empty. set changes a copy and leaves v alone.
// As it takes the plain type, it can fill a loose field of a forthcoming object but cannot empty
// it again.
#define CORVEL_FC_ACCESSOR_II(N, p, C, sel, flag, loose, FT, ...)                                      \
  inline FT p##sel(const N& v) {                                                                       \
    if (const auto* r = std::get_if<0>(&v)) return ::corvel::forthcoming_detail::span<loose>(r->real##C##sel); \
    return std::get_if<1>(&v)->forthcoming##C##sel;                                                    \
  }                                                                                                    \
  struct p##sel##L_t {                                                                                 \
    FT operator()(const N& v) const { return p##sel(v); }                                              \
    N set(const N& v, __VA_ARGS__ x) const {                                                           \
      N out = v;                                                                                       \
      if (auto* r = std::get_if<0>(&out))                                                              \
        r->real##C##sel = std::move(x);                                                                \
      else                                                                                             \
        std::get_if<1>(&out)->forthcoming##C##sel = std::move(x);                                      \
      return out;                                                                                      \
    }                                                                                                  \
  };                                                                                                   \
  inline constexpr p##sel##L_t p##sel##L{};

// The order matters. N is declared first so that field lists can name it, the two records come
// before the variant built from them, and the accessors come last because they need N complete. N
// derives from the variant so that it is a type of its own, which can be declared ahead and carry
// the case names. Its operator== casts to the base to reach the variant's comparison; comparing a
// and b directly would call itself. The real record must stay at index 0, since the templates
// above and the accessors select by index.
#define CORVEL_DECLARE_FORTHCOMING(N, p, C, FIELDS)                                                    \
  struct N;                                                                                            \
  struct Real##N##Data {                                                                               \
    FIELDS(CORVEL_FC_REAL_MEMBER_, (N, p, C))                                                          \
    friend bool operator==(const Real##N##Data&, const Real##N##Data&) = default;                     \
  };                                                                                                   \
  struct Forthcoming##N##Data {                                                                        \
    FIELDS(CORVEL_FC_FORTH_MEMBER_, (N, p, C))                                                         \
    friend bool operator==(const Forthcoming##N##Data&, const Forthcoming##N##Data&) = default;       \
  };                                                                                                   \
  struct N : std::variant<Real##N##Data, Forthcoming##N##Data> {                                       \
    using std::variant<Real##N##Data, Forthcoming##N##Data>::variant;                                  \
    static constexpr const char* corvelRealCase = "Real" #N;                                           \
    static constexpr const char* corvelForthcomingCase = "Forthcoming" #N;                             \
    friend bool operator==(const N& a, const N& b) {                                                   \
      using Base = std::variant<Real##N##Data, Forthcoming##N##Data>;                                  \
      return static_cast<const Base&>(a) == static_cast<const Base&>(b);                               \
    }                                                                                                  \
  };                                                                                                   \
  inline N Real##N(Real##N##Data d) { return N(std::in_place_index<0>, std::move(d)); }                \
  inline N Forthcoming##N(Forthcoming##N##Data d) { return N(std::in_place_index<1>, std::move(d)); }  \
  inline bool p##Forthcoming(const N& v) { return v.index() == 1; }                                   \
  const ::corvel::RecordDecl& corvelRecordDecl(const Real##N##Data*);                                  \
  const ::corvel::RecordDecl& corvelRecordDecl(const Forthcoming##N##Data*);                           \
  const ::corvel::ForthcomingDecl& corvelForthcomingDecl(const N*);                                    \
  inline ::corvel::JSValue saveReal##N##Data(const Real##N##Data& r) { return ::corvel::recordSave(r); } \
  inline ::corvel::Result<Real##N##Data> loadReal##N##Data(const ::corvel::JSValue& v) {               \
    return ::corvel::recordLoad<Real##N##Data>(v);                                                     \
  }                                                                                                    \
  inline ::corvel::JSValue saveForthcoming##N##Data(const Forthcoming##N##Data& r) { return ::corvel::recordSave(r); } \
  inline ::corvel::Result<Forthcoming##N##Data> loadForthcoming##N##Data(const ::corvel::JSValue& v) { \
    return ::corvel::recordLoad<Forthcoming##N##Data>(v);                                              \
  }                                                                                                    \
  FIELDS(CORVEL_FC_ACCESSOR_, (N, p, C))

// Each field becomes one element of the initializer list given to makeRecordDecl, hence the
// trailing comma. For Size this binds &CorvelReal_::realDiskSize with the texts "realDisk" and
// "Size". CorvelReal_ is a local alias in the defining function, so the macro works only there.
#define CORVEL_FC_REAL_SLOT_(ctx, sel, fe, flag, ...) CORVEL_FC_REAL_SLOT_I(CORVEL_FC_C ctx, sel, fe, __VA_ARGS__)
#define CORVEL_FC_REAL_SLOT_I(C, sel, fe, ...) CORVEL_FC_REAL_SLOT_II(C, sel, fe, __VA_ARGS__)
#define CORVEL_FC_REAL_SLOT_II(C, sel, fe, ...) \
  ::corvel::bindField<CorvelReal_, __VA_ARGS__>(&CorvelReal_::real##C##sel, "real" #C, #sel, fe),
// makeOptional is applied to every field, whatever its flag; the flag only sets the C++ type of
// the member. The two must therefore agree: a field that makeOptional loosens needs LOOSE, any
// other SAME.
#define CORVEL_FC_FORTH_SLOT_(ctx, sel, fe, flag, ...) \
  CORVEL_FC_FORTH_SLOT_I(CORVEL_FC_C ctx, sel, fe, CORVEL_FC_TYPE_##flag(__VA_ARGS__))
#define CORVEL_FC_FORTH_SLOT_I(C, sel, fe, ...) CORVEL_FC_FORTH_SLOT_II(C, sel, fe, __VA_ARGS__)
#define CORVEL_FC_FORTH_SLOT_II(C, sel, fe, ...) \
  ::corvel::bindField<CorvelForth_, __VA_ARGS__>(&CorvelForth_::forthcoming##C##sel, "forthcoming" #C, #sel, makeOptional(fe)),

// Each declaration is a function-local static, built on the first call and then shared, so the
// returned references stay valid and initialization is thread-safe. Asking for the object's
// declaration builds both records first. If building throws, the static stays uninitialized and
// the next call tries again. The using directive lets field expressions such as simpleField be
// written without corvel:: in front. The arguments and field list must be the same as in the
// declaring macro, since the slots refer to the members it generated.
#define CORVEL_DEFINE_FORTHCOMING(N, p, C, FIELDS)                                                     \
  const ::corvel::RecordDecl& corvelRecordDecl(const Real##N##Data*) {                                 \
    using namespace ::corvel;                                                                          \
    using CorvelReal_ [[maybe_unused]] = Real##N##Data;                                                \
    static const ::corvel::RecordDecl decl = ::corvel::makeRecordDecl<Real##N##Data>(                  \
        "Real" #N "Data", "real" #C, {FIELDS(CORVEL_FC_REAL_SLOT_, (N, p, C))});                        \
    return decl;                                                                                       \
  }                                                                                                    \
  const ::corvel::RecordDecl& corvelRecordDecl(const Forthcoming##N##Data*) {                          \
    using namespace ::corvel;                                                                          \
    using CorvelForth_ [[maybe_unused]] = Forthcoming##N##Data;                                        \
    static const ::corvel::RecordDecl decl = ::corvel::makeRecordDecl<Forthcoming##N##Data>(           \
        "Forthcoming" #N "Data", "forthcoming" #C, {FIELDS(CORVEL_FC_FORTH_SLOT_, (N, p, C))});         \
    return decl;                                                                                       \
  }                                                                                                    \
  const ::corvel::ForthcomingDecl& corvelForthcomingDecl(const N*) {                                   \
    static const ::corvel::ForthcomingDecl decl = ::corvel::makeForthcomingDecl(                       \
        corvelRecordDecl(static_cast<const Real##N##Data*>(nullptr)),                                  \
        corvelRecordDecl(static_cast<const Forthcoming##N##Data*>(nullptr)), #p, #C);                  \
    return decl;                                                                                       \
  }
