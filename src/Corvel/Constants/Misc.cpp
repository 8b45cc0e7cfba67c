#include "Corvel/Constants/Misc.hpp"

#include "Corvel/Constants/Disk.hpp"

namespace corvel {

const IntSet& osApiVersions() {
  static const IntSet v = mkSet(std::vector<int>{osApiV10, osApiV15, osApiV20});
  return v;
}
const TextList& osScripts() {
  static const TextList v{str(osScriptCreate), str(osScriptCreateUntrusted), str(osScriptExport),
                          str(osScriptImport), str(osScriptRename),          str(osScriptVerify)};
  return v;
}
const TextSet& osValidateCalls() {
  static const TextSet v = textSet({osValidateParameters});
  return v;
}
const TextList& osSearchPath() { return autoconf::osSearchPath(); }

const TextSet& esScripts() {
  static const TextSet v =
      textSet({esScriptAttach, esScriptCreate, esScriptDetach, esScriptGrow, esScriptRemove,
               esScriptSetinfo, esScriptVerify, esScriptSnapshot, esScriptOpen, esScriptClose});
  return v;
}
const TextList& esSearchPath() { return autoconf::esSearchPath(); }

const TextList& iecDefaultTools() {
  static const TextList v{str(iecGzip), str(iecGzipFast), str(iecGzipSlow)};
  return v;
}
const TextList& iecAll() {
  static const TextList v{str(iecGzip), str(iecGzipFast), str(iecGzipSlow), str(iecLzop),
                          str(iecNone)};
  return v;
}
const TextMap& iecCompressionUtilities() {
  static const TextMap v{{str(iecGzipFast), str(iecGzip)}, {str(iecGzipSlow), str(iecGzip)}};
  return v;
}
const TextSet& exportModes() {
  static const TextSet v = enumTextSet<ExportMode>();
  return v;
}
const TextSet& instanceCreateModes() {
  static const TextSet v = enumTextSet<InstCreateMode>();
  return v;
}

const IntList& runpartsStatus() {
  static const IntList v{runpartsErr, runpartsRun, runpartsSkip};
  return v;
}

const TextSet& hotplugAllActions() {
  static const TextSet v = enumTextSet<HotplugAction>();
  return v;
}
const TextSet& hotplugAllTargets() {
  static const TextSet v = enumTextSet<HotplugTarget>();
  return v;
}

const TextSet& autoRepairAllTypes() {
  static const TextSet v = textSet(
      {autoRepairFailover, autoRepairFixStorage, autoRepairMigrate, autoRepairReinstall});
  return v;
}
const TextSet& autoRepairAllResults() {
  static const TextSet v = textSet({autoRepairEnoperm, autoRepairFailure, autoRepairSuccess});
  return v;
}

const IntSet& confdReqs() {
  static const IntSet v = [] {
    std::vector<int> raws;
    for (ConfdRequestType t : enumAll<ConfdRequestType>())
      if (t != ConfdRequestType::ReqNodeInstances)
        raws.push_back(static_cast<int>(confdRequestTypeToRaw(t)));
    return mkSet(raws);
  }();
  return v;
}
const IntSet& confdReplStatuses() {
  static const IntSet v = [] {
    std::vector<int> raws;
    for (ConfdReplyStatus s : enumAll<ConfdReplyStatus>())
      raws.push_back(static_cast<int>(confdReplyStatusToRaw(s)));
    return mkSet(raws);
  }();
  return v;
}

const TextSet& dataCollectorNames() {
  static const TextSet v =
      textSet({dataCollectorCPULoad, dataCollectorDiskStats, dataCollectorDrbd, dataCollectorLv,
               dataCollectorInstStatus, dataCollectorXenCpuLoad});
  return v;
}

}  // namespace corvel
