// Virtual-cluster paths: a node of a virtual cluster names its files to other nodes with its root
// directory replaced by a fixed marker.
#pragma once

#include <string>
#include <string_view>

namespace corvel {

// Replaces the root (CORVEL_ROOTDIR, read at each call) at the start of a path by the marker;
// unchanged when the variable is unset, the path is whitelisted or lies outside the root.
std::string makeVirtualPath(std::string_view path);

namespace vcluster {
// The path rules, exposed for tests: normalise without resolving "..", make relative, join.
std::string normalise(std::string_view p);
std::string makeRelative(std::string_view root, std::string_view path);
std::string join(std::string_view a, std::string_view b);
}  // namespace vcluster

}  // namespace corvel
