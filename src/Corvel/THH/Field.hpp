// Field declarations: one serialised field of a record (key, type, optionality, default, custom
// reader and writer with their extra keys, selector name, documentation, forthcoming presence).
//
// A field is a plain value built with simpleField/andRestArguments and changed by modifiers that
// take the field last, so declarations nest the way they read:
//
//   auto pLive = optionalField(renameField("OldLiveMode", simpleField<bool>("live")));
//   auto pNotify = defaultField(false, simpleField<bool>("notify_exec"));
//
// Records bind fields to their members (Record.hpp); nothing here knows about records.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/JSON/Value.hpp"

namespace corvel {

// Whether and how a field may be absent; AndRestArguments is the catch-all field.
enum class OptionalType { NotOptional, OptionalOmitNull, OptionalSerializeNull, AndRestArguments };

std::string_view optionalTypeName(OptionalType t);

// The attributes of a field that do not depend on its value type.
struct FieldInfo {
  std::string fieldName;
  std::vector<std::string> fieldExtraKeys;
  bool fieldSerializeDefault = true;
  std::optional<std::string> fieldConstr;
  OptionalType fieldIsOptional = OptionalType::NotOptional;
  std::string fieldDoc;
  bool fieldPresentInForthcoming = false;
  // Set together with the typed default, so untyped code can tell whether there is one.
  bool fieldHasDefault = false;
  bool fieldHasCustomReader = false;
  // The declared type as a type expression ("NonEmptyString", "[String]"), for the descriptions
  // given to the scripting side; empty when the field is never described.
  std::string fieldTypeExpr;
};

// The catch-all field's type: every unclaimed key with its raw value, ordered by key.
using RestArguments = std::map<std::string, JSValue>;

// A field whose declared value type is T (the member is T, or std::optional<T> when optional).
template <class T>
struct Field : FieldInfo {
  using ValueType = T;
  // Custom reader: the whole object's pairs and the value found under the key.
  using Reader = std::function<Result<T>(const JSObject&, const JSValue&)>;
  // Custom writer: the value under the key and extra pairs written right after it.
  using Writer = std::function<std::pair<JSValue, JSObject>(const T&)>;

  Reader fieldRead;
  Writer fieldShow;
  std::optional<T> fieldDefault;
};

template <class T>
Field<T> simpleField(std::string key, std::string typeExpr = {}) {
  Field<T> f;
  f.fieldName = std::move(key);
  f.fieldTypeExpr = std::move(typeExpr);
  return f;
}

Field<RestArguments> andRestArguments(std::string key);

template <class T>
Field<T> optionalField(Field<T> f) {
  f.fieldIsOptional = OptionalType::OptionalOmitNull;
  return f;
}
template <class T>
Field<T> optionalNullSerField(Field<T> f) {
  f.fieldIsOptional = OptionalType::OptionalSerializeNull;
  return f;
}
template <class T, class D>
Field<T> defaultField(D&& d, Field<T> f) {
  f.fieldDefault = T(std::forward<D>(d));
  f.fieldHasDefault = true;
  return f;
}
template <class T, class D>
Field<T> notSerializeDefaultField(D&& d, Field<T> f) {
  f = defaultField(std::forward<D>(d), std::move(f));
  f.fieldSerializeDefault = false;
  return f;
}
template <class T>
Field<T> renameField(std::string selector, Field<T> f) {
  f.fieldConstr = std::move(selector);
  return f;
}
template <class T>
Field<T> customField(typename Field<T>::Reader reader, typename Field<T>::Writer writer,
                     std::vector<std::string> extraKeys, Field<T> f) {
  f.fieldRead = std::move(reader);
  f.fieldShow = std::move(writer);
  f.fieldHasCustomReader = static_cast<bool>(f.fieldRead);
  f.fieldExtraKeys = std::move(extraKeys);
  return f;
}
template <class T>
Field<T> withDoc(std::string doc, Field<T> f) {
  f.fieldDoc = std::move(doc);
  return f;
}
template <class T>
Field<T> presentInForthcoming(Field<T> f) {
  f.fieldPresentInForthcoming = true;
  return f;
}

// True when makeOptional changes the field: required, no default, not kept in forthcoming objects.
bool isLoosenedInForthcoming(const FieldInfo& f);

// The field as the forthcoming variant of an object declares it.
template <class T>
Field<T> makeOptional(Field<T> f) {
  if (isLoosenedInForthcoming(f)) f.fieldIsOptional = OptionalType::OptionalOmitNull;
  return f;
}

// "instance_name" -> "InstanceName", "memory-size" -> "MemorySize"; empty pieces vanish.
std::string keyCamelCase(std::string_view key);
// fieldConstr when set, else the CamelCase form of the key.
std::string fieldSelectorName(const FieldInfo& f);
// The same name under the other name the declarations use for it.
inline std::string fieldSelectorBase(const FieldInfo& f) { return fieldSelectorName(f); }
// The declared type expression as the record holds it: "Maybe (t)" for the two optional kinds.
std::string fieldValueType(const FieldInfo& f);
// fieldConstr with a lower-cased first character, else the key with "-" made "_".
std::string fieldLocalName(const FieldInfo& f);
// Each field's key followed by its extra keys, in declaration order (duplicates kept).
std::vector<std::string> fieldKeys(const std::vector<const FieldInfo*>& fields);

// The declaration refusals, thrown as ProgrammingError when a declaration is built.
[[noreturn]] void refuseDeclaration(const std::string& message);
// "Field k: A field can't be optional and have a default value at the same time."
void checkOptionalDefault(const FieldInfo& f);
// "Optional field k used in parameter declaration" / "Default field k used in parameter declaration"
void checkParamField(const FieldInfo& f);

}  // namespace corvel
