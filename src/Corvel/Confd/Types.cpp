#include "Corvel/Confd/Types.hpp"

#include <utility>

#include "Corvel/JSON.hpp"
#include "Corvel/THH/Registry.hpp"
#include "Corvel/Utils/Files.hpp"

namespace corvel {

CORVEL_DEFINE_RECORD(ConfdReqQ, confdReqQ, CORVEL_CONFD_REQQ_FIELDS)
CORVEL_DEFINE_RECORD(ConfdRequest, confdRq, CORVEL_CONFD_REQUEST_FIELDS)
CORVEL_DEFINE_RECORD(ConfdReply, confdReply, CORVEL_CONFD_REPLY_FIELDS)
CORVEL_DEFINE_RECORD(SignedMessage, signedMsg, CORVEL_SIGNED_MESSAGE_FIELDS)

JSValue JSONTraits<ConfdQuery>::show(const ConfdQuery& q) {
  if (const auto* p = std::get_if<PlainQuery>(&q)) return JSValue::string(p->text);
  if (const auto* d = std::get_if<DictQuery>(&q)) return showJSON(d->query);
  return JSValue::null();
}

Result<ConfdQuery> JSONTraits<ConfdQuery>::read(const JSValue& v) {
  switch (v.kind()) {
    case JSKind::Null:
      return Ok(ConfdQuery{EmptyQuery{}});
    case JSKind::String:
      return Ok(ConfdQuery{PlainQuery{v.asString()}});
    case JSKind::Object: {
      Result<ConfdReqQ> r = readJSON<ConfdReqQ>(v);
      if (r.isBad()) return Bad(std::move(r).error());
      return Ok(ConfdQuery{DictQuery{std::move(r).value()}});
    }
    default:
      return Bad("Cannot deserialise into ConfdQuery the value '" + corvel::show(v) + "'");
  }
}

void ShowTraits<ConfdQuery>::showsPrec(int prec, const ConfdQuery& q, std::string& out) {
  if (const auto* p = std::get_if<PlainQuery>(&q))
    showCon(prec, out, "PlainQuery", p->text);
  else if (const auto* d = std::get_if<DictQuery>(&q))
    showCon(prec, out, "DictQuery", d->query);
  else
    out.append("EmptyQuery");
}

Result<ConfdRequest> newConfdRequest(ConfdRequestType type, ConfdQuery query, const SaltSource& newSalt) {
  Result<std::string> salt = newSalt();
  if (salt.isBad()) return Bad(std::move(salt).error());
  return Ok(ConfdRequest{confdProtocolVersion, type, std::move(query), std::move(salt).value()});
}

Result<ConfdRequest> newConfdRequest(ConfdRequestType type, ConfdQuery query) {
  return newConfdRequest(type, std::move(query), newUUID);
}

}  // namespace corvel

CORVEL_DECLARATIONS(Confd) {
  r.enumeration<corvel::ConfdRequestType>();
  r.enumeration<corvel::ConfdReplyStatus>();
  r.enumeration<corvel::ConfdNodeRole>();
  r.enumeration<corvel::ConfdErrorType>();
  r.enumeration<corvel::ConfdReqField>();
  r.record<corvel::ConfdReqQ>();
  r.record<corvel::ConfdRequest>();
  r.record<corvel::ConfdReply>();
  r.record<corvel::SignedMessage>();
}
