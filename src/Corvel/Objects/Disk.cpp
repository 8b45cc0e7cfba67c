/*
 * Checks logical volume names and converts the logical ids of disks to and from JSON. The array
 * form of an id does not say which kind it is, so the kind travels beside it under dev_type:
 * writing derives that key from the variant's active case, while reading looks the key up first
 * and chooses the expected array by it. One field joins both directions. A recursive search tells
 * whether a disk, or a child below a DRBD disk, uses a given volume.
 */
#include "Corvel/Objects/Disk.hpp"

#include <array>
#include <string_view>

namespace corvel {

// ---- logical volumes -------------------------------------------------------------------------

namespace {

bool isVolumeNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '_' ||
         c == '.' || c == '-';
}

// One message for the first character outside the allowed set, however many there are.
void validChars(ValidationCollector& c, std::string_view label, std::string_view name) {
  for (char ch : name)
    if (!isVolumeNameChar(ch)) {
      c.report(std::string(label) + " must consist only of [a-z][A-Z][0-9][+_.-]");
      return;
    }
}

template <std::size_t N>
void notIn(ValidationCollector& c, std::string_view label, std::string_view name,
           const std::array<std::string_view, N>& reserved) {
  for (std::string_view r : reserved)
    c.reportIf(name == r, std::string(label) + " must not be '" + std::string(r) + "'");
}

}  // namespace

// The checks do not stop at the first failure, so one name can give several reports, in the order
// written here: the group "-a b" is reported for its space and again for its leading '-'.
void validate(const LogicalVolume& lv, ValidationCollector& c) {
  static constexpr std::string_view group = "Volume group name", volume = "Volume name";
  const std::string& g = lv.lvGroup;
  const std::string& v = lv.lvVolume;
  c.reportIf(g.empty(), "Volume group name must be non-empty");
  validChars(c, group, g);
  // The emptiness test guards front(), which is undefined on an empty string; an empty name has
  // its own report above.
  c.reportIf(!g.empty() && g.front() == '-', "Volume group name must not start with '-'");
  notIn(c, group, g, std::array<std::string_view, 2>{".", ".."});
  c.reportIf(v.empty(), "Volume name must be non-empty");
  validChars(c, volume, v);
  c.reportIf(!v.empty() && v.front() == '-', "Volume name must not start with '-'");
  notIn(c, volume, v, std::array<std::string_view, 4>{".", "..", "snapshot", "pvmove"});
  c.reportIf(v.find("_mlog") != std::string::npos, "Volume name must not contain '_mlog'.");
  c.reportIf(v.find("_mimage") != std::string::npos, "Volume name must not contain '_mimage'.");
}

JSValue JSONTraits<LogicalVolume>::show(const LogicalVolume& lv) { return JSValue::string(corvel::show(lv)); }

Result<LogicalVolume> JSONTraits<LogicalVolume>::read(const JSValue& v) {
  auto invalid = [&v] { return Result<LogicalVolume>(Bad("Invalid JSON value " + corvel::show(v) + " for a logical volume")); };
  if (!v.isString()) return invalid();
  const std::string& s = v.asString();
  // Splits at the first slash only: "vg0/a/b" gives the group vg0 and the volume a/b, which
  // validate then reports because '/' is not an allowed character.
  std::size_t slash = s.find('/');
  if (slash == std::string::npos) return invalid();
  LogicalVolume lv{s.substr(0, slash), s.substr(slash + 1)};
  return evalValidate([&lv](ValidationCollector& c) {
    validate(lv, c);
    return lv;
  });
}

// ---- logical ids -----------------------------------------------------------------------------

namespace {

const std::string kDevType = "dev_type";

// Reads the elements of a logical id in order; the first failure ends the reading unchanged.
class Elements {
 public:
  // Keeps a reference, so the array must outlive the reader. Its length has to be checked
  // beforehand, as next indexes without a bounds check.
  explicit Elements(const JSArray& xs) : xs_(xs) {}
  template <class T>
  bool next(T& out) {
    if (err_) return false;
    Result<T> r = readElement<T>(xs_[pos_++]);
    if (r.isBad()) {
      err_ = std::move(r).error();
      return false;
    }
    out = std::move(r).value();
    return true;
  }
  // Call this only after next has returned false: until then err_ is empty, and dereferencing an
  // empty optional is undefined.
  std::string error() const { return *err_; }

