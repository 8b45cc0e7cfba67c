/*
 * Reads the store's one-file-per-key texts and turns them into typed values, and converts a whole
 * store to and from JSON. A getter names its key, the file is read in full under a character
 * limit, and the text then goes to a trimming, line-cutting or parsing step. Failures travel as
 * Bad results carrying a message, so a parser runs only on text that was read successfully.
 * Nothing is cached here: each getter call opens its file again.
 */
#include "Corvel/Ssconf.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "Corvel/Path.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/IoError.hpp"
#include "Corvel/Utils/Unicode.hpp"

namespace corvel {

namespace {

// UTF-8 continuation bytes have the bit form 10xxxxxx, so masking with 0xC0 leaves 0x80 for them
// alone.
bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counts the bytes that start a character, without checking that the text is valid UTF-8. The two
// bytes C3 A9 count as one character, since A9 is a continuation byte.
std::size_t charCount(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += !isContinuation(c);
  return n;
}

// The default stands in only for a file that does not exist. Other open failures, such as missing
// permission, are reported even when a default was given.
Result<std::string> readLimited(const std::string& path, const std::optional<std::string>& def) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // errno is saved at once because later calls, including close and string building, may
    // overwrite it.
    int err = errno;
    if (err == ENOENT && def) {
      if (charCount(*def) > ssconfMaxChars) return Bad(path + ": default value exceeds 131072 characters");
      return Ok(*def);
    }
    return Bad(sys::errnoText(path, "openFile", err));
  }
  struct stat st {};
  // Opening a directory read-only succeeds, so it is caught here and reported as a failed open
  // instead of surfacing later as a read error.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Bad(sys::errnoText(path, "openFile", EISDIR));
  }
  std::string text;
  std::size_t chars = 0;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Bad(sys::errnoText(path, "hGetContents", err));
    }
    if (n == 0) break;
    // Counting chunk by chunk is exact even when a character straddles two reads, because only its
    // first byte is counted.
    chars += charCount(std::string_view(buf, static_cast<std::size_t>(n)));
    // An over-long file is refused rather than read as a cut line that looks valid.
    if (chars > ssconfMaxChars) {
      ::close(fd);
      return Bad(path + ": file is longer than the limit of 131072 characters");
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return Ok(std::move(text));
}

// Lines cut at "\n"; a final line feed starts no further line.
std::vector<std::string> cutLines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // "a\n\nb\n" gives "a", "" and "b": inner empty lines are kept, and the loop ends once start
  // reaches the size. Empty text gives no lines.
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// Works on code points so that a space of several bytes is removed whole. Leading spaces stay.
std::string rStrip(const std::string& s) {
  std::u32string cps = toCodePoints(s);
  while (!cps.empty() && isUnicodeSpace(cps.back())) cps.pop_back();
  return fromCodePoints(cps);
}

Result<std::string> readKey(const std::optional<std::string>& dir, const std::optional<std::string>& def, SSKey k) {
  return readKeyFile(dir, def, k);
}

}  // namespace

SSKey hvparamsSSKey(Hypervisor h) {
  switch (h) {
    case Hypervisor::Kvm: return SSKey::SSHvparamsKvm;
    case Hypervisor::XenPvm: return SSKey::SSHvparamsXenPvm;
    case Hypervisor::Chroot: return SSKey::SSHvparamsChroot;
    case Hypervisor::XenHvm: return SSKey::SSHvparamsXenHvm;
    case Hypervisor::Lxc: return SSKey::SSHvparamsLxc;
    case Hypervisor::Fake: return SSKey::SSHvparamsFake;
  }
  throw ProgrammingError("hvparamsSSKey: unknown hypervisor");
}

Result<std::string> readKeyFile(const std::optional<std::string>& dir, const std::optional<std::string>& def,
                                SSKey key) {
  std::string d = dir ? *dir : dataDir();
  return readLimited(keyToFilename(d, key), def);
}

JSValue JSONTraits<SSConf>::show(const SSConf& c) {
  JSObject members;
  for (const auto& [k, lines] : c.getSSConf) members.emplace_back(sSKeyToRaw(k), showJSON(lines));
  return JSValue::object(std::move(members));
}

