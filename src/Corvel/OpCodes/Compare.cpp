// Equality and ordering of opcodes: by tag, then parameter by parameter. The comparisons of all
// kinds are instantiated here, apart from the declarations.
#include "Corvel/OpCodes.hpp"

namespace corvel {

bool operator==(const OpCode& a, const OpCode& b) {
  return static_cast<const OpCodeVariant&>(a) == static_cast<const OpCodeVariant&>(b);
}

std::partial_ordering operator<=>(const OpCode& a, const OpCode& b) {
  return static_cast<const OpCodeVariant&>(a) <=> static_cast<const OpCodeVariant&>(b);
}

std::partial_ordering operator<=>(const MetaOpCode& a, const MetaOpCode& b) {
  if (auto c = a.metaParams <=> b.metaParams; c != 0) return c;
  return a.metaOpCode <=> b.metaOpCode;
}

}  // namespace corvel
