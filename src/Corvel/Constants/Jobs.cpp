#include "Corvel/Constants/Jobs.hpp"

namespace corvel {

const TextSet& jobStatusAll() {
  static const TextSet v = enumTextSet<JobStatus>();
  return v;
}
const TextSet& jobsPending() {
  static const TextSet v = textSet({jobStatusQueued, jobStatusWaiting, jobStatusCanceling});
  return v;
}
const TextSet& jobsFinalized() {
  static const TextSet v = enumTextSet<FinalizedJobStatus>();
  return v;
}
const TextSet& opsFinalized() {
  static const TextSet v = textSet({opStatusCanceled, opStatusError, opStatusSuccess});
  return v;
}
const IntSet& opPrioSubmitValid() {
  static const IntSet v = mkSet(std::vector<int>{priorityLow, priorityNormal, priorityHigh});
  return v;
}
const TextSet& jqtAll() {
  static const TextSet v = textSet({jqtExec, jqtExpandnames, jqtLogmsg, jqtStartmsg});
  return v;
}

const TextSet& luxiReqAll() {
  static const TextSet v = textSet({
      luxiReqSubmitJob,          luxiReqSubmitJobToDrainedQueue, luxiReqSubmitManyJobs,
      luxiReqWaitForJobChange,   luxiReqPickupJob,               luxiReqCancelJob,
      luxiReqArchiveJob,         luxiReqChangeJobPriority,       luxiReqAutoArchiveJobs,
      luxiReqQuery,              luxiReqQueryFields,             luxiReqQueryJobs,
      luxiReqQueryFilters,       luxiReqReplaceFilter,           luxiReqDeleteFilter,
      luxiReqQueryInstances,     luxiReqQueryNodes,              luxiReqQueryGroups,
      luxiReqQueryNetworks,      luxiReqQueryExports,            luxiReqQueryConfigValues,
      luxiReqQueryClusterInfo,   luxiReqQueryTags,               luxiReqSetDrainFlag,
      luxiReqSetWatcherPause,
  });
  return v;
}

const TextSet& opcodeReasonSources() {
  static const TextSet v = textSet({opcodeReasonSrcClient, opcodeReasonSrcNoded,
                                    opcodeReasonSrcOpcode, opcodeReasonSrcPickup,
                                    opcodeReasonSrcWatcher, opcodeReasonSrcRlib2,
                                    opcodeReasonSrcUser});
  return v;
}

const TextSet& qlangGlobDetectionChars() {
  static const TextSet v = textSet({"*", qlangOpTrue});
  return v;
}
const TextSet& qlangFilterDetectionChars() {
  static const TextSet v =
      textSet({qlangOpNot, " ", "\"", "'", ")", "(", "\v", "\n", "\r", "\f", "/", qlangOpLt,
               "\t", qlangOpGt, qlangOpEqualLegacy, "\\", "~"});
  return v;
}

const TextSet& qrViaLuxi() {
  static const TextSet v =
      textSet({qrGroup, qrExport, qrInstance, qrJob, qrLock, qrNetwork, qrNode, qrFilter});
  return v;
}
const TextSet& qrViaRapi() { return qrViaLuxi(); }
const TextSet& qrViaRapiPut() {
  static const TextSet v = textSet({qrLock, qrJob, qrFilter});
  return v;
}
const TextSet& qrViaOp() {
  static const TextSet v = textSet({qrCluster, qrOs, qrExtstorage});
  return v;
}

const TextSet& qftAll() {
  static const TextSet v = textSet({qftBool, qftNumber, qftNumberFloat, qftOther, qftText,
                                    qftTimestamp, qftUnit, qftUnknown});
  return v;
}

const IntSet& rsAll() {
  static const IntSet v = mkSet(std::vector<int>{rsNodata, rsNormal, rsOffline, rsUnavail, rsUnknown});
  return v;
}
const std::map<int, std::pair<std::string, std::string>>& rssDescription() {
  static const std::map<int, std::pair<std::string, std::string>> v{
      {rsUnknown, {"(unknown)", "??"}},
      {rsNodata, {"(nodata)", "?"}},
      {rsOffline, {"(offline)", "*"}},
      {rsUnavail, {"(unavail)", "-"}},
  };
  return v;
}

const TextSet& errorsEcodeAll() {
  static const TextSet v = textSet({errorsEcodeNores, errorsEcodeExists, errorsEcodeState,
                                    errorsEcodeNotunique, errorsEcodeTempNores, errorsEcodeNoent,
                                    errorsEcodeFault, errorsEcodeResolver, errorsEcodeInval,
                                    errorsEcodeEnviron});
  return v;
}

}  // namespace corvel
