// The value types that opcode parameters carry beyond the shared enumerations and checked values:
// disk indices, the disk access mode, the per-disk and per-NIC parameter records, the modification
// lists of disks and NICs, the disk recreation selector, the export target, plain JSON objects and
// the reason trail.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/JSON.hpp"
#include "Corvel/JSON/BigIntJSON.hpp"
#include "Corvel/JSON/Conv.hpp"
#include "Corvel/JSON/Value.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/THH/Enum.hpp"
#include "Corvel/THH/Record.hpp"
#include "Corvel/Types/Cluster.hpp"
#include "Corvel/Types/Values.hpp"
#include "Corvel/Utils/BigInt.hpp"

namespace corvel {

// ---- non-negative constants ----------------------------------------------------------------------

// An integer constant known to be non-negative: a negative argument does not compile.
struct NonNegConst {
  int64_t value;
  // Being consteval, the constructor must run during compilation, where reaching the throw is a
  // compile error; a value known only at run time is refused as well. It is left implicit so that
  // a call can be written forceNonNeg(5).
  consteval NonNegConst(int64_t n) : value(n) {  // NOLINT(google-explicit-constructor)
    if (n < 0) throw "forceNonNeg of a negative constant";
  }
};

// The catalogue's non-negative defaults; only constants reach it.
NonNegative<int64_t> forceNonNeg(NonNegConst n);

// ---- disk indices --------------------------------------------------------------------------------

// The position of one of an instance's disks, 0 to maxDisks - 1; made only through its check.
class DiskIndex {
 public:
  int64_t unDiskIndex() const { return v_; }
  friend bool operator==(const DiskIndex&, const DiskIndex&) = default;
  friend auto operator<=>(const DiskIndex&, const DiskIndex&) = default;
  // Friendship gives the checking function access to the private constructor. There is no default
  // constructor either, so code that needs a placeholder index has to use an optional.
  friend Result<DiskIndex> mkDiskIndex(int64_t n);

