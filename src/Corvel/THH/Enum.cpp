#include "Corvel/THH/Enum.hpp"

#include "Corvel/Show.hpp"

namespace corvel::enum_detail {

void failToEnum(std::string_view typeName, int64_t k, int64_t last) {
  std::string msg = "toEnum{";
  msg.append(typeName).append("}: tag (").append(showInt(k));
  msg.append(") is outside of enumeration's range (0,").append(showInt(last)).append(")");
  throw ProgrammingError(msg);
}

void failSucc(std::string_view typeName) {
  std::string msg = "succ{";
  msg.append(typeName).append("}: tried to take `succ' of last tag in enumeration");
  throw ProgrammingError(msg);
}

void failPred(std::string_view typeName) {
  std::string msg = "pred{";
  msg.append(typeName).append("}: tried to take `pred' of first tag in enumeration");
  throw ProgrammingError(msg);
}

void failZeroStep(std::string_view typeName, std::string_view op) {
  std::string msg(op);
  msg.append("{").append(typeName).append("}: a step of zero never ends");
  throw ProgrammingError(msg);
}

std::string invalidRawText(std::string_view typeName, std::string_view raw) {
  std::string msg = "Invalid string value for type ";
  msg.append(typeName).append(": ").append(showQuoted(raw));
  return msg;
}

std::string invalidRawInt(std::string_view typeName, int64_t raw) {
  std::string msg = "Invalid string value for type ";
  msg.append(typeName).append(": ").append(showInt(raw));
  return msg;
}

}  // namespace corvel::enum_detail
