/*
 * Converts between plain JSON objects and PrivateJSObject, pair by pair in order, and shows the
 * private form with its values masked.
 */
#include "Corvel/Types/Values.hpp"

namespace corvel {

JSObject revealValInJSObject(const PrivateJSObject& obj) {
  JSObject out;
  out.reserve(obj.fromJSObject.size());
  for (const auto& [k, v] : obj.fromJSObject) out.emplace_back(k, v.getPrivate());
  return out;
}

Result<PrivateJSObject> JSONTraits<PrivateJSObject>::read(const JSValue& v) {
  // The only refusal here: the values inside are taken unchecked.
  if (!v.isObject()) return Bad("Unable to read JSObject");
  PrivateJSObject out;
  out.fromJSObject.reserve(v.asObject().size());
  for (const auto& [k, x] : v.asObject()) out.fromJSObject.emplace_back(k, Private<JSValue>(x));
  return Ok(std::move(out));
}

// The keys stay visible, the values do not.
void ShowTraits<PrivateJSObject>::showsPrec(int prec, const PrivateJSObject& o, std::string& out) {
  RecordShow r(prec, "JSObject", out);
  // The masking comes from ShowTraits of Private, applied to each value.
  r.field("fromJSObject", o.fromJSObject);
  r.done();
}

}  // namespace corvel
