/*
 * Builds the composite general constants: the maps, sets and lists that cannot be written as
 * simple values in the header. Each accessor fills a function-local static at its first call and
 * then hands out the same const object. Some contents are derived by looping over the daemon list,
 * an enum or the build configuration, and others are written out by hand, so a new item reaches
 * the first kind by itself but must be added to the second.
 */
#include "Corvel/ConstantsBase.hpp"

namespace corvel {

const FrozenSet<std::string>& daemons() {
  static const FrozenSet<std::string> s = [] {
    std::vector<std::string> names;
    for (auto d : allCorvelDaemons) names.push_back(daemonName(d));
    return mkSet(names);
  }();
  return s;
}

const FrozenSet<std::string>& daemonsMaster() {
  // A hand-picked subset of daemons(): a daemon added to allCorvelDaemons does not appear here by
  // itself.
  static const FrozenSet<std::string> s = mkSet(std::vector<std::string>{wconfd, luxid, rapi});
  return s;
}

const std::map<std::string, std::string>& daemonsLogbase() {
  static const std::map<std::string, std::string> m = [] {
    std::map<std::string, std::string> out;
    for (auto d : allCorvelDaemons) out[daemonName(d)] = daemonLogBase(d);
    return out;
  }();
  return m;
}

const std::map<std::string, std::map<std::string, std::string>>& daemonsExtraLogbase() {
  static const std::map<std::string, std::map<std::string, std::string>> m = [] {
    std::map<std::string, std::map<std::string, std::string>> out;
    // Only these two daemons get an entry, so look others up with find() and expect a miss. The
    // inner calls take two arguments and so select the other overload; calling the enclosing
    // function here would re-enter its own unfinished static.
    for (auto d : {CorvelMetad, CorvelMond})
      out[daemonName(d)] = {{"access", daemonsExtraLogbase(d, ExtraLogReason::AccessLog)},
                            {"error", daemonsExtraLogbase(d, ExtraLogReason::ErrorLog)}};
    return out;
  }();
  return m;
}

const std::map<std::string, std::pair<Protocol, int>>& daemonsPorts() {
  // Confd alone uses UDP. Daemons such as luxid and wconfd have no entry, so at() would throw for
  // them. The key ssh is not taken from daemonName and carries a literal port.
  static const std::map<std::string, std::pair<Protocol, int>> m = {
      {noded, {Protocol::Tcp, defaultNodedPort}}, {confd, {Protocol::Udp, defaultConfdPort}},
      {mond, {Protocol::Tcp, defaultMondPort}},   {metad, {Protocol::Tcp, defaultMetadPort}},
      {rapi, {Protocol::Tcp, defaultRapiPort}},   {ssh, {Protocol::Tcp, 22}}};
  return m;
}

const FrozenSet<std::string>& consAll() {
  static const FrozenSet<std::string> s = mkSet(std::vector<std::string>{consMessage, consSpice, consSsh, consVnc});
  return s;
}

const std::map<std::string, std::pair<std::string, std::string>>& sshDaemonKeyfiles() {
  // Each pair is private file first, public file second: sshkRsa gives the path ending in
  // "ssh_host_rsa_key", then the same path with ".pub".
  static const std::map<std::string, std::pair<std::string, std::string>> m = {
      {sshkRsa, {sshHostRsaPriv, sshHostRsaPub}},
      {sshkDsa, {sshHostDsaPriv, sshHostDsaPub}},
      {sshkEcdsa, {sshHostEcdsaPriv, sshHostEcdsaPub}}};
  return m;
}

const FrozenSet<std::string>& sshkAll() {
  static const FrozenSet<std::string> s = mkSet(std::vector<std::string>{sshkRsa, sshkDsa, sshkEcdsa});
  return s;
}

const FrozenSet<std::string>& sshakAll() {
  static const FrozenSet<std::string> s = mkSet(std::vector<std::string>{sshakDss, sshakRsa});
  return s;
}

const FrozenSet<std::string>& sshsActions() {
  static const FrozenSet<std::string> s =
      mkSet(std::vector<std::string>{sshsAdd, sshsRemove, sshsOverride, sshsClear, sshsReplaceOrAdd});
  return s;
}

const FrozenSet<std::string>& cryptoTypes() {
  static const FrozenSet<std::string> s = mkSet(std::vector<std::string>{cryptoTypeSslDigest});
  return s;
}

const FrozenSet<std::string>& cryptoActions() {
  static const FrozenSet<std::string> s =
      mkSet(std::vector<std::string>{cryptoActionCreate, cryptoActionGet, cryptoActionDelete});
  return s;
}

const FrozenSet<int>& validIpVersions() {
  static const FrozenSet<int> s = mkSet(std::vector<int>{ip4Version, ip6Version});
  return s;
}

const std::vector<std::string>& validAllocPolicies() {
  // A vector, so the policies keep the order in which enumAll yields them.
  static const std::vector<std::string> v = [] {
    std::vector<std::string> out;
    for (auto p : enumAll<AllocPolicy>()) out.push_back(allocPolicyToRaw(p));
    return out;
  }();
  return v;
}

const __int128& uidpoolUidMax() {
  // The cast comes before the shift because shifting a 32-bit int by 32 is undefined. The result
  // is 4294967296 - 1 = 4294967295.
  static const __int128 v = (static_cast<__int128>(1) << 32) - 1;
  return v;
}

const std::vector<std::string>& privateParametersBlacklist() {
  static const std::vector<std::string> v = {"osparams_private", "osparams_secret", "osparams_private_cluster"};
  return v;
}

const FrozenSet<std::string>& vClusterVpathWhitelist() {
  static const FrozenSet<std::string> s = mkSet(std::vector<std::string>{vClusterEtcHosts});
  return s;
}

const std::map<std::string, int>& manPages() {
  static const std::map<std::string, int> m = [] {
    std::map<std::string, int> out;
    // Assignment by key means that a page listed twice would keep the section read last.
    for (const auto& [page, section] : autoconf::manPages()) out[page] = section;
    return out;
  }();
  return m;
}

}  // namespace corvel
