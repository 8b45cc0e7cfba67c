// Value types of libcurl's multi interface: return codes, message kinds and completion messages,
// and the typed easy options that requests carry.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Show.hpp"

namespace corvel {

// One libcurl easy option with its typed value.
struct EasyOption {
  CURLoption option;
  std::variant<long, std::string, std::vector<std::string>> value;
  friend bool operator==(const EasyOption&, const EasyOption&) = default;
};

}  // namespace corvel
