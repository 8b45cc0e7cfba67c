// Parameter sets: one field table gives the filled record (every parameter present) and the
// partial record (every parameter optional), with fillParams, toPartial, toFilled, isComplete and
// the combination of partial sets (the right operand wins field by field; PartialX{} is neutral).
//
//   #define CORVEL_ND_PARAMS(F, X)   (continued with backslashes)
//     F(X, OobProgram, (simpleField<std::string>("oob_program")), std::string)
//     F(X, SshPort, (simpleField<int64_t>("ssh_port")), int64_t)
//   CORVEL_DECLARE_PARAMS(ND, ndp, CORVEL_ND_PARAMS)    // header
//   CORVEL_DEFINE_PARAMS(ND, ndp, CORVEL_ND_PARAMS)     // one .cpp, same namespace
//
// gives FilledNDParams {ndpOobProgram, ndpSshPort}, PartialNDParams {ndpOobProgramP, ndpSshPortP}
// (std::optional members), allNDParamFields(), and both records' JSON and positional forms.
// Parameter fields must be required and without default; building the declaration refuses others
// with "Optional field k used in parameter declaration" / "Default field k used in parameter declaration".
//
// A parameter that is itself a parameter set is declared with the member type NestedParams<FilledX>:
//
//     F(X, StdSpec, (renameField("StdSpec", simpleField<FilledISpecParams>("std"))), NestedParams<FilledISpecParams>)
//
// The filled record holds a FilledISpecParams, the partial one a std::optional<PartialISpecParams>
// (written as the partial set's object, its present keys only), and fill, toPartial, toFilled and
// the combination work inside it field by field.
//
// CORVEL_DECLARE_PARAM_PAIR / CORVEL_DEFINE_PARAM_PAIR(FilledIPolicy, PartialIPolicy, ipolicy, FIELDS)
// give the same for a pair with names of its own. fillParams, toPartial, toFilled and isComplete
// are those of Corvel/PartialParams.hpp, which pairs written by hand implement too; such a pair can
// be nested when its filled record names its partial one (using Partial = ...).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Corvel/PartialParams.hpp"
#include "Corvel/THH/Record.hpp"

namespace corvel {

namespace param_detail {
// The links of one parameter on its two members (the filled member and the partial one), one
// table per member type and shared by every set with such a parameter.
struct ParamOps {
  void (*fill)(void* filled, const void* partial);
  void (*toPartial)(const void* filled, void* partial);
  bool (*toFilled)(const void* partial, void* filled);
  void (*combine)(void* left, const void* right);
};
}  // namespace param_detail

// The links between the filled and the partial member of one parameter; the arguments are records.
struct ParamSlot {
  void fill(void* filled, const void* partial) const { ops->fill(fm(filled), pm(partial)); }
  void toPartial(const void* filled, void* partial) const { ops->toPartial(fm(filled), pm(partial)); }
  bool toFilled(const void* partial, void* filled) const { return ops->toFilled(pm(partial), fm(filled)); }
  void combine(void* left, const void* right) const { ops->combine(pm(left), pm(right)); }

