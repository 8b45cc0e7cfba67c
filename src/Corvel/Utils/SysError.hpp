// Texts of failed system calls, in the form the system gives input/output errors:
// "path: operation: kind (description)".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvel::sys {

// The kind of an error number in words ("does not exist", "permission denied", ...).
std::string errnoKind(int err);
// The path and the operation are left out when empty.
std::string errnoText(std::string_view path, std::string_view operation, int err);
// A user error built from a message, as the platform shows it: "user error (message)".
std::string userErrorText(std::string_view message);
// A number in decimal (for ids and counts inside system messages).
std::string decimal(std::int64_t v);
std::string decimal(std::uint64_t v);
inline std::string decimal(std::uint32_t v) { return decimal(static_cast<std::uint64_t>(v)); }
inline std::string decimal(int v) { return decimal(static_cast<std::int64_t>(v)); }

}  // namespace corvel::sys
