#include "Corvel/OpParams.hpp"

#include <cmath>
#include <type_traits>

#include "Corvel/Constants.hpp"
#include "Corvel/THH/Registry.hpp"

namespace corvel {

namespace {

// The shapes of a definition.
struct Req {};
struct Opt {};
struct OptNull {};
template <class D>
struct Dflt {
  D value;
};
template <class D>
Dflt<D> dflt(D d) {
  return Dflt<D>{std::move(d)};
}

// The empty value of the field's own type: an empty list, set, object or text, RecreateDisksAll,
// SetParamsEmpty. The names say which one the table means.
struct EmptyValue {};

constexpr Req req;
constexpr Opt opt;
constexpr OptNull optNull;
constexpr bool dFalse = false;
constexpr bool dTrue = true;
constexpr EmptyValue dEmptyList;
constexpr EmptyValue dEmptyListSet;
constexpr EmptyValue dEmptyObject;
constexpr EmptyValue dEmptyString;
constexpr EmptyValue dRecreateDisksAll;
constexpr EmptyValue dSetParamsEmpty;

template <class T>
Field<T> shaped(Field<T> f, Req) {
  return f;
}
template <class T>
Field<T> shaped(Field<T> f, Opt) {
  return optionalField(std::move(f));
}
template <class T>
Field<T> shaped(Field<T> f, OptNull) {
  return optionalNullSerField(std::move(f));
}
template <class T, class D>
Field<T> shaped(Field<T> f, const Dflt<D>& d) {
  if constexpr (std::is_same_v<D, EmptyValue>)
    return defaultField(T{}, std::move(f));
  else
    return defaultField(static_cast<T>(d.value), std::move(f));
}

// A number too large for a double is refused rather than read as infinity, which no operation
// could use and the writer could not give back.
Field<double>::Reader finiteDoubleReader(std::string key) {
  return [key = std::move(key)](const JSObject&, const JSValue& v) -> Result<double> {
    auto d = readJSON<double>(v);
    if (d.isOk() && !std::isfinite(d.value())) d = Bad("Unable to read Double");
    if (d.isBad()) return Bad("Can't parse value for '" + key + "': " + d.error());
    return d;
  };
}

template <class T, class S>
Field<T> makeParam(const char* key, const char* typeExpr, const S& shape, std::string_view constr,
                   const char* doc) {
  Field<T> f = shaped(simpleField<T>(key, typeExpr), shape);
  if constexpr (std::is_same_v<T, double>) f.fieldRead = finiteDoubleReader(key);
  if (!constr.empty()) f = renameField(std::string(constr), std::move(f));
  return withDoc(doc, std::move(f));
}

}  // namespace

#define CORVEL_OP_PARAM_DEFINE_(name, T, typeExpr, key, shape, constr, doc)     \
  const Field<T>& name() {                                                     \
    static const Field<T> f = makeParam<T>(key, typeExpr, shape, constr, doc); \
    return f;                                                                  \
  }
CORVEL_OP_PARAM_TABLE(CORVEL_OP_PARAM_DEFINE_)
#undef CORVEL_OP_PARAM_DEFINE_

const std::vector<OpParamEntry>& allOpParams() {
#define CORVEL_OP_PARAM_ENTRY_(name, T, typeExpr, key, shape, constr, doc) OpParamEntry{#name, &name(), #shape},
  static const std::vector<OpParamEntry> all{CORVEL_OP_PARAM_TABLE(CORVEL_OP_PARAM_ENTRY_)};
#undef CORVEL_OP_PARAM_ENTRY_
  return all;
}

std::string opParamRecordField(const FieldInfo& f) { return "op" + fieldSelectorName(f); }

}  // namespace corvel

CORVEL_DECLARATIONS(OpParams) {
  r.enumeration<corvel::DiskAccess>();
  r.record<corvel::INicParams>();
  r.record<corvel::IDiskParams>();
  r.check("parameter catalogue", "corvel::allOpParams", [] { corvel::allOpParams(); });
}