  record_detail::MemberRef fm, pm;
  const param_detail::ParamOps* ops = nullptr;
};

struct ParamDecl {
  std::vector<ParamSlot> slots;
  std::vector<std::string> fields;  // the declared keys, extra keys not included
};

// One parameter: the filled record's slot, the partial record's slot and their links.
struct BoundParam {
  FieldSlot filled;
  FieldSlot partial;
  ParamSlot link;
};

// The member type of a parameter that is itself a parameter set (see above).
template <class F>
struct NestedParams {};

template <class T>
struct ParamMember {
  using Filled = T;
  using Partial = std::optional<T>;
};
template <class F>
struct ParamMember<NestedParams<F>> {
  using Filled = F;
  using Partial = std::optional<typename PartialParams<F>::Partial>;
};
template <class T>
using ParamFilledType = typename ParamMember<T>::Filled;
template <class T>
using ParamPartialType = typename ParamMember<T>::Partial;

namespace param_detail {
template <class T>
struct PlainParam {
  static void fill(void* f, const void* p) {
    const auto& v = *static_cast<const std::optional<T>*>(p);
    if (v) *static_cast<T*>(f) = *v;
  }
  static void toPartial(const void* f, void* p) { *static_cast<std::optional<T>*>(p) = *static_cast<const T*>(f); }
  static bool toFilled(const void* p, void* f) {
    const auto& v = *static_cast<const std::optional<T>*>(p);
    if (!v) return false;
    *static_cast<T*>(f) = *v;
    return true;
  }
  static void combine(void* l, const void* r) {
    const auto& v = *static_cast<const std::optional<T>*>(r);
    if (v) *static_cast<std::optional<T>*>(l) = v;
  }
};
template <class T>
inline constexpr ParamOps plainParamOps{&PlainParam<T>::fill, &PlainParam<T>::toPartial, &PlainParam<T>::toFilled,
                                        &PlainParam<T>::combine};
}  // namespace param_detail

template <class F, class P, class T>
BoundParam bindParam(T F::*fm, std::optional<T> P::*pm, std::string_view prefix, std::string_view selector,
                     Field<T> f) {
  checkParamField(f);
  BoundParam b;
  b.filled = bindField(fm, prefix, selector, f);
  // The partial member writes what the filled one writes when present, and reads missing or null
  // as absent. A catch-all parameter keeps its kind: present, it writes its pairs, and the partial
  // record then consumes every key; it is read from the value under its own key.
  Field<T> pf = f.fieldIsOptional == OptionalType::AndRestArguments ? std::move(f) : optionalField(std::move(f));
  b.partial = bindField(pm, prefix, selector, std::move(pf));
  b.partial.accessor += "P";
  b.link.fm = record_detail::MemberRef(fm);
  b.link.pm = record_detail::MemberRef(pm);
  b.link.ops = &param_detail::plainParamOps<T>;
  return b;
}

// The three declarations of a set, built together from its bound parameters.
struct ParamSetDecls {
  RecordDecl filled;
  RecordDecl partial;
  ParamDecl link;
};
ParamSetDecls makeParamSetDecls(const std::string& filledName, const std::string& partialName, const std::string& prefix,
                                std::vector<BoundParam> params);

// A partial record declared with CORVEL_DECLARE_PARAMS.
template <class P>
concept DeclaredPartialParams = requires(const P* p) {
  { corvelParamDecl(p) } -> std::same_as<const ParamDecl&>;
  typename P::Filled;
};

template <DeclaredPartialParams P>
const ParamDecl& paramDecl() {
  return corvelParamDecl(static_cast<const P*>(nullptr));
}

// A filled record declared with CORVEL_DECLARE_PARAMS / CORVEL_DECLARE_PARAM_PAIR.
template <class F>
concept DeclaredFilledParams = requires { typename F::Partial; } && DeclaredPartialParams<typename F::Partial> &&
                               std::same_as<typename F::Partial::Filled, F>;

// The declared sets' side of the shared interface, run through their field links.
template <class F>
  requires DeclaredFilledParams<F>
struct PartialParams<F, void> {
  using Partial = typename F::Partial;
  static F fillParams(const F& filled, const Partial& partial) {
    F out = filled;
    for (const ParamSlot& s : paramDecl<Partial>().slots) s.fill(&out, &partial);
    return out;
  }
  static Partial toPartial(const F& filled) {
    Partial out;
    for (const ParamSlot& s : paramDecl<Partial>().slots) s.toPartial(&filled, &out);
    return out;
  }
  static std::optional<F> toFilled(const Partial& partial) {
    F out{};
    for (const ParamSlot& s : paramDecl<Partial>().slots)
      if (!s.toFilled(&partial, &out)) return std::nullopt;
    return out;
  }
};

template <class P>
  requires DeclaredPartialParams<P>
struct FilledParamsOf<P, void> {
  using type = typename P::Filled;
};

// Per field the right operand's value where present, else the left one's.
template <DeclaredPartialParams P>
P combineParams(const P& left, const P& right) {
  P out = left;
  for (const ParamSlot& s : paramDecl<P>().slots) s.combine(&out, &right);
  return out;
}

// Left to right over a sequence, from the empty partial record.
template <DeclaredPartialParams P>
P combineParams(const std::vector<P>& xs) {
  P out{};
  for (const P& x : xs) out = combineParams(out, x);
  return out;
}

namespace param_detail {
template <class X>
struct NestedParam {
  using XP = typename PartialParams<X>::Partial;
  static void fill(void* f, const void* p) {
    const auto& v = *static_cast<const std::optional<XP>*>(p);
    if (v) *static_cast<X*>(f) = fillParams(*static_cast<const X*>(f), *v);
  }
  static void toPartial(const void* f, void* p) {
    *static_cast<std::optional<XP>*>(p) = corvel::toPartial(*static_cast<const X*>(f));
  }
  static bool toFilled(const void* p, void* f) {
    const auto& v = *static_cast<const std::optional<XP>*>(p);
    if (!v) return false;
    std::optional<X> x = corvel::toFilled(*v);
    if (!x) return false;
    *static_cast<X*>(f) = std::move(*x);
    return true;
  }
  static void combine(void* l, const void* r) {
    const auto& v = *static_cast<const std::optional<XP>*>(r);
    if (!v) return;
    auto& left = *static_cast<std::optional<XP>*>(l);
    if constexpr (DeclaredPartialParams<XP>) {
      left = left ? combineParams(*left, *v) : *v;
    } else {
      left = v;
    }
  }
};
template <class X>
inline constexpr ParamOps nestedParamOps{&NestedParam<X>::fill, &NestedParam<X>::toPartial, &NestedParam<X>::toFilled,
                                         &NestedParam<X>::combine};
}  // namespace param_detail

// A parameter that is itself a parameter set X: X in the filled record, std::optional<X::Partial>
// in the partial one, filled, completed and combined field by field.
template <class F, class P, class X>
BoundParam bindNestedParam(X F::*fm, std::optional<typename PartialParams<X>::Partial> P::*pm, std::string_view prefix,
                           std::string_view selector, Field<X> f) {
  using XP = typename PartialParams<X>::Partial;
  static_assert(PartialParamsPair<X> && std::same_as<typename PartialParams<X>::Partial, XP>,
                "a nested parameter set links its two records");
  checkParamField(f);
  if (f.fieldRead || f.fieldShow)
    refuseDeclaration("Field " + f.fieldName + ": a nested parameter set is read and written by its own records.");
  BoundParam b;
  b.filled = bindField(fm, prefix, selector, f);
  Field<XP> pf;
  static_cast<FieldInfo&>(pf) = f;
  pf.fieldIsOptional = OptionalType::OptionalOmitNull;
  b.partial = bindField(pm, prefix, selector, std::move(pf));
  b.partial.accessor += "P";
  b.link.fm = record_detail::MemberRef(fm);
  b.link.pm = record_detail::MemberRef(pm);
  b.link.ops = &param_detail::nestedParamOps<X>;
  return b;
}

namespace param_detail {
// Chooses the binding by the member type written in the table.
template <class T>
struct Binder {
  template <class F, class P>
  static BoundParam bind(T F::*fm, std::optional<T> P::*pm, std::string_view prefix, std::string_view selector,
                         Field<T> f) {
    return bindParam(fm, pm, prefix, selector, std::move(f));
  }
};
template <class X>
struct Binder<NestedParams<X>> {
  template <class F, class P>
  static BoundParam bind(X F::*fm, std::optional<typename PartialParams<X>::Partial> P::*pm, std::string_view prefix,
                         std::string_view selector, Field<X> f) {
    return bindNestedParam(fm, pm, prefix, selector, std::move(f));
  }
};
}  // namespace param_detail

}  // namespace corvel

