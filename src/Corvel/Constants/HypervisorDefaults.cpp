#include "Corvel/ConstantsBase.hpp"
#include "Corvel/Constants/Hypervisor.hpp"
#include "Corvel/Constants/Literals.hpp"
#include "Corvel/Constants/Verify.hpp"

namespace corvel {

using namespace typed_default;

namespace {

TypedDefaults kvmDefaults() {
  return {
      {str(hvAcpi), boolean(true)},
      {str(hvBootOrder), text(htBoDisk)},
      {str(hvKvmCdrom2ImagePath), text("")},
      {str(hvKvmCdromDiskType), text("")},
      {str(hvCdromImagePath), text("")},
      {str(hvCpuCores), integer(0)},
      {str(hvCpuMask), text(cpuPinningAll)},
      {str(hvCpuSockets), integer(0)},
      {str(hvCpuThreads), integer(0)},
      {str(hvCpuType), text("")},
      {str(hvKvmDiskAio), text(htKvmAioThreads)},
      {str(hvDiskCache), text(htCacheDefault)},
      {str(hvDiskDiscard), text(htDiscardIgnore)},
      {str(hvDiskType), text(htDiskParavirtual)},
      {str(hvKvmFloppyImagePath), text("")},
      {str(hvInitrdPath), text("")},
      {str(hvKernelArgs), text("ro")},
      {str(hvKernelPath), text(autoconf::kvmKernel)},
      {str(hvKeymap), text("")},
      {str(hvKvmExtra), text("")},
      {str(hvKvmFlag), text("")},
      {str(hvKvmPath), text(autoconf::kvmPath)},
      {str(hvKvmPciReservations), integer(qemuDefaultPciReservations)},
      {str(hvKvmMachineVersion), text("")},
      {str(hvMemPath), text("")},
      {str(hvMigrationBandwidth), integer(32)},
      {str(hvKvmMigrationCaps), text("")},
      {str(hvMigrationDowntime), integer(30)},
      {str(hvMigrationMode), text(htMigrationLive)},
      {str(hvMigrationPort), integer(8102)},
      {str(hvNicType), text(htNicParavirtual)},
      {str(hvRebootBehavior), text(instanceRebootAllowed)},
      {str(hvRootPath), text("/dev/vda1")},
      {str(hvKvmScsiControllerType), text(htScsiControllerLsi)},
      {str(hvSecurityDomain), text("")},
      {str(hvSecurityModel), text(htSmNone)},
      {str(hvSerialConsole), boolean(true)},
      {str(hvSerialSpeed), integer(38400)},
      {str(hvSoundhw), text("")},
      {str(hvKvmSpiceBind), text("")},
      {str(hvKvmSpiceLosslessImgCompr), text("")},
      {str(hvKvmSpiceIpVersion), integer(0)},
      {str(hvKvmSpiceJpegImgCompr), text("")},
      {str(hvKvmSpicePasswordFile), text("")},
      {str(hvKvmSpiceAudioCompr), boolean(true)},
      {str(hvKvmSpiceStreamingVideoDetection), text("")},
      {str(hvKvmSpiceTlsCiphers), text(opensslCiphers)},
      {str(hvKvmSpiceUseTls), boolean(false)},
      {str(hvKvmSpiceUseVdagent), boolean(true)},
      {str(hvKvmSpiceZlibGlzImgCompr), text("")},
      {str(hvUsbDevices), text("")},
      {str(hvUsbMouse), text("")},
      {str(hvKvmUseChroot), boolean(false)},
      {str(hvUseGuestAgent), boolean(false)},
      {str(hvUseLocaltime), boolean(false)},
      {str(hvKvmUserShutdown), boolean(false)},
      {str(hvVga), text("")},
      {str(hvVhostNet), boolean(true)},
      {str(hvVirtioNetQueues), integer(1)},
      {str(hvVncBindAddress), text("")},
      {str(hvVncPasswordFile), text("")},
      {str(hvVncTls), boolean(false)},
      {str(hvVncX509), text("")},
      {str(hvVncX509Verify), boolean(false)},
      {str(hvVnetHdr), boolean(true)},
  };
}
TypedDefaults xenPvmDefaults() {
  return {
      {str(hvBlockdevPrefix), text("sd")},
      {str(hvBootloaderArgs), text("")},
      {str(hvBootloaderPath), text(autoconf::xenBootloader)},
      {str(hvCpuCap), integer(0)},
      {str(hvCpuMask), text(cpuPinningAll)},
      {str(hvCpuWeight), integer(256)},
      {str(hvXenCpuid), text("")},
      {str(hvInitrdPath), text("")},
      {str(hvKernelArgs), text("ro")},
      {str(hvKernelPath), text(autoconf::xenKernel)},
      {str(hvMigrationMode), text(htMigrationLive)},
      {str(hvMigrationPort), integer(8002)},
      {str(hvRebootBehavior), text(instanceRebootAllowed)},
      {str(hvRootPath), text("/dev/xvda1")},
      {str(hvSoundhw), text("")},
      {str(hvUseBootloader), boolean(false)},
      {str(hvVifScript), text("")},
  };
}
TypedDefaults chrootDefaults() {
  return {
      {str(hvInitScript), text("/corvel-chroot")},
  };
}
TypedDefaults xenHvmDefaults() {
  return {
      {str(hvAcpi), boolean(true)},
      {str(hvBlockdevPrefix), text("hd")},
      {str(hvBootOrder), text("cd")},
      {str(hvCdromImagePath), text("")},
      {str(hvCpuCap), integer(0)},
      {str(hvCpuMask), text(cpuPinningAll)},
      {str(hvCpuWeight), integer(256)},
      {str(hvXenCpuid), text("")},
      {str(hvDeviceModel), text("/usr/lib/xen/bin/qemu-dm")},
      {str(hvDiskType), text(htDiskParavirtual)},
      {str(hvKernelPath), text("/usr/lib/xen/boot/hvmloader")},
      {str(hvMigrationMode), text(htMigrationNonlive)},
      {str(hvMigrationPort), integer(8002)},
      {str(hvNicType), text(htNicRtl8139)},
      {str(hvPae), boolean(true)},
      {str(hvPassthrough), text("")},
      {str(hvRebootBehavior), text(instanceRebootAllowed)},
      {str(hvSoundhw), text("")},
      {str(hvUseLocaltime), boolean(false)},
      {str(hvVifScript), text("")},
      {str(hvVifType), text(htHvmVifIoemu)},
      {str(hvViridian), boolean(false)},
      {str(hvVncBindAddress), text(vncDefaultBindAddress)},
  };
}
TypedDefaults lxcDefaults() {
  return {
      {str(hvCpuMask), text("")},
      {str(hvLxcDevices), text(lxcDevicesDefault)},
      {str(hvLxcDropCapabilities), text(lxcDropCapabilitiesDefault)},
      {str(hvLxcExtraCgroups), text("")},
      {str(hvLxcExtraConfig), text("")},
      {str(hvLxcNumTtys), integer(6)},
      {str(hvLxcStartupTimeout), integer(30)},
  };
}
TypedDefaults fakeDefaults() {
  return {
      {str(hvMigrationMode), text(htMigrationLive)},
  };
}

}  // namespace

const std::map<Hypervisor, TypedDefaults>& hvcDefaults() {
  static const std::map<Hypervisor, TypedDefaults> v{
      {Hypervisor::Kvm, kvmDefaults()},       {Hypervisor::XenPvm, xenPvmDefaults()},
      {Hypervisor::Chroot, chrootDefaults()}, {Hypervisor::XenHvm, xenHvmDefaults()},
      {Hypervisor::Lxc, lxcDefaults()},       {Hypervisor::Fake, fakeDefaults()},
  };
  return v;
}

}  // namespace corvel
