// Declared records: a record is one table of its fields, from which generic code derives the
// struct, the JSON object form (toDict / fromDictWKeys / save / load / showJSON / readJSON), the
// positional form (toJSArray / fromJSArray), the consumed keys, equality and the text form.
//
// Usage. The table lives in the header; each entry is F(X, Selector, (field expression), MemberType):
//
//   #define CORVEL_ISPEC_FIELDS(F, X)   (continued with backslashes)
//     F(X, MemorySize, (simpleField<int64_t>("memory-size")), int64_t)
//     F(X, Name, (optionalField(simpleField<std::string>("name"))), std::optional<std::string>)
//   CORVEL_DECLARE_RECORD(ISpec, iSpec, CORVEL_ISPEC_FIELDS)   // header, any namespace
//
// gives `struct ISpec { int64_t iSpecMemorySize; std::optional<std::string> iSpecName; };` with ==,
// the JSON and text forms, and `saveISpec` / `loadISpec`. In exactly one .cpp file, same namespace:
//
//   CORVEL_DEFINE_RECORD(ISpec, iSpec, CORVEL_ISPEC_FIELDS)
//
// The member is the declared type for required and catch-all fields and std::optional of it for
// optional fields; the selector must be what the key gives (keyCamelCase, or the renameField name).
// Both are checked when the declaration is first built, which throws ProgrammingError with the
// declaration refusals ("Field k: A field can't be optional and have a default value at the same
// time.", "Objects may have only one AndRestArguments field, and it must be the last one.").
// Field expressions are evaluated only in the .cpp, so custom readers and writers may live there.
// Member types with commas need an alias. A record type must be default-constructible.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/JSON.hpp"
#include "Corvel/JSON/Containers.hpp"
#include "Corvel/JSON/Conv.hpp"
#include "Corvel/JSON/Value.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/THH/Field.hpp"

namespace corvel {

namespace record_detail {
// A pointer to a data member with its record and member types erased; the address of the member
// inside a given record is one small function per (record, member type).
class MemberRef {
 public:
  MemberRef() = default;
  template <class R, class M>
  explicit MemberRef(M R::*m) : at_(&at<R, M>) {
    static_assert(sizeof(m) <= sizeof(buf_), "a data member pointer fits the buffer");
    std::memcpy(buf_, &m, sizeof(m));
  }
  void* operator()(void* rec) const { return at_(buf_, rec); }
  const void* operator()(const void* rec) const { return at_(buf_, const_cast<void*>(rec)); }

 private:
  template <class R, class M>
  static void* at(const unsigned char* buf, void* rec) {
    M R::*m;
    std::memcpy(&m, buf, sizeof(m));
    return &(static_cast<R*>(rec)->*m);
  }
  void* (*at_)(const unsigned char*, void*) = nullptr;
  alignas(std::max_align_t) unsigned char buf_[2 * sizeof(void*)] = {};
};

// The typed operations of a field on its member, one table per (member type, declared type) and
// shared by every record with such a field. `field` is the Field<T>, `member` the member's address.
struct FieldOps {
  void (*write)(const void* field, const void* member, JSObject& out);
  // Reads the member; rest holds the keys the catch-all field must leave alone.
  std::optional<std::string> (*read)(const void* field, const JSObject& obj, void* member,
                                     const std::set<std::string>& rest);
  bool (*equal)(const void* a, const void* b);
  void (*show)(const void* member, std::string& out);  // at precedence 0
  JSValue (*defaultJSON)(const void* field);
};
}  // namespace record_detail

// One field bound to its record member; the operations take a pointer to the whole record.
struct FieldSlot {
  FieldInfo info;
  std::string accessor;  // the record prefix followed by the selector name

  void write(const void* rec, JSObject& out) const { ops->write(field.get(), member(rec), out); }
  std::optional<std::string> read(const JSObject& obj, void* rec, const std::set<std::string>& rest) const {
    return ops->read(field.get(), obj, member(rec), rest);
  }
  bool equal(const void* a, const void* b) const { return ops->equal(member(a), member(b)); }
  void show(const void* rec, std::string& out) const { ops->show(member(rec), out); }
  // The default's JSON form; only for a field with a default (info.fieldHasDefault).
  JSValue defaultJSON() const { return ops->defaultJSON(field.get()); }

