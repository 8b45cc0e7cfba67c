// Verification, state, out-of-band and allocator constants: cluster-verification codes, node
// verification keys, instance and node states, out-of-band management, the allocator protocol,
// node evacuation, tags and instance reboots.
#pragma once

#include "Corvel/Constants/Support.hpp"

namespace corvel {

// Object kinds, severities and optional checks of cluster verification.
inline const std::string cvTcluster = "cluster";
// In the table below only cvEgroupdifferentpvsize is filed under this kind. The rows name the kind
// constants instead of repeating the text, so changing a value here changes the first element of
// every triple filed under it.
inline const std::string cvTgroup = "group";
inline const std::string cvTinstance = "instance";
inline const std::string cvTnode = "node";
// Severity words are upper case while the kind words are lower case, and string comparison is
// case-sensitive, so "warning" does not match. The severity is not part of a CvErrorTriple, which
// carries only kind, code and description.
inline const std::string cvWarning = "WARNING";
inline const std::string cvError = "ERROR";
// This constant and the next take their text from the same enum that fills verifyOptionalChecks(),
// so a changed raw text reaches the constants and the set together.
inline const std::string verifyNplusoneMem{enumRawText(VerifyOptionalChecks::VerifyNPlusOneMem)};
inline const std::string verifyHvparamAssessment{enumRawText(VerifyOptionalChecks::VerifyHVParamAssessment)};
// Returns a reference to one shared object, built at the first call. Callers can keep the
// reference while the program runs and need not copy the set.
const TextSet& verifyOptionalChecks();

// A verification code: (object kind, code, description).
using CvErrorTriple = std::tuple<std::string, std::string, std::string>;

// Every verification code: constant, object kind, error-code case, description.
#define CORVEL_CV_ERROR_CODES(X) \
  X(cvEclustercert, cvTcluster, CvECLUSTERCERT, "Cluster certificate files verification failure") \
  X(cvEclustercfg, cvTcluster, CvECLUSTERCFG, "Cluster configuration verification failure") \
  X(cvEclusterfilecheck, cvTcluster, CvECLUSTERFILECHECK, "Cluster configuration verification failure") \
  X(cvEgroupdifferentpvsize, cvTgroup, CvEGROUPDIFFERENTPVSIZE, "PVs in the group have different sizes") \
  X(cvEinstancebadnode, cvTinstance, CvEINSTANCEBADNODE, "Instance marked as running lives on an offline node") \
  X(cvEinstancedown, cvTinstance, CvEINSTANCEDOWN, "Instance not running on its primary node") \
  X(cvEinstancefaultydisk, cvTinstance, CvEINSTANCEFAULTYDISK, "Impossible to retrieve status for a disk") \
  X(cvEinstancelayout, cvTinstance, CvEINSTANCELAYOUT, "Instance has multiple secondary nodes") \
  X(cvEinstancemissingcfgparameter, cvTinstance, CvEINSTANCEMISSINGCFGPARAMETER, "A configuration parameter for an instance is missing") \
  X(cvEinstancemissingdisk, cvTinstance, CvEINSTANCEMISSINGDISK, "Missing volume on an instance") \
  X(cvEinstancepolicy, cvTinstance, CvEINSTANCEPOLICY, "Instance does not meet policy") \
  X(cvEinstancesplitgroups, cvTinstance, CvEINSTANCESPLITGROUPS, "Instance with primary and secondary nodes in different groups") \
  X(cvEinstanceunsuitablenode, cvTinstance, CvEINSTANCEUNSUITABLENODE, "Instance running on nodes that are not suitable for it") \
  X(cvEinstancewrongnode, cvTinstance, CvEINSTANCEWRONGNODE, "Instance running on the wrong node") \
  X(cvEclusterdanglinginst, cvTnode, CvECLUSTERDANGLINGINST, "Some instances have a non-existing primary node") \
  X(cvEclusterdanglingnodes, cvTnode, CvECLUSTERDANGLINGNODES, "Some nodes belong to non-existing groups") \
  X(cvEnodedrbd, cvTnode, CvENODEDRBD, "Error parsing the DRBD status file") \
  X(cvEnodedrbdhelper, cvTnode, CvENODEDRBDHELPER, "Error caused by the DRBD helper") \
  X(cvEnodedrbdversion, cvTnode, CvENODEDRBDVERSION, "DRBD version mismatch within a node group") \
  X(cvEnodefilecheck, cvTnode, CvENODEFILECHECK, "Error retrieving the checksum of the node files") \
  X(cvEnodefilestoragepaths, cvTnode, CvENODEFILESTORAGEPATHS, "Detected bad file storage paths") \
  X(cvEnodefilestoragepathunusable, cvTnode, CvENODEFILESTORAGEPATHUNUSABLE, "File storage path unusable") \
  X(cvEnodeglusterstoragepathunusable, cvTnode, CvENODEGLUSTERSTORAGEPATHUNUSABLE, "Gluster storage path unusable") \
  X(cvEnodehooks, cvTnode, CvENODEHOOKS, "Communication failure in hooks execution") \
  X(cvEnodehv, cvTnode, CvENODEHV, "Hypervisor parameters verification failure") \
  X(cvEnodelvm, cvTnode, CvENODELVM, "LVM-related node error") \
  X(cvEnoden1, cvTnode, CvENODEN1, "Not enough memory to accommodate instance failovers") \
  X(cvEnodenet, cvTnode, CvENODENET, "Network-related node error") \
  X(cvEnodeoobpath, cvTnode, CvENODEOOBPATH, "Invalid Out Of Band path") \
  X(cvEnodeorphaninstance, cvTnode, CvENODEORPHANINSTANCE, "Unknown intance running on a node") \
  X(cvEnodeorphanlv, cvTnode, CvENODEORPHANLV, "Unknown LVM logical volume") \
  X(cvEnodeos, cvTnode, CvENODEOS, "OS-related node error") \
  X(cvEnoderpc, cvTnode, CvENODERPC, "Error during connection to the primary node of an instance") \
  X(cvEnodesetup, cvTnode, CvENODESETUP, "Node setup error") \
  X(cvEnodesharedfilestoragepathunusable, cvTnode, CvENODESHAREDFILESTORAGEPATHUNUSABLE, "Shared file storage path unusable") \
  X(cvEnodessh, cvTnode, CvENODESSH, "SSH-related node error") \
  X(cvEnodetime, cvTnode, CvENODETIME, "Node returned invalid time") \
  X(cvEnodeuserscripts, cvTnode, CvENODEUSERSCRIPTS, "User scripts not present or not executable") \
  X(cvEnodeversion, cvTnode, CvENODEVERSION, "Protocol version mismatch or Corvel version mismatch") \
  X(cvEclusterclientcert, cvTcluster, CvECLUSTERCLIENTCERT, "Cluster client certificate files verification failure") \
  X(cvEextags, cvTnode, CvEEXTAGS, "Instances with same exclusion tag on the same node")

// Uses only the first column: the first row becomes "const CvErrorTriple& cvEclustercert();". The
// source file expands the same table for the bodies, so one row yields both declaration and
// definition and the two cannot drift apart.
#define CORVEL_CV_DECLARE(name, kind, code, desc) const CvErrorTriple& name();
// Take the object kind from the triple, not from the accessor's name. For example,
// cvEclusterdanglinginst() starts with "node", although its name and code speak of the cluster: it
// gives "node", the raw text of CvECLUSTERDANGLINGINST, and "Some instances have a non-existing
// primary node".
CORVEL_CV_ERROR_CODES(CORVEL_CV_DECLARE)
#undef CORVEL_CV_DECLARE

// The codes reported by verification; the client-certificate and exclusion-tag codes are not
// among them.
const FrozenSet<CvErrorTriple>& cvAllEcodes();
// Holds code texts only, without kind or description. It is built from the CVErrorCode enum and
// not from cvAllEcodes(), so the two need not cover the same codes, and neither should be used to
// check the size of the other.
const TextSet& cvAllEcodesStrings();

// Node verification keys.
inline const std::string nvAcceptedStoragePaths = "allowed-file-storage-paths";
// These keys are compared as text and their hyphenation is not uniform: "drbd-list" has a hyphen,
// "filelist" and "nodelist" have none. Use the constants instead of retyping the words, since a
// mistyped literal still compiles and simply finds nothing.
inline const std::string nvBridges = "bridges";
inline const std::string nvClientCert = "client-cert";
inline const std::string nvDrbdhelper = "drbd-helper";
inline const std::string nvDrbdlist = "drbd-list";
inline const std::string nvDrbdversion = "drbd-version";
inline const std::string nvExclusivepvs = "exclusive-pvs";
inline const std::string nvFileStoragePath = "file-storage-path";
inline const std::string nvFilelist = "filelist";
inline const std::string nvGlusterStoragePath = "gluster-storage-path";
inline const std::string nvHvinfo = "hvinfo";
// The text is "hvparms", which differs from the spelling of the constant, so a literal typed from
// the constant's name would not match.
inline const std::string nvHvparams = "hvparms";
inline const std::string nvHypervisor = "hypervisor";
inline const std::string nvInstancelist = "instancelist";
inline const std::string nvLvlist = "lvlist";
inline const std::string nvMasterip = "master-ip";
inline const std::string nvNodelist = "nodelist";
inline const std::string nvNodenettest = "node-net-test";
inline const std::string nvNodesetup = "nodesetup";
inline const std::string nvNonvmnodes = "nonvmnodes";
inline const std::string nvOobPaths = "oob-paths";
inline const std::string nvOslist = "oslist";
inline const std::string nvPvlist = "pvlist";
inline const std::string nvSharedFileStoragePath = "shared-file-storage-path";
inline const std::string nvSshClutter = "ssh-clutter";
inline const std::string nvSshSetup = "ssh-setup";
inline const std::string nvTime = "time";
inline const std::string nvUserscripts = "user-scripts";
inline const std::string nvVersion = "version";
inline const std::string nvVglist = "vglist";

// Instance run-time status.
inline const std::string inststAdmindown{enumRawText(InstanceStatus::StatusDown)};
// The constants with "Admin" in their name map to enum cases without it: this one is StatusOffline
// and the one before it is StatusDown. They are run-time statuses from InstanceStatus and must not
// be swapped with adminstOffline and adminstDown, which come from AdminState.
inline const std::string inststAdminoffline{enumRawText(InstanceStatus::StatusOffline)};
inline const std::string inststErrordown{enumRawText(InstanceStatus::ErrorDown)};
inline const std::string inststErrorup{enumRawText(InstanceStatus::ErrorUp)};
inline const std::string inststNodedown{enumRawText(InstanceStatus::NodeDown)};
inline const std::string inststNodeoffline{enumRawText(InstanceStatus::NodeOffline)};
inline const std::string inststRunning{enumRawText(InstanceStatus::Running)};
inline const std::string inststUserdown{enumRawText(InstanceStatus::UserDown)};
inline const std::string inststWrongnode{enumRawText(InstanceStatus::WrongNode)};
// The set is drawn from the InstanceStatus enum, not from the constants above, so a text constant
// added here by hand does not enter it.
const TextSet& inststAll();

// Administrative state of an instance, and who set it.
inline const std::string adminstDown{enumRawText(AdminState::AdminDown)};
// The administrative state is a separate vocabulary from the run-time status. A value of this
// group belongs to adminstAll(), and a check against inststAll() asks a different question.
inline const std::string adminstOffline{enumRawText(AdminState::AdminOffline)};
inline const std::string adminstUp{enumRawText(AdminState::AdminUp)};
const TextSet& adminstAll();
// The two sources are enum values, unlike the state words above them, so they cannot be compared
// with strings; convert a text to AdminStateSource first.
inline constexpr AdminStateSource adminSource = AdminStateSource::AdminSource;
inline constexpr AdminStateSource userSource = AdminStateSource::UserSource;
// A set of enum values, not a TextSet, to match the type of adminSource and userSource.
const FrozenSet<AdminStateSource>& adminStateSources();

// Node roles.
inline const std::string nrOffline{enumRawText(NodeRole::NROffline)};
inline const std::string nrDrained{enumRawText(NodeRole::NRDrained)};
inline const std::string nrRegular{enumRawText(NodeRole::NRRegular)};
// The enum calls this case NRCandidate; only the constant's name has the extra "M". The text
// always comes from the enum.
inline const std::string nrMcandidate{enumRawText(NodeRole::NRCandidate)};
inline const std::string nrMaster{enumRawText(NodeRole::NRMaster)};
const TextSet& nrAll();

// Out-of-band node management.
inline const std::string oobHealth{enumRawText(OobCommand::OobHealth)};
inline const std::string oobPowerCycle{enumRawText(OobCommand::OobPowerCycle)};
inline const std::string oobPowerOff{enumRawText(OobCommand::OobPowerOff)};
inline const std::string oobPowerOn{enumRawText(OobCommand::OobPowerOn)};
// This is a command, one of oobCommands(). The similarly named oobStatus constants that follow
// come from the separate OobStatus enum and belong to oobStatuses().
inline const std::string oobPowerStatus{enumRawText(OobCommand::OobPowerStatus)};
const TextSet& oobCommands();
inline const std::string oobStatusCritical{enumRawText(OobStatus::OobStatusCritical)};
inline const std::string oobStatusOk{enumRawText(OobStatus::OobStatusOk)};
inline const std::string oobStatusUnknown{enumRawText(OobStatus::OobStatusUnknown)};
inline const std::string oobStatusWarning{enumRawText(OobStatus::OobStatusWarning)};
const TextSet& oobStatuses();
// A plain literal backed by neither OobCommand nor OobStatus. Changing it therefore needs a search
// for its users, because no enum or set carries it along.
inline const std::string oobPowerStatusPowered = "powered";
inline constexpr int oobTimeout = 60;
// A double, so it can hold a fraction, while oobTimeout is an int. Storing this value in an int
// would silently drop any fractional part given to it later.
inline constexpr double oobPowerDelay = 2.0;

// Allocator protocol.
inline constexpr int iallocatorVersion = 2;
inline const std::string iallocatorDirIn{enumRawText(IAllocatorTestDir::IAllocatorDirIn)};
inline const std::string iallocatorDirOut{enumRawText(IAllocatorTestDir::IAllocatorDirOut)};
// The two directions form their own set, apart from the modes below; a direction word is not a
// valid mode merely because both belong to the allocator.
const TextSet& validIallocatorDirections();
inline const std::string iallocatorModeAlloc{enumRawText(IAllocatorMode::IAllocatorAlloc)};
inline const std::string iallocatorModeAllocateSecondary{enumRawText(IAllocatorMode::IAllocatorAllocateSecondary)};
inline const std::string iallocatorModeMultiAlloc{enumRawText(IAllocatorMode::IAllocatorMultiAlloc)};
inline const std::string iallocatorModeReloc{enumRawText(IAllocatorMode::IAllocatorReloc)};
inline const std::string iallocatorModeNodeEvac{enumRawText(IAllocatorMode::IAllocatorNodeEvac)};
// The constant shortens the name of its enum case, IAllocatorChangeGroup. As with the other modes,
// the text is read from the enum, so the abbreviation never reaches the protocol.
inline const std::string iallocatorModeChgGroup{enumRawText(IAllocatorMode::IAllocatorChangeGroup)};
const TextSet& validIallocatorModes();
// A list and not a set, because a search path is read in order: an earlier directory is tried
// before a later one. Keep the order when copying or filtering it.
const TextList& iallocatorSearchPath();
// The dot is a special word, not the name of an allocator. In a file path it would mean the
// current directory, so it has to be recognised before the text is joined to a search directory.
inline const std::string defaultIallocatorShortcut = ".";
inline const std::string iallocAstin = "astin";
inline constexpr int defaultOpportunisticRetryInterval = 30;

// Node evacuation.
inline const std::string nodeEvacPri{enumRawText(EvacMode::ChangePrimary)};
// The three evacuation words are the raw texts of ChangePrimary, ChangeSecondary and ChangeAll;
// look for those case names when tracing a value back to the enum.
inline const std::string nodeEvacSec{enumRawText(EvacMode::ChangeSecondary)};
inline const std::string nodeEvacAll{enumRawText(EvacMode::ChangeAll)};
const TextSet& nodeEvacModes();

// Tags.
inline const std::string tagCluster{enumRawText(TagKind::TagKindCluster)};
inline const std::string tagInstance{enumRawText(TagKind::TagKindInstance)};
inline const std::string tagNetwork{enumRawText(TagKind::TagKindNetwork)};
inline const std::string tagNode{enumRawText(TagKind::TagKindNode)};
// The enum case is TagKindGroup, without "node". Take the word from this constant instead of
// deriving it from either name.
inline const std::string tagNodegroup{enumRawText(TagKind::TagKindGroup)};
const TextSet& validTagTypes();
inline constexpr int maxTagLen = 128;
// Limits the number of tags, where maxTagLen limits the length of one. At both limits an object
// carries 4096 × 128 = 524288 units of tag text, a useful figure when sizing buffers or messages.
inline constexpr int maxTagsPerObj = 4096;
// The final colon is part of the prefix. With it, a prefix test accepts "mirdex:iextags:web" but
// not "mirdex:iextagsweb"; without it both would pass.
inline const std::string exTagsPrefix = "mirdex:iextags:";

// Instance reboot and shutdown.
inline const std::string instanceRebootSoft{enumRawText(RebootType::RebootSoft)};
inline const std::string instanceRebootHard{enumRawText(RebootType::RebootHard)};
inline const std::string instanceRebootFull{enumRawText(RebootType::RebootFull)};
const TextSet& rebootTypes();
// This word and the next are plain literals, not cases of RebootType. They appear in
// rebootBehaviors() and are kept out of rebootTypes(), which covers the soft, hard and full kinds.
inline const std::string instanceRebootAllowed = "reboot";
inline const std::string instanceRebootExit = "exit";
// The list has a fixed order, instanceRebootAllowed first and instanceRebootExit second. A further
// behaviour has to be added both as a constant and in the function body.
const TextList& rebootBehaviors();
inline constexpr int defaultShutdownTimeout = 120;
inline constexpr int nodeMaxClockSkew = 150;

}  // namespace corvel