 private:
  template <class T>
  static Result<T> readElement(const JSValue& v) {
    if constexpr (std::is_same_v<T, std::string>)
      return readJSONString(v);
    else
      return readJSON<T>(v);
  }
  const JSArray& xs_;
  std::size_t pos_ = 0;
  std::optional<std::string> err_;
};

// A two-element id of a driver or text, then a text.
template <class Case, class First>
Result<DiskLogicalId> readPair(const JSArray& xs) {
  Elements e(xs);
  First first{};
  std::string second;
  if (!e.next(first) || !e.next(second)) return Bad(e.error());
  return Ok(DiskLogicalId(Case{std::move(first), std::move(second)}));
}

}  // namespace

JSValue encodeDLId(const DiskLogicalId& lid) {
  return std::visit(
      [](const auto& x) -> JSValue {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, LIDPlain>) {
          return JSValue::array({JSValue::string(x.lv.lvGroup), JSValue::string(x.lv.lvVolume)});
        } else if constexpr (std::is_same_v<T, LIDDrbd8>) {
          // decodeDLId reads these six elements back by position, so their order must match there.
          // The secret is unwrapped here and wrapped again on reading.
          return JSValue::array({JSValue::string(x.nodeA), JSValue::string(x.nodeB), JSValue::integer(x.number),
                                 JSValue::integer(x.minorA), JSValue::integer(x.minorB),
                                 JSValue::string(x.secret.getPrivate())});
        } else if constexpr (std::is_same_v<T, LIDRados> || std::is_same_v<T, LIDExt>) {
          return JSValue::array({JSValue::string(x.first), JSValue::string(x.second)});
        } else {
          return JSValue::array({showJSON(x.driver), JSValue::string(x.path)});
        }
      },
      static_cast<const DiskLogicalId::variant&>(lid));
}

Result<DiskLogicalId> decodeDLId(const JSObject& obj, const JSValue& lid) {
  const JSValue* dt = nullptr;
  // Takes the first dev_type pair if the object lists the key more than once.
  for (const auto& [k, v] : obj)
    if (k == kDevType) {
      dt = &v;
      break;
    }
  if (!dt) return Bad(buildNoKeyError(obj, kDevType));
  auto tmpl = fromKeyValue<DiskTemplate>(kDevType, *dt);
  if (tmpl.isBad()) return Bad(std::move(tmpl).error());
  const DiskTemplate t = tmpl.value();
  // Diskless is a valid template but has no logical id, so it is refused before a shape is chosen.
  // The DTDiskless cases in the switches below are therefore never taken.
  if (t == DiskTemplate::DTDiskless) return Bad("Retrieved 'diskless' disk.");

  // Picks the message for a value that is no array or has the wrong length. A wrong element inside
  // an array of the right length gives that element's own error instead.
  const char* shape = nullptr;
  switch (t) {
    case DiskTemplate::DTPlain: shape = "Can't read logical_id for plain type"; break;
    case DiskTemplate::DTDrbd8: shape = "Can't read logical_id for DRBD8 type"; break;
    case DiskTemplate::DTFile: shape = "Can't read logical_id for file type"; break;
    case DiskTemplate::DTSharedFile:
    case DiskTemplate::DTGluster: shape = "Can't read logical_id for shared file type"; break;
    case DiskTemplate::DTBlock: shape = "Can't read logical_id for blockdev type"; break;
    case DiskTemplate::DTRbd: shape = "Can't read logical_id for rdb type"; break;
    case DiskTemplate::DTExt: shape = "Can't read logical_id for extstorage type"; break;
    case DiskTemplate::DTDiskless: break;
  }
  // DRBD8 has six elements: two nodes, a number, two minors and the secret; the other kinds have
  // two. Testing the length here is what lets Elements index the array without checks.
  const std::size_t want = t == DiskTemplate::DTDrbd8 ? 6 : 2;
  if (!lid.isArray() || lid.asArray().size() != want) return Bad(shape);
  const JSArray& xs = lid.asArray();

  switch (t) {
    case DiskTemplate::DTPlain: {
      Elements e(xs);
      LogicalVolume lv;
      if (!e.next(lv.lvGroup) || !e.next(lv.lvVolume)) return Bad(e.error());
      return Ok(DiskLogicalId(LIDPlain{std::move(lv)}));
    }
    case DiskTemplate::DTDrbd8: {
      Elements e(xs);
      LIDDrbd8 d;
      std::string secret;
      if (!e.next(d.nodeA) || !e.next(d.nodeB) || !e.next(d.number) || !e.next(d.minorA) || !e.next(d.minorB) ||
          !e.next(secret))
        return Bad(e.error());
      d.secret = Private<std::string>(std::move(secret));
      return Ok(DiskLogicalId(std::move(d)));
    }
    case DiskTemplate::DTFile: return readPair<LIDFile, FileDriver>(xs);
    case DiskTemplate::DTSharedFile: return readPair<LIDSharedFile, FileDriver>(xs);
    case DiskTemplate::DTGluster: return readPair<LIDGluster, FileDriver>(xs);
    case DiskTemplate::DTBlock: return readPair<LIDBlockDev, BlockDriver>(xs);
    case DiskTemplate::DTRbd: return readPair<LIDRados, std::string>(xs);
    case DiskTemplate::DTExt: return readPair<LIDExt, std::string>(xs);
    case DiskTemplate::DTDiskless: break;
  }
  return Bad(shape);
}

