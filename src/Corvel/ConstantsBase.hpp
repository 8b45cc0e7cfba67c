// The general constants: versions, daemons, accounts, ports, files, security words, exit statuses,
// addresses, node RPC values, allocation words, the user-id pool, manual pages and virtual-cluster
// names. Composite constants are built at first use.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/BuildConfig.hpp"
#include "Corvel/ConstantUtils.hpp"
#include "Corvel/Logging.hpp"
#include "Corvel/Path.hpp"
#include "Corvel/Runtime.hpp"
#include "Corvel/Types.hpp"
#include "Corvel/Types/Logging.hpp"

namespace corvel {

// Versions.
inline const std::string releaseVersion = autoconf::packageVersion;
inline constexpr int versionMajor = autoconf::versionMajor;
inline constexpr int versionMinor = autoconf::versionMinor;
inline constexpr int versionRevision = autoconf::versionRevision;
inline const std::string dirVersion = autoconf::dirVersion;
inline constexpr int configMajor = versionMajor;
inline constexpr int configMinor = versionMinor;
// Held at zero on purpose of the two versions below: the release's revision does not enter them.
// Releases 3.1.0 and 3.1.7 would both yield buildVersion(3, 1, 0), so a revision step changes
// neither the configuration version nor the protocol version.
inline constexpr int configRevision = 0;
inline constexpr std::int64_t configVersion = buildVersion(configMajor, configMinor, configRevision);
// Computed from the same three numbers as configVersion, so the two are equal and move together
// whenever the major or minor version changes.
inline constexpr std::int64_t protocolVersion = buildVersion(configMajor, configMinor, configRevision);
// Independent of the release numbers above; a new major or minor version does not alter it.
inline constexpr int rapiVersion = 2;

// Build values repeated in the table.
using autoconf::backupDir;
using autoconf::enableMetad;
using autoconf::enableMond;
using autoconf::enableRestrictedCommands;
using autoconf::exportDir;
using autoconf::hasGnuLn;
using autoconf::localstatedir;
using autoconf::pkglibdir;
using autoconf::sharedir;
using autoconf::sshConfigDir;
using autoconf::syslogUsage;
using autoconf::sysconfdir;
using autoconf::toolsdir;
using autoconf::versionedsharedir;
using autoconf::zvtScripts;
inline const std::string ipCommandPath = autoconf::ipPath;

// Accounts and groups.
using autoconf::adminGroup;
using autoconf::confdGroup;
using autoconf::confdUser;
using autoconf::daemonsGroup;
using autoconf::kvmdGroup;
using autoconf::kvmdUser;
using autoconf::luxidGroup;
using autoconf::luxidUser;
using autoconf::masterdGroup;
using autoconf::masterdUser;
using autoconf::metadGroup;
using autoconf::metadUser;
using autoconf::mondGroup;
using autoconf::mondUser;
using autoconf::nodedGroup;
using autoconf::nodedUser;
using autoconf::rapiGroup;
using autoconf::rapiUser;
using autoconf::sshConsoleUser;
using autoconf::sshLoginUser;
using autoconf::wconfdGroup;
using autoconf::wconfdUser;

// Daemon names and commands.
inline const std::string masterd = daemonName(CorvelMasterd);
// The names come from daemonName, which also fills daemons() and the log maps, so these constants
// match the keys there exactly.
inline const std::string metad = daemonName(CorvelMetad);
inline const std::string noded = daemonName(CorvelNoded);
inline const std::string rapi = daemonName(CorvelRapi);
inline const std::string confd = daemonName(CorvelConfd);
inline const std::string wconfd = daemonName(CorvelWConfd);
inline const std::string kvmd = daemonName(CorvelKvmd);
inline const std::string luxid = daemonName(CorvelLuxid);
inline const std::string mond = daemonName(CorvelMond);
// The program words ssh, scp and pgrep are literals, not results of daemonName. Of the three, only
// ssh is also a key of daemonsPorts().
inline const std::string ssh = "ssh";
inline const std::string scp = "scp";
inline const std::string pgrep = "pgrep";

const FrozenSet<std::string>& daemons();
const FrozenSet<std::string>& daemonsMaster();
const std::map<std::string, std::string>& daemonsLogbase();
const std::map<std::string, std::map<std::string, std::string>>& daemonsExtraLogbase();
// Calls the two-argument overload with CorvelMond, so this is the monitoring daemon's value. For
// the metadata daemon, use the map returned by the overload without arguments.
inline const std::string extraLogreasonAccess = daemonsExtraLogbase(CorvelMond, ExtraLogReason::AccessLog);
inline const std::string extraLogreasonError = daemonsExtraLogbase(CorvelMond, ExtraLogReason::ErrorLog);

// Ports.
inline constexpr int defaultNodedPort = 1811;
inline constexpr int defaultConfdPort = 1814;
inline constexpr int defaultMondPort = 1815;
inline constexpr int defaultRapiPort = 5080;
inline constexpr int defaultMetadPort = 80;
inline constexpr int firstDrbdPort = 11000;
// With both ends counted, the range from firstDrbdPort holds 14999 - 11000 + 1 = 4000 ports.
inline constexpr int lastDrbdPort = 14999;
// Equals 60 × 1024, which stays below the 65507 bytes that a single IPv4 UDP datagram can carry.
inline constexpr int maxUdpDataSize = 61440;
const std::map<std::string, std::pair<Protocol, int>>& daemonsPorts();

// File modes.
inline constexpr int runDirsMode = 0775;
// The leading zero makes these modes octal. Written as 775 without it, runDirsMode would be octal
// 1407, a quite different set of permissions. This mode gives access to the owner alone and keeps
// the execute bit, which a directory needs to be entered.
inline constexpr int secureDirMode = 0700;
// The same owner-only rule as secureDirMode, without the execute bit, which a data file does not
// need.
inline constexpr int secureFileMode = 0600;

// Files and devices (devConsole and syslogSocket come with the logging module, randomUuidFile
// with the constant utilities).
inline const std::string procMounts = "/proc/mounts";

// System-log words: the raw forms of SyslogUsage.
inline const std::string syslogNo = syslogUsageToRaw(SyslogNo);
// Derived from the enum, so text read from the configuration can be compared with the same words
// that the conversion produces.
inline const std::string syslogYes = syslogUsageToRaw(SyslogYes);
inline const std::string syslogOnly = syslogUsageToRaw(SyslogOnly);

// Console types.
inline const std::string consMessage = "msg";
inline const std::string consSsh = "ssh";
inline const std::string consSpice = "spice";
inline const std::string consVnc = "vnc";
const FrozenSet<std::string>& consAll();

// Secure shell.
inline const std::string sshHostDsaPriv = autoconf::sshConfigDir + "/ssh_host_dsa_key";
// Built from the private path directly above, which must stay defined first: variables in this
// header are initialised in order, and a string used before its initialisation has no valid value.
// The ECDSA and RSA pairs rely on the same order.
inline const std::string sshHostDsaPub = sshHostDsaPriv + ".pub";
inline const std::string sshHostEcdsaPriv = autoconf::sshConfigDir + "/ssh_host_ecdsa_key";
inline const std::string sshHostEcdsaPub = sshHostEcdsaPriv + ".pub";
inline const std::string sshHostRsaPriv = autoconf::sshConfigDir + "/ssh_host_rsa_key";
inline const std::string sshHostRsaPub = sshHostRsaPriv + ".pub";
const std::map<std::string, std::pair<std::string, std::string>>& sshDaemonKeyfiles();
// These words name key types and serve as keys of sshDaemonKeyfiles(). They are distinct from the
// algorithm words "ssh-rsa" and "ssh-dss" further down.
inline const std::string sshkRsa = sshKeyTypeToRaw(SshKeyType::RSA);
inline const std::string sshkDsa = sshKeyTypeToRaw(SshKeyType::DSA);
inline const std::string sshkEcdsa = sshKeyTypeToRaw(SshKeyType::ECDSA);
const FrozenSet<std::string>& sshkAll();
// Copies sshkRsa during initialisation, so it has to stay below that definition.
inline const std::string sshDefaultKeyType = sshkRsa;
// Separate from rsaKeyBits in the certificate group, although both are 2048 now; changing one does
// not change the other.
inline constexpr int sshDefaultKeyBits = 2048;
inline const std::string sshakDss = "ssh-dss";
inline const std::string sshakRsa = "ssh-rsa";
// Two algorithm words against three key types: sshakAll() has no ECDSA entry, so a key type cannot
// be assumed to have a counterpart here.
const FrozenSet<std::string>& sshakAll();

// Secure-shell set-up words.
inline const std::string sshsClusterName = "cluster_name";
inline const std::string sshsSshHostKey = "ssh_host_key";
inline const std::string sshsSshRootKey = "ssh_root_key";
inline const std::string sshsSshAuthorizedKeys = "authorized_keys";
inline const std::string sshsSshPublicKeys = "public_keys";
inline const std::string sshsNodeDaemonCertificate = "node_daemon_certificate";
inline const std::string sshsSshKeyType = "ssh_key_type";
inline const std::string sshsSshKeyBits = "ssh_key_bits";
inline const std::string sshsAdd = "add";
inline const std::string sshsReplaceOrAdd = "replace_or_add";
inline const std::string sshsRemove = "remove";
inline const std::string sshsOverride = "override";
inline const std::string sshsClear = "clear";
// Contains the five action words above. The set-up field names, sshsGenerate and the suffix words
// are not actions and fail a membership test.
const FrozenSet<std::string>& sshsActions();
inline const std::string sshsGenerate = "generate";
inline const std::string sshsSuffix = "suffix";
inline const std::string sshsMasterSuffix = "_master_tmp";
inline constexpr std::int64_t sshsMaxRetries = 3;

// Crypto words.
inline const std::string cryptoTypeSslDigest = "ssl";
inline const std::string cryptoTypeSsh = "ssh";
// Holds cryptoTypeSslDigest only. cryptoTypeSsh is a word of its own and is not a member of this
// set.
const FrozenSet<std::string>& cryptoTypes();
inline const std::string cryptoActionGet = "get";
inline const std::string cryptoActionCreate = "create";
inline const std::string cryptoActionDelete = "delete";
const FrozenSet<std::string>& cryptoActions();
inline const std::string cryptoOptionCertFile = "cert_file";
inline const std::string cryptoOptionSerialNo = "serial_no";
inline const std::string cryptoBootstrap = "bootstrap";

// Certificates.
inline constexpr int rsaKeyBits = 2048;
// An OpenSSL cipher list, read from left to right: HIGH selects the strong ciphers, then each "-"
// entry removes a family from the selection. The removals must follow HIGH, since they act only on
// what has been selected so far.
inline const std::string opensslCiphers = "HIGH:-DES:-3DES:-EXPORT:-DH";
inline const std::string x509CertCn = "corvel.example.com";
inline const std::string x509CertSignatureHeader = "X-Corvel-Signature";
inline const std::string x509CertSignDigest = "SHA256";
inline constexpr int x509CertDefaultValidity = 1825;
inline constexpr int sslCertExpirationWarn = 30;
// Smaller than the warning threshold, so falling validity reaches the warning first: with 20 left
// only the warning limit is passed, with 5 left both are.
inline constexpr int sslCertExpirationError = 7;

// Remote import and export.
inline constexpr int rieVersion = 0;
inline const std::string rieHandshake = "Hi, this is Corvel";
inline constexpr int rieConnectAttemptTimeout = 20;
inline constexpr int rieConnectRetries = 10;
inline constexpr int rieConnectTimeout = 180;
inline constexpr int rieCertValidity = 86400;

// Processes.
inline constexpr double childLingerTimeout = 5.0;

// Exit statuses (exitFailure comes with the constant utilities).
inline constexpr int exitSuccess = 0;
// Each status has its own number so that a calling script can tell the outcomes apart. A new one
// must differ from these and stay below 256, because POSIX passes only the low eight bits to a
// waiting parent.
inline constexpr int exitNotcluster = 5;
inline constexpr int exitNotmaster = 11;
inline constexpr int exitNodesetupError = 12;
inline constexpr int exitConfirmation = 13;
inline constexpr int exitUnknownField = 14;

// Addresses and IP versions.
inline const std::string ip4AddressAny = "0.0.0.0";
inline const std::string ip4AddressLocalhost = "127.0.0.1";
inline const std::string ip6AddressAny = "::";
inline const std::string ip6AddressLocalhost = "::1";
inline constexpr int ip4Version = 4;
inline constexpr int ip6Version = 6;
// Zero marks an unspecified version and is not in validIpVersions(), which holds 4 and 6. Handle
// it before any membership test, or the unspecified case is rejected as invalid.
inline constexpr int ifaceNoIpVersionSpecified = 0;
inline constexpr int tcpPingTimeout = 10;
const FrozenSet<int>& validIpVersions();

// Node RPC.
inline constexpr int rpcEncodingNone = 0;
// The number tells the reader how to decode a payload: for this value undo Base64 first and then
// inflate, the reverse of compressing and then encoding.
inline constexpr int rpcEncodingZlibBase64 = 1;
inline constexpr int rpcConnectTimeout = 5;
// The timeouts are raw numbers obtained from the RpcTimeout cases. To alter one, change the
// conversion and not the constant, so that code using the enum and code using the number still
// agree.
inline const std::int64_t rpcTmoUrgent = rpcTimeoutToRaw(RpcTimeout::Urgent);
inline const std::int64_t rpcTmoFast = rpcTimeoutToRaw(RpcTimeout::Fast);
inline const std::int64_t rpcTmoNormal = rpcTimeoutToRaw(RpcTimeout::Normal);
inline const std::int64_t rpcTmoSlow = rpcTimeoutToRaw(RpcTimeout::Slow);
inline const std::int64_t rpcTmo_4hrs = rpcTimeoutToRaw(RpcTimeout::FourHours);
inline const std::int64_t rpcTmo_1day = rpcTimeoutToRaw(RpcTimeout::OneDay);

// Parameter value types.
inline constexpr VType vtypeString = VType::VTypeString;
inline constexpr VType vtypeMaybeString = VType::VTypeMaybeString;
inline constexpr VType vtypeBool = VType::VTypeBool;
inline constexpr VType vtypeSize = VType::VTypeSize;
inline constexpr VType vtypeInt = VType::VTypeInt;
inline constexpr VType vtypeFloat = VType::VTypeFloat;

// Node groups and allocation policies.
inline const std::string initialNodeGroupName = "default";
// Has the same text as initialNodeGroupName but a separate role; keep the two apart so that one
// can change without the other.
inline const std::string ppDefault = "default";
inline const std::string allocPolicyPreferred = allocPolicyToRaw(AllocPolicy::AllocPreferred);
inline const std::string allocPolicyLastResort = allocPolicyToRaw(AllocPolicy::AllocLastResort);
inline const std::string allocPolicyUnallocable = allocPolicyToRaw(AllocPolicy::AllocUnallocable);
const std::vector<std::string>& validAllocPolicies();

// User-id pool.
inline constexpr int uidpoolUidMin = 0;
// Wider than uidpoolUidMin because the value, 4294967295, does not fit a 32-bit signed int. Do not
// narrow it to int. Standard streams have no output operator for __int128, so convert it to a
// 64-bit type before printing.
const __int128& uidpoolUidMax();

// Reservations.
inline const std::string reserveAction = "reserve";
inline const std::string releaseAction = "release";

// Private parameters (redacted comes with the value types).
const std::vector<std::string>& privateParametersBlacklist();
// A printf-style format with a single "%s", so it needs exactly one C-string argument. The text
// already ends with a newline.
inline const std::string debugModeConfidentialityWarning =
    "ALERT: %s started in debug mode.\n Private and secret parameters WILL be logged!\n";

// Identifiers.
inline const std::string uuidRegex = "^[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}$";

// Virtual cluster.
inline const std::string vClusterEtcHosts = "/etc/hosts";
const FrozenSet<std::string>& vClusterVpathWhitelist();
// The leading slash and the trailing comma both belong to the prefix, which is 22 characters long.
// Removing a shorter part would leave a stray comma at the start of the remaining path.
inline const std::string vClusterVirtPathPrefix = "/###-VIRTUAL-PATH-###,";
// vClusterRootdirEnvname comes with the path layout.
inline const std::string vClusterHostnameEnvname = "CORVEL_HOSTNAME";

// Manual pages: page name to section.
const std::map<std::string, int>& manPages();

}  // namespace corvel
