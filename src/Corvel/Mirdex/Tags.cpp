#include "Corvel/Mirdex/Tags.hpp"

namespace corvel::mirdex {

std::optional<std::pair<std::string, std::string>> splitAtColons(std::string_view s) {
  size_t pos = s.find("::");
  if (pos == std::string_view::npos) return std::nullopt;
  std::string_view rest = s.substr(pos + 2);
  if (rest.find("::") != std::string_view::npos) return std::nullopt;
  return std::make_pair(std::string(s.substr(0, pos)), std::string(rest));
}

std::set<std::string> getTags(std::string_view prefix, const std::vector<std::string>& clusterTags,
                              const std::vector<std::string>& entityTags) {
  std::set<std::string> out;
  for (const auto& ct : clusterTags) {
    if (!std::string_view(ct).starts_with(prefix)) continue;
    std::string family = ct.substr(prefix.size()) + ":";
    for (const auto& et : entityTags)
      if (std::string_view(et).starts_with(family)) out.insert(et);
  }
  return out;
}

std::set<std::string> getMigRestrictions(const std::vector<std::string>& clusterTags,
                                         const std::vector<std::string>& nodeTags) {
  return getTags(migrationPrefix, clusterTags, nodeTags);
}

std::set<std::string> getRecvMigRestrictions(const std::vector<std::string>& clusterTags,
                                             const std::vector<std::string>& nodeTags) {
  std::set<std::string> own = getMigRestrictions(clusterTags, nodeTags);
  std::set<std::string> out = own;
  for (const auto& ct : clusterTags) {
    if (!std::string_view(ct).starts_with(allowMigrationPrefix)) continue;
    auto pair = splitAtColons(std::string_view(ct).substr(allowMigrationPrefix.size()));
    if (pair && own.count(pair->second)) out.insert(pair->first);
  }
  return out;
}

std::set<std::string> getLocations(const std::vector<std::string>& clusterTags,
                                   const std::vector<std::string>& nodeTags) {
  return getTags(locationPrefix, clusterTags, nodeTags);
}

}  // namespace corvel::mirdex
