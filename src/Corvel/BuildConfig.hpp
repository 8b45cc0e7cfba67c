// The build configuration: release, directory roots, daemon accounts, outside programs and search paths.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Corvel/AutoConfValues.hpp"

namespace corvel::autoconf {

// Release.
inline const std::string packageVersion = CORVEL_AC_PACKAGE_VERSION;
// Built from the same macro as packageVersion, so the two texts are equal.
inline const std::string versionFull = CORVEL_AC_PACKAGE_VERSION;
// The numeric parts are constexpr and can be used in compile-time checks, unlike the std::string
// values, which are constructed at run time.
inline constexpr int versionMajor = CORVEL_AC_VERSION_MAJOR;
inline constexpr int versionMinor = CORVEL_AC_VERSION_MINOR;
inline constexpr int versionRevision = CORVEL_AC_VERSION_REVISION;
inline const std::string versionSuffix = CORVEL_AC_VERSION_SUFFIX;
// Also the last component of versionedsharedir, so changing the macro moves that directory too.
inline const std::string dirVersion = CORVEL_AC_DIR_VERSION;

// Directories.
inline const std::string localstatedir = CORVEL_AC_LOCALSTATEDIR;
inline const std::string sysconfdir = CORVEL_AC_SYSCONFDIR;
// The suffix is attached by joining adjacent literals, so the macro must expand to a string
// literal; a std::string or a pointer would not compile here.
inline const std::string sshConfigDir = CORVEL_AC_SYSCONFDIR "/ssh";
// Lies below backupDir, which is the lib directory under the same root.
inline const std::string exportDir = CORVEL_AC_LOCALSTATEDIR "/lib/corvel/export";
inline const std::string backupDir = CORVEL_AC_LOCALSTATEDIR "/lib";
inline const std::string pkglibdir = CORVEL_AC_PREFIX_LIBDIR "/corvel";
// A subdirectory of pkglibdir, but spelled out from the macro, so a change to the "/corvel" part
// has to be made in both lines.
inline const std::string toolsdir = CORVEL_AC_PREFIX_LIBDIR "/corvel/tools";
inline const std::string sharedir = CORVEL_AC_SHAREDIR "/corvel";
// Equals sharedir, a slash and dirVersion: data here is kept apart per directory version, while
// sharedir is common to them.
inline const std::string versionedsharedir = CORVEL_AC_SHAREDIR "/corvel/" CORVEL_AC_DIR_VERSION;
inline const std::string xenConfigDir = "/etc/xen";
inline const std::string sharedFileStorageDir = "";

// Accounts and groups.
inline const std::string masterdUser = "zvt-masterd";
inline const std::string masterdGroup = "zvt-masterd";
inline const std::string metadUser = "zvt-metad";
inline const std::string metadGroup = "zvt-metad";
inline const std::string nodedUser = "root";
inline const std::string nodedGroup = "root";
inline const std::string rapiUser = "zvt-rapi";
inline const std::string rapiGroup = "zvt-rapi";
inline const std::string confdUser = "zvt-confd";
inline const std::string confdGroup = "zvt-confd";
// Same user and group as masterd, so file permissions cannot keep these two daemons apart.
inline const std::string wconfdUser = "zvt-masterd";
inline const std::string wconfdGroup = "zvt-masterd";
inline const std::string kvmdUser = "root";
inline const std::string kvmdGroup = "root";
// Shares the masterd user but has a group of its own, so group permissions can tell the two apart
// while ownership cannot.
inline const std::string luxidUser = "zvt-masterd";
inline const std::string luxidGroup = "zvt-luxid";
inline const std::string mondUser = "root";
inline const std::string mondGroup = "root";
inline const std::string sshLoginUser = "root";
inline const std::string sshConsoleUser = "root";
inline const std::string daemonsGroup = "zvt-daemons";
inline const std::string adminGroup = "zvt-admin";

// Outside programs.
inline const std::string kvmPath = "/usr/libexec/qemu-kvm";
inline const std::string ipPath = "/usr/sbin/ip";
inline const std::string socatPath = "/usr/bin/socat";
inline const std::string pythonPath = "/usr/bin/python3";
inline const std::string qemuimgPath = "/usr/bin/qemu-img";
inline const std::string xenBootloader = "/usr/bin/pygrub";

// Hypervisor, network and storage defaults.
inline const std::string xenKernel = "/boot/vmlinuz-3-xenU";
inline const std::string xenInitrd = "/boot/initrd-3-xenU";
inline const std::string kvmKernel = "/boot/vmlinuz-3-kvmU";
inline const std::string defaultVg = "xenvg";
inline const std::string defaultBridge = "xen-br0";
inline constexpr int lvmStripecount = 1;
// A text, unlike the bool on the next line, so it has to be compared as a string.
inline const std::string drbdBarriers = "n";
inline constexpr bool drbdNoMetaFlush = false;
inline const std::string diskSeparator = ":";
inline constexpr bool socatUseEscape = true;
inline constexpr bool socatUseCompress = true;

// Feature switches and settings.
inline constexpr bool mirdex = true;
inline constexpr bool enableRestrictedCommands = false;
inline constexpr bool enableMond = true;
inline constexpr bool enableMetad = true;
inline constexpr bool hasGnuLn = true;
inline const std::string syslogUsage = "no";
// 2 and 10 are the Linux numbers for AF_INET and AF_INET6; the second differs on other systems.
inline constexpr int pyAfInet4 = 2;
inline constexpr int pyAfInet6 = 10;

// Program lists and manual pages (page name, section), in build order.
const std::vector<std::string>& zvtScripts();
// Like the other list accessors, returns a reference to one shared list that lasts until static
// destruction, so callers need no copy.
const std::vector<std::string>& mirdexProgs();
const std::vector<std::pair<std::string, int>>& manPages();

// Cuts a text at every ","; every comma ends exactly one element, nothing is trimmed.
std::vector<std::string> split(std::string_view text);

// Search paths, derived from their comma-separated build texts at first use.
const std::vector<std::string>& osSearchPath();
// Covers the same six parent directories as osSearchPath, in the same order, with extstorage as
// the last component.
const std::vector<std::string>& esSearchPath();
const std::vector<std::string>& iallocatorSearchPath();

}  // namespace corvel::autoconf
