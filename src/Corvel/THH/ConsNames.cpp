#include "Corvel/THH/ConsNames.hpp"

#include "Corvel/Utils/Unicode.hpp"

namespace corvel {

std::string lowerFirst(std::string_view name) {
  std::string out(name);
  // Case names are identifiers, so the first character is ASCII.
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z') out[0] = static_cast<char>(out[0] - 'A' + 'a');
  return out;
}

std::string keyToCamelWords(std::string_view key) {
  std::string out;
  bool wordStart = true;
  std::size_t pos = 0;
  while (pos < key.size()) {
    if (key[pos] == '_' || key[pos] == '-') {
      wordStart = true;
      ++pos;
      continue;
    }
    std::size_t start = pos;
    char32_t c = decodeUtf8At(key, pos);
    if (wordStart) {
      appendUtf8(out, simpleToUpper(c));
      wordStart = false;
    } else {
      out.append(key.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace corvel
