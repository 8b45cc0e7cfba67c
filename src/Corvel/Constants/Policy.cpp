/*
 * Builds the key sets, type maps, titles and plain defaults of the parameter families. Each
 * accessor fills a function-local static on its first call and then returns a const reference to
 * that same object, so initialisation is thread-safe and references stay valid while the program
 * runs. Some sets are derived from a type map or an enumeration and follow it by themselves;
 * others are listed by hand and must be kept in step. ispecMap is the exception that returns a
 * fresh map by value.
 */
#include "Corvel/Constants/Policy.hpp"

#include "Corvel/Constants/Disk.hpp"

namespace corvel {

namespace {



}  // namespace

// Listed by hand and not derived from besParameterTypes, so a new backend parameter has to be
// added here, there and in becDefaults.
const TextSet& besParameters() {
  static const TextSet v = textSet(
      {beAlwaysFailover, beAutoBalance, beMaxmem, beMinmem, beSpindleUse, beVcpus});
  return v;
}
const VTypeMap& besParameterTypes() {
  static const VTypeMap v{
      {str(beAlwaysFailover), VType::VTypeBool}, {str(beAutoBalance), VType::VTypeBool},
      {str(beMaxmem), VType::VTypeSize},         {str(beMinmem), VType::VTypeSize},
      {str(beSpindleUse), VType::VTypeInt},      {str(beVcpus), VType::VTypeInt},
  };
  return v;
}
const VTypeMap& besParameterCompat() {
  // Works on a copy, which leaves the strict map untouched: six entries there, seven here once
  // beMemory is added.
  static const VTypeMap v = [] {
    VTypeMap m = besParameterTypes();
    m[str(beMemory)] = VType::VTypeSize;
    return m;
  }();
  return v;
}
// Only four of the six backend parameters have a title; always_failover and spindle_use have none,
// so a lookup must allow for a missing key.
const TextMap& besParameterTitles() {
  static const TextMap v{
      {str(beAutoBalance), "Auto_balance"},
      {str(beMinmem), "ConfigMinMem"},
      {str(beMaxmem), "ConfigMaxMem"},
      {str(beVcpus), "ConfigVCPUs"},
  };
  return v;
}

const VTypeMap& ndsParameterTypes() {
  static const VTypeMap v{
      {str(ndCpuSpeed), VType::VTypeFloat},       {str(ndExclusiveStorage), VType::VTypeBool},
      {str(ndOobProgram), VType::VTypeString},    {str(ndOvs), VType::VTypeBool},
      {str(ndOvsLink), VType::VTypeMaybeString},  {str(ndOvsName), VType::VTypeMaybeString},
      {str(ndSpindleCount), VType::VTypeInt},     {str(ndSshPort), VType::VTypeInt},
  };
  return v;
}
const TextSet& ndsParameters() {
  // Derived from the type map, so a parameter added there appears here too. Its default and title
  // still need their own entries.
  static const TextSet v = keySet(ndsParameterTypes());
  return v;
}
// Six of the eight node parameters have a title; ssh_port and cpu_speed have none.
const TextMap& ndsParameterTitles() {
  static const TextMap v{
      {str(ndOobProgram), "OutOfBandProgram"},
      {str(ndSpindleCount), "SpindleCount"},
      {str(ndExclusiveStorage), "ExclusiveStorage"},
      {str(ndOvs), "OpenvSwitch"},
      {str(ndOvsName), "OpenvSwitchName"},
      {str(ndOvsLink), "OpenvSwitchLink"},
  };
  return v;
}
const TextSet& ndcGlobals() {
  static const TextSet v = textSet({ndExclusiveStorage});
  return v;
}

const VTypeMap& nicsParameterTypes() {
  static const VTypeMap v{
      {str(nicMode), VType::VTypeString},
      {str(nicLink), VType::VTypeString},
      {str(nicVlan), VType::VTypeString},
  };
  return v;
}
const TextSet& nicsParameters() {
  static const TextSet v = keySet(nicsParameterTypes());
  return v;
}
const TextSet& nicValidModes() {
  // Walks all cases of NICMode, so the text behind nicIpPool counts as a valid mode as well.
  static const TextSet v = enumTextSet<NICMode>();
  return v;
}

// Shares the keys "link", "mode" and "vlan" with the cluster's NIC parameters, but "vlan" is a
// VTypeMaybeString here and a plain VTypeString there, so the two maps are not interchangeable.
const VTypeMap& inicParamsTypes() {
  static const VTypeMap v{
      {str(inicBridge), VType::VTypeMaybeString}, {str(inicIp), VType::VTypeMaybeString},
      {str(inicLink), VType::VTypeString},        {str(inicMac), VType::VTypeString},
      {str(inicMode), VType::VTypeString},        {str(inicName), VType::VTypeMaybeString},
      {str(inicNetwork), VType::VTypeMaybeString}, {str(inicVlan), VType::VTypeMaybeString},
  };
  return v;
}
const TextSet& inicParams() {
  static const TextSet v = keySet(inicParamsTypes());
  return v;
}

const VTypeMap& dssParameterTypes() {
  static const VTypeMap v{
      {str(dsDiskTotal), VType::VTypeInt},
      {str(dsDiskReserved), VType::VTypeInt},
      {str(dsDiskOverhead), VType::VTypeInt},
  };
  return v;
}
const IntMap& dsDefaults() {
  static const IntMap v{{str(dsDiskTotal), 0}, {str(dsDiskReserved), 0}, {str(dsDiskOverhead), 0}};
  return v;
}
const TextSet& dssParameters() {
  static const TextSet v = textSet({dsDiskTotal, dsDiskReserved, dsDiskOverhead});
  return v;
}

const TextSet& ispecsParameters() {
  static const TextSet v = textSet(
      {ispecMemSize, ispecDiskSize, ispecDiskCount, ispecCpuCount, ispecNicCount, ispecSpindleUse});
  return v;
}
// Memory and disk sizes are VTypeInt here, unlike the backend's maxmem and minmem, which are
// VTypeSize.
const VTypeMap& ispecsParameterTypes() {
  static const VTypeMap v{
      {str(ispecDiskSize), VType::VTypeInt},  {str(ispecCpuCount), VType::VTypeInt},
      {str(ispecSpindleUse), VType::VTypeInt}, {str(ispecMemSize), VType::VTypeInt},
      {str(ispecNicCount), VType::VTypeInt},  {str(ispecDiskCount), VType::VTypeInt},
  };
  return v;
}
const TextSet& ispecsMinmaxKeys() {
  static const TextSet v = textSet({ispecsMax, ispecsMin});
  return v;
}
// Taken field by field from the planning model's defaults, so the two cannot differ.
const std::map<std::string, Int64Map>& ispecsMinmaxDefaults() {
  // The map sorts its keys, so iteration yields "max" before "min" whatever the order written
  // here.
  static const std::map<std::string, Int64Map> v{
      {str(ispecsMin), ispecMap(mirdex::defMinISpec)},
      {str(ispecsMax), ispecMap(mirdex::defMaxISpec)},
  };
  return v;
}

const TextSet& ipolicyParameters() {
  static const TextSet v = textSet({ipolicyVcpuRatio, ipolicySpindleRatio});
  return v;
}
const TextSet& ipolicyAllKeys() {
  // Adds three structured keys to the two ratios; ipolicyDefaults holds a value for these same
  // five keys.
  static const TextSet v =
      union_(ipolicyParameters(), textSet({ipolicyDts, ispecsMinmax, ispecsStd}));
  return v;
}

// Leaves out ddmModify; a check that must also accept modification needs ddmsValuesWithModify.
const TextSet& ddmsValues() {
  static const TextSet v = textSet({ddmAdd, ddmAttach, ddmRemove, ddmDetach});
  return v;
}
const TextSet& ddmsValuesWithModify() {
  static const TextSet v = enumTextSet<DdmFull>();
  return v;
}

const FrozenSet<VType>& enforceableTypes() {
  static const FrozenSet<VType> v = [] {
    std::vector<VType> all;
    // Walking the enumeration's cases means that a newly declared value type is included without
    // an edit here.
    for (const auto& c : EnumTraits<VType>::cases) all.push_back(c.value);
    return mkSet(all);
  }();
  return v;
}

// The one place that pairs specification keys with ISpec fields; the minimum, maximum and standard
// defaults all pass through it. Its six keys must match ispecsParameters.
Int64Map ispecMap(const mirdex::ISpec& s) {
  return {
      {str(ispecMemSize), s.iSpecMemorySize}, {str(ispecCpuCount), s.iSpecCpuCount},
      {str(ispecDiskSize), s.iSpecDiskSize},  {str(ispecDiskCount), s.iSpecDiskCount},
      {str(ispecNicCount), s.iSpecNicCount},  {str(ispecSpindleUse), s.iSpecSpindleUse},
  };
}

}  // namespace corvel
