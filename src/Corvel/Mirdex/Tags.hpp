// Reading the node tag sets that the cluster tags declare: migration and location families,
// allowed migrations.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Corvel/Mirdex/Tags/Constants.hpp"

namespace corvel::mirdex {

// Splits at the first "::"; absent when there is none or the rest holds another one.
std::optional<std::pair<std::string, std::string>> splitAtColons(std::string_view s);

// The entity tags of every family that a cluster tag with the prefix declares.
std::set<std::string> getTags(std::string_view prefix, const std::vector<std::string>& clusterTags,
                              const std::vector<std::string>& entityTags);
std::set<std::string> getMigRestrictions(const std::vector<std::string>& clusterTags,
                                         const std::vector<std::string>& nodeTags);
std::set<std::string> getRecvMigRestrictions(const std::vector<std::string>& clusterTags,
                                             const std::vector<std::string>& nodeTags);
std::set<std::string> getLocations(const std::vector<std::string>& clusterTags,
                                   const std::vector<std::string>& nodeTags);

// hasStandbyTag(const Node&) lives with the node (Corvel/Mirdex/Node.hpp).

}  // namespace corvel::mirdex
