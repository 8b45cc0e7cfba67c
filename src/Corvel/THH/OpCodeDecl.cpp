#include "Corvel/THH/OpCodeDecl.hpp"

#include <algorithm>
#include <map>
#include <typeinfo>
#include <utility>

#include "Corvel/Utils/Unicode.hpp"

namespace corvel {

namespace {
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string deCamelCase(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i > 0 && isUpper(s[i])) out.push_back('_');
    out.push_back(upper(s[i]));
  }
  return out;
}

std::string opLowerStrip(std::string_view prefix, std::string_view caseName) {
  if (caseName.substr(0, 2) != "Op") refuseDeclaration(std::string(caseName) + " doesn't start with Op");
  std::string out(prefix);
  for (char c : deCamelCase(caseName.substr(2))) out.push_back(lower(c));
  return out;
}

namespace sum_detail {
void refuseCaseCount(std::size_t cases, std::size_t descriptions) {
  refuseDeclaration("The opcode declaration has " + showInt(static_cast<int64_t>(cases)) + " cases but " +
                    showInt(static_cast<int64_t>(descriptions)) + " descriptions.");
}

void checkCaseMeta(const std::string& caseName, const OpCaseMeta& meta) {
  if (meta.caseName != caseName)
    refuseDeclaration("The opcode declaration describes " + showQuoted(meta.caseName) + " in the place of " + caseName +
                      ".");
}

void checkOpCodeCases(const std::vector<const RecordDecl*>& cases) {
  std::map<std::string, std::pair<const std::type_info*, std::string>> seen;  // accessor -> type, case
  for (const RecordDecl* c : cases) {
    if (c->prefix() != "op") refuseDeclaration(c->name() + ": opcode parameters take the prefix op, not " + c->prefix());
    for (const FieldSlot& s : c->fields()) {
      auto [it, fresh] = seen.try_emplace(s.accessor, s.memberType, c->name());
      if (!fresh && *it->second.first != *s.memberType)
        refuseDeclaration(c->name() + ": " + s.accessor + " has another type than in " + it->second.second);
    }
  }
}
}  // namespace sum_detail

SumDecl::SumDecl(bool writeOpId, std::vector<SumCase> cases, IndexFn index, GetFn get, EmplaceFn emplace)
    : writeOpId_(writeOpId), cases_(std::move(cases)), index_(index), get_(get), emplace_(emplace) {}

void SumDecl::toDict(const void* v, JSObject& out) const {
  const SumCase& c = caseOf(v);
  if (writeOpId_) out.emplace_back("OP_ID", JSValue::string(c.id));
  c.rec->toDict(get_(v), out);
}

std::optional<std::string> SumDecl::fromDictWKeys(const JSObject& obj, void* v, UsedKeys& used) const {
  const JSValue* idv = record_detail::lookupKey(obj, "OP_ID");
  if (!idv) return buildNoKeyError(obj, "OP_ID");
  auto id = readJSON<std::string>(*idv);
  if (id.isBad()) return "key 'OP_ID': " + id.error();
  for (std::size_t i = 0; i < cases_.size(); ++i) {
    if (cases_[i].id != id.value()) continue;
    if (auto err = cases_[i].rec->readFields(obj, emplace_(v, i))) return err;
    used = cases_[i].rec->usedKeys().combine(mkUsedKeys({"OP_ID"}));
    return std::nullopt;
  }
  return "Unknown opcode " + escapeControls(id.value());
}

void SumDecl::showsPrec(int prec, const void* v, std::string& out) const { caseOf(v).rec->showsPrec(prec, get_(v), out); }

std::vector<std::string> SumDecl::fieldsOfId(std::string_view id) const {
  for (const SumCase& c : cases_) {
    if (c.id != id) continue;
    std::vector<std::string> keys = c.rec->keys();
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
  }
  return {};
}

std::vector<std::string> SumDecl::allIds() const {
  std::vector<std::string> ids;
  for (const SumCase& c : cases_) ids.push_back(c.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

namespace {
PyType describe(bool optional, const std::string& typeExpr, const std::string& what) {
  auto t = pyOptionalType(optional, typeExpr);
  if (t.isBad()) refuseDeclaration(what + ": " + t.error());
  return t.value();
}
}  // namespace

std::vector<OpCodeDescriptor> SumDecl::descriptors() const {
  std::vector<OpCodeDescriptor> out;
  for (const SumCase& c : cases_) {
    OpCodeDescriptor d{c.name, describe(false, c.meta.resultType, c.name), c.meta.doc, {}, c.meta.descr};
    for (const FieldSlot& s : c.rec->fields()) {
      const FieldInfo& f = s.info;
      if (f.fieldHasDefault && !s.defaultLiteral)
        refuseDeclaration("Field " + f.fieldName +
                          ": its default has no literal for the scripting side (define the case with "
                          "CORVEL_DEFINE_OPCODE_RECORD, over a type with PyValue).");
      std::optional<PyValueEx> defl;
      if (s.defaultLiteral) defl = *static_cast<const PyValueEx*>(s.defaultLiteral.get());
      d.ocdFields.push_back(OpCodeField{f.fieldName,
                                        describe(f.fieldIsOptional != OptionalType::NotOptional, f.fieldTypeExpr,
                                                 "Field " + f.fieldName),
                                        std::move(defl),
                                        f.fieldDoc});
    }
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace corvel
