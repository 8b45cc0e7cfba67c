// The writer of opcodes and meta-opcodes. The pairs come from the kinds' declarations, which the
// catalogue generates: every parameter's own writer, in declaration order, behind "OP_ID".
#include <utility>

#include "Corvel/OpCodes.hpp"

namespace corvel {

JSObject DictObject<OpCode>::toDict(const OpCode& op) {
  JSObject out;
  sumDecl<OpCode>().toDict(&op, out);
  return out;
}

JSValue JSONTraits<OpCode>::show(const OpCode& op) { return JSValue::object(DictObject<OpCode>::toDict(op)); }

JSObject DictObject<MetaOpCode>::toDict(const MetaOpCode& m) {
  JSObject out = recordToDict(m.metaParams);
  sumDecl<OpCode>().toDict(&m.metaOpCode, out);
  return out;
}

JSValue JSONTraits<MetaOpCode>::show(const MetaOpCode& m) { return JSValue::object(DictObject<MetaOpCode>::toDict(m)); }

// ---- instance requests of a multi-allocation -------------------------------------------------------

namespace {

// The secret parameters of one request: each value replaced, keys and their order kept. A value
// that is no object at all is replaced as a whole.
JSValue redactSecrets(const JSValue& secrets) {
  if (!secrets.isObject()) return JSValue::string(redacted);
  JSObject out;
  out.reserve(secrets.asObject().size());
  for (const auto& kv : secrets.asObject()) out.emplace_back(kv.first, JSValue::string(redacted));
  return JSValue::object(std::move(out));
}

JSValue redactRequest(const JSValue& request) {
  if (!request.isObject() || !request.lookup("osparams_secret")) return request;
  JSObject out = request.asObject();
  for (auto& kv : out)  // every pair under the key: a repeated key must not leak either
    if (kv.first == "osparams_secret") kv.second = redactSecrets(kv.second);
  return JSValue::object(std::move(out));
}

}  // namespace

JSValue showInstanceRequests(const std::vector<JSValue>& requests) {
  JSArray out;
  out.reserve(requests.size());
  for (const JSValue& r : requests) out.push_back(redactRequest(r));
  return JSValue::array(std::move(out));
}

Field<std::vector<JSValue>> redactingInstanceRequests(Field<std::vector<JSValue>> f) {
  f.fieldShow = [](const std::vector<JSValue>& requests) {
    return std::pair<JSValue, JSObject>(showInstanceRequests(requests), {});
  };
  return f;
}

}  // namespace corvel
