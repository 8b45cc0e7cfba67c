/*
 * Supplies the tables and word sets declared in Hypervisor.hpp: which parameters exist, what type
 * each value has, and which words a parameter accepts. Nearly all are local statics, built on the
 * first call and then handed out by const reference, so callers share one object. Some sets are
 * computed from others, which keeps them in step, while the rest are written out by hand and need
 * an edit whenever a related word is added. A set that calls another function builds that one
 * first, so these calls must never form a circle.
 */
#include "Corvel/Constants/Hypervisor.hpp"


namespace corvel {

// Built from the Hypervisor enum, not from the ht words, so a new ht string alone does not add a
// kind.
const TextSet& hyperTypes() {
  static const TextSet v = enumTextSet<Hypervisor>();
  return v;
}
const TextSet& htsReqPort() {
  static const TextSet v = textSet({htXenHvm, htKvm});
  return v;
}

// One type per key, whichever hypervisor uses it. Each hv parameter key in the header has an
// entry, and a new key needs one too, because hvsParameters() takes its names from here.
// "root_path" is the one entry typed as a maybe-string. "kvm_flag" is a string holding a word, not
// a bool.
const VTypeMap& hvsParameterTypes() {
  static const VTypeMap v{
      {str(hvAcpi), VType::VTypeBool},
      {str(hvBlockdevPrefix), VType::VTypeString},
      {str(hvBootOrder), VType::VTypeString},
      {str(hvBootloaderArgs), VType::VTypeString},
      {str(hvBootloaderPath), VType::VTypeString},
      {str(hvKvmCdrom2ImagePath), VType::VTypeString},
      {str(hvKvmCdromDiskType), VType::VTypeString},
      {str(hvCdromImagePath), VType::VTypeString},
      {str(hvCpuCap), VType::VTypeInt},
      {str(hvCpuCores), VType::VTypeInt},
      {str(hvCpuMask), VType::VTypeString},
      {str(hvCpuSockets), VType::VTypeInt},
      {str(hvCpuThreads), VType::VTypeInt},
      {str(hvCpuType), VType::VTypeString},
      {str(hvCpuWeight), VType::VTypeInt},
      {str(hvXenCpuid), VType::VTypeString},
      {str(hvDeviceModel), VType::VTypeString},
      {str(hvLxcDevices), VType::VTypeString},
      {str(hvKvmDiskAio), VType::VTypeString},
      {str(hvDiskCache), VType::VTypeString},
      {str(hvDiskDiscard), VType::VTypeString},
      {str(hvDiskType), VType::VTypeString},
      {str(hvLxcDropCapabilities), VType::VTypeString},
      {str(hvLxcExtraCgroups), VType::VTypeString},
      {str(hvLxcExtraConfig), VType::VTypeString},
      {str(hvKvmFloppyImagePath), VType::VTypeString},
      {str(hvInitScript), VType::VTypeString},
      {str(hvInitrdPath), VType::VTypeString},
      {str(hvKernelArgs), VType::VTypeString},
      {str(hvKernelPath), VType::VTypeString},
      {str(hvKeymap), VType::VTypeString},
      {str(hvKvmExtra), VType::VTypeString},
      {str(hvKvmFlag), VType::VTypeString},
      {str(hvKvmPath), VType::VTypeString},
      {str(hvKvmPciReservations), VType::VTypeInt},
      {str(hvKvmMachineVersion), VType::VTypeString},
      {str(hvMemPath), VType::VTypeString},
      {str(hvMigrationBandwidth), VType::VTypeInt},
      {str(hvKvmMigrationCaps), VType::VTypeString},
      {str(hvMigrationDowntime), VType::VTypeInt},
      {str(hvMigrationMode), VType::VTypeString},
      {str(hvMigrationPort), VType::VTypeInt},
      {str(hvNicType), VType::VTypeString},
      {str(hvLxcNumTtys), VType::VTypeInt},
      {str(hvPae), VType::VTypeBool},
      {str(hvPassthrough), VType::VTypeString},
      {str(hvRebootBehavior), VType::VTypeString},
      {str(hvRootPath), VType::VTypeMaybeString},
      {str(hvKvmScsiControllerType), VType::VTypeString},
      {str(hvSecurityDomain), VType::VTypeString},
      {str(hvSecurityModel), VType::VTypeString},
      {str(hvSerialConsole), VType::VTypeBool},
      {str(hvSerialSpeed), VType::VTypeInt},
      {str(hvSoundhw), VType::VTypeString},
      {str(hvKvmSpiceBind), VType::VTypeString},
      {str(hvKvmSpiceLosslessImgCompr), VType::VTypeString},
      {str(hvKvmSpiceIpVersion), VType::VTypeInt},
      {str(hvKvmSpiceJpegImgCompr), VType::VTypeString},
      {str(hvKvmSpicePasswordFile), VType::VTypeString},
      {str(hvKvmSpiceAudioCompr), VType::VTypeBool},
      {str(hvKvmSpiceStreamingVideoDetection), VType::VTypeString},
      {str(hvKvmSpiceTlsCiphers), VType::VTypeString},
      {str(hvKvmSpiceUseTls), VType::VTypeBool},
      {str(hvKvmSpiceUseVdagent), VType::VTypeBool},
      {str(hvKvmSpiceZlibGlzImgCompr), VType::VTypeString},
      {str(hvLxcStartupTimeout), VType::VTypeInt},
      {str(hvUsbDevices), VType::VTypeString},
      {str(hvUsbMouse), VType::VTypeString},
      {str(hvUseBootloader), VType::VTypeBool},
      {str(hvKvmUseChroot), VType::VTypeBool},
      {str(hvUseGuestAgent), VType::VTypeBool},
      {str(hvUseLocaltime), VType::VTypeBool},
      {str(hvKvmUserShutdown), VType::VTypeBool},
      {str(hvVga), VType::VTypeString},
      {str(hvVhostNet), VType::VTypeBool},
      {str(hvVifScript), VType::VTypeString},
      {str(hvVifType), VType::VTypeString},
      {str(hvViridian), VType::VTypeBool},
      {str(hvVirtioNetQueues), VType::VTypeInt},
      {str(hvVncBindAddress), VType::VTypeString},
      {str(hvVncPasswordFile), VType::VTypeString},
      {str(hvVncTls), VType::VTypeBool},
      {str(hvVncX509), VType::VTypeString},
      {str(hvVncX509Verify), VType::VTypeBool},
      {str(hvVnetHdr), VType::VTypeBool},
  };
  return v;
}
const TextSet& hvsParameters() {
  // The lambda runs once, during the first call. Taking the keys from the type map means a
  // parameter cannot have a name without a type or the reverse. hvsParameterTypes() must not call
  // back into this function, since re-entering the initialisation of a local static is undefined
  // behaviour.
  static const TextSet v = [] {
    std::vector<std::string> keys;
    for (const auto& kv : hvsParameterTypes()) keys.push_back(kv.first);
    return mkSet(keys);
  }();
  return v;
}
// Holds titles for eleven parameters, so most keys are missing. Look a key up with find() and be
// ready for no result.
const TextMap& hvsParameterTitles() {
  static const TextMap v{
      {str(hvAcpi), "ACPI"},
      {str(hvBootOrder), "Boot_order"},
      {str(hvCdromImagePath), "CDROM_image_path"},
      {str(hvCpuType), "cpu_type"},
      {str(hvDiskType), "Disk_type"},
      {str(hvInitrdPath), "Initrd_path"},
      {str(hvKernelPath), "Kernel_path"},
      {str(hvNicType), "NIC_type"},
      {str(hvPae), "PAE"},
      {str(hvPassthrough), "pci_pass"},
      {str(hvVncBindAddress), "VNC_bind_address"},
  };
  return v;
}
// "migration_downtime" is not in this set, although it is a migration parameter as well.
const TextSet& hvcGlobals() {
  static const TextSet v = textSet({hvMigrationBandwidth, hvMigrationMode, hvMigrationPort});
  return v;
}

// A subset of the KVM models: the three i825xx cards and pcnet are left out.
const TextSet& htHvmValidNicTypes() {
  static const TextSet v =
      textSet({htNicRtl8139, htNicNe2kPci, htNicNe2kIsa, htNicParavirtual, htNicE1000});
  return v;
}
// Contains all nine htNic words, so a NIC model added to the header for KVM has to be added here
// by hand.
const TextSet& htKvmValidNicTypes() {
  static const TextSet v =
      textSet({htNicI82551, htNicI8259er, htNicI85557b, htNicNe2kIsa, htNicNe2kPci,
               htNicParavirtual, htNicPcnet, htNicRtl8139, htNicE1000});
  return v;
}

// "paravirtual" is also valid for KVM, but "ioemu" is not, so a disk type cannot be checked
// without knowing the hypervisor.
const TextSet& htHvmValidDiskTypes() {
  static const TextSet v = textSet({htDiskParavirtual, htDiskIoemu});
  return v;
}
// Kept as a set of its own because it answers two questions: whether a disk is one of the scsi-*
// devices, and, through the union below, whether KVM accepts it. Plain "scsi" is not a member.
const TextSet& htScsiDeviceTypes() {
  static const TextSet v =
      textSet({htDiskScsiGeneric, htDiskScsiBlock, htDiskScsiCd, htDiskScsiHd});
  return v;
}
// Six words plus the four scsi-* devices give ten, which is each htDisk word except "ioemu". A new
// scsi-* word goes into htScsiDeviceTypes() and arrives here by itself.
const TextSet& htKvmValidDiskTypes() {
  static const TextSet v = union_(
      textSet({htDiskIde, htDiskMtd, htDiskParavirtual, htDiskPflash, htDiskScsi, htDiskSd}),
      htScsiDeviceTypes());
  return v;
}

const TextSet& htHvmValidVifTypes() {
  static const TextSet v = textSet({htHvmVifIoemu, htHvmVifVif});
  return v;
}
const TextSet& htKvmValidScsiControllerTypes() {
  static const TextSet v =
      textSet({htScsiControllerLsi, htScsiControllerVirtio, htScsiControllerMegasas});
  return v;
}
const TextSet& htValidCacheTypes() {
  static const TextSet v = textSet({htCacheDefault, htCacheNone, htCacheWthrough, htCacheWback});
  return v;
}
const TextSet& htValidDiscardTypes() {
  static const TextSet v = textSet({htDiscardIgnore, htDiscardUnmap});
  return v;
}
const TextSet& htKvmValidAioTypes() {
  static const TextSet v = textSet({htKvmAioThreads, htKvmAioNative, htKvmAioIoUring});
  return v;
}
const TextSet& htKvmValidMouseTypes() {
  static const TextSet v = textSet({htMouseMouse, htMouseTablet});
  return v;
}
const TextSet& htKvmValidBoTypes() {
  static const TextSet v = textSet({htBoCdrom, htBoDisk, htBoFloppy, htBoNetwork});
  return v;
}
// "off" is a member, so disabling the compression is an ordinary valid choice and needs no special
// case.
const TextSet& htKvmSpiceValidLosslessImgComprOptions() {
  static const TextSet v = textSet(
      {htKvmSpiceLosslessImgComprAutoGlz, htKvmSpiceLosslessImgComprAutoLz,
       htKvmSpiceLosslessImgComprGlz, htKvmSpiceLosslessImgComprLz,
       htKvmSpiceLosslessImgComprOff, htKvmSpiceLosslessImgComprQuic});
  return v;
}
// One set serves both the JPEG and the zlib-glz parameter, so a word added here becomes valid for
// both.
const TextSet& htKvmSpiceValidLossyImgComprOptions() {
  static const TextSet v = textSet({htKvmSpiceLossyImgComprAlways, htKvmSpiceLossyImgComprAuto,
                                    htKvmSpiceLossyImgComprNever});
  return v;
}
const TextSet& htKvmSpiceValidVideoStreamDetectionOptions() {
  static const TextSet v =
      textSet({htKvmSpiceVideoStreamDetectionAll, htKvmSpiceVideoStreamDetectionFilter,
               htKvmSpiceVideoStreamDetectionOff});
  return v;
}
const TextSet& htKvmValidSmTypes() {
  static const TextSet v = textSet({htSmNone, htSmPool, htSmUser});
  return v;
}
// These are words, in line with the string type of "kvm_flag"; true and false are not accepted
// forms.
const TextSet& htKvmFlagValues() {
  static const TextSet v = textSet({htKvmDisabled, htKvmEnabled});
  return v;
}
const TextSet& htMigrationModes() {
  static const TextSet v = enumTextSet<MigrationMode>();
  return v;
}
// Plain ints in ascending order, matching the int type of "serial_speed". Insert a new speed at
// its place in the order.
const IntList& validSerialSpeeds() {
  static const IntList v{75,    110,   300,   600,   1200,  1800,   2400,   4800,   9600,
                         14400, 19200, 28800, 38400, 57600, 115200, 230400, 345600, 460800};
  return v;
}

// A cancelled migration counts as failed, so code that must tell the two apart has to compare the
// word itself.
const TextSet& hvMigrationFailedStatuses() {
  static const TextSet v = textSet({hvMigrationFailed, hvMigrationCancelled});
  return v;
}
// The basic set, without "postcopy-active"; KVM code needs hvKvmMigrationValidStatuses().
const TextSet& hvMigrationValidStatuses() {
  static const TextSet v = textSet(
      {hvMigrationActive, hvMigrationCancelled, hvMigrationCompleted, hvMigrationFailed});
  return v;
}
// Post-copy counts as still running. Testing for "active" alone would treat a migration in that
// phase as finished.
const TextSet& hvKvmMigrationActiveStatuses() {
  static const TextSet v = textSet({hvMigrationActive, hvKvmMigrationPostcopyActive});
  return v;
}
// Adds one word to the four basic ones, giving five. A status added to the basic set becomes valid
// for KVM as well.
const TextSet& hvKvmMigrationValidStatuses() {
  static const TextSet v =
      union_(hvMigrationValidStatuses(), textSet({hvKvmMigrationPostcopyActive}));
  return v;
}

// Written by hand, unlike hvsParameters(). A new state key must go into this set, the type map and
// the defaults below, which now hold the same five keys.
const TextSet& hvstsParameters() {
  static const TextSet v =
      textSet({hvstCpuNode, hvstCpuTotal, hvstMemoryHv, hvstMemoryNode, hvstMemoryTotal});
  return v;
}
const VTypeMap& hvstsParameterTypes() {
  static const VTypeMap v{
      {str(hvstMemoryNode), VType::VTypeInt}, {str(hvstMemoryTotal), VType::VTypeInt},
      {str(hvstMemoryHv), VType::VTypeInt},   {str(hvstCpuTotal), VType::VTypeInt},
      {str(hvstCpuNode), VType::VTypeInt},
  };
  return v;
}
// Memory figures start at 0 but both CPU counts start at 1.
const IntMap& hvstDefaults() {
  static const IntMap v{
      {str(hvstMemoryNode), 0}, {str(hvstMemoryTotal), 0}, {str(hvstMemoryHv), 0},
      {str(hvstCpuTotal), 1},   {str(hvstCpuNode), 1},
  };
  return v;
}

// A one-element list holding -1, so "no pinning" has the same type as a real list of CPU numbers.
const IntList& cpuPinningOff() {
  static const IntList v{cpuPinningAllVal};
  return v;
}

// Passes on the list from the build configuration and keeps no static of its own, so that list has
// to outlive the callers.
const TextList& mirdexProgs() { return autoconf::mirdexProgs(); }

}  // namespace corvel