  std::shared_ptr<const void> field;  // the typed declaration, Field<T>
  const record_detail::FieldOps* ops = nullptr;
  record_detail::MemberRef member;
  const std::type_info* memberType = nullptr;
  // What a kind of declaration attaches to its fields: the opcode parameters' defaults as literals
  // of the scripting side (a PyValueEx, see OpCodeDecl.hpp); empty otherwise.
  std::shared_ptr<const void> defaultLiteral;
};

// The erased declaration of one record type; built once, shared by every conversion.
class RecordDecl {
 public:
  // checkRest: refuse a catch-all field that is not last (records and opcode cases do this).
  RecordDecl(std::string name, std::string prefix, std::vector<FieldSlot> fields, bool checkRest = true);

  const std::string& name() const { return name_; }
  const std::string& prefix() const { return prefix_; }
  const std::vector<FieldSlot>& fields() const { return fields_; }
  // The key list: each field's key followed by its extra keys, in declaration order.
  const std::vector<std::string>& keys() const { return keys_; }
  const UsedKeys& usedKeys() const { return used_; }
  bool hasRest() const { return used_.isAll(); }

  void toDict(const void* rec, JSObject& out) const;
  // Fields in declaration order; the first failure is the record's failure.
  std::optional<std::string> readFields(const JSObject& obj, void* rec) const;
  // readJSONfromDict: an object, its fields, then no key outside the consumed ones.
  std::optional<std::string> load(const JSValue& v, void* rec) const;
  bool equal(const void* a, const void* b) const;
  void showsPrec(int prec, const void* rec, std::string& out) const;

 private:
  std::string name_, prefix_;
  std::vector<FieldSlot> fields_;
  std::vector<std::string> keys_;
  UsedKeys used_;
  std::set<std::string> restExcluded_;
};

std::string_view optionalTypeName(OptionalType t);
template <>
struct ShowTraits<OptionalType> {
  static void showsPrec(int, OptionalType t, std::string& out) { out.append(optionalTypeName(t)); }
};

// The positional form over a key list: each key's value from the dictionary form, null where the
// dictionary has none (a later pair wins over an earlier one with the same key).
JSArray defaultToJSArray(const JSObject& dict, const std::vector<std::string>& keys);
// Pairs the keys with the elements; "Expected N arguments, got M" when the lengths differ.
Result<JSObject> pairJSArrayWithKeys(const std::vector<std::string>& keys, const JSArray& xs);

// The positional form of any record with a dictionary form (DictObject), over its key list.
template <class T>
JSArray defaultToJSArray(const std::vector<std::string>& keys, const T& x) {
  return defaultToJSArray(DictObject<T>::toDict(x), keys);
}
// Reads the elements under their keys with fromDict, which refuses no key.
template <class T>
Result<T> defaultFromJSArray(const std::vector<std::string>& keys, const JSArray& xs) {
  auto pairs = pairJSArrayWithKeys(keys, xs);
  if (pairs.isBad()) return Bad(std::move(pairs).error());
  return fromDict<T>(pairs.value());
}
// readJSONfromDict's check: refuses keys outside the consumed set with "Superfluous dictionary keys: ".
Result<Unit> checkUsedKeys(const JSObject& obj, const UsedKeys& used);
// "Unable to read JSObject" unless v is an object.
Result<const JSObject*> requireJSObject(const JSValue& v);

// ---- binding a field to a member ----

namespace record_detail {
template <class T>
void emit(const Field<T>& f, const T& x, JSObject& out) {
  if (f.fieldShow) {
    auto [actual, extra] = f.fieldShow(x);
    out.emplace_back(f.fieldName, std::move(actual));
    for (auto& p : extra) out.push_back(std::move(p));
  } else {
    out.emplace_back(f.fieldName, showJSON(x));
  }
}

// The value reader: the custom reader, or the standard reading with the key as description.
template <class T>
Result<T> readValue(const Field<T>& f, const JSObject& obj, const JSValue& v) {
  if (f.fieldRead) return f.fieldRead(obj, v);
  return readJSONWithDesc<T>(f.fieldName, v);
}

// The first pair carrying the key, or nullptr.
const JSValue* lookupKey(const JSObject& obj, const std::string& key);

void checkMemberMatches(const FieldInfo& f, bool memberIsOptional);
void checkSelector(const FieldInfo& f, std::string_view selector);

template <class T>
struct Showable : std::bool_constant<requires(const T& x, std::string& out) { ShowTraits<T>::showsPrec(0, x, out); }> {};
template <class T>
struct Showable<std::optional<T>> : Showable<T> {};
template <class T>
struct Showable<std::vector<T>> : Showable<T> {};
template <class K, class V>
struct Showable<std::map<K, V>> : std::bool_constant<Showable<K>::value && Showable<V>::value> {};
template <class T>
concept HasShow = Showable<T>::value;

template <class T>
void showMember(const T& x, std::string& out) {
  if constexpr (HasShow<T>)
    showsPrec(0, x, out);
  else
    out += showQuoted(encodeJSON(showJSON(x)));  // raw JSON members have no text form of their own
}
}  // namespace record_detail

namespace record_detail {
template <class M, class T>
struct FieldOpsOf {
  static constexpr bool opt = std::is_same_v<M, std::optional<T>>;

