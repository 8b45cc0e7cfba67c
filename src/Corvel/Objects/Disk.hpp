// Configuration disks: logical volume names, the logical ids that name a disk's storage by disk
// template, and the disk records of existing and planned disks with their children.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Corvel/JSON.hpp"
#include "Corvel/JSON/StandardFields.hpp"
#include "Corvel/Objects/Common.hpp"
#include "Corvel/THH/Variant.hpp"
#include "Corvel/Types/Cluster.hpp"
#include "Corvel/Types/Jobs.hpp"
#include "Corvel/Types/Nodes.hpp"
#include "Corvel/Types/Values.hpp"
#include "Corvel/Utils/Validate.hpp"

namespace corvel {

// ---- logical volumes -------------------------------------------------------------------------

// A volume group and a volume inside it. Building one checks nothing; reading one from its JSON
// string checks both names (validate).
struct LogicalVolume {
  std::string lvGroup;
  std::string lvVolume;
  friend bool operator==(const LogicalVolume&, const LogicalVolume&) = default;
  friend auto operator<=>(const LogicalVolume&, const LogicalVolume&) = default;
};

// The naming rules of volume groups and volumes, every broken rule reported in a fixed order.
void validate(const LogicalVolume& lv, ValidationCollector& c);

// Text form: group/volume, never quoted or parenthesised.
template <>
struct ShowTraits<LogicalVolume> {
  static void showsPrec(int, const LogicalVolume& lv, std::string& out) {
    out += lv.lvGroup;
    out += '/';
    out += lv.lvVolume;
  }
};

// A JSON string "group/volume", split at its first "/" and validated.
template <>
struct JSONTraits<LogicalVolume> {
  static JSValue show(const LogicalVolume& lv);
  static Result<LogicalVolume> read(const JSValue& v);
};

// ---- logical ids -----------------------------------------------------------------------------

struct LIDPlain {
  LogicalVolume lv;
  friend bool operator==(const LIDPlain&, const LIDPlain&) = default;
};
struct LIDDrbd8 {
  std::string nodeA;
  std::string nodeB;
  int64_t number = 0;
  int64_t minorA = 0;
  int64_t minorB = 0;
  Private<std::string> secret{std::string()};
  friend bool operator==(const LIDDrbd8&, const LIDDrbd8&) = default;
};
struct LIDFile {
  FileDriver driver;
  std::string path;
  friend bool operator==(const LIDFile&, const LIDFile&) = default;
};
struct LIDSharedFile {
  FileDriver driver;
  std::string path;
  friend bool operator==(const LIDSharedFile&, const LIDSharedFile&) = default;
};
struct LIDGluster {
  FileDriver driver;
  std::string path;
  friend bool operator==(const LIDGluster&, const LIDGluster&) = default;
};
struct LIDBlockDev {
  BlockDriver driver;
  std::string path;
  friend bool operator==(const LIDBlockDev&, const LIDBlockDev&) = default;
};
struct LIDRados {
  std::string first;
  std::string second;
  friend bool operator==(const LIDRados&, const LIDRados&) = default;
};
struct LIDExt {
  std::string first;
  std::string second;
  friend bool operator==(const LIDExt&, const LIDExt&) = default;
};

// Where a disk's data lives, one case per disk template but diskless. Its JSON array alone does
// not tell the case: the disk object's "dev_type" beside it does.
struct DiskLogicalId
    : std::variant<LIDPlain, LIDDrbd8, LIDFile, LIDSharedFile, LIDGluster, LIDBlockDev, LIDRados, LIDExt> {
  using variant::variant;
  friend bool operator==(const DiskLogicalId& a, const DiskLogicalId& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

JSValue encodeDLId(const DiskLogicalId& lid);
// Reads the id under "logical_id" by the "dev_type" of the disk object's pairs.
Result<DiskLogicalId> decodeDLId(const JSObject& obj, const JSValue& lid);
DiskTemplate lidDiskType(const DiskLogicalId& lid);
// The one pair ("dev_type", template text) written right after the id.
JSObject lidEncodeType(const DiskLogicalId& lid);
std::pair<JSValue, JSObject> encodeFullDLId(const DiskLogicalId& lid);

// The case name and its values; a DRBD secret shows as "<redacted>".
template <>
struct ShowTraits<DiskLogicalId> {
  static void showsPrec(int prec, const DiskLogicalId& lid, std::string& out);
};

// Written as encodeDLId; on its own it cannot be read (there is no "dev_type" beside it).
template <>
struct JSONTraits<DiskLogicalId> {
  static JSValue show(const DiskLogicalId& lid) { return encodeDLId(lid); }
  static Result<DiskLogicalId> read(const JSValue& v) { return decodeDLId(JSObject{}, v); }
};

// ---- disks -----------------------------------------------------------------------------------

// The parameters of one disk: uninterpreted JSON values by byte-string key.
using DiskParams = JSONByKey;
using DiskNodes = TextList;

Field<DiskLogicalId> diskLogicalIdField();

struct Disk;
using Disks = std::vector<Disk>;

// A planned disk may lack its logical id and size; UUID and serial number are always known.
#define CORVEL_DISK_FIELDS(F, X)                                                                           \
  F(X, LogicalId, (diskLogicalIdField()), LOOSE, DiskLogicalId)                                          \
  F(X, Children, (defaultField(Disks{}, simpleField<Disks>("children"))), SAME, Disks)                     \
  F(X, Nodes, (defaultField(DiskNodes{}, simpleField<DiskNodes>("nodes"))), SAME, DiskNodes)             \
  F(X, IvName, (defaultField(std::string(), simpleField<std::string>("iv_name"))), SAME, std::string)     \
  F(X, Size, (simpleField<int64_t>("size")), LOOSE, int64_t)                                               \
  F(X, Mode, (defaultField(DiskMode::DiskRdWr, simpleField<DiskMode>("mode"))), SAME, DiskMode)            \
  F(X, Name, (optionalField(simpleField<std::string>("name"))), SAME, std::optional<std::string>)         \
  F(X, Spindles, (optionalField(simpleField<int64_t>("spindles"))), SAME, std::optional<int64_t>)          \
  F(X, Params, (optionalField(simpleField<DiskParams>("params"))), SAME, std::optional<DiskParams>)       \
  F(X, Uuid, (uuidField()), SAME, ByteString)                                                              \
  F(X, Serial, (serialField()), SAME, int64_t)                                                             \
  F(X, Ctime, (calendarTimeField("ctime")), SAME, CalendarTime)                                            \
  F(X, Mtime, (calendarTimeField("mtime")), SAME, CalendarTime)
CORVEL_DECLARE_FORTHCOMING(Disk, disk, Disk, CORVEL_DISK_FIELDS)

// Whether the disk tree refers to the volume: a plain disk by its own id, a DRBD disk through its
// children; a forthcoming disk without a logical id never does.
bool includesLogicalId(const LogicalVolume& lv, const Disk& d);

inline bool isForthcoming(const Disk& d) { return diskForthcoming(d); }
// The UUID's bytes decoded as UTF-8, invalid sequences becoming U+FFFD.
inline std::string uuidOf(const Disk& d) { return toStringRepr(diskUuid(d)); }
inline int64_t serialOf(const Disk& d) { return diskSerial(d); }
inline ClockTime cTimeOf(const Disk& d) { return diskCtime(d); }
inline ClockTime mTimeOf(const Disk& d) { return diskMtime(d); }

}  // namespace corvel
