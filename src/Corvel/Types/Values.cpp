#include "Corvel/Types/Values.hpp"

namespace corvel {

JSObject revealValInJSObject(const PrivateJSObject& obj) {
  JSObject out;
  out.reserve(obj.size());
  for (const auto& [k, v] : obj) out.emplace_back(k, v.getPrivate());
  return out;
}

JSValue privateJSObjectToJSON(const PrivateJSObject& obj) { return JSValue::object(revealValInJSObject(obj)); }

}  // namespace corvel
