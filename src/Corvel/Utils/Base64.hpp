// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks) of byte strings.
#pragma once

#include <string>
#include <string_view>

#include "Corvel/BasicTypes.hpp"

namespace corvel {

std::string encodeBase64(std::string_view bytes);

// Strict: the length must be a multiple of four, padding only at the end, no other characters,
// and the unused bits of the last group zero, so every byte string has exactly one accepted text.
Result<std::string> decodeBase64(std::string_view text);

}  // namespace corvel
