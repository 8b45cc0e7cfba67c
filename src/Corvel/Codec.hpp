// Whole byte strings to and from one zlib stream (level 3, 15-bit window).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Corvel/BasicTypes.hpp"

namespace corvel {

std::string compressZlib(std::string_view bytes);

// A damaged, incomplete or over-long input fails with a message beginning "Zlib: "; nothing
// partial is returned.
Result<std::string> decompressZlib(std::string_view bytes);

// The bound for payloads that arrive from peers: a small stream must not expand without limit.
inline constexpr std::size_t kMaxDecompressedSize = std::size_t{64} << 20;

// As above, failing ("Zlib: ... limit of N bytes") as soon as the output would pass maxSize bytes.
Result<std::string> decompressZlib(std::string_view bytes, std::size_t maxSize);

// The longest zlib stream that compressZlib makes for maxSize bytes; longer input cannot fit.
std::size_t maxCompressedSize(std::size_t maxSize);

}  // namespace corvel
