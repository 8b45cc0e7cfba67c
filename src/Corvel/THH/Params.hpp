// Parameter sets: one field table gives the filled record (every parameter present) and the
// partial record (every parameter optional), with fillParams, toPartial, toFilled, isComplete and
// the combination of partial sets (the right operand wins field by field; PartialX{} is neutral).
//
//   #define CORVEL_ND_PARAMS(F, X)   (continued with backslashes)
//     F(X, OobProgram, (simpleField<std::string>("oob_program")), std::string)
//     F(X, SshPort, (simpleField<int64_t>("ssh_port")), int64_t)
//   CORVEL_DECLARE_PARAMS(ND, ndp, CORVEL_ND_PARAMS)    // header
//   CORVEL_DEFINE_PARAMS(ND, ndp, CORVEL_ND_PARAMS)     // one .cpp
//
// gives FilledNDParams {ndpOobProgram, ndpSshPort}, PartialNDParams {ndpOobProgramP, ndpSshPortP}
// (std::optional members), allNDParamFields(), and both records' JSON and positional forms.
// Parameter fields must be required and without default; building the declaration refuses others
// with "Optional field k used in parameter declaration" / "Default field k used in parameter declaration".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Corvel/THH/Record.hpp"

namespace corvel {

// The links between the filled and the partial member of one parameter.
struct ParamSlot {
  std::function<void(void* filled, const void* partial)> fill;
  std::function<void(const void* filled, void* partial)> toPartial;
  std::function<bool(const void* partial, void* filled)> toFilled;
  std::function<void(void* left, const void* right)> combine;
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

template <class F, class P, class T>
BoundParam bindParam(T F::*fm, std::optional<T> P::*pm, std::string_view prefix, std::string_view selector,
                     Field<T> f) {
  checkParamField(f);
  BoundParam b;
  b.filled = bindField(fm, prefix, selector, f);
  // The partial member writes what the filled one writes when present, and reads missing or null as absent.
  Field<T> pf = optionalField(std::move(f));
  b.partial = bindField(pm, prefix, selector, std::move(pf));
  b.partial.accessor += "P";
  b.link.fill = [fm, pm](void* out, const void* p) {
    const auto& v = static_cast<const P*>(p)->*pm;
    if (v) static_cast<F*>(out)->*fm = *v;
  };
  b.link.toPartial = [fm, pm](const void* in, void* out) { static_cast<P*>(out)->*pm = static_cast<const F*>(in)->*fm; };
  b.link.toFilled = [fm, pm](const void* p, void* out) {
    const auto& v = static_cast<const P*>(p)->*pm;
    if (!v) return false;
    static_cast<F*>(out)->*fm = *v;
    return true;
  };
  b.link.combine = [pm](void* l, const void* r) {
    const auto& v = static_cast<const P*>(r)->*pm;
    if (v) static_cast<P*>(l)->*pm = v;
  };
  return b;
}

// The three declarations of a set, built together from its bound parameters.
struct ParamSetDecls {
  RecordDecl filled;
  RecordDecl partial;
  ParamDecl link;
};
ParamSetDecls makeParamSetDecls(const std::string& name, const std::string& prefix, std::vector<BoundParam> params);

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

// The filled record with every present field of the partial one laid over it.
template <class F, DeclaredPartialParams P>
  requires std::same_as<F, typename P::Filled>
F fillParams(const F& filled, const P& partial) {
  F out = filled;
  for (const ParamSlot& s : paramDecl<P>().slots) s.fill(&out, &partial);
  return out;
}

// Every field present with the filled record's value.
template <class F>
  requires DeclaredPartialParams<typename F::Partial>
typename F::Partial toPartial(const F& filled) {
  typename F::Partial out;
  for (const ParamSlot& s : paramDecl<typename F::Partial>().slots) s.toPartial(&filled, &out);
  return out;
}

// The filled record when every field is present.
template <DeclaredPartialParams P>
std::optional<typename P::Filled> toFilled(const P& partial) {
  typename P::Filled out{};
  for (const ParamSlot& s : paramDecl<P>().slots)
    if (!s.toFilled(&partial, &out)) return std::nullopt;
  return out;
}

template <DeclaredPartialParams P>
bool isComplete(const P& partial) {
  return toFilled(partial).has_value();
}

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

}  // namespace corvel

#define CORVEL_PARAM_FILLED_MEMBER_(prefix, sel, fieldExpr, ...) __VA_ARGS__ prefix##sel;
#define CORVEL_PARAM_PARTIAL_MEMBER_(prefix, sel, fieldExpr, ...) std::optional<__VA_ARGS__> prefix##sel##P;
#define CORVEL_PARAM_BIND_(prefix, sel, fieldExpr, ...) \
  ::corvel::bindParam<CorvelFilled_, CorvelPartial_, __VA_ARGS__>(&CorvelFilled_::prefix##sel, &CorvelPartial_::prefix##sel##P, #prefix, #sel, fieldExpr),

#define CORVEL_DECLARE_PARAMS(N, prefix, FIELDS)                                                     \
  struct Partial##N##Params;                                                                         \
  struct Filled##N##Params {                                                                         \
    using Partial = Partial##N##Params;                                                              \
    FIELDS(CORVEL_PARAM_FILLED_MEMBER_, prefix)                                                      \
    friend bool operator==(const Filled##N##Params&, const Filled##N##Params&) = default;           \
  };                                                                                                 \
  struct Partial##N##Params {                                                                        \
    using Filled = Filled##N##Params;                                                                \
    FIELDS(CORVEL_PARAM_PARTIAL_MEMBER_, prefix)                                                     \
    friend bool operator==(const Partial##N##Params&, const Partial##N##Params&) = default;         \
  };                                                                                                 \
  const ::corvel::RecordDecl& corvelRecordDecl(const Filled##N##Params*);                            \
  const ::corvel::RecordDecl& corvelRecordDecl(const Partial##N##Params*);                           \
  const ::corvel::ParamDecl& corvelParamDecl(const Partial##N##Params*);                             \
  const std::vector<std::string>& all##N##ParamFields();                                             \
  inline ::corvel::JSValue saveFilled##N##Params(const Filled##N##Params& r) { return ::corvel::recordSave(r); } \
  inline ::corvel::Result<Filled##N##Params> loadFilled##N##Params(const ::corvel::JSValue& v) {     \
    return ::corvel::recordLoad<Filled##N##Params>(v);                                               \
  }                                                                                                  \
  inline ::corvel::JSValue savePartial##N##Params(const Partial##N##Params& r) { return ::corvel::recordSave(r); } \
  inline ::corvel::Result<Partial##N##Params> loadPartial##N##Params(const ::corvel::JSValue& v) {   \
    return ::corvel::recordLoad<Partial##N##Params>(v);                                              \
  }

#define CORVEL_DEFINE_PARAMS(N, prefix, FIELDS)                                                      \
  static std::vector<::corvel::BoundParam> corvelBuild##N##Params_() {                              \
    using namespace ::corvel;                                                                        \
    using CorvelFilled_ [[maybe_unused]] = Filled##N##Params;                                        \
    using CorvelPartial_ [[maybe_unused]] = Partial##N##Params;                                      \
    return {FIELDS(CORVEL_PARAM_BIND_, prefix)};                                                     \
  }                                                                                                  \
  static const ::corvel::ParamSetDecls& corvelDecls##N##Params_() {                                  \
    static const ::corvel::ParamSetDecls d =                                                         \
        ::corvel::makeParamSetDecls(#N, #prefix, corvelBuild##N##Params_());                         \
    return d;                                                                                        \
  }                                                                                                  \
  const ::corvel::RecordDecl& corvelRecordDecl(const Filled##N##Params*) { return corvelDecls##N##Params_().filled; } \
  const ::corvel::RecordDecl& corvelRecordDecl(const Partial##N##Params*) { return corvelDecls##N##Params_().partial; } \
  const ::corvel::ParamDecl& corvelParamDecl(const Partial##N##Params*) { return corvelDecls##N##Params_().link; } \
  const std::vector<std::string>& all##N##ParamFields() { return corvelDecls##N##Params_().link.fields; }