 private:
  // Does no range check of its own; a caller must have tested the value against 0 and maxDisks
  // first, as mkDiskIndex does.
  explicit DiskIndex(int64_t v) : v_(v) {}
  int64_t v_;
};

// "Invalid value for disk index '<n>', required between 0 and 16" outside the range.
Result<DiskIndex> mkDiskIndex(int64_t n);

template <>
struct ShowTraits<DiskIndex> {
  static void showsPrec(int prec, const DiskIndex& d, std::string& out) {
    RecordShow(prec, "DiskIndex", out).field("unDiskIndex", d.unDiskIndex()).done();
  }
};
// In JSON an index is the bare number, so index 3 is written as 3, while the display text above
// wraps it as a record. Reading goes through mkDiskIndex, so a number out of range fails here too.
template <>
struct JSONTraits<DiskIndex> {
  static JSValue show(const DiskIndex& d) { return JSValue::integer(d.unDiskIndex()); }
  static Result<DiskIndex> read(const JSValue& v);
};

// ---- disk access mode ----------------------------------------------------------------------------

#define CORVEL_DISK_ACCESS_CASES(X) X(DiskReadOnly, "ro") X(DiskReadWrite, "rw")
CORVEL_DECLARE_ENUM_TEXT(DiskAccess, diskAccess, CORVEL_DISK_ACCESS_CASES)
CORVEL_ENUM_JSON(DiskAccess)

// ---- plain JSON objects --------------------------------------------------------------------------

// A JSON object kept as read: pairs in order, repeated keys kept, each value read as V.
template <class V>
struct JSObjectOf {
  // Because this is a sequence and not a map, pair order counts in equality: a=1, b=2 differs from
  // b=2, a=1. A lookup by key has to decide for itself which of several equal keys it wants.
  std::vector<std::pair<std::string, V>> fromJSObject;
  friend bool operator==(const JSObjectOf&, const JSObjectOf&) = default;
  // Compares pair by pair, key before value, and a list that is a prefix of another sorts first:
  // a=1 comes before a=1, b=2.
  friend auto operator<=>(const JSObjectOf& a, const JSObjectOf& b) { return a.fromJSObject <=> b.fromJSObject; }
};

using JSONObject = JSObjectOf<JSValue>;
using PrivateParams = JSObjectOf<Private<JSValue>>;
using SecretParams = JSObjectOf<Secret<JSValue>>;

template <class V>
struct JSONTraits<JSObjectOf<V>> {
  static JSValue show(const JSObjectOf<V>& o) {
    JSObject out;
    out.reserve(o.fromJSObject.size());
    // Each value is written by the traits of V, so for PrivateParams and SecretParams it is the
    // wrapper's own JSON conversion that decides what appears in the output.
    for (const auto& [k, x] : o.fromJSObject) out.emplace_back(k, showJSON(x));
    return JSValue::object(std::move(out));
  }
  // Accepts objects only, so null and arrays fail. The first value that cannot be read as V ends
  // the loop, and its error is returned unchanged, without the key it belongs to; no partial
  // object comes back.
  static Result<JSObjectOf<V>> read(const JSValue& v) {
    if (!v.isObject()) return Bad("Unable to read JSObject");
    JSObjectOf<V> out;
    for (const auto& [k, x] : v.asObject()) {
      auto r = readJSON<V>(x);
      if (r.isBad()) return Bad(std::move(r).error());
      out.fromJSObject.emplace_back(k, std::move(r).value());
    }
    return Ok(std::move(out));
  }
};

template <class V>
struct ShowTraits<JSObjectOf<V>> {
  static void showsPrec(int prec, const JSObjectOf<V>& o, std::string& out) {
    RecordShow(prec, "JSObject", out).field("fromJSObject", o.fromJSObject).done();
  }
};

// ---- the reason trail ----------------------------------------------------------------------------

// Source, reason text and timestamp.
using ReasonElem = std::tuple<std::string, std::string, BigInt>;
using ReasonTrail = std::vector<ReasonElem>;

// ---- NIC parameters ------------------------------------------------------------------------------

struct INicParams {
  std::optional<NonEmptyString> inicMac;
  // A plain string, unlike most of its neighbours, so an empty text is a legal value here and
  // distinct from an absent one. The same holds for inicVlan; the NonEmptyString members cannot
  // hold an empty text.
  std::optional<std::string> inicIp;
  std::optional<NonEmptyString> inicMode;
  std::optional<NonEmptyString> inicLink;
  std::optional<NonEmptyString> inicName;
  std::optional<std::string> inicVlan;
  std::optional<NonEmptyString> inicBridge;
  std::optional<NonEmptyString> inicNetwork;
  friend bool operator==(const INicParams&, const INicParams&) = default;
  // Members compare in declaration order, and an absent optional sorts before a present one.
  // Reordering the members therefore changes how records sort.
  friend auto operator<=>(const INicParams&, const INicParams&) = default;
};

// Each entry gives a member suffix, a field descriptor with the JSON key, and the member type.
// Types.cpp supplies the prefix inic, so Mac stands for inicMac. Keep the entries in step with the
// struct: a new member without an entry takes part in comparison but not in serialisation.
#define CORVEL_INIC_PARAMS_FIELDS(F, X)                                                                         \
  F(X, Mac, (optionalField(simpleField<NonEmptyString>("mac", "NonEmptyString"))), std::optional<NonEmptyString>) \
  F(X, Ip, (optionalField(simpleField<std::string>("ip", "String"))), std::optional<std::string>)                 \
  F(X, Mode, (optionalField(simpleField<NonEmptyString>("mode", "NonEmptyString"))), std::optional<NonEmptyString>) \
  F(X, Link, (optionalField(simpleField<NonEmptyString>("link", "NonEmptyString"))), std::optional<NonEmptyString>) \
  F(X, Name, (optionalField(simpleField<NonEmptyString>("name", "NonEmptyString"))), std::optional<NonEmptyString>) \
  F(X, Vlan, (optionalField(simpleField<std::string>("vlan", "String"))), std::optional<std::string>)             \
  F(X, Bridge, (optionalField(simpleField<NonEmptyString>("bridge", "NonEmptyString"))),                         \
    std::optional<NonEmptyString>)                                                                              \
  F(X, Network, (optionalField(simpleField<NonEmptyString>("network", "NonEmptyString"))),                       \
    std::optional<NonEmptyString>)
CORVEL_DECLARE_RECORD_SERIALISATION(INicParams)

// ---- disk parameters -----------------------------------------------------------------------------

struct IDiskParams {
  // Mebibytes when the input was a text with a unit; a bare number is stored as given. Either way
  // only the number is kept, not the text it came from.
  std::optional<int64_t> idiskSize;
  std::optional<DiskAccess> idiskMode;
  std::optional<NonEmptyString> idiskAdopt;
  std::optional<NonEmptyString> idiskVg;
  std::optional<NonEmptyString> idiskMetavg;
  std::optional<NonEmptyString> idiskName;
  std::optional<NonEmptyString> idiskProvider;
  std::optional<int64_t> idiskSpindles;
  std::optional<NonEmptyString> idiskAccess;
  // The keys none of the fields above uses, kept unread.
  std::map<std::string, JSValue> idiskOpaque;
  friend bool operator==(const IDiskParams&, const IDiskParams&) = default;
  // The opaque map is compared too, after the declared members, so two records that differ only in
  // an unrecognised key are unequal.
  friend auto operator<=>(const IDiskParams&, const IDiskParams&) = default;
};

// "size": a number, or a text with a unit converted to mebibytes.
Result<int64_t> readDiskSize(const JSObject& obj, const JSValue& v);

// Size swaps the usual integer read for readDiskSize, while the inner simpleField still supplies
// the key and type name. Opaque has to stay last: it gathers what the other entries leave over,
// and the filter in iDiskParamsToDict keeps the first pair of each key, so declared fields must be
// written ahead of the leftovers.
#define CORVEL_IDISK_PARAMS_FIELDS(F, X)                                                                          \
  F(X, Size,                                                                                                      \
    (optionalField(customField<int64_t>(readDiskSize, {}, {}, simpleField<int64_t>("size", "Int")))),             \
    std::optional<int64_t>)                                                                                       \
  F(X, Mode, (optionalField(simpleField<DiskAccess>("mode", "DiskAccess"))), std::optional<DiskAccess>)            \
  F(X, Adopt, (optionalField(simpleField<NonEmptyString>("adopt", "NonEmptyString"))), std::optional<NonEmptyString>) \
  F(X, Vg, (optionalField(simpleField<NonEmptyString>("vg", "NonEmptyString"))), std::optional<NonEmptyString>)     \
  F(X, Metavg, (optionalField(simpleField<NonEmptyString>("metavg", "NonEmptyString"))),                           \
    std::optional<NonEmptyString>)                                                                                \
  F(X, Name, (optionalField(simpleField<NonEmptyString>("name", "NonEmptyString"))), std::optional<NonEmptyString>) \
  F(X, Provider, (optionalField(simpleField<NonEmptyString>("provider", "NonEmptyString"))),                       \
    std::optional<NonEmptyString>)                                                                                \
  F(X, Spindles, (optionalField(simpleField<int64_t>("spindles", "Int"))), std::optional<int64_t>)                \
  F(X, Access, (optionalField(simpleField<NonEmptyString>("access", "NonEmptyString"))),                           \
    std::optional<NonEmptyString>)                                                                                \
  F(X, Opaque, (andRestArguments("opaque")), ::corvel::RestArguments)
CORVEL_DECLARE_RECORD_SERIALISATION(IDiskParams)

// The object form writes each key once: a further key that repeats a declared one is dropped, so a
// peer reading the last pair cannot take it for the declared value.
JSObject iDiskParamsToDict(const IDiskParams& d);

// Written out by hand so that output passes through iDiskParamsToDict; reading uses the generic
// record functions. Calling recordToDict directly on a disk record would skip the filter and could
// emit a key twice.
template <>
struct DictObject<IDiskParams> {
  static JSObject toDict(const IDiskParams& d) { return iDiskParamsToDict(d); }
  static Result<std::pair<IDiskParams, UsedKeys>> fromDictWKeys(const JSObject& o) {
    return recordFromDictWKeys<IDiskParams>(o);
  }
  static Result<IDiskParams> fromDict(const JSObject& o) { return recordFromDict<IDiskParams>(o); }
};
template <>
struct ArrayObject<IDiskParams> {
  static JSArray toJSArray(const IDiskParams& d) {
    // The array is built from the same filtered pairs as the object form, with the record's
    // declared keys passed alongside, so both forms take a repeated key's value from the same
    // pair.
    return defaultToJSArray(iDiskParamsToDict(d), recordDecl<IDiskParams>().keys());
  }
  static Result<IDiskParams> fromJSArray(const JSArray& xs) { return recordFromJSArray<IDiskParams>(xs); }
};
// Uses the same filtered writer as the two specialisations above; a change to how disks are
// written belongs in iDiskParamsToDict, so that the three stay in agreement. Like any explicit
// specialisation, it must be declared before code that would instantiate the general template.
template <>
struct JSONTraits<IDiskParams> {
  static JSValue show(const IDiskParams& d) { return JSValue::object(iDiskParamsToDict(d)); }
  static Result<IDiskParams> read(const JSValue& v) { return readJSONfromDict<IDiskParams>(v); }
};

// ---- modification lists --------------------------------------------------------------------------

// The selector of an old-form modification: an item index or a simple kind of change.
class DdmOldChanges {
 public:
  static DdmOldChanges index(NonNegative<int64_t> i) { return DdmOldChanges(std::move(i)); }
  static DdmOldChanges mod(DdmSimple m) { return DdmOldChanges(m); }
  // Relies on the index being the first alternative of v_; swapping the alternatives would break
  // this and both getters.
  bool isIndex() const { return v_.index() == 0; }
  // Call only when isIndex() is true, and oldMod() only when it is false: std::get throws
  // std::bad_variant_access on the wrong alternative.
  const NonNegative<int64_t>& oldIndex() const { return std::get<0>(v_); }
  DdmSimple oldMod() const { return std::get<1>(v_); }
  friend bool operator==(const DdmOldChanges&, const DdmOldChanges&) = default;
  // Variants compare by alternative first, so an index of any size sorts before any DdmSimple
  // value.
  friend auto operator<=>(const DdmOldChanges&, const DdmOldChanges&) = default;