Result<SSConf> JSONTraits<SSConf>::read(const JSValue& v) {
  if (!v.isObject()) return Bad("Failed to load container, expected object but got " + encodeJSON(v));
  SSConf out;
  for (const auto& [name, value] : v.asObject()) {
    auto k = sSKeyFromRaw(name);
    if (k.isBad()) return Bad(k.error());
    auto lines = readJSON<std::vector<std::string>>(value);
    if (lines.isBad()) return Bad("key '" + name + "': " + lines.error());
    // Should two members name the same key, the later one replaces the earlier.
    out.getSSConf.insert_or_assign(k.value(), std::move(lines).value());
  }
  return Ok(std::move(out));
}

Result<std::string> getMasterNode(const std::optional<std::string>& dir) {
  return readKey(dir, std::nullopt, SSKey::SSMasterNode).map(rStrip);
}

Result<std::vector<std::string>> getMasterCandidatesIps(const std::optional<std::string>& dir) {
  return readKey(dir, std::nullopt, SSKey::SSMasterCandidatesIps).map(cutLines);
}

// Lines are passed on untrimmed, and the first one refused fails the whole list. Empty text gives
// an empty list.
Result<std::vector<Hypervisor>> parseHypervisorList(const std::string& text) {
  std::vector<Hypervisor> out;
  for (const auto& line : cutLines(text)) {
    auto h = hypervisorFromRaw(line);
    if (h.isBad()) return Bad(h.error());
    out.push_back(h.value());
  }
  return Ok(std::move(out));
}

Result<std::vector<Hypervisor>> getHypervisorList(const std::optional<std::string>& dir) {
  return readKey(dir, std::nullopt, SSKey::SSHypervisorList).andThen(parseHypervisorList);
}

Result<std::vector<std::pair<std::string, bool>>> parseNodesVmCapable(const std::string& text) {
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& line : cutLines(text)) {
    // Split at every "="; the empty line has no fields at all.
    std::vector<std::string> fields;
    if (!line.empty()) {
      std::size_t start = 0;
      while (true) {
        auto eq = line.find('=', start);
        fields.push_back(line.substr(start, eq == std::string::npos ? std::string::npos : eq - start));
        if (eq == std::string::npos) break;
        start = eq + 1;
      }
    }
    // "node1=True" gives two fields and passes; an empty line gives none and "a=b=True" gives
    // three, so both are refused.
    if (fields.size() != 2) return Bad("Failed to parse key-value pair for Parsing node_vm_capable");
    auto b = tryRead<bool>("Parsing value of node_vm_capable", fields[1]);
    if (b.isBad()) return Bad(b.error());
    out.emplace_back(fields[0], b.value());
  }
  return Ok(std::move(out));
}

Result<std::vector<std::pair<std::string, bool>>> getNodesVmCapable(const std::optional<std::string>& dir) {
  return readKey(dir, std::nullopt, SSKey::SSNodeVmCapable).andThen(parseNodesVmCapable);
}

Result<int> getPrimaryIPFamily(const std::optional<std::string>& dir) {
  // The default "2" runs through the same parsing as file text, which is how a missing file
  // becomes AF_INET.
  return readKey(dir, std::string("2"), SSKey::SSPrimaryIpFamily).andThen([](const std::string& text) -> Result<int> {
    auto n = tryRead<std::int64_t>("Parsing af_family", rStrip(text));
    if (n.isBad()) return Bad(n.error());
    // The stored numbers are compared as literals and the platform's own constants returned, so
    // callers can hand the result to socket calls.
    if (n.value() == 2) return Ok(static_cast<int>(AF_INET));
    if (n.value() == 10) return Ok(static_cast<int>(AF_INET6));
    return Bad("Unknown af_family value: " + showInt(n.value()));
  });
}

Result<bool> parseEnabledUserShutdown(const std::string& text) {
  // Trimming first lets a file ending in a line feed, "True\n", be read as "True".
  return tryRead<bool>("Parsing enabled_user_shutdown", rStrip(text));
}

Result<bool> getEnabledUserShutdown(const std::optional<std::string>& dir) {
  return readKey(dir, std::nullopt, SSKey::SSEnabledUserShutdown).andThen(parseEnabledUserShutdown);
}

}  // namespace corvel
