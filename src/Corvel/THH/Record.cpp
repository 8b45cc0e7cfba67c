/*
 * Carries out the type-erased side of declared records: a RecordDecl walks its field slots to
 * write, read, compare or show a record known only by address. The constructor derives the key
 * sets once, and reading depends on them both to fill a catch-all field and to refuse unknown
 * keys. Free functions convert between the dictionary and positional forms, and the checks in
 * record_detail refuse inconsistent fields while they are being bound, before a RecordDecl exists.
 */
#include "Corvel/THH/Record.hpp"

#include <cstring>
#include <map>


namespace corvel {

RecordDecl::RecordDecl(std::string name, std::string prefix, std::vector<FieldSlot> fields, bool checkRest)
    : name_(std::move(name)), prefix_(std::move(prefix)), fields_(std::move(fields)) {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const FieldInfo& f = fields_[i].info;
    // This also rules out two catch-all fields, since the first of them cannot be last.
    if (checkRest && f.fieldIsOptional == OptionalType::AndRestArguments && i + 1 != fields_.size())
      refuseDeclaration("Objects may have only one AndRestArguments field, and it must be the last one.");
  }
  bool rest = false;
  for (const FieldSlot& s : fields_) rest = rest || s.info.fieldIsOptional == OptionalType::AndRestArguments;
  for (const FieldSlot& s : fields_) {
    keys_.push_back(s.info.fieldName);
    keys_.insert(keys_.end(), s.info.fieldExtraKeys.begin(), s.info.fieldExtraKeys.end());
    // The catch-all's own name is left out of the exclusions, so an input key that happens to
    // equal it is collected like any other unclaimed key.
    if (s.info.fieldIsOptional != OptionalType::AndRestArguments) {
      restExcluded_.insert(s.info.fieldName);
      restExcluded_.insert(s.info.fieldExtraKeys.begin(), s.info.fieldExtraKeys.end());
    }
  }
  // A catch-all field consumes whatever the others leave, so the record counts as using all keys.
  used_ = rest ? allUsedKeys() : mkUsedKeys(std::set<std::string>(keys_.begin(), keys_.end()));
}

void RecordDecl::toDict(const void* rec, JSObject& out) const {
  out.reserve(out.size() + fields_.size());
  for (const FieldSlot& s : fields_) s.write(rec, out);
}

// Stops at the first failure with the earlier members already assigned, so the caller should
// discard rec on error.
std::optional<std::string> RecordDecl::readFields(const JSObject& obj, void* rec) const {
  for (const FieldSlot& s : fields_)
    if (auto err = s.read(obj, rec, restExcluded_)) return err;
  return std::nullopt;
}

std::optional<std::string> RecordDecl::load(const JSValue& v, void* rec) const {
  if (!v.isObject()) return std::string("Unable to read JSObject");
  // Fields are read before unknown keys are looked for, so a missing required field is reported
  // ahead of a superfluous key.
  if (auto err = readFields(v.asObject(), rec)) return err;
  return superfluousKeysError(v.asObject(), used_);
}

bool RecordDecl::equal(const void* a, const void* b) const {
  for (const FieldSlot& s : fields_)
    if (!s.equal(a, b)) return false;
  return true;
}

void RecordDecl::showsPrec(int prec, const void* rec, std::string& out) const {
  if (fields_.empty()) {
    out.append(name_);
    return;
  }
  RecordShow r(prec, name_, out);
  std::string text;
  for (const FieldSlot& s : fields_) {
    // One buffer serves all fields and must be emptied each time, or a field would repeat the text
    // before it.
    text.clear();
    s.show(rec, text);
    r.rawField(s.accessor, text);
  }
  r.done();
}

JSArray defaultToJSArray(const JSObject& dict, const std::vector<std::string>& keys) {
  std::map<std::string_view, const JSValue*> table;
  // Assignment lets a later duplicate replace an earlier one, whereas lookupKey takes the first.
  // With pairs a=1, a=2 and keys a, b the result is [2, null]; pairs whose key is not listed are
  // dropped.
  for (const auto& [k, v] : dict) table[k] = &v;
  JSArray out;
  out.reserve(keys.size());
  for (const std::string& k : keys) {
    auto it = table.find(k);
    out.push_back(it == table.end() ? JSValue::null() : *it->second);
  }
  return out;
}

Result<JSObject> pairJSArrayWithKeys(const std::vector<std::string>& keys, const JSArray& xs) {
  // The loop below indexes xs by key position, so the lengths must agree first.
  if (keys.size() != xs.size())
    return Bad("Expected " + showInt(static_cast<int64_t>(keys.size())) + " arguments, got " +
               showInt(static_cast<int64_t>(xs.size())));
  JSObject pairs;
  pairs.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) pairs.emplace_back(keys[i], xs[i]);
  return Ok(std::move(pairs));
}

Result<const JSObject*> requireJSObject(const JSValue& v) {
  if (!v.isObject()) return Bad("Unable to read JSObject");
  // The pointer refers into v and is valid only as long as v is.
  return Ok(&v.asObject());
}

namespace record_detail {

const JSValue* lookupKey(const JSObject& obj, const std::string& key) {
  // Every field of every record looks its key up here: the length and the first byte settle most
  // comparisons without a call to compare the rest.
  const std::size_t n = key.size();
  // The general loop compares first bytes, which an empty key does not have.
  if (n == 0) {
    for (const auto& [k, v] : obj)
      if (k.empty()) return &v;
    return nullptr;
  }
  const char first = key[0];
  for (const auto& [k, v] : obj)
    if (k.size() == n && k[0] == first && std::memcmp(k.data(), key.data(), n) == 0) return &v;
  return nullptr;
}

void checkMemberMatches(const FieldInfo& f, bool memberIsOptional) {
  // A catch-all field counts as not optional here; bindField skips this check when its member is a
  // std::optional.
  bool fieldIsOptional = f.fieldIsOptional == OptionalType::OptionalOmitNull ||
                         f.fieldIsOptional == OptionalType::OptionalSerializeNull;
  if (fieldIsOptional != memberIsOptional)
    refuseDeclaration("Field " + f.fieldName +
                      (fieldIsOptional ? ": an optional field needs a std::optional member."
                                       : ": a required field cannot have a std::optional member."));
}

void checkSelector(const FieldInfo& f, std::string_view selector) {
  std::string want = fieldSelectorName(f);
  if (want != selector)
    refuseDeclaration("Field " + f.fieldName + ": selector " + std::string(selector) + " should be " + want);
}

void checkCatchAllType(const FieldInfo& f, bool isRestArguments) {
  if (f.fieldIsOptional == OptionalType::AndRestArguments && !isRestArguments)
    refuseDeclaration("Field " + f.fieldName + ": the catch-all field holds RestArguments.");
}

void checkDefaultComparable(const FieldInfo& f, bool comparable) {
  // Leaving out a default means comparing the member with it on writing; without equality the
  // value would be written despite the declaration.
  if (f.fieldHasDefault && !f.fieldSerializeDefault && !comparable)
    refuseDeclaration("Field " + f.fieldName + ": a default that is left out needs a type with equality.");
}

}  // namespace record_detail

Result<Unit> checkUsedKeys(const JSObject& obj, const UsedKeys& used) {
  if (auto err = superfluousKeysError(obj, used)) return Bad(std::move(*err));
  return Ok();
}

}  // namespace corvel