 private:
  explicit DdmOldChanges(std::variant<NonNegative<int64_t>, DdmSimple> v) : v_(std::move(v)) {}
  std::variant<NonNegative<int64_t>, DdmSimple> v_;
};

template <>
struct JSONTraits<DdmOldChanges> {
  static JSValue show(const DdmOldChanges& c);
  static Result<DdmOldChanges> read(const JSValue& v);
};
template <>
struct ShowTraits<DdmOldChanges> {
  static void showsPrec(int prec, const DdmOldChanges& c, std::string& out);
};

// A list of modifications of an instance's NICs or disks, over the item parameter record T.
template <class T>
class SetParamsMods {
 public:
  using OldItem = std::pair<DdmOldChanges, T>;
  using IndexItem = std::tuple<DdmFull, int64_t, T>;
  using NameItem = std::tuple<DdmFull, std::string, T>;
  // The order must match the alternatives of v_, because kind() casts the variant's position
  // straight to this type. A list made by byIndex sits at position 2, which is New. Inserting a
  // case in one place only would mislabel the ones after it.
  enum class Case { Empty, Deprecated, New, NewName };

  // The default state holds std::monostate and is the sole way to express no modifications, since
  // the three factories take NonEmpty lists. Code can therefore test for Empty without also
  // checking lengths.
  SetParamsMods() = default;  // SetParamsEmpty
  static SetParamsMods deprecated(NonEmpty<OldItem> xs) { return SetParamsMods(std::move(xs)); }
  static SetParamsMods byIndex(NonEmpty<IndexItem> xs) { return SetParamsMods(std::move(xs)); }
  static SetParamsMods byName(NonEmpty<NameItem> xs) { return SetParamsMods(std::move(xs)); }