  static void write(const void* field, const void* member, JSObject& out) {
    const Field<T>& fd = *static_cast<const Field<T>*>(field);
    const M& v = *static_cast<const M*>(member);
    if constexpr (opt) {
      if (v) {
        if constexpr (std::is_same_v<T, RestArguments>) {
          if (fd.fieldIsOptional == OptionalType::AndRestArguments) {
            for (const auto& [k, x] : *v) out.emplace_back(k, x);
            return;
          }
        }
        emit(fd, *v, out);
      } else if (fd.fieldIsOptional == OptionalType::OptionalSerializeNull) {
        out.emplace_back(fd.fieldName, JSValue::null());
      }
    } else if constexpr (std::is_same_v<T, RestArguments>) {
      if (fd.fieldIsOptional == OptionalType::AndRestArguments) {
        for (const auto& [k, x] : v) out.emplace_back(k, x);
        return;
      }
      emit(fd, v, out);
    } else {
      if constexpr (std::equality_comparable<T>) {
        if (!fd.fieldSerializeDefault && fd.fieldDefault && v == *fd.fieldDefault) return;
      }
      emit(fd, v, out);
    }
  }

  static std::optional<std::string> read(const void* field, const JSObject& obj, void* member,
                                         const std::set<std::string>& rest) {
    const Field<T>& fd = *static_cast<const Field<T>*>(field);
    M& v = *static_cast<M*>(member);
    if constexpr (std::is_same_v<M, RestArguments>) {
      if (fd.fieldIsOptional == OptionalType::AndRestArguments) {
        v.clear();
        for (const auto& [k, x] : obj)
          if (!rest.count(k)) v.insert_or_assign(k, x);
        return std::nullopt;
      }
    }
    const JSValue* found = lookupKey(obj, fd.fieldName);
    if constexpr (opt) {
      if (!found || found->isNull()) {
        v.reset();
        return std::nullopt;
      }
    } else {
      if (fd.fieldDefault && (!found || found->isNull())) {
        v = *fd.fieldDefault;
        return std::nullopt;
      }
      if (!found) return buildNoKeyError(obj, fd.fieldName);
    }
    auto r = readValue(fd, obj, *found);
    if (r.isBad()) return std::move(r).error();
    v = std::move(r).value();
    return std::nullopt;
  }

  static bool equal(const void* a, const void* b) {
    if constexpr (std::equality_comparable<M>)
      return *static_cast<const M*>(a) == *static_cast<const M*>(b);
    else
      return false;
  }

  static void show(const void* member, std::string& out) { showMember(*static_cast<const M*>(member), out); }

