// The configuration record of an instance, existing or planned, and its backend parameter sets
// (memory bounds, virtual CPUs, balancing flags and spindle use), filled and partial.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Corvel/JSON/StandardFields.hpp"
#include "Corvel/Objects/Common.hpp"
#include "Corvel/Objects/Nic.hpp"
#include "Corvel/THH/Params.hpp"
#include "Corvel/THH/Variant.hpp"
#include "Corvel/Types/Cluster.hpp"
#include "Corvel/Types/Nodes.hpp"
#include "Corvel/Types/Values.hpp"

namespace corvel {

// The memory sizes are mebibytes, read from a number or from a size text whose decimal units
// count as binary ("2G" is 2048).
Field<int64_t> memorySizeParam(std::string key);

#define CORVEL_BE_PARAM_FIELDS(F, X)                                             \
  F(X, Minmem, (memorySizeParam("minmem")), int64_t)                             \
  F(X, Maxmem, (memorySizeParam("maxmem")), int64_t)                             \
  F(X, Vcpus, (simpleField<int64_t>("vcpus")), int64_t)                          \
  F(X, AutoBalance, (simpleField<bool>("auto_balance")), bool)                   \
  F(X, AlwaysFailover, (simpleField<bool>("always_failover")), bool)             \
  F(X, SpindleUse, (simpleField<int64_t>("spindle_use")), int64_t)
CORVEL_DECLARE_PARAMS(Be, bep, CORVEL_BE_PARAM_FIELDS)

// ---- instances -------------------------------------------------------------------------------

using TextByKey = GenericContainer<ByteString, std::string>;
using PrivateTextByKey = GenericContainer<ByteString, Private<std::string>>;
using PartialNics = std::vector<PartialNic>;

// Private OS parameters: a value that is not an object is not quoted in the failure, since the
// message may be logged.
Field<PrivateTextByKey> privateParamsField(std::string key);

// A planned instance may lack the seven fields marked LOOSE; it always has its UUID and serial
// number, and the parameter maps, lists and times keep their defaults.
#define CORVEL_INSTANCE_FIELDS(F, X)                                                                            \
  F(X, Name, (simpleField<std::string>("name")), LOOSE, std::string)                                            \
  F(X, PrimaryNode, (simpleField<std::string>("primary_node")), LOOSE, std::string)                            \
  F(X, Os, (simpleField<std::string>("os")), LOOSE, std::string)                                                \
  F(X, Hypervisor, (simpleField<Hypervisor>("hypervisor")), LOOSE, Hypervisor)                                  \
  F(X, Hvparams, (defaultField(JSONByKey{}, simpleField<JSONByKey>("hvparams"))), SAME, JSONByKey)              \
  F(X, Beparams, (defaultField(PartialBeParams{}, simpleField<PartialBeParams>("beparams"))), SAME,             \
    PartialBeParams)                                                                                            \
  F(X, Osparams, (defaultField(TextByKey{}, simpleField<TextByKey>("osparams"))), SAME, TextByKey)              \
  F(X, OsparamsPrivate, (privateParamsField("osparams_private")), SAME, PrivateTextByKey)                       \
  F(X, AdminState, (simpleField<AdminState>("admin_state")), LOOSE, AdminState)                                 \
  F(X, AdminStateSource, (simpleField<AdminStateSource>("admin_state_source")), LOOSE, AdminStateSource)        \
  F(X, Nics, (defaultField(PartialNics{}, simpleField<PartialNics>("nics"))), SAME, PartialNics)                \
  F(X, Disks, (defaultField(TextList{}, simpleField<TextList>("disks"))), SAME, TextList)                       \
  F(X, DisksActive, (simpleField<bool>("disks_active")), LOOSE, bool)                                           \
  F(X, NetworkPort, (optionalField(simpleField<int64_t>("network_port"))), SAME, std::optional<int64_t>)       \
  F(X, Ctime, (calendarTimeField("ctime")), SAME, CalendarTime)                                                 \
  F(X, Mtime, (calendarTimeField("mtime")), SAME, CalendarTime)                                                 \
  F(X, Uuid, (uuidField()), SAME, ByteString)                                                                   \
  F(X, Serial, (serialField()), SAME, int64_t)                                                                  \
  F(X, Tags, (tagsField()), SAME, TagSet)
CORVEL_DECLARE_FORTHCOMING(Instance, inst, Inst, CORVEL_INSTANCE_FIELDS)

inline bool isForthcoming(const Instance& i) { return instForthcoming(i); }
// The UUID's bytes decoded as UTF-8, invalid sequences becoming U+FFFD.
inline std::string uuidOf(const Instance& i) { return toStringRepr(instUuid(i)); }
inline int64_t serialOf(const Instance& i) { return instSerial(i); }
inline TagSet tagsOf(const Instance& i) { return instTags(i); }
inline ClockTime cTimeOf(const Instance& i) { return instCtime(i); }
inline ClockTime mTimeOf(const Instance& i) { return instMtime(i); }

}  // namespace corvel