  Case kind() const { return static_cast<Case>(v_.index()); }
  // Each of the three getters suits one case only, Deprecated, New and NewName in turn; check
  // kind() first, as the wrong one throws std::bad_variant_access.
  const NonEmpty<OldItem>& oldItems() const { return std::get<1>(v_); }
  const NonEmpty<IndexItem>& indexItems() const { return std::get<2>(v_); }
  const NonEmpty<NameItem>& nameItems() const { return std::get<3>(v_); }

  friend bool operator==(const SetParamsMods&, const SetParamsMods&) = default;
  // Lists of different forms order by form, Empty lowest, and contents are compared only within
  // the same form.
  friend auto operator<=>(const SetParamsMods&, const SetParamsMods&) = default;

 private:
  // L is deduced from the factory's argument and has to be one of the three NonEmpty types. It is
  // private, so the factories decide what can enter the variant.
  template <class L>
  explicit SetParamsMods(L xs) : v_(std::move(xs)) {}
  std::variant<std::monostate, NonEmpty<OldItem>, NonEmpty<IndexItem>, NonEmpty<NameItem>> v_;
};

// The old form, then the index form, then the name form; the name form's failure when none fits.
template <class T>
Result<SetParamsMods<T>> readSetParams(const JSValue& v) {
  using S = SetParamsMods<T>;
  // Has to come first. An empty array would also read as an empty list of OldItem, and the
  // NonEmpty check on the next branch would then fail on valid input.
  if (v.isArray() && v.asArray().empty()) return Ok(S());
  // One form must fit the entire list. [[0, {}]] is a pair with an index selector, so it is old
  // form; items of three parts go on to the next reads, where a number in the middle selects the
  // index form and a string the name form. A list mixing them matches none.
  if (auto old = readJSON<std::vector<typename S::OldItem>>(v); old.isOk())
    return Ok(S::deprecated(NonEmpty<typename S::OldItem>::check(std::move(old).value()).value()));
  if (auto idx = readJSON<std::vector<typename S::IndexItem>>(v); idx.isOk())
    return Ok(S::byIndex(NonEmpty<typename S::IndexItem>::check(std::move(idx).value()).value()));
  // The earlier failures have been discarded by now, so an index item with a faulty parameter
  // record is reported as a failed name item. Input that is not an array also gets its error from
  // here.
  auto named = readJSON<std::vector<typename S::NameItem>>(v);
  if (named.isBad()) return Bad(std::move(named).error());
  // The list cannot be empty at this point, as the empty array returned at the top, so taking the
  // value of the check holds.
  return Ok(S::byName(NonEmpty<typename S::NameItem>::check(std::move(named).value()).value()));
}

template <class T>
struct JSONTraits<SetParamsMods<T>> {
  static JSValue show(const SetParamsMods<T>& m) {
    using C = typename SetParamsMods<T>::Case;
    switch (m.kind()) {
      // Empty is written as an empty array, the form readSetParams maps back to Empty.
      case C::Empty: return JSValue::array({});
      case C::Deprecated: return showJSON(m.oldItems().value());
      case C::New: return showJSON(m.indexItems().value());
      case C::NewName: return showJSON(m.nameItems().value());
    }
    // The four enumerators all return above; this gives the function a result on the remaining
    // path.
    return JSValue::array({});
  }
  static Result<SetParamsMods<T>> read(const JSValue& v) { return readSetParams<T>(v); }
};

template <class T>
struct ShowTraits<SetParamsMods<T>> {
  static void showsPrec(int prec, const SetParamsMods<T>& m, std::string& out) {
    using C = typename SetParamsMods<T>::Case;
    switch (m.kind()) {
      // A name without an argument needs no grouping, so prec is ignored here and passed on only
      // for the cases that carry a list.
      case C::Empty: out.append("SetParamsEmpty"); return;
      case C::Deprecated: showCon(prec, out, "SetParamsDeprecated", m.oldItems()); return;
      case C::New: showCon(prec, out, "SetParamsNew", m.indexItems()); return;
      case C::NewName: showCon(prec, out, "SetParamsNewName", m.nameItems()); return;
    }
  }
};

// ---- disk recreation selector --------------------------------------------------------------------

class RecreateDisksInfo {
 public:
  using ParamItem = std::pair<DiskIndex, IDiskParams>;
  // Tied by position to the alternatives of v_, since kind() casts the variant's index:
  // std::monostate at 0 is All, the index list at 1 is Indices, the pairs at 2 are Params.
  enum class Case { All, Indices, Params };

