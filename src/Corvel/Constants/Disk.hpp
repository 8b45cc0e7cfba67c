// Disk and storage constants: disk templates and their groupings, storage types, DRBD words and
// defaults, disk parameters with their types and per-template defaults, and disk-handling numbers.
#pragma once

#include "Corvel/Constants/Support.hpp"
#include "Corvel/Constants/Typed.hpp"

namespace corvel {

// The dt words take their text from DiskTemplate through enumRawText, so a spelling is changed at
// the enum and not here. Code that compares or stores template names as text should use these
// constants, so that it stays in step with the enum.
inline const std::string dtDiskless{enumRawText(DiskTemplate::DTDiskless)};
inline const std::string dtFile{enumRawText(DiskTemplate::DTFile)};
inline const std::string dtSharedFile{enumRawText(DiskTemplate::DTSharedFile)};
inline const std::string dtPlain{enumRawText(DiskTemplate::DTPlain)};
inline const std::string dtBlock{enumRawText(DiskTemplate::DTBlock)};
inline const std::string dtDrbd8{enumRawText(DiskTemplate::DTDrbd8)};
inline const std::string dtRbd{enumRawText(DiskTemplate::DTRbd)};
inline const std::string dtExt{enumRawText(DiskTemplate::DTExt)};
inline const std::string dtGluster{enumRawText(DiskTemplate::DTGluster)};
// Unlike the dt words above, this is a plain literal with no DiskTemplate enumerator behind it
// here, so changes to the enum do not reach it.
inline const std::string dtMixed = "mixed";
// The st words come from StorageType, a different enum from DiskTemplate. Nothing here makes an st
// word equal to the dt word of similar name, so do not use one in place of the other;
// mapDiskTemplateStorageType() is declared below for going between them.
inline const std::string stFile{enumRawText(StorageType::StorageFile)};
inline const std::string stSharedFile{enumRawText(StorageType::StorageSharedFile)};
inline const std::string stGluster{enumRawText(StorageType::StorageGluster)};
inline const std::string stLvmPv{enumRawText(StorageType::StorageLvmPv)};
inline const std::string stLvmVg{enumRawText(StorageType::StorageLvmVg)};
inline const std::string stDiskless{enumRawText(StorageType::StorageDiskless)};
inline const std::string stBlock{enumRawText(StorageType::StorageBlock)};
inline const std::string stRados{enumRawText(StorageType::StorageRados)};
inline const std::string stExt{enumRawText(StorageType::StorageExt)};
// These two are literals, while the remaining sf words come from StorageField. A change to that
// enum leaves them as they are.
inline const std::string sfNode = "node";
inline const std::string sfType = "type";
inline const std::string sfName{enumRawText(StorageField::SFName)};
inline const std::string sfSize{enumRawText(StorageField::SFSize)};
inline const std::string sfUsed{enumRawText(StorageField::SFUsed)};
inline const std::string sfFree{enumRawText(StorageField::SFFree)};
inline const std::string sfAllocatable{enumRawText(StorageField::SFAllocatable)};
inline const std::string soFixConsistency = "fix-consistency";
inline const std::string vfNode = "node";
inline const std::string vfInstance = "instance";
inline const std::string vfName = "name";
inline const std::string vfSize = "size";
inline const std::string vfVg = "vg";
inline const std::string vfDev = "dev";
inline const std::string vfPhys = "phys";
// The lds values are compile-time ints, so they can serve as case labels. They have the same key
// type as the map returned by ldsNames().
inline constexpr int ldsOkay = enumRawInt(LocalDiskStatus::DiskStatusOk);
inline constexpr int ldsSync = enumRawInt(LocalDiskStatus::DiskStatusSync);
inline constexpr int ldsUnknown = enumRawInt(LocalDiskStatus::DiskStatusUnknown);
inline constexpr int ldsFaulty = enumRawInt(LocalDiskStatus::DiskStatusFaulty);
inline const std::string drbdHmacAlg = "md5";
inline constexpr int drbdSecretLength = 20;
// Protocol C is DRBD's fully synchronous mode: a write counts as complete once it has reached both
// the local and the remote disk. This is the default in both the template and the logical-disk
// table.
inline const std::string drbdDefaultNetProtocol = "C";
// DRBD allows two primaries at the same time only under protocol C. This value is not derived from
// the default above, so changing that default leaves migration alone.
inline const std::string drbdMigrationNetProtocol = "C";
// The kernel provides this file while the DRBD module is loaded, so a reader has to cope with its
// absence.
inline const std::string drbdStatusFile = "/proc/drbd";
inline constexpr int drbdMetaSize = 128;
inline const std::string drbdBDiskBarriers = "b";
inline const std::string drbdBDiskDrain = "d";
inline const std::string drbdBDiskFlush = "f";
inline const std::string drbdBNone = "n";
// The value comes from the build configuration. It is the default for "disk-barriers" at template
// level and for "disabled-barriers" at logical-disk level.
inline const std::string& drbdBarriers = autoconf::drbdBarriers;
inline constexpr bool drbdNoMetaFlush = autoconf::drbdNoMetaFlush;
// Serves as the default of both "resync-rate" and "c-max-rate", in both DRBD tables, so one edit
// here moves four entries. It should stay above defaultMinRate, which is the matching lower bound:
// 4096 against 61440.
inline constexpr int classicDrbdSyncSpeed = 61440;
inline constexpr int defaultMinRate = 4096;
// DRBD reads the delay target and the plan-ahead time in tenths of a second, so 1 means 0.1 s and
// the 20 below means 2 s.
inline constexpr int defaultDelayTarget = 1;
// With a fill target of 0, DRBD's resync controller steers by the delay target instead.
inline constexpr int defaultFillTarget = 0;
inline constexpr int defaultPlanAhead = 20;
inline constexpr bool defaultDiskResync = false;
inline const std::string defaultDiskCustom = "";
inline const std::string defaultNetCustom = "";
inline const std::string defaultDrbdHelper = "/bin/true";
inline const std::string ddpLocalIp = "local-ip";
inline const std::string ddpRemoteIp = "remote-ip";
inline const std::string ddpPort = "port";
inline const std::string ddpLocalMinor = "local-minor";
inline const std::string ddpRemoteMinor = "remote-minor";
// Where a drbd word is set from an ldp word it is a copy with the same text, so one key fits both
// diskDtDefaults() and diskLdDefaults(). The ldp word has to stay above its copy, because these
// strings are initialised in order of declaration.
inline const std::string ldpResyncRate = "resync-rate";
inline const std::string drbdResyncRate = ldpResyncRate;
inline const std::string ldpPlanAhead = "c-plan-ahead";
inline const std::string drbdPlanAhead = ldpPlanAhead;
inline const std::string ldpFillTarget = "c-fill-target";
inline const std::string drbdFillTarget = ldpFillTarget;
inline const std::string ldpDelayTarget = "c-delay-target";
inline const std::string drbdDelayTarget = ldpDelayTarget;
inline const std::string ldpMaxRate = "c-max-rate";
inline const std::string drbdMaxRate = ldpMaxRate;
inline const std::string ldpMinRate = "c-min-rate";
inline const std::string drbdMinRate = ldpMinRate;
inline const std::string ldpDynamicResync = "dynamic-resync";
inline const std::string drbdDynamicResync = ldpDynamicResync;
inline const std::string ldpProtocol = "protocol";
inline const std::string drbdProtocol = ldpProtocol;
inline const std::string ldpDiskCustom = "disk-custom";
inline const std::string drbdDiskCustom = ldpDiskCustom;
inline const std::string ldpNetCustom = "net-custom";
inline const std::string drbdNetCustom = ldpNetCustom;
// This key and the two after it have no drbd copy. The template level uses other texts for related
// settings, such as "disk-barriers" against "disabled-barriers", so a key cannot be carried from
// one level to the other unchanged.
inline const std::string ldpBarriers = "disabled-barriers";
inline const std::string ldpNoMetaFlush = "disable-meta-flush";
inline const std::string ldpDefaultMetavg = "default-metavg";
// The words from here to "meta-stripes" are template-level keys with their own text. They appear
// in the DRBD entry of diskDtDefaults() and not in that of diskLdDefaults().
inline const std::string drbdDiskBarriers = "disk-barriers";
inline const std::string drbdMetaBarriers = "meta-barriers";
inline const std::string drbdDefaultMetavg = "metavg";
// DRBD has separate stripe counts for data and metadata, both starting from lvmStripecount, while
// the plain template has the single key "stripes".
inline const std::string drbdDataStripes = "data-stripes";
inline const std::string drbdMetaStripes = "meta-stripes";
inline const std::string ldpStripes = "stripes";
inline const std::string lvStripes = ldpStripes;
inline const std::string ldpPool = "pool";
inline const std::string rbdPool = ldpPool;
// One key for three templates: the rbd, ext and gluster defaults all set "access", and each starts
// with diskKernelspace.
inline const std::string ldpAccess = "access";
inline const std::string rbdAccess = ldpAccess;
// The gluster keys have no ldp twin; both default tables use them directly. "port" is also the
// text of ddpPort, so the two must not meet in one map.
inline const std::string glusterHost = "host";
inline const std::string glusterVolume = "volume";
inline const std::string glusterPort = "port";
// The idisk words are independent literals. Some repeat a text from above, for example "access"
// and "metavg", but editing one does not change the other.
inline const std::string idiskAccess = "access";
inline const std::string idiskAdopt = "adopt";
inline const std::string idiskType = "dev_type";
inline const std::string idiskMetavg = "metavg";
inline const std::string idiskMode = "mode";
inline const std::string idiskName = "name";
inline const std::string idiskProvider = "provider";
inline const std::string idiskSize = "size";
inline const std::string idiskSpindles = "spindles";
inline const std::string idiskVg = "vg";
inline const std::string fdLoop{enumRawText(FileDriver::FileLoop)};
inline const std::string fdBlktap{enumRawText(FileDriver::FileBlktap)};
inline const std::string fdBlktap2{enumRawText(FileDriver::FileBlktap2)};
// A copy of fdLoop, so it has to be declared after it.
inline const std::string fdDefault = fdLoop;
inline const std::string diskRdonly{enumRawText(DiskMode::DiskRdOnly)};
inline const std::string diskRdwr{enumRawText(DiskMode::DiskRdWr)};
inline const std::string diskUserspace{enumRawText(DiskAccessMode::DiskUserspace)};
inline const std::string diskKernelspace{enumRawText(DiskAccessMode::DiskKernelspace)};
inline const std::string rbdCmd = "rbd";
// Has the same text as rbdCmd but is a pool name, not a command; the two can change independently.
inline const std::string defaultRbdPool = "rbd";
inline const std::string glusterHostDefault = "127.0.0.1";
inline const std::string glusterVolumeDefault = "gv0";
// 24007 is the standard port of the Gluster management daemon.
inline constexpr int glusterPortDefault = 24007;
inline const std::string replaceDiskPri{enumRawText(ReplaceDisksMode::ReplaceOnPrimary)};
inline const std::string replaceDiskSec{enumRawText(ReplaceDisksMode::ReplaceOnSecondary)};
inline const std::string replaceDiskChg{enumRawText(ReplaceDisksMode::ReplaceNewSecondary)};
inline const std::string replaceDiskAuto{enumRawText(ReplaceDisksMode::ReplaceAuto)};
// The build configuration sets this name. It is the default metadata volume group at both DRBD
// levels, under "metavg" and "default-metavg".
inline const std::string& defaultVg = autoconf::defaultVg;
inline constexpr int minVgSize = 20480;
// Feeds "stripes" for plain disks and both stripe counts of DRBD at template level, so a changed
// build setting affects three keys.
inline constexpr int lvmStripecount = autoconf::lvmStripecount;
inline const std::string adoptableBlockdevRoot = "/dev/disk/";
inline const std::string blockdevDriverManual = "manual";
inline const std::string ddCmd = "dd";
// dd takes a bare block size as bytes, so this is 1024 * 1024 = 1 MiB.
inline constexpr int ddBlockSize = 1048576;
inline constexpr int maxWipeChunk = 1024;
inline constexpr int minWipeChunkPercent = 10;
inline constexpr double zeroingTimeoutPerMib = 0.05;
inline constexpr double partMargin = 0.01;
inline constexpr double partReserved = 0.02;
inline const std::string& diskSeparator = autoconf::diskSeparator;
inline constexpr int diskTransferConnectTimeout = 60;
inline constexpr int diskRemoveRetryTimeout = 30;
inline constexpr int diskRemoveRetryInterval = 3;
inline const std::string diskstatsFile = "/proc/diskstats";
inline const std::string dataCollectorDiskStats = "diskstats";
inline const std::string dataCollectorDrbd = "drbd";
inline const std::string dataCollectorLv = "lv";

// Composite constants, built once on first use.
const TextList& diskTemplatePreference();
// The functions from here on return const references to shared data. A caller that needs a variant
// must copy the result and change the copy.
const TextList& defaultEnabledDiskTemplates();
const TextSet& diskTemplates();
const TextMap& mapDiskTemplateStorageType();

const TextSet& dtsDrbd();
const TextSet& dtsIntMirror();
const TextSet& dtsExtMirror();
const TextSet& dtsMirrored();
const TextSet& dtsNotLvm();
const TextSet& dtsLvm();
const TextSet& dtsFilebased();
const TextSet& dtsInstanceDependentPath();
const TextSet& dtsExclStorage();
const TextSet& dsValidTypes();
const TextSet& dtsMayAdopt();
const TextSet& dtsMustAdopt();
const TextSet& dtsGrowable();
const TextSet& dtsBlock();
const TextSet& dtsNoFreeSpaceCheck();
const TextSet& dtsSnapshotCapable();
const TextSet& dtsCopyable();
const TextSet& dtsNotConvertibleTo();
const TextSet& dtsNotConvertibleFrom();
const TextSet& dtsHaveAccess();

const TextSet& storageTypes();
const TextSet& stsReport();
const TextSet& stsReportNodeStorage();

inline const std::string statSize = "size";
const TextSet& validStorageFields();
// A const map has no operator[]. Use find() for a storage type that may be missing, since at()
// throws std::out_of_range.
const std::map<std::string, TextSet>& modifiableStorageFields();
const std::map<std::string, TextSet>& validStorageOperations();

const std::map<int, std::string>& ldsNames();

// Each element is itself a set, that is, a whole combination of barrier letters. To test one
// letter, wrap it in a TextSet first.
const FrozenSet<TextSet>& drbdValidBarrierOpt();

const VTypeMap& diskDtTypes();
const TextSet& diskDtParameters();
const VTypeMap& diskLdTypes();
const TextSet& diskLdParameters();
// Keyed by the enum and not by the dt text, so a template name must be converted before a lookup.
const std::map<DiskTemplate, TypedDefaults>& diskDtDefaults();
// Has no entry for DTDiskless, unlike diskDtDefaults(), so look a template up with find() unless
// diskless has been ruled out.
const std::map<DiskTemplate, TypedDefaults>& diskLdDefaults();

const VTypeMap& idiskParamsTypes();
const TextSet& idiskParams();
const VTypeMap& modifiableIdiskParamsTypes();
const TextSet& modifiableIdiskParams();

const TextSet& fileDriver();
const TextSet& diskAccessSet();
const TextSet& diskValidAccessModes();
const TextSet& replaceModes();

}  // namespace corvel
