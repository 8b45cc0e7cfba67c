// Constants of operating-system definitions, external storage providers, instance import and
// export, hooks, hosts-file updates, hotplug, auto-repair, the configuration daemon's query
// protocol and the monitoring daemon's data collectors.
#pragma once

#include "Corvel/Confd/Types.hpp"
#include "Corvel/Constants/Support.hpp"
#include "Corvel/JSON/Conv.hpp"  // ByteString
#include "Corvel/Types/InstanceSpec.hpp"

namespace corvel {

// Operating-system definitions.
inline constexpr int osApiV10 = 10;
inline constexpr int osApiV15 = 15;
inline constexpr int osApiV20 = 20;
// Returned by const reference, like the other container constants of this header, so a caller that
// needs a changed set has to copy it first. The texts and numbers around it are inline variables
// and are read without a call.
const IntSet& osApiVersions();
inline const std::string osApiFile = "corvel_api_version";
inline const std::string osVariantsFile = "variants.list";
// The text equals esParametersFile further down, yet the two are separate literals: changing one
// leaves the other as it was. osValidateParameters is a third word, without the suffix.
inline const std::string osParametersFile = "parameters.list";
inline const std::string osScriptCreate = "create";
// Script names have to be compared whole. "create" is the start of "create_untrusted", so a prefix
// test for the first would also accept the second.
inline const std::string osScriptCreateUntrusted = "create_untrusted";
inline const std::string osScriptImport = "import";
inline const std::string osScriptExport = "export";
inline const std::string osScriptRename = "rename";
inline const std::string osScriptVerify = "verify";
const TextList& osScripts();
inline const std::string osValidateParameters = "parameters";
const TextSet& osValidateCalls();
const TextList& osSearchPath();

// External storage providers; each script bears the name of its action.
inline const std::string esActionAttach = "attach";
inline const std::string esActionCreate = "create";
inline const std::string esActionDetach = "detach";
inline const std::string esActionGrow = "grow";
inline const std::string esActionRemove = "remove";
inline const std::string esActionSetinfo = "setinfo";
inline const std::string esActionVerify = "verify";
inline const std::string esActionSnapshot = "snapshot";
inline const std::string esActionOpen = "open";
inline const std::string esActionClose = "close";
// The script names copy the action texts, so a renamed action renames its script. The actions must
// stay above this block: inline variables of one header are initialised in the order they are
// defined, and a copy taken from a string defined further down would read an object not yet
// constructed.
inline const std::string esScriptAttach = esActionAttach;
inline const std::string esScriptCreate = esActionCreate;
inline const std::string esScriptDetach = esActionDetach;
inline const std::string esScriptGrow = esActionGrow;
inline const std::string esScriptRemove = esActionRemove;
inline const std::string esScriptSetinfo = esActionSetinfo;
inline const std::string esScriptVerify = esActionVerify;
inline const std::string esScriptSnapshot = esActionSnapshot;
inline const std::string esScriptOpen = esActionOpen;
inline const std::string esScriptClose = esActionClose;
inline const std::string esParametersFile = "parameters.list";
const TextSet& esScripts();
const TextList& esSearchPath();

// Import and export of instances.
inline const std::string iemImport = "import";
inline const std::string iemExport = "export";
inline const std::string iecGzip = "gzip";
// This word and "gzip-slow" are not program names and have to go through iecCompressionUtilities
// first. That map is const, so operator[] does not compile on it, and at() throws for a word
// without an entry such as "gzip"; find() copes with both cases.
inline const std::string iecGzipFast = "gzip-fast";
inline const std::string iecGzipSlow = "gzip-slow";
inline const std::string iecLzop = "lzop";
inline const std::string iecNone = "none";
inline const std::string ieioFile = "file";
inline const std::string ieioRawDisk = "raw";
inline const std::string ieioScript = "script";
inline const std::string ieCustomSize = "fd";
const TextList& iecDefaultTools();
const TextList& iecAll();
// The program that serves a compression word; plain "gzip", "lzop" and "none" have no entry.
const TextMap& iecCompressionUtilities();
inline const std::string exportConfFile = "config.ini";
// Zero is a real version number here. A reader that turns a missing or unparsable version into 0
// would make it pass as a match, so absence has to be told apart before comparing.
inline constexpr int exportVersion = 0;
inline const std::string inisectExp = "export";
inline const std::string inisectIns = "instance";
inline const std::string inisectHyp = "hypervisor";
inline const std::string inisectBep = "backend";
inline const std::string inisectOsp = "os";
inline const std::string inisectOspPrivate = "os_private";
// The text comes from the enumeration through enumRawText, so constant and case cannot drift
// apart. Changing the raw text there also changes this word, and with it every comparison against
// the constant.
inline const std::string exportModeLocal{enumRawText(ExportMode::ExportModeLocal)};
inline const std::string exportModeRemote{enumRawText(ExportMode::ExportModeRemote)};
const TextSet& exportModes();
inline const std::string instanceCreate{enumRawText(InstCreateMode::InstCreate)};
inline const std::string instanceImport{enumRawText(InstCreateMode::InstImport)};
inline const std::string instanceRemoteImport{enumRawText(InstCreateMode::InstRemoteImport)};
const TextSet& instanceCreateModes();

// Hooks and script directories.
inline const std::string hooksPhasePre = "pre";
inline const std::string hooksPhasePost = "post";
inline const std::string hooksNameCfgupdate = "config-update";
inline const std::string hooksNameWatcher = "watcher";
// Used as a PATH value, the list is searched from left to right: a program present in both /sbin
// and /usr/bin is taken from /sbin. Directories such as /usr/local/bin are not searched.
inline const std::string hooksPath = "/sbin:/bin:/usr/sbin:/usr/bin";
inline constexpr int hooksVersion = 2;
// These codes do not follow the convention of exit statuses: 0 means skipped and success is 2, so
// a test for zero picks out skipped hooks and not successful ones.
inline constexpr int hkrSkip = 0;
inline constexpr int hkrFail = 1;
inline constexpr int hkrSuccess = 2;
// The numbers overlap with the hook results above but mean other things: 1 is a failure there and
// a run here, 2 is success there and an error here. Both families are plain int, so mixing them up
// still compiles.
inline constexpr int runpartsSkip = 0;
inline constexpr int runpartsRun = 1;
inline constexpr int runpartsErr = 2;
const IntList& runpartsStatus();

// Hosts-file updates.
inline const std::string etcHostsAdd = "add";
inline const std::string etcHostsRemove = "remove";

// Hotplug.
inline const std::string hotplugActionAdd{enumRawText(HotplugAction::HAAdd)};
inline const std::string hotplugActionRemove{enumRawText(HotplugAction::HARemove)};
inline const std::string hotplugActionModify{enumRawText(HotplugAction::HAMod)};
inline const std::string hotplugTargetDisk{enumRawText(HotplugTarget::HTDisk)};
inline const std::string hotplugTargetNic{enumRawText(HotplugTarget::HTNic)};
const TextSet& hotplugAllActions();
const TextSet& hotplugAllTargets();

// Auto-repair: the texts of the planning model's repair types and results.
inline const std::string autoRepairFixStorage{enumRawText(mirdex::AutoRepairType::ArFixStorage)};
inline const std::string autoRepairMigrate{enumRawText(mirdex::AutoRepairType::ArMigrate)};
inline const std::string autoRepairFailover{enumRawText(mirdex::AutoRepairType::ArFailover)};
inline const std::string autoRepairReinstall{enumRawText(mirdex::AutoRepairType::ArReinstall)};
inline const std::string autoRepairEnoperm{enumRawText(mirdex::AutoRepairResult::ArEnoperm)};
inline const std::string autoRepairSuccess{enumRawText(mirdex::AutoRepairResult::ArSuccess)};
inline const std::string autoRepairFailure{enumRawText(mirdex::AutoRepairResult::ArFailure)};
// Types and results are both plain texts, so the compiler cannot tell them apart and a value has
// to be checked against the set for its role. autoRepairEnoperm, for one, is a result and not a
// repair type.
const TextSet& autoRepairAllTypes();
const TextSet& autoRepairAllResults();

// Configuration daemon: request types.
inline constexpr int confdReqPing = enumRawInt(ConfdRequestType::ReqPing);
// The number is read from ConfdRequestType at compile time, so it can also serve as a case label.
// Renumbering the enumeration changes the query protocol: a peer built with the earlier numbers
// would take a request for another type.
inline constexpr int confdReqNodeRoleByname = enumRawInt(ConfdRequestType::ReqNodeRoleByName);
inline constexpr int confdReqNodePipByInstanceIp = enumRawInt(ConfdRequestType::ReqNodePipByInstPip);
inline constexpr int confdReqClusterMaster = enumRawInt(ConfdRequestType::ReqClusterMaster);
inline constexpr int confdReqNodePipList = enumRawInt(ConfdRequestType::ReqNodePipList);
inline constexpr int confdReqMcPipList = enumRawInt(ConfdRequestType::ReqMcPipList);
inline constexpr int confdReqInstancesIpsList = enumRawInt(ConfdRequestType::ReqInstIpsList);
inline constexpr int confdReqNodeDrbd = enumRawInt(ConfdRequestType::ReqNodeDrbd);
inline constexpr int confdReqNodeInstances = enumRawInt(ConfdRequestType::ReqNodeInstances);
inline constexpr int confdReqInstanceDisks = enumRawInt(ConfdRequestType::ReqInstanceDisks);
inline constexpr int confdReqConfigQuery = enumRawInt(ConfdRequestType::ReqConfigQuery);
inline constexpr int confdReqDataCollectors = enumRawInt(ConfdRequestType::ReqDataCollectors);
// Every request type the daemon answers; the node-instances request is not among them.
const IntSet& confdReqs();

// Configuration daemon: query fields, reply statuses, node roles and error kinds.
inline constexpr int confdReqfieldName = enumRawInt(ConfdReqField::ReqFieldName);
inline constexpr int confdReqfieldIp = enumRawInt(ConfdReqField::ReqFieldIp);
inline constexpr int confdReqfieldMnodePip = enumRawInt(ConfdReqField::ReqFieldMNodePip);
inline constexpr int confdReplStatusOk = enumRawInt(ConfdReplyStatus::ReplyStatusOk);
inline constexpr int confdReplStatusError = enumRawInt(ConfdReplyStatus::ReplyStatusError);
inline constexpr int confdReplStatusNotimplemented = enumRawInt(ConfdReplyStatus::ReplyStatusNotImpl);
const IntSet& confdReplStatuses();
inline constexpr int confdNodeRoleMaster = enumRawInt(ConfdNodeRole::NodeRoleMaster);
inline constexpr int confdNodeRoleCandidate = enumRawInt(ConfdNodeRole::NodeRoleCandidate);
inline constexpr int confdNodeRoleOffline = enumRawInt(ConfdNodeRole::NodeRoleOffline);
inline constexpr int confdNodeRoleDrained = enumRawInt(ConfdNodeRole::NodeRoleDrained);
inline constexpr int confdNodeRoleRegular = enumRawInt(ConfdNodeRole::NodeRoleRegular);
inline constexpr int confdErrorUnknownEntry = enumRawInt(ConfdErrorType::ConfdErrorUnknownEntry);
inline constexpr int confdErrorInternal = enumRawInt(ConfdErrorType::ConfdErrorInternal);
inline constexpr int confdErrorArgument = enumRawInt(ConfdErrorType::ConfdErrorArgument);

// Configuration daemon: protocol marker and limits.
inline const std::string confdMagicFourcc = "plj0";
// The same marker as a byte string, shown as a bytes literal.
inline const ByteString confdMagicFourccBytes{confdMagicFourcc};
inline constexpr int confdConfigReloadTimeout = 17;
inline constexpr int confdConfigReloadRatelimit = 250000;
inline constexpr int confdDefaultReqCoverage = 6;
inline constexpr int confdClientExpireTimeout = 10;
inline constexpr int confdMaxClockSkew = 300;

// Data collectors and monitoring.
inline const std::string dataCollectorCPULoad = "cpu-avg-load";
inline const std::string dataCollectorXenCpuLoad = "xen-cpu-avg-load";
inline const std::string dataCollectorInstStatus = "inst-status-xen";
inline const std::string dataCollectorStateActive = "active";
inline const std::string dataCollectorParameterInterval = "interval";
inline const std::string dataCollectorsEnabledName = "enabled_data_collectors";
// The text is singular, "data_collector_interval", while the constant's name and the text of
// dataCollectorsEnabledName are plural. Use the constant rather than typing the key by analogy.
inline const std::string dataCollectorsIntervalName = "data_collector_interval";
inline const std::string builtinDataCollectorVersion = "B";
inline const std::string mondDefaultCategory = "default";
inline constexpr int mondTimeInterval = 5;
// Three times mondTimeInterval (3 * 5 = 15), but written as its own literal: changing the interval
// above does not move this one.
inline constexpr int mondConfigTimeInterval = 15;
inline constexpr int mondLatestApiVersion = 1;
inline constexpr int cpuavgloadBufferSize = 150;
inline constexpr int cpuavgloadWindowSize = 600;
// A Linux kernel file, absent on other systems. Its CPU counters accumulate from boot, so a single
// reading gives only the average since then; the load over a recent period needs the difference
// between two readings.
inline const std::string statFile = "/proc/stat";
const TextSet& dataCollectorNames();

}  // namespace corvel