  // A default-constructed selector means all disks, not none. An empty JSON array reads as this
  // value too, and an empty selection has no representation because both factories require a
  // NonEmpty list.
  RecreateDisksInfo() = default;  // RecreateDisksAll
  static RecreateDisksInfo indices(NonEmpty<DiskIndex> xs) { return RecreateDisksInfo(std::move(xs)); }
  static RecreateDisksInfo params(NonEmpty<ParamItem> xs) { return RecreateDisksInfo(std::move(xs)); }

  Case kind() const { return static_cast<Case>(v_.index()); }
  // Valid only for Case::Indices, as diskParams() is only for Case::Params; otherwise std::get
  // throws. For All neither may be called, so callers switch on kind().
  const NonEmpty<DiskIndex>& diskIndices() const { return std::get<1>(v_); }
  const NonEmpty<ParamItem>& diskParams() const { return std::get<2>(v_); }

  friend bool operator==(const RecreateDisksInfo&, const RecreateDisksInfo&) = default;
  friend auto operator<=>(const RecreateDisksInfo&, const RecreateDisksInfo&) = default;

 private:
  template <class L>
  explicit RecreateDisksInfo(L xs) : v_(std::move(xs)) {}
  std::variant<std::monostate, NonEmpty<DiskIndex>, NonEmpty<ParamItem>> v_;
};

template <>
struct JSONTraits<RecreateDisksInfo> {
  static JSValue show(const RecreateDisksInfo& r);
  static Result<RecreateDisksInfo> read(const JSValue& v);
};
template <>
struct ShowTraits<RecreateDisksInfo> {
  static void showsPrec(int prec, const RecreateDisksInfo& r, std::string& out);
};

// ---- export target -------------------------------------------------------------------------------

// Where an export goes: a node of the cluster, or a remote destination the system only carries.
class ExportTarget {
 public:
  static ExportTarget local(NonEmptyString node) { return ExportTarget(std::move(node)); }
  // Takes any list, even an empty one; the elements stay raw JSON and are written back in the same
  // order.
  static ExportTarget remote(std::vector<JSValue> dest) { return ExportTarget(std::move(dest)); }
  bool isLocal() const { return v_.index() == 0; }
  // Check isLocal() before choosing a getter, because the one for the other alternative throws
  // std::bad_variant_access.
  const NonEmptyString& localNode() const { return std::get<0>(v_); }
  const std::vector<JSValue>& remoteDest() const { return std::get<1>(v_); }
  friend bool operator==(const ExportTarget&, const ExportTarget&) = default;
  // Local targets sort before remote ones, whatever they contain; two of the same kind compare by
  // node name or element by element.
  friend auto operator<=>(const ExportTarget&, const ExportTarget&) = default;

 private:
  template <class X>
  explicit ExportTarget(X x) : v_(std::move(x)) {}
  // There is no empty alternative and no default constructor, so a target has to be made as local
  // or remote. isLocal() depends on the node name staying first.
  std::variant<NonEmptyString, std::vector<JSValue>> v_;
};

template <>
struct JSONTraits<ExportTarget> {
  // The JSON kind alone tells the two apart: a string is a local node, an array a remote
  // destination. No tag is written, so a further kind of target would need a JSON shape that is
  // neither.
  static JSValue show(const ExportTarget& t);
  static Result<ExportTarget> read(const JSValue& v);
};
template <>
struct ShowTraits<ExportTarget> {
  static void showsPrec(int prec, const ExportTarget& t, std::string& out);
};

}  // namespace corvel
