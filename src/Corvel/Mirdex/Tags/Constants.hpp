// Tag prefixes through which the cluster's tags instruct the planning tools.
#pragma once

#include <string_view>

namespace corvel::mirdex {

inline constexpr std::string_view exTagsPrefix = "mirdex:iextags:";
inline constexpr std::string_view standbyPrefix = "mirdex:standby:";
inline constexpr std::string_view migrationPrefix = "mirdex:migration:";
inline constexpr std::string_view allowMigrationPrefix = "mirdex:allowmigration:";
inline constexpr std::string_view locationPrefix = "mirdex:nlocation:";
inline constexpr std::string_view desiredLocationPrefix = "mirdex:desiredlocation:";
inline constexpr std::string_view standbyAuto = "mirdex:standby:auto";
inline constexpr std::string_view autoRepairTagPrefix = "corvel:watcher:autorepair:";
inline constexpr std::string_view autoRepairTagEnabled = "corvel:watcher:autorepair:";
inline constexpr std::string_view autoRepairTagPending = "corvel:watcher:autorepair:pending:";
inline constexpr std::string_view autoRepairTagResult = "corvel:watcher:autorepair:result:";
inline constexpr std::string_view autoRepairTagSuspended = "corvel:watcher:autorepair:suspend:";

}  // namespace corvel::mirdex
