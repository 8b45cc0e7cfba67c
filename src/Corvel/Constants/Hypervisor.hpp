// Hypervisor constants: the hypervisor kinds, the hypervisor parameters with their value types,
// titles and per-hypervisor defaults, the words individual parameters take, and the fixed paths,
// commands and numbers of the hypervisor back-ends.
#pragma once

#include "Corvel/Constants/Support.hpp"
#include "Corvel/Constants/Typed.hpp"

namespace corvel {

// Hypervisor kinds.
inline const std::string htKvm{enumRawText(Hypervisor::Kvm)};
// The ht words get their text from the Hypervisor enum, which is therefore the place to change a
// spelling.
inline const std::string htXenPvm{enumRawText(Hypervisor::XenPvm)};
inline const std::string htChroot{enumRawText(Hypervisor::Chroot)};
inline const std::string htXenHvm{enumRawText(Hypervisor::XenHvm)};
inline const std::string htLxc{enumRawText(Hypervisor::Lxc)};
inline const std::string htFake{enumRawText(Hypervisor::Fake)};
// Taken straight from the enum, not copied from htXenPvm. To change the default, name another
// enumerator here.
inline const std::string defaultEnabledHypervisor{enumRawText(Hypervisor::XenPvm)};
const TextSet& hyperTypes();
// The kinds that require a network port.
const TextSet& htsReqPort();

// Hypervisor parameters: the key of each parameter.
inline const std::string hvAcpi = "acpi";
// The Kvm, Lxc or Xen part of a constant's name is not part of its key: hvLxcDevices is simply
// "devices". All keys share one type map, so a text must not be reused for a second parameter. A
// new key also needs an entry in hvsParameterTypes().
inline const std::string hvBlockdevPrefix = "blockdev_prefix";
inline const std::string hvBootOrder = "boot_order";
inline const std::string hvBootloaderArgs = "bootloader_args";
inline const std::string hvBootloaderPath = "bootloader_path";
inline const std::string hvKvmCdrom2ImagePath = "cdrom2_image_path";
inline const std::string hvKvmCdromDiskType = "cdrom_disk_type";
inline const std::string hvCdromImagePath = "cdrom_image_path";
inline const std::string hvCpuCap = "cpu_cap";
inline const std::string hvCpuCores = "cpu_cores";
// Typed as a string, whereas the core, socket and thread counts around it are ints.
inline const std::string hvCpuMask = "cpu_mask";
inline const std::string hvCpuSockets = "cpu_sockets";
inline const std::string hvCpuThreads = "cpu_threads";
inline const std::string hvCpuType = "cpu_type";
inline const std::string hvCpuWeight = "cpu_weight";
inline const std::string hvXenCpuid = "cpuid";
inline const std::string hvDeviceModel = "device_model";
inline const std::string hvLxcDevices = "devices";
inline const std::string hvKvmDiskAio = "disk_aio";
inline const std::string hvDiskCache = "disk_cache";
inline const std::string hvDiskDiscard = "disk_discard";
inline const std::string hvDiskType = "disk_type";
inline const std::string hvLxcDropCapabilities = "drop_capabilities";
inline const std::string hvLxcExtraCgroups = "extra_cgroups";
inline const std::string hvLxcExtraConfig = "extra_config";
inline const std::string hvKvmFloppyImagePath = "floppy_image_path";
inline const std::string hvInitScript = "init_script";
inline const std::string hvInitrdPath = "initrd_path";
inline const std::string hvKernelArgs = "kernel_args";
inline const std::string hvKernelPath = "kernel_path";
inline const std::string hvKeymap = "keymap";
inline const std::string hvKvmExtra = "kvm_extra";
// A string that takes the words "disabled" and "enabled", not a bool.
inline const std::string hvKvmFlag = "kvm_flag";
inline const std::string hvKvmPath = "kvm_path";
inline const std::string hvKvmPciReservations = "kvm_pci_reservations";
inline const std::string hvKvmMachineVersion = "machine_version";
inline const std::string hvMemPath = "mem_path";
inline const std::string hvMigrationBandwidth = "migration_bandwidth";
inline const std::string hvKvmMigrationCaps = "migration_caps";
inline const std::string hvMigrationDowntime = "migration_downtime";
inline const std::string hvMigrationMode = "migration_mode";
inline const std::string hvMigrationPort = "migration_port";
inline const std::string hvNicType = "nic_type";
inline const std::string hvLxcNumTtys = "num_ttys";
inline const std::string hvPae = "pae";
inline const std::string hvPassthrough = "pci_pass";
inline const std::string hvRebootBehavior = "reboot_behavior";
// The one parameter typed as a maybe-string, so code reading it must allow for no value.
inline const std::string hvRootPath = "root_path";
inline const std::string hvKvmScsiControllerType = "scsi_controller_type";
inline const std::string hvSecurityDomain = "security_domain";
inline const std::string hvSecurityModel = "security_model";
inline const std::string hvSerialConsole = "serial_console";
inline const std::string hvSerialSpeed = "serial_speed";
inline const std::string hvSoundhw = "soundhw";
inline const std::string hvKvmSpiceBind = "spice_bind";
// For the SPICE parameters the key text can differ a good deal from the constant's name, so search
// for the text when tracing a setting. This one takes the lossless words.
inline const std::string hvKvmSpiceLosslessImgCompr = "spice_image_compression";
inline const std::string hvKvmSpiceIpVersion = "spice_ip_version";
inline const std::string hvKvmSpiceJpegImgCompr = "spice_jpeg_wan_compression";
inline const std::string hvKvmSpicePasswordFile = "spice_password_file";
// A bool, although the image compression parameters beside it are strings with word sets of their
// own.
inline const std::string hvKvmSpiceAudioCompr = "spice_playback_compression";
inline const std::string hvKvmSpiceStreamingVideoDetection = "spice_streaming_video";
inline const std::string hvKvmSpiceTlsCiphers = "spice_tls_ciphers";
inline const std::string hvKvmSpiceUseTls = "spice_use_tls";
inline const std::string hvKvmSpiceUseVdagent = "spice_use_vdagent";
inline const std::string hvKvmSpiceZlibGlzImgCompr = "spice_zlib_glz_wan_compression";
inline const std::string hvLxcStartupTimeout = "startup_timeout";
inline const std::string hvUsbDevices = "usb_devices";
inline const std::string hvUsbMouse = "usb_mouse";
inline const std::string hvUseBootloader = "use_bootloader";
inline const std::string hvKvmUseChroot = "use_chroot";
inline const std::string hvUseGuestAgent = "use_guest_agent";
inline const std::string hvUseLocaltime = "use_localtime";
inline const std::string hvKvmUserShutdown = "user_shutdown";
inline const std::string hvVga = "vga";
inline const std::string hvVhostNet = "vhost_net";
inline const std::string hvVifScript = "vif_script";
inline const std::string hvVifType = "vif_type";
inline const std::string hvViridian = "viridian";
inline const std::string hvVirtioNetQueues = "virtio_net_queues";
inline const std::string hvVncBindAddress = "vnc_bind_address";
inline const std::string hvVncPasswordFile = "vnc_password_file";
inline const std::string hvVncTls = "vnc_tls";
// Holds a path as a string; the key after it is a bool, so the two are set and checked separately.
inline const std::string hvVncX509 = "vnc_x509_path";
inline const std::string hvVncX509Verify = "vnc_x509_verify";
inline const std::string hvVnetHdr = "vnet_hdr";

const VTypeMap& hvsParameterTypes();
// Derived from the keys of hvsParameterTypes(), so it needs no upkeep of its own.
const TextSet& hvsParameters();
// Has entries for some parameters only, so a missing title is normal.
const TextMap& hvsParameterTitles();
const TextSet& hvcGlobals();
// Not a hypervisor parameter: it has no entry in the type map, and hvsParameters() does not
// contain it.
inline const std::string hvNodeinfoKeyVersion = "hv_version";

// The default of every parameter of each hypervisor kind, keyed in declaration order of the kinds.
const std::map<Hypervisor, TypedDefaults>& hvcDefaults();

// NIC models ("nic_type").
inline const std::string htNicE1000 = "e1000";
inline const std::string htNicI82551 = "i82551";
// Compare and store the text, "i82559er", not the digits in the constant's name. The same goes for
// the next line.
inline const std::string htNicI8259er = "i82559er";
inline const std::string htNicI85557b = "i82557b";
inline const std::string htNicNe2kIsa = "ne2k_isa";
inline const std::string htNicNe2kPci = "ne2k_pci";
// Equal in text to htDiskParavirtual, so the word means something only together with its
// parameter, "nic_type" or "disk_type".
inline const std::string htNicParavirtual = "paravirtual";
inline const std::string htNicPcnet = "pcnet";
inline const std::string htNicRtl8139 = "rtl8139";
const TextSet& htHvmValidNicTypes();
const TextSet& htKvmValidNicTypes();

// Disk interfaces ("disk_type").
inline const std::string htDiskIde = "ide";
// Belongs to the HVM set and not to the KVM one. htHvmVifIoemu has the same text for "vif_type".
inline const std::string htDiskIoemu = "ioemu";
inline const std::string htDiskMtd = "mtd";
inline const std::string htDiskParavirtual = "paravirtual";
inline const std::string htDiskPflash = "pflash";
inline const std::string htDiskScsi = "scsi";
inline const std::string htDiskSd = "sd";
// The four scsi-* words form htScsiDeviceTypes(), while plain "scsi" above stays outside it.
inline const std::string htDiskScsiGeneric = "scsi-generic";
inline const std::string htDiskScsiBlock = "scsi-block";
inline const std::string htDiskScsiCd = "scsi-cd";
inline const std::string htDiskScsiHd = "scsi-hd";
const TextSet& htHvmValidDiskTypes();
const TextSet& htScsiDeviceTypes();
const TextSet& htKvmValidDiskTypes();

// Virtual interface types ("vif_type").
inline const std::string htHvmVifIoemu = "ioemu";
inline const std::string htHvmVifVif = "vif";
const TextSet& htHvmValidVifTypes();

// SCSI controllers ("scsi_controller_type").
inline const std::string htScsiControllerLsi = "lsi";
// The text is QEMU's device name, so it must match QEMU's spelling exactly.
inline const std::string htScsiControllerVirtio = "virtio-scsi-pci";
inline const std::string htScsiControllerMegasas = "megasas";
const TextSet& htKvmValidScsiControllerTypes();

// Disk cache modes ("disk_cache").
inline const std::string htCacheDefault = "default";
// In QEMU, "none" bypasses the host page cache, "writeback" reports a write as done once it is in
// that cache, and "writethrough" waits until it has reached the storage. The choice therefore
// decides what a host crash can lose.
inline const std::string htCacheNone = "none";
inline const std::string htCacheWback = "writeback";
inline const std::string htCacheWthrough = "writethrough";
const TextSet& htValidCacheTypes();

// Discard modes ("disk_discard").
inline const std::string htDiscardIgnore = "ignore";
// With "unmap", QEMU passes the guest's discard requests on to the storage so that space can be
// freed; with "ignore" it drops them.
inline const std::string htDiscardUnmap = "unmap";
const TextSet& htValidDiscardTypes();

// Asynchronous I/O ("disk_aio").
inline const std::string htKvmAioThreads = "threads";
// QEMU's native mode is Linux AIO and needs direct I/O, so it has to go with a cache mode that
// bypasses the host page cache, such as "none".
inline const std::string htKvmAioNative = "native";
// Works only where both the host kernel and QEMU support io_uring.
inline const std::string htKvmAioIoUring = "io_uring";
const TextSet& htKvmValidAioTypes();

// Pointing devices ("usb_mouse").
inline const std::string htMouseMouse = "mouse";
// A tablet reports absolute positions, which keeps the guest's pointer aligned with that of a
// remote viewer; a mouse reports relative movement.
inline const std::string htMouseTablet = "tablet";
const TextSet& htKvmValidMouseTypes();

// Boot devices ("boot_order").
inline const std::string htBoCdrom = "cdrom";
inline const std::string htBoDisk = "disk";
inline const std::string htBoFloppy = "floppy";
inline const std::string htBoNetwork = "network";
const TextSet& htKvmValidBoTypes();

// SPICE lossless image compression ("spice_image_compression").
inline const std::string htKvmSpiceLosslessImgComprAutoGlz = "auto_glz";
// The auto modes let SPICE choose for each image between the named LZ variant and QUIC.
inline const std::string htKvmSpiceLosslessImgComprAutoLz = "auto_lz";
inline const std::string htKvmSpiceLosslessImgComprGlz = "glz";
inline const std::string htKvmSpiceLosslessImgComprLz = "lz";
inline const std::string htKvmSpiceLosslessImgComprOff = "off";
inline const std::string htKvmSpiceLosslessImgComprQuic = "quic";
const TextSet& htKvmSpiceValidLosslessImgComprOptions();

// SPICE lossy WAN compression ("spice_jpeg_wan_compression", "spice_zlib_glz_wan_compression").
inline const std::string htKvmSpiceLossyImgComprAlways = "always";
inline const std::string htKvmSpiceLossyImgComprAuto = "auto";
inline const std::string htKvmSpiceLossyImgComprNever = "never";
// Shared by both parameters named above, so they always accept the same words.
const TextSet& htKvmSpiceValidLossyImgComprOptions();

// SPICE video stream detection ("spice_streaming_video").
inline const std::string htKvmSpiceVideoStreamDetectionAll = "all";
inline const std::string htKvmSpiceVideoStreamDetectionFilter = "filter";
inline const std::string htKvmSpiceVideoStreamDetectionOff = "off";
const TextSet& htKvmSpiceValidVideoStreamDetectionOptions();

// Security models ("security_model").
inline const std::string htSmNone = "none";
inline const std::string htSmPool = "pool";
inline const std::string htSmUser = "user";
const TextSet& htKvmValidSmTypes();

// KVM flag ("kvm_flag").
inline const std::string htKvmDisabled = "disabled";
// Text, not a bool, because "kvm_flag" is a string parameter.
inline const std::string htKvmEnabled = "enabled";
const TextSet& htKvmFlagValues();

// Migration modes ("migration_mode").
inline const std::string htMigrationLive{enumRawText(MigrationMode::MigrationLive)};
// Both mode words come from the MigrationMode enum, as does the set below, so the two cannot drift
// apart in spelling.
inline const std::string htMigrationNonlive{enumRawText(MigrationMode::MigrationNonLive)};
const TextSet& htMigrationModes();

// Serial console speeds ("serial_speed"), in this order.
const IntList& validSerialSpeeds();

// Migration status words.
inline const std::string hvMigrationActive = "active";
inline const std::string hvMigrationCancelled = "cancelled";
inline const std::string hvMigrationCompleted = "completed";
inline const std::string hvMigrationFailed = "failed";
// In post-copy the guest already runs on the destination while memory pages are still being
// fetched, so the migration is neither finished nor in its first phase. The word is in the two KVM
// sets but not in the basic ones.
inline const std::string hvKvmMigrationPostcopyActive = "postcopy-active";
// Contains "cancelled" as well as "failed".
const TextSet& hvMigrationFailedStatuses();
const TextSet& hvMigrationValidStatuses();
// Use this set, not a comparison with "active", to decide whether to keep waiting for a KVM
// migration.
const TextSet& hvKvmMigrationActiveStatuses();
const TextSet& hvKvmMigrationValidStatuses();

// Hypervisor state of a node.
inline const std::string hvstCpuNode = "cpu_node";
inline const std::string hvstCpuTotal = "cpu_total";
inline const std::string hvstMemoryHv = "mem_hv";
inline const std::string hvstMemoryNode = "mem_node";
inline const std::string hvstMemoryTotal = "mem_total";
// The set, the type map and the defaults are three hand-written tables over the same five keys;
// extend them together.
const TextSet& hvstsParameters();
const VTypeMap& hvstsParameterTypes();
// 0 for the memory keys and 1 for the CPU keys.
const IntMap& hvstDefaults();

// Fixed paths, commands and numbers.
inline const std::string& xenConfigDir = autoconf::xenConfigDir;
// This and the other values taken from autoconf are fixed by the build configuration, so they are
// changed there and not in this header.
inline const std::string& xenBootloader = autoconf::xenBootloader;
inline const std::string& xenKernel = autoconf::xenKernel;
inline const std::string& xenInitrd = autoconf::xenInitrd;
// Relay command of an xl migration; takes a host text and a port number, in this order.
inline const std::string xlSocatCmd = "socat -b524288 - TCP:%s:%d #";
inline const std::string xlMigrationPidfile = "socat.pid";
inline const std::string xentopCommand = "xentop";
inline constexpr int xentopAverageThreshold = 100;
inline const std::string& kvmPath = autoconf::kvmPath;
inline const std::string& kvmKernel = autoconf::kvmKernel;
inline const std::string& qemuimgPath = autoconf::qemuimgPath;
inline constexpr int qemuPciSlots = 32;
// QEMU's PCI bus has 32 slots, so reserving 12 leaves 32 - 12 = 20 for other devices.
inline constexpr int qemuDefaultPciReservations = 12;
inline const std::string& socatPath = autoconf::socatPath;
inline constexpr bool socatUseCompress = autoconf::socatUseCompress;
inline constexpr bool socatUseEscape = autoconf::socatUseEscape;
// The ASCII code of Ctrl-], kept as text and not as a number.
inline const std::string socatEscapeCode = "0x1d";
// Comma-separated rules in the syntax of the cgroup device controller. "c 1:3 rw" permits reading
// and writing character device 1:3, which is /dev/null on Linux, and "136:*" covers any minor
// number. No rule has the letter m, so none permits creating device nodes.
inline const std::string lxcDevicesDefault =
    "c 1:3 rw,c 1:5 rw,c 1:7 rw,c 1:8 rw,c 1:9 rw,c 1:10 rw,c 5:0 rw,c 5:1 rw,c 5:2 rw,c 136:* rw";
// Capability names in the form LXC expects: lower case and without the CAP_ prefix. Removing a
// name gives that capability back to the container; sys_admin, for instance, covers mounting file
// systems.
inline const std::string lxcDropCapabilitiesDefault =
    "mac_override,sys_boot,sys_module,sys_time,sys_admin";
// Upper case, as LXC reports it, so a case-sensitive comparison works.
inline const std::string lxcStateRunning = "RUNNING";
// VNC display n uses port 5900 + n, so display 3 is port 5903.
inline constexpr int vncBasePort = 5900;
// The IPv4 wildcard address: a server bound to it listens on all IPv4 interfaces of the node.
inline const std::string vncDefaultBindAddress = "0.0.0.0";
inline const std::string cpuPinningSep = ":";
inline const std::string cpuPinningAll = "all";
// The numeric counterpart of the word "all". CPU numbers start at 0, so -1 cannot be mistaken for
// a real one.
inline constexpr int cpuPinningAllVal = -1;
const IntList& cpuPinningOff();
// An inclusive range, so it names 64 CPUs. It is a fixed text and does not follow the number of
// CPUs a node has.
inline const std::string cpuPinningAllXen = "0-63";
inline constexpr int helperVmStartup = 300;
inline constexpr int helperVmShutdown = 7200;

// Hook object kinds.
inline const std::string htypeCluster = "CLUSTER";
inline const std::string htypeGroup = "GROUP";
inline const std::string htypeInstance = "INSTANCE";
inline const std::string htypeNetwork = "NETWORK";
inline const std::string htypeNode = "NODE";

// The planning tools' roles.
const TextList& mirdexProgs();

}  // namespace corvel
