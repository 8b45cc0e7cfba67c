/*
 * Rewrites a path below the root directory into one below a marker prefix, working on the text
 * alone without touching the file system. makeVirtualPath normalises the root, has makeRelative
 * strip it component by component, and lets join put the marker in front. An absolute path that
 * makeRelative hands back whole passes through join unchanged, which is how absolute paths outside
 * the root keep their form.
 */
#include "Corvel/VCluster.hpp"

#include <cstdlib>
#include <vector>

#include "Corvel/ConstantsBase.hpp"

namespace corvel {

namespace vcluster {

namespace {
std::size_t leadingSlashes(std::string_view p) {
  std::size_t n = 0;
  while (n < p.size() && p[n] == '/') ++n;
  return n;
}

// Non-empty components of p after its leading "/"s.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t i = leadingSlashes(p);
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (j > i) out.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string dropTrailingSlash(std::string s) {
  // A lone "/" is kept, or the root directory would turn into an empty path.
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}
}  // namespace

// Drops "." components and repeated slashes but keeps ".." and a trailing slash: "/a/./b//c/"
// becomes "/a/b/c/", and "a/." becomes "a/".
std::string normalise(std::string_view p) {
  bool absolute = !p.empty() && p.front() == '/';
  std::string out = absolute ? "/" : "";
  bool first = true;
  for (auto c : components(p)) {
    if (c == ".") continue;
    if (!first) out += '/';
    out.append(c);
    first = false;
  }
  if (out.empty()) out.push_back('.');
  bool trailing = (!p.empty() && p.back() == '/') || (p.size() >= 2 && p.substr(p.size() - 2) == "/.");
  if (trailing && out.back() != '/') out += '/';
  return out;
}

std::string makeRelative(std::string_view root, std::string_view path) {
  // Trailing slashes are ignored here, so the root itself gives "." in either spelling.
  if (dropTrailingSlash(normalise(root)) == dropTrailingSlash(normalise(path))) return ".";
  std::size_t rootLead = leadingSlashes(root), pathLead = leadingSlashes(path);
  // A lone leading "/" and none differ; so do "/" and two or more.
  auto leadClass = [](std::size_t n) { return n == 0 ? 0 : (n == 1 ? 1 : 2); };
  if (leadClass(rootLead) != leadClass(pathLead) || pathLead >= 2) return std::string(path);
  auto rootParts = components(root);
  std::size_t i = pathLead;
  for (auto rc : rootParts) {
    while (i < path.size() && path[i] == '/') ++i;
    // The path ended before the root did, as "/srv" does under root "/srv/n1".
    if (i >= path.size()) return std::string(path);
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    // Whole components are compared, so root "/srv/n1" does not match "/srv/n10/x".
    if (path.substr(i, j - i) != rc) return std::string(path);
    i = j;
  }
  std::string_view rest = path.substr(i);
  // The whole run of "/" goes, so that the rest stays relative and lands below the marker.
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return std::string(rest);
}

std::string join(std::string_view a, std::string_view b) {
  if (!b.empty() && b.front() == '/') return std::string(b);
  if (b.empty()) return std::string(a);
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (out.back() != '/') out += '/';
  out += b;
  return out;
}

}  // namespace vcluster

std::string makeVirtualPath(std::string_view path) {
  const char* root = std::getenv(vClusterRootdirEnvname.c_str());
  if (!root) return std::string(path);
  if (vClusterVpathWhitelist().contains(std::string(path))) return std::string(path);
  std::string normRoot = vcluster::normalise(root);
  return vcluster::join(vClusterVirtPathPrefix, vcluster::makeRelative(normRoot, path));
}

}  // namespace corvel
