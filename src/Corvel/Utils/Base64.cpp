/*
 * Turns byte strings into padded base64 text and back. Both directions pack a group, three bytes
 * or four characters, into the low 24 bits of one integer. They share one alphabet: the encoder
 * indexes it directly, the decoder through an inverse table built from it at compile time.
 * Decoding stops at the first fault and returns an error without partial output.
 */
#include "Corvel/Utils/Base64.hpp"

#include <array>
#include <cstdint>

#include "Corvel/Show.hpp"

namespace corvel {

namespace {
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> makeDecodeTable() {
  std::array<int, 256> t{};
  // Bytes outside the alphabet keep -1, '=' among them, so padding in a wrong place is refused as
  // an invalid character.
  for (auto& x : t) x = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  return t;
}
constexpr std::array<int, 256> decodeTable = makeDecodeTable();
}  // namespace

std::string encodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Through unsigned char first: where char is signed, a byte from 0x80 up would sign-extend and
  // overwrite its neighbours in the group.
  auto at = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    unsigned v = at(i) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

Result<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return Bad("invalid base64 length " + show(static_cast<int64_t>(text.size())));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // "Zg==" gives 2; "Zg=x" gives 0, and its '=' then fails the table lookup.
    if (last) pad = text[i + 3] == '=' ? (text[i + 2] == '=' ? 2 : 1) : 0;
    unsigned v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      if (k >= 4 - static_cast<std::size_t>(pad)) {
        v <<= 6;
        continue;
      }
      int d = decodeTable[c];
      if (d < 0) return Bad("invalid base64 character at offset " + show(static_cast<int64_t>(i + k)));
      v = (v << 6) | static_cast<unsigned>(d);
    }
    // "Zg==" packs to 0x660000 and yields one byte, 0x66; "Zh==" packs to 0x661000, whose leftover
    // bits would be lost, so it is refused.
    if ((pad == 2 && (v & 0xFFFF) != 0) || (pad == 1 && (v & 0xFF) != 0))
      return Bad("invalid base64 padding bits at offset " + show(static_cast<int64_t>(i)));
    out += static_cast<char>((v >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return Ok(std::move(out));
}

}  // namespace corvel
