// Job, opcode, LUXI and query constants: job and opcode statuses, priorities, the job queue's
// numbers, the LUXI protocol's keys, methods and time-outs, the daemons behind it, the opcode
// reason trail, the query language's words and the error-code texts.
#pragma once

#include "Corvel/Constants/Support.hpp"
#include "Corvel/Errors.hpp"
#include "Corvel/JSON/Conv.hpp"  // ByteString

namespace corvel {

// Job statuses.
inline const std::string jobStatusQueued{enumRawText(JobStatus::JOB_STATUS_QUEUED)};
inline const std::string jobStatusWaiting{enumRawText(JobStatus::JOB_STATUS_WAITING)};
inline const std::string jobStatusCanceling{enumRawText(JobStatus::JOB_STATUS_CANCELING)};
inline const std::string jobStatusRunning{enumRawText(JobStatus::JOB_STATUS_RUNNING)};
inline const std::string jobStatusCanceled{enumRawText(JobStatus::JOB_STATUS_CANCELED)};
inline const std::string jobStatusSuccess{enumRawText(JobStatus::JOB_STATUS_SUCCESS)};
inline const std::string jobStatusError{enumRawText(JobStatus::JOB_STATUS_ERROR)};
const TextSet& jobStatusAll();
const TextSet& jobsPending();
const TextSet& jobsFinalized();
inline const std::string jobNotchanged = "nochange";
inline const std::string jobIdsKey = "jobs";

// Opcode statuses.
inline const std::string opStatusQueued = "queued";
inline const std::string opStatusWaiting = "waiting";
inline const std::string opStatusCanceling = "canceling";
inline const std::string opStatusRunning = "running";
inline const std::string opStatusCanceled = "canceled";
inline const std::string opStatusSuccess = "success";
inline const std::string opStatusError = "error";
const TextSet& opsFinalized();

// Priorities; a lower number is a higher priority.
inline constexpr int opPrioLowest = 19;
inline constexpr int opPrioLow = priorityLow;
inline constexpr int opPrioNormal = priorityNormal;
inline constexpr int opPrioDefault = priorityNormal;
inline constexpr int opPrioHigh = priorityHigh;
inline constexpr int opPrioHighest = -20;
const IntSet& opPrioSubmitValid();

// Job queue, job store and queue upgrade.
inline constexpr int jobQueueVersion = 1;
inline constexpr int jobQueueSizeHardLimit = 5000;
inline constexpr int jobQueueFilesPerms = 0640;  // 416
inline constexpr int jstoreJobsPerArchiveDirectory = 10000;
inline constexpr int upgradeQueuePollInterval = 10;
inline constexpr int upgradeQueueDrainTimeout = 129600;

// Execution-log kinds.
inline const std::string elogMessage{enumRawText(ELogType::ELogMessage)};
inline const std::string elogMessageList{enumRawText(ELogType::ELogMessageList)};
inline const std::string elogRemoteImport{enumRawText(ELogType::ELogRemoteImport)};
inline const std::string elogJqueueTest{enumRawText(ELogType::ELogJqueueTest)};
inline const std::string elogDelayTest{enumRawText(ELogType::ELogDelayTest)};

// Job-queue test words.
inline const std::string jqtMsgprefix = "TESTMSG=";
inline const std::string jqtExec = "exec";
inline const std::string jqtExpandnames = "expandnames";
inline const std::string jqtLogmsg = "logmsg";
inline const std::string jqtStartmsg = "startmsg";
const TextSet& jqtAll();

// LUXI protocol.
inline const std::string luxiKeyMethod = "method";
inline const std::string luxiKeyArgs = "args";
inline const std::string luxiKeySuccess = "success";
inline const std::string luxiKeyResult = "result";
inline const std::string luxiKeyVersion = "version";
// The byte that ends every LUXI message; a byte string, shown as a bytes literal.
inline const ByteString luxiEom{std::string("\x03", 1)};
inline constexpr int luxiVersion = 3010000;
inline constexpr int luxiDefCtmo = 30;
inline constexpr int luxiDefRwto = 180;
inline constexpr int luxiWfjcTimeout = 89;
inline constexpr int luxiCancelJobTimeout = 44;
inline constexpr int defaultWfjcTimeout = 60;
inline constexpr int cliWfjcFrequency = 20;
inline constexpr int luxiSocketPerms = 0660;  // 432
inline const std::string luxiOverride = "FORCE_LUXI_SOCKET";
inline const std::string luxiOverrideMaster = "master";
inline const std::string luxiOverrideQuery = "query";
inline const std::string luxiLivelockPrefix = "luxi-daemon";

// LUXI methods.
inline const std::string luxiReqSubmitJob = "SubmitJob";
inline const std::string luxiReqSubmitJobToDrainedQueue = "SubmitJobToDrainedQueue";
inline const std::string luxiReqSubmitManyJobs = "SubmitManyJobs";
inline const std::string luxiReqWaitForJobChange = "WaitForJobChange";
inline const std::string luxiReqPickupJob = "PickupJob";
inline const std::string luxiReqCancelJob = "CancelJob";
inline const std::string luxiReqArchiveJob = "ArchiveJob";
inline const std::string luxiReqChangeJobPriority = "ChangeJobPriority";
inline const std::string luxiReqAutoArchiveJobs = "AutoArchiveJobs";
inline const std::string luxiReqQuery = "Query";
inline const std::string luxiReqQueryFields = "QueryFields";
inline const std::string luxiReqQueryJobs = "QueryJobs";
inline const std::string luxiReqQueryFilters = "QueryFilters";
inline const std::string luxiReqReplaceFilter = "ReplaceFilter";
inline const std::string luxiReqDeleteFilter = "DeleteFilter";
inline const std::string luxiReqQueryInstances = "QueryInstances";
inline const std::string luxiReqQueryNodes = "QueryNodes";
inline const std::string luxiReqQueryGroups = "QueryGroups";
inline const std::string luxiReqQueryNetworks = "QueryNetworks";
inline const std::string luxiReqQueryExports = "QueryExports";
inline const std::string luxiReqQueryConfigValues = "QueryConfigValues";
inline const std::string luxiReqQueryClusterInfo = "QueryClusterInfo";
inline const std::string luxiReqQueryTags = "QueryTags";
inline const std::string luxiReqSetDrainFlag = "SetDrainFlag";
inline const std::string luxiReqSetWatcherPause = "SetWatcherPause";
const TextSet& luxiReqAll();

// LUXI daemon.
inline constexpr int luxidJobqueuePollInterval = 307;
inline constexpr int luxidMaximalRunningJobsDefault = 20;
inline constexpr int luxidMaximalTrackedJobsDefault = 25;
inline constexpr int luxidJobDeathDetectionRetries = 3;
inline constexpr int luxidJobDeathDelay = 100000;

// Configuration-writer daemon.
inline constexpr int wconfdDeathdetectionIntervall = 311;
inline constexpr int wconfdDefCtmo = 10;
inline constexpr int wconfdDefRwto = 60;
inline const std::string wconfLivelockPrefix = "wconf-daemon";

// Master daemon.
inline constexpr int masterPoolSizeDefault = 10;
inline constexpr int masterVotingRetries = 6;
inline constexpr int masterVotingRetryIntervall = 10;
inline const std::string fakeOpMasterTurndown = "OP_CLUSTER_IP_TURNDOWN";
inline const std::string fakeOpMasterTurnup = "OP_CLUSTER_IP_TURNUP";

// Locks.
inline const std::string locksAppend = "append";
inline const std::string locksReplace = "replace";
inline constexpr int lockAttemptsTimeout = 1800;
inline constexpr double lockAttemptsMaxwait = 75.0;
inline constexpr double lockAttemptsMinwait = 5.0;

// Opcode reason trail; a longer source extends a shorter one.
inline const std::string opcodeReasonSrcClient = "zvt:client";
inline const std::string opcodeReasonSrcNoded = "zvt:daemon:noded";
inline const std::string opcodeReasonSrcPickup = "zvt:daemon:masterd:pickup";
inline const std::string _opcodeReasonSrcMasterd = "zvt:daemon:masterd";
inline const std::string _opcodeReasonSrcDaemon = "zvt:daemon";
inline const std::string opcodeReasonSrcOpcode = "zvt:opcode";
inline const std::string opcodeReasonSrcWatcher = "zvt:watcher";
inline const std::string opcodeReasonSrcRlib2 = "zvt:library:rlib2";
inline const std::string opcodeReasonSrcUser = "zvt:user";
const TextSet& opcodeReasonSources();
inline const std::string opcodeReason = "reason";
inline const std::string opcodeSequential = "sequential";

// Words that stand for special parameter values.
inline const std::string valueDefault = "default";
inline const std::string valueAuto = "auto";
inline const std::string valueGenerate = "generate";
inline const std::string valueNone = "none";
inline const std::string valueTrue = "true";
inline const std::string valueFalse = "false";

// Query filter operators.
inline const std::string qlangOpAnd = "&";
inline const std::string qlangOpOr = "|";
inline const std::string qlangOpNot = "!";
inline const std::string qlangOpTrue = "?";
inline const std::string qlangOpEqual = "==";
inline const std::string qlangOpEqualLegacy = "=";
inline const std::string qlangOpNotEqual = "!=";
inline const std::string qlangOpLt = "<";
inline const std::string qlangOpGt = ">";
inline const std::string qlangOpLe = "<=";
inline const std::string qlangOpGe = ">=";
inline const std::string qlangOpRegexp = "=~";
inline const std::string qlangOpContains = "=[]";
// One-character texts that mark a glob pattern and a filter expression.
const TextSet& qlangGlobDetectionChars();
const TextSet& qlangFilterDetectionChars();

// Query item kinds.
inline const std::string qrCluster = "cluster";
inline const std::string qrInstance = "instance";
inline const std::string qrNode = "node";
inline const std::string qrGroup = "group";
inline const std::string qrOs = "os";
inline const std::string qrExport = "export";
inline const std::string qrNetwork = "network";
inline const std::string qrExtstorage = "extstorage";
inline const std::string qrLock = "lock";
inline const std::string qrJob = "job";
inline const std::string qrFilter = "filter";
const TextSet& qrViaLuxi();
const TextSet& qrViaRapi();
const TextSet& qrViaRapiPut();
const TextSet& qrViaOp();

// Query field types.
inline const std::string qftUnknown = "unknown";
inline const std::string qftText = "text";
inline const std::string qftBool = "bool";
inline const std::string qftNumber = "number";
inline const std::string qftNumberFloat = "float";
inline const std::string qftUnit = "unit";
inline const std::string qftTimestamp = "timestamp";
inline const std::string qftOther = "other";
const TextSet& qftAll();

// Query result statuses.
inline constexpr int rsNormal = 0;
inline constexpr int rsUnknown = 1;
inline constexpr int rsNodata = 2;
inline constexpr int rsUnavail = 3;
inline constexpr int rsOffline = 4;
const IntSet& rsAll();
// Per result status, a word in parentheses and a short mark; rsNormal has no entry.
const std::map<int, std::pair<std::string, std::string>>& rssDescription();

// Error codes of prerequisite failures: the texts live beside the error type (Corvel/Errors.hpp).
const TextSet& errorsEcodeAll();

}  // namespace corvel
