#include "Corvel/THH/Field.hpp"

#include <cctype>
#include <stdexcept>

#include "Corvel/THH/ConsNames.hpp"

namespace corvel {

std::string_view optionalTypeName(OptionalType t) {
  switch (t) {
    case OptionalType::NotOptional: return "NotOptional";
    case OptionalType::OptionalOmitNull: return "OptionalOmitNull";
    case OptionalType::OptionalSerializeNull: return "OptionalSerializeNull";
    case OptionalType::AndRestArguments: return "AndRestArguments";
  }
  return "NotOptional";
}

Field<RestArguments> andRestArguments(std::string key) {
  Field<RestArguments> f = simpleField<RestArguments>(std::move(key));
  f.fieldIsOptional = OptionalType::AndRestArguments;
  f.fieldPresentInForthcoming = true;
  return f;
}

bool isLoosenedInForthcoming(const FieldInfo& f) {
  return f.fieldIsOptional == OptionalType::NotOptional && !f.fieldHasDefault && !f.fieldPresentInForthcoming;
}

namespace {
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string keyCamelCase(std::string_view key) { return keyToCamelWords(key); }

std::string fieldSelectorName(const FieldInfo& f) {
  return f.fieldConstr ? *f.fieldConstr : keyCamelCase(f.fieldName);
}

std::string fieldValueType(const FieldInfo& f) {
  if (f.fieldIsOptional == OptionalType::OptionalOmitNull || f.fieldIsOptional == OptionalType::OptionalSerializeNull)
    return "Maybe (" + f.fieldTypeExpr + ")";
  return f.fieldTypeExpr;
}

std::string fieldLocalName(const FieldInfo& f) {
  if (f.fieldConstr) {
    std::string s = *f.fieldConstr;
    if (!s.empty()) s[0] = asciiLower(s[0]);
    return s;
  }
  std::string s = f.fieldName;
  for (char& c : s)
    if (c == '-') c = '_';
  return s;
}

std::vector<std::string> fieldKeys(const std::vector<const FieldInfo*>& fields) {
  std::vector<std::string> keys;
  for (const FieldInfo* f : fields) {
    keys.push_back(f->fieldName);
    keys.insert(keys.end(), f->fieldExtraKeys.begin(), f->fieldExtraKeys.end());
  }
  return keys;
}

void refuseDeclaration(const std::string& message) { throw ProgrammingError(message); }

void checkOptionalDefault(const FieldInfo& f) {
  if (f.fieldHasDefault && f.fieldIsOptional != OptionalType::NotOptional)
    refuseDeclaration("Field " + f.fieldName + ": A field can't be optional and have a default value at the same time.");
}

void checkParamField(const FieldInfo& f) {
  if (f.fieldIsOptional == OptionalType::OptionalOmitNull || f.fieldIsOptional == OptionalType::OptionalSerializeNull)
    refuseDeclaration("Optional field " + f.fieldName + " used in parameter declaration");
  if (f.fieldHasDefault) refuseDeclaration("Default field " + f.fieldName + " used in parameter declaration");
}

}  // namespace corvel