DiskTemplate lidDiskType(const DiskLogicalId& lid) {
  // Looked up by the variant's index, so the entries must follow the order of the alternatives in
  // DiskLogicalId: index 1 gives DTDrbd8. Adding or moving an alternative without changing this
  // table would write the wrong dev_type.
  static constexpr DiskTemplate byCase[] = {DiskTemplate::DTPlain,      DiskTemplate::DTDrbd8, DiskTemplate::DTFile,
                                            DiskTemplate::DTSharedFile, DiskTemplate::DTGluster, DiskTemplate::DTBlock,
                                            DiskTemplate::DTRbd,        DiskTemplate::DTExt};
  return byCase[lid.index()];
}

JSObject lidEncodeType(const DiskLogicalId& lid) {
  return JSObject{{kDevType, JSValue::string(diskTemplateToRaw(lidDiskType(lid)))}};
}

// The first part is the array for logical_id, the second the dev_type pair that goes beside it;
// taking both from one id keeps them in agreement.
std::pair<JSValue, JSObject> encodeFullDLId(const DiskLogicalId& lid) { return {encodeDLId(lid), lidEncodeType(lid)}; }

void ShowTraits<DiskLogicalId>::showsPrec(int prec, const DiskLogicalId& lid, std::string& out) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, LIDPlain>)
          showCon(prec, out, "LIDPlain", x.lv);
        else if constexpr (std::is_same_v<T, LIDDrbd8>)
          showCon(prec, out, "LIDDrbd8", x.nodeA, x.nodeB, x.number, x.minorA, x.minorB, x.secret);
        else if constexpr (std::is_same_v<T, LIDFile>)
          showCon(prec, out, "LIDFile", x.driver, x.path);
        else if constexpr (std::is_same_v<T, LIDSharedFile>)
          showCon(prec, out, "LIDSharedFile", x.driver, x.path);
        else if constexpr (std::is_same_v<T, LIDGluster>)
          showCon(prec, out, "LIDGluster", x.driver, x.path);
        else if constexpr (std::is_same_v<T, LIDBlockDev>)
          showCon(prec, out, "LIDBlockDev", x.driver, x.path);
        else if constexpr (std::is_same_v<T, LIDRados>)
          showCon(prec, out, "LIDRados", x.first, x.second);
        else
          showCon(prec, out, "LIDExt", x.first, x.second);
      },
      static_cast<const DiskLogicalId::variant&>(lid));
}

// ---- disks -----------------------------------------------------------------------------------

Field<DiskLogicalId> diskLogicalIdField() {
  // The braces name the additional key that encodeFullDLId writes and decodeDLId looks up in the
  // enclosing object.
  return customField<DiskLogicalId>(decodeDLId, encodeFullDLId, {kDevType}, simpleField<DiskLogicalId>("logical_id"));
}

CORVEL_DEFINE_FORTHCOMING(Disk, disk, Disk, CORVEL_DISK_FIELDS)

bool includesLogicalId(const LogicalVolume& lv, const Disk& d) {
  // Looked at in place: the accessors copy, and a copy of a DRBD disk is a copy of its subtree.
  const DiskLogicalId* lid;
  const Disks* children;
  if (const auto* r = std::get_if<0>(&d)) {
    lid = &r->realDiskLogicalId;
    children = &r->realDiskChildren;
  } else {
    const auto& f = *std::get_if<1>(&d);
    // A forthcoming disk may not have a logical id yet; the answer is then false, and its children
    // are not looked at.
    if (!f.forthcomingDiskLogicalId) return false;
    lid = &*f.forthcomingDiskLogicalId;
    children = &f.forthcomingDiskChildren;
  }
  // A plain disk is decided by its own id alone, whatever children it has.
  if (const auto* plain = std::get_if<LIDPlain>(lid)) return plain->lv == lv;
  if (!std::holds_alternative<LIDDrbd8>(*lid)) return false;
  // Goes depth first and stops at the first match: for a DRBD disk over the plain volumes vg0/data
  // and vg0/meta, a search for vg0/meta fails on the first child and succeeds on the second. With
  // no children the answer is false.
  for (const Disk& child : *children)
    if (includesLogicalId(lv, child)) return true;
  return false;
}

}  // namespace corvel
