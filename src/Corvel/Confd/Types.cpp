#include "Corvel/Confd/Types.hpp"
#include "Corvel/THH/Registry.hpp"

CORVEL_DECLARATIONS(Confd) {
  r.enumeration<corvel::ConfdRequestType>();
  r.enumeration<corvel::ConfdReplyStatus>();
  r.enumeration<corvel::ConfdNodeRole>();
  r.enumeration<corvel::ConfdErrorType>();
  r.enumeration<corvel::ConfdReqField>();
}