  static JSValue defaultJSON(const void* field) {
    const Field<T>& fd = *static_cast<const Field<T>*>(field);
    return fd.fieldDefault ? showJSON(*fd.fieldDefault) : JSValue::null();
  }
};

template <class M, class T>
inline constexpr FieldOps fieldOpsFor{&FieldOpsOf<M, T>::write, &FieldOpsOf<M, T>::read, &FieldOpsOf<M, T>::equal,
                                      &FieldOpsOf<M, T>::show, &FieldOpsOf<M, T>::defaultJSON};

void checkCatchAllType(const FieldInfo& f, bool isRestArguments);
void checkDefaultComparable(const FieldInfo& f, bool comparable);
}  // namespace record_detail

// Binds field f to member m of R. The member type must be T (required, catch-all) or
// std::optional<T> (optional); selector is the name after the record prefix.
template <class R, class M, class T>
FieldSlot bindField(M R::*m, std::string_view prefix, std::string_view selector, Field<T> f) {
  constexpr bool opt = std::is_same_v<M, std::optional<T>>;
  static_assert(opt || std::is_same_v<M, T>, "a member holds the field's type, or std::optional of it");
  checkOptionalDefault(f);
  // The partial record of a parameter set holds its catch-all field as an optional map.
  if (!(opt && f.fieldIsOptional == OptionalType::AndRestArguments)) record_detail::checkMemberMatches(f, opt);
  record_detail::checkSelector(f, selector);
  record_detail::checkCatchAllType(f, std::is_same_v<T, RestArguments>);
  record_detail::checkDefaultComparable(f, std::equality_comparable<T>);
  FieldSlot s;
  s.info = f;
  s.accessor = std::string(prefix) + std::string(selector);
  s.field = std::make_shared<const Field<T>>(std::move(f));
  s.ops = &record_detail::fieldOpsFor<M, T>;
  s.member = record_detail::MemberRef(m);
  s.memberType = &typeid(M);
  return s;
}

// ---- the generic operations of declared records ----

// A record type declared with CORVEL_DECLARE_RECORD (found through argument-dependent lookup).
template <class R>
concept DeclaredRecord = requires(const R* p) {
  { corvelRecordDecl(p) } -> std::same_as<const RecordDecl&>;
};

template <DeclaredRecord R>
const RecordDecl& recordDecl() {
  return corvelRecordDecl(static_cast<const R*>(nullptr));
}

template <DeclaredRecord R>
JSObject recordToDict(const R& r) {
  JSObject out;
  recordDecl<R>().toDict(&r, out);
  return out;
}

// The record together with the keys its reader consumes.
template <DeclaredRecord R>
Result<std::pair<R, UsedKeys>> recordFromDictWKeys(const JSObject& obj) {
  const RecordDecl& d = recordDecl<R>();
  R r{};
  if (auto err = d.readFields(obj, &r)) return Bad(std::move(*err));
  return Ok(std::pair<R, UsedKeys>(std::move(r), d.usedKeys()));
}

// Reads without refusing unconsumed keys.
template <DeclaredRecord R>
Result<R> recordFromDict(const JSObject& obj) {
  const RecordDecl& d = recordDecl<R>();
  R r{};
  if (auto err = d.readFields(obj, &r)) return Bad(std::move(*err));
  return Ok(std::move(r));
}

template <DeclaredRecord R>
JSArray recordToJSArray(const R& r) {
  return defaultToJSArray(recordToDict(r), recordDecl<R>().keys());
}

template <DeclaredRecord R>
Result<R> recordFromJSArray(const JSArray& xs) {
  return defaultFromJSArray<R>(recordDecl<R>().keys(), xs);
}

// The JSON object of toDict's pairs, in their order (showJSONtoDict).
template <DeclaredRecord R>
JSValue recordSave(const R& r) {
  return JSValue::object(recordToDict(r));
}

// Reads a JSON object and refuses keys that no field consumes (readJSONfromDict).
template <DeclaredRecord R>
Result<R> recordLoad(const JSValue& v) {
  R r{};
  if (auto err = recordDecl<R>().load(v, &r)) return Bad(std::move(*err));
  return Ok(std::move(r));
}

template <DeclaredRecord R>
bool recordEquals(const R& a, const R& b) {
  return recordDecl<R>().equal(&a, &b);
}

template <DeclaredRecord R>
const UsedKeys& recordUsedKeys() {
  return recordDecl<R>().usedKeys();
}

template <DeclaredRecord R>
struct DictObject<R> {
  static JSObject toDict(const R& r) { return recordToDict(r); }
  static Result<std::pair<R, UsedKeys>> fromDictWKeys(const JSObject& o) { return recordFromDictWKeys<R>(o); }
  static Result<R> fromDict(const JSObject& o) { return recordFromDict<R>(o); }
};

template <DeclaredRecord R>
struct ArrayObject<R> {
  static JSArray toJSArray(const R& r) { return recordToJSArray(r); }
  static Result<R> fromJSArray(const JSArray& xs) { return recordFromJSArray<R>(xs); }
};

template <DeclaredRecord R>
struct JSONTraits<R> {
  static JSValue show(const R& r) { return recordSave(r); }
  static Result<R> read(const JSValue& v) { return recordLoad<R>(v); }
};

template <DeclaredRecord R>
struct ShowTraits<R> {
  static void showsPrec(int prec, const R& r, std::string& out) { recordDecl<R>().showsPrec(prec, &r, out); }
};

// Builds the declaration of R from its bound fields (used by CORVEL_DEFINE_RECORD).
template <class R>
RecordDecl makeRecordDecl(std::string name, std::string prefix, std::vector<FieldSlot> fields, bool checkRest = true) {
  static_assert(std::is_default_constructible_v<R>, "declared records are default-constructible");
  return RecordDecl(std::move(name), std::move(prefix), std::move(fields), checkRest);
}

}  // namespace corvel

