// The simple store: one small plain-text file per key in the state directory, and the readers of
// the few keys the system interprets.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/JSON/Conv.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/SsconfKeys.hpp"
#include "Corvel/Types.hpp"

namespace corvel {


// The simple-store key of a hypervisor's parameters.
SSKey hvparamsSSKey(Hypervisor h);

// The most characters a simple-store file may hold.
inline constexpr std::size_t ssconfMaxChars = 131072;

// Reads the key's file in the directory (the state directory when absent). A missing file gives
// the default when there is one; a file longer than the limit is a failure.
Result<std::string> readKeyFile(const std::optional<std::string>& dir, const std::optional<std::string>& def,
                                SSKey key);

// The whole content of the store: the lines of each key present.
struct SSConf {
  std::map<SSKey, std::vector<std::string>> getSSConf;
  friend bool operator==(const SSConf&, const SSConf&) = default;
  friend auto operator<=>(const SSConf& a, const SSConf& b) { return a.getSSConf <=> b.getSSConf; }
};
inline SSConf emptySSConf() { return SSConf{}; }

template <>
struct ShowTraits<SSConf> {
  static void showsPrec(int prec, const SSConf& c, std::string& out) {
    RecordShow r(prec, "SSConf", out);
    r.field("getSSConf", c.getSSConf);
    r.done();
  }
};

// An object with one member per key present, in key order, each an array of strings.
template <>
struct JSONTraits<SSConf> {
  static JSValue show(const SSConf& c);
  static Result<SSConf> read(const JSValue& v);
};

Result<std::string> getMasterNode(const std::optional<std::string>& dir = std::nullopt);
Result<std::vector<std::string>> getMasterCandidatesIps(const std::optional<std::string>& dir = std::nullopt);
Result<std::vector<Hypervisor>> getHypervisorList(const std::optional<std::string>& dir = std::nullopt);
Result<std::vector<std::pair<std::string, bool>>> getNodesVmCapable(const std::optional<std::string>& dir = std::nullopt);
// AF_INET or AF_INET6; a missing file means IPv4.
Result<int> getPrimaryIPFamily(const std::optional<std::string>& dir = std::nullopt);
Result<bool> getEnabledUserShutdown(const std::optional<std::string>& dir = std::nullopt);

Result<std::vector<Hypervisor>> parseHypervisorList(const std::string& text);
Result<std::vector<std::pair<std::string, bool>>> parseNodesVmCapable(const std::string& text);
Result<bool> parseEnabledUserShutdown(const std::string& text);

}  // namespace corvel
