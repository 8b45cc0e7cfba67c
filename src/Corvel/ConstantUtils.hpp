// What the constants table and the layers below it share: the value types that give constants
// their scripting-side literal form, the version formula and a few base constants.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "Corvel/Logging.hpp"      // devConsole
#include "Corvel/Utils/Files.hpp"  // randomUuidFile
#include "Corvel/Show.hpp"

namespace corvel {

// An immutable set, always traversed in ascending order.
template <class T>
class FrozenSet {
 public:
  FrozenSet() = default;
  explicit FrozenSet(std::set<T> s) : set_(std::move(s)) {}
  const std::set<T>& unFrozenSet() const { return set_; }
  bool contains(const T& x) const { return set_.count(x) != 0; }
  std::size_t size() const { return set_.size(); }
  bool empty() const { return set_.empty(); }
  auto begin() const { return set_.begin(); }
  auto end() const { return set_.end(); }
  friend bool operator==(const FrozenSet&, const FrozenSet&) = default;
  // Lexicographic on the ascending element lists; a prefix is the smaller.
  friend auto operator<=>(const FrozenSet& a, const FrozenSet& b) {
    return std::lexicographical_compare_three_way(a.set_.begin(), a.set_.end(), b.set_.begin(), b.set_.end());
  }

 private:
  std::set<T> set_;
};

template <class T>
FrozenSet<T> mkSet(const std::vector<T>& xs) {
  return FrozenSet<T>(std::set<T>(xs.begin(), xs.end()));
}
template <class T>
FrozenSet<T> mkSet(std::initializer_list<T> xs) {
  return FrozenSet<T>(std::set<T>(xs));
}
inline FrozenSet<std::string> mkSet(std::initializer_list<const char*> xs) {
  std::set<std::string> s;
  for (const char* x : xs) s.emplace(x);
  return FrozenSet<std::string>(std::move(s));
}
template <class T>
std::vector<T> toList(const FrozenSet<T>& s) {
  return std::vector<T>(s.begin(), s.end());
}
template <class T>
FrozenSet<T> union_(const FrozenSet<T>& a, const FrozenSet<T>& b) {
  std::set<T> s = a.unFrozenSet();
  s.insert(b.begin(), b.end());
  return FrozenSet<T>(std::move(s));
}
template <class T>
FrozenSet<T> difference(const FrozenSet<T>& a, const FrozenSet<T>& b) {
  std::set<T> s;
  for (const auto& x : a)
    if (!b.contains(x)) s.insert(x);
  return FrozenSet<T>(std::move(s));
}
// The union of all sets; the empty set for none.
template <class T>
FrozenSet<T> unions(const std::vector<FrozenSet<T>>& sets) {
  std::set<T> s;
  for (const auto& x : sets) s.insert(x.begin(), x.end());
  return FrozenSet<T>(std::move(s));
}

// One character (a code point) of the scripting side.
struct PythonChar {
  char32_t unPythonChar;
  friend bool operator==(const PythonChar&, const PythonChar&) = default;
  friend auto operator<=>(const PythonChar&, const PythonChar&) = default;
};

// The scripting side's null value.
struct PythonNone {
  friend bool operator==(const PythonNone&, const PythonNone&) = default;
  friend auto operator<=>(const PythonNone&, const PythonNone&) = default;
};

enum class Protocol : int { Tcp, Udp };

// Scripting-side literals: chr(233), None, "tcp", frozenset([1,2,3]).
std::string pythonCharLiteral(PythonChar c);
std::string pythonNoneLiteral();
std::string protocolLiteral(Protocol p);
// The set literal around the elements' list literal, built by the element type's list renderer.
template <class T, class ListLiteral>
std::string frozenSetLiteral(const FrozenSet<T>& s, ListLiteral&& listLiteral) {
  return "frozenset(" + listLiteral(toList(s)) + ")";
}

// 1000000 * major + 10000 * minor + revision; the fields are not checked.
constexpr std::int64_t buildVersion(std::int64_t major, std::int64_t minor, std::int64_t revision) {
  return 1000000 * major + 10000 * minor + revision;
}

// Base constants read below the constants table.
inline constexpr int exitFailure = 1;
inline constexpr int priorityLow = 10;
inline constexpr int priorityNormal = 0;
inline constexpr int priorityHigh = -10;
inline constexpr int confdProtocolVersion = 1;
inline const std::string confdReqqLink = "0";
inline const std::string confdReqqIp = "1";
inline const std::string confdReqqIplist = "2";
inline const std::string confdReqqFields = "3";
inline const std::string ispecMemSize = "memory-size";
inline const std::string ispecCpuCount = "cpu-count";
inline const std::string ispecDiskCount = "disk-count";
inline const std::string ispecDiskSize = "disk-size";
inline const std::string ispecNicCount = "nic-count";
inline const std::string ispecSpindleUse = "spindle-use";
inline const std::string ispecsMinmax = "minmax";
inline const std::string ispecsStd = "std";
inline const std::string ipolicyDts = "disk-templates";
inline const std::string ipolicyVcpuRatio = "vcpu-ratio";
inline const std::string ipolicySpindleRatio = "spindle-ratio";
inline constexpr double ipolicyDefaultsVcpuRatio = 4.0;
inline constexpr double ipolicyDefaultsSpindleRatio = 32.0;

// A character as a quoted character literal: 'a', '\'', '\233'.
std::string showCharLiteral(char32_t c);

template <class T>
struct ShowTraits<FrozenSet<T>> {
  static void showsPrec(int prec, const FrozenSet<T>& s, std::string& out) {
    RecordShow r(prec, "FrozenSet", out);
    std::string items = "fromList ";
    showList(s.begin(), s.end(), items);
    r.rawField("unFrozenSet", items);
    r.done();
  }
};
template <>
struct ShowTraits<PythonChar> {
  static void showsPrec(int prec, const PythonChar& c, std::string& out) {
    RecordShow r(prec, "PythonChar", out);
    r.rawField("unPythonChar", showCharLiteral(c.unPythonChar));
    r.done();
  }
};
template <>
struct ShowTraits<PythonNone> {
  static void showsPrec(int, const PythonNone&, std::string& out) { out += "PythonNone"; }
};
template <>
struct ShowTraits<Protocol> {
  static void showsPrec(int, const Protocol& p, std::string& out) { out += p == Protocol::Tcp ? "Tcp" : "Udp"; }
};

}  // namespace corvel