// ---- declaration macros ----

#define CORVEL_REC_MEMBER_(prefix, sel, fieldExpr, ...) __VA_ARGS__ prefix##sel;
#define CORVEL_REC_SLOT_(prefix, sel, fieldExpr, ...) \
  ::corvel::bindField<CorvelRec_, __VA_ARGS__>(&CorvelRec_::prefix##sel, #prefix, #sel, fieldExpr),

// In a header: the struct, its declaration hook, save/load.
#define CORVEL_DECLARE_RECORD(Name, prefix, FIELDS)                                             \
  struct Name {                                                                                 \
    FIELDS(CORVEL_REC_MEMBER_, prefix)                                                          \
    friend bool operator==(const Name&, const Name&) = default;                                \
  };                                                                                            \
  CORVEL_DECLARE_RECORD_SERIALISATION(Name)

// The serialisation alone, for an existing struct whose members are prefix + selector, in the
// table's order: the hook and save/load here, CORVEL_DEFINE_RECORD_SERIALISATION in one .cpp.
// save/load are defined with the declaration hook: inline, every file that includes a header of
// many records would instantiate the loaders of all of them.
#define CORVEL_DECLARE_RECORD_SERIALISATION(Name)                                               \
  const ::corvel::RecordDecl& corvelRecordDecl(const Name*);                                    \
  ::corvel::JSValue save##Name(const Name& r);                                                  \
  ::corvel::Result<Name> load##Name(const ::corvel::JSValue& v);

// In one .cpp file, in the namespace of the declaration.
#define CORVEL_DEFINE_RECORD(Name, prefix, FIELDS) \
  CORVEL_DEFINE_RECORD_WITH_(Name, prefix, FIELDS, true, CORVEL_REC_SLOT_)
// Serialising an existing struct makes no check of the catch-all field's place.
#define CORVEL_DEFINE_RECORD_SERIALISATION(Name, prefix, FIELDS) \
  CORVEL_DEFINE_RECORD_WITH_(Name, prefix, FIELDS, false, CORVEL_REC_SLOT_)

#define CORVEL_DEFINE_RECORD_WITH_(Name, prefix, FIELDS, checkRest, SLOT)                       \
  const ::corvel::RecordDecl& corvelRecordDecl(const Name*) {                                  \
    using namespace ::corvel;                                                                   \
    using CorvelRec_ [[maybe_unused]] = Name;                                                   \
    static const ::corvel::RecordDecl decl =                                                    \
        ::corvel::makeRecordDecl<Name>(#Name, #prefix, {FIELDS(SLOT, prefix)}, checkRest);     \
    return decl;                                                                                \
  }                                                                                             \
  CORVEL_DEFINE_RECORD_SAVE_LOAD(Name)

// save/load of a record whose declaration hook is defined by other means.
#define CORVEL_DEFINE_RECORD_SAVE_LOAD(Name)                                                    \
  ::corvel::JSValue save##Name(const Name& r) { return ::corvel::recordSave(r); }              \
  ::corvel::Result<Name> load##Name(const ::corvel::JSValue& v) { return ::corvel::recordLoad<Name>(v); }