#define CORVEL_PARAM_FILLED_MEMBER_(prefix, sel, fieldExpr, ...) ::corvel::ParamFilledType<__VA_ARGS__> prefix##sel;
#define CORVEL_PARAM_PARTIAL_MEMBER_(prefix, sel, fieldExpr, ...) ::corvel::ParamPartialType<__VA_ARGS__> prefix##sel##P;
#define CORVEL_PARAM_BIND_(prefix, sel, fieldExpr, ...)                                               \
  ::corvel::param_detail::Binder<__VA_ARGS__>::template bind<CorvelFilled_, CorvelPartial_>(          \
      &CorvelFilled_::prefix##sel, &CorvelPartial_::prefix##sel##P, #prefix, #sel, fieldExpr),

#define CORVEL_DECLARE_PARAMS(N, prefix, FIELDS)                                                     \
  CORVEL_DECLARE_PARAM_PAIR(Filled##N##Params, Partial##N##Params, prefix, FIELDS)                   \
  const std::vector<std::string>& all##N##ParamFields();

#define CORVEL_DEFINE_PARAMS(N, prefix, FIELDS)                                                      \
  CORVEL_DEFINE_PARAM_PAIR(Filled##N##Params, Partial##N##Params, prefix, FIELDS)                    \
  const std::vector<std::string>& all##N##ParamFields() {                                            \
    return corvelParamDecl(static_cast<const Partial##N##Params*>(nullptr)).fields;                  \
  }

// A complete and partial pair under names of its own (FilledIPolicy, PartialIPolicy), with
// everything CORVEL_DECLARE_PARAMS gives but the field list function.
#define CORVEL_DECLARE_PARAM_PAIR(FilledName, PartialName, prefix, FIELDS)                           \
  struct PartialName;                                                                                \
  struct FilledName {                                                                                \
    using Partial = PartialName;                                                                     \
    FIELDS(CORVEL_PARAM_FILLED_MEMBER_, prefix)                                                      \
    friend bool operator==(const FilledName&, const FilledName&) = default;                          \
  };                                                                                                 \
  struct PartialName {                                                                               \
    using Filled = FilledName;                                                                       \
    FIELDS(CORVEL_PARAM_PARTIAL_MEMBER_, prefix)                                                     \
    friend bool operator==(const PartialName&, const PartialName&) = default;                        \
  };                                                                                                 \
  const ::corvel::ParamDecl& corvelParamDecl(const PartialName*);                                    \
  CORVEL_DECLARE_RECORD_SERIALISATION(FilledName)                                                    \
  CORVEL_DECLARE_RECORD_SERIALISATION(PartialName)

#define CORVEL_DEFINE_PARAM_PAIR(FilledName, PartialName, prefix, FIELDS)                            \
  static const ::corvel::ParamSetDecls& corvelParamSetDecls(const PartialName*) {                    \
    static const ::corvel::ParamSetDecls d = [] {                                                    \
      using namespace ::corvel;                                                                      \
      using CorvelFilled_ [[maybe_unused]] = FilledName;                                             \
      using CorvelPartial_ [[maybe_unused]] = PartialName;                                           \
      return ::corvel::makeParamSetDecls(#FilledName, #PartialName, #prefix,                         \
                                         {FIELDS(CORVEL_PARAM_BIND_, prefix)});                      \
    }();                                                                                             \
    return d;                                                                                        \
  }                                                                                                  \
  const ::corvel::RecordDecl& corvelRecordDecl(const FilledName*) {                                  \
    return corvelParamSetDecls(static_cast<const PartialName*>(nullptr)).filled;                     \
  }                                                                                                  \
  const ::corvel::RecordDecl& corvelRecordDecl(const PartialName*) {                                 \
    return corvelParamSetDecls(static_cast<const PartialName*>(nullptr)).partial;                    \
  }                                                                                                  \
  const ::corvel::ParamDecl& corvelParamDecl(const PartialName*) {                                   \
    return corvelParamSetDecls(static_cast<const PartialName*>(nullptr)).link;                       \
  }                                                                                                  \
  CORVEL_DEFINE_RECORD_SAVE_LOAD(FilledName)                                                         \
  CORVEL_DEFINE_RECORD_SAVE_LOAD(PartialName)
