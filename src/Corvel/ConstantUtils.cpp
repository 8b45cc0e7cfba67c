/*
 * Spells single values as scripting-side or character literals.
 */
#include "Corvel/ConstantUtils.hpp"

#include "Corvel/Utils/Unicode.hpp"

namespace corvel {

std::string pythonCharLiteral(PythonChar c) {
  return "chr(" + showUInt(static_cast<std::uint64_t>(c.unPythonChar)) + ")";
}

std::string pythonNoneLiteral() { return "None"; }

std::string protocolLiteral(Protocol p) { return p == Protocol::Tcp ? "\"tcp\"" : "\"udp\""; }

std::string showCharLiteral(char32_t c) {
  // Both quotes are settled before the string renderer runs, because string and character literals
  // escape opposite quotes: a double quote stays bare here, a single quote takes the backslash.
  if (c == U'\'') return "'\\''";
  if (c == U'"') return "'\"'";
  std::string utf8;
  appendUtf8(utf8, c);
  std::string q = showQuoted(utf8);  // "..." with the string escapes; a single char needs no \&
  return "'" + q.substr(1, q.size() - 2) + "'";
}

}  // namespace corvel
