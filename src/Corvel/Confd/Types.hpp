// The messages of the configuration daemon's query protocol: its enumerations (each travelling as
// the integer of its position in the declaration), the query, the request and the reply, the
// signed envelope and a client's settings.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/ConstantUtils.hpp"
#include "Corvel/JSON/Conv.hpp"
#include "Corvel/JSON/Value.hpp"
#include "Corvel/THH/Enum.hpp"
#include "Corvel/THH/Record.hpp"

namespace corvel {

// What a request asks the configuration daemon for.
#define CORVEL_CONFD_REQUEST_TYPE_CASES(X) \
  X(ReqPing, 0)                            \
  X(ReqNodeRoleByName, 1)                  \
  X(ReqNodePipByInstPip, 2)                \
  X(ReqClusterMaster, 3)                   \
  X(ReqNodePipList, 4)                     \
  X(ReqMcPipList, 5)                       \
  X(ReqInstIpsList, 6)                     \
  X(ReqNodeDrbd, 7)                        \
  X(ReqNodeInstances, 8)                   \
  X(ReqInstanceDisks, 9)                   \
  X(ReqConfigQuery, 10)                    \
  X(ReqDataCollectors, 11)
CORVEL_DECLARE_ENUM_INT(ConfdRequestType, confdRequestType, CORVEL_CONFD_REQUEST_TYPE_CASES)
CORVEL_ENUM_JSON(ConfdRequestType)

// The outcome a reply reports.
#define CORVEL_CONFD_REPLY_STATUS_CASES(X) \
  X(ReplyStatusOk, 0)                      \
  X(ReplyStatusError, 1)                   \
  X(ReplyStatusNotImpl, 2)
CORVEL_DECLARE_ENUM_INT(ConfdReplyStatus, confdReplyStatus, CORVEL_CONFD_REPLY_STATUS_CASES)
CORVEL_ENUM_JSON(ConfdReplyStatus)

// A node's role as the configuration daemon reports it; unrelated to the configuration's
// one-letter node roles.
#define CORVEL_CONFD_NODE_ROLE_CASES(X) \
  X(NodeRoleMaster, 0)                  \
  X(NodeRoleCandidate, 1)               \
  X(NodeRoleOffline, 2)                 \
  X(NodeRoleDrained, 3)                 \
  X(NodeRoleRegular, 4)
CORVEL_DECLARE_ENUM_INT(ConfdNodeRole, confdNodeRole, CORVEL_CONFD_NODE_ROLE_CASES)
CORVEL_ENUM_JSON(ConfdNodeRole)

// The kind of error the configuration daemon reports.
#define CORVEL_CONFD_ERROR_TYPE_CASES(X) \
  X(ConfdErrorUnknownEntry, 0)           \
  X(ConfdErrorInternal, 1)               \
  X(ConfdErrorArgument, 2)
CORVEL_DECLARE_ENUM_INT(ConfdErrorType, confdErrorType, CORVEL_CONFD_ERROR_TYPE_CASES)
CORVEL_ENUM_JSON(ConfdErrorType)

// The fields a dictionary query may ask for. The dictionary query's keys are the texts
// confdReqqIp ("1"), confdReqqIplist ("2"), confdReqqLink ("0") and confdReqqFields ("3").
#define CORVEL_CONFD_REQ_FIELD_CASES(X) \
  X(ReqFieldName, 0)                    \
  X(ReqFieldIp, 1)                      \
  X(ReqFieldMNodePip, 2)
CORVEL_DECLARE_ENUM_INT(ConfdReqField, confdReqField, CORVEL_CONFD_REQ_FIELD_CASES)
CORVEL_ENUM_JSON(ConfdReqField)

// ---- queries ---------------------------------------------------------------------------------

// A dictionary query. Its keys run "1", "2", "0", "3" (the order of the written object and of the
// positional form); the texts are kept as given, unchecked.
using ConfdReqQText = std::optional<std::string>;
using ConfdReqQTexts = std::vector<std::string>;
using ConfdReqQFieldList = std::vector<ConfdReqField>;
#define CORVEL_CONFD_REQQ_FIELDS(F, X)                                                                        \
  F(X, Ip, (renameField("Ip", optionalField(simpleField<std::string>(confdReqqIp)))), ConfdReqQText)         \
  F(X, IpList, (renameField("IpList", defaultField(ConfdReqQTexts{}, simpleField<ConfdReqQTexts>(confdReqqIplist)))), \
    ConfdReqQTexts)                                                                                           \
  F(X, Link, (renameField("Link", optionalField(simpleField<std::string>(confdReqqLink)))), ConfdReqQText)   \
  F(X, Fields,                                                                                                \
    (renameField("Fields", defaultField(ConfdReqQFieldList{}, simpleField<ConfdReqQFieldList>(confdReqqFields)))), \
    ConfdReqQFieldList)
CORVEL_DECLARE_RECORD(ConfdReqQ, confdReqQ, CORVEL_CONFD_REQQ_FIELDS)

// The three alternatives of a query: none (JSON null), a plain text (a JSON string) or a
// dictionary query (a JSON object).
struct EmptyQuery {
  friend bool operator==(const EmptyQuery&, const EmptyQuery&) = default;
};
struct PlainQuery {
  std::string text;
  friend bool operator==(const PlainQuery&, const PlainQuery&) = default;
};
struct DictQuery {
  ConfdReqQ query;
  friend bool operator==(const DictQuery&, const DictQuery&) = default;
};
using ConfdQuery = std::variant<EmptyQuery, PlainQuery, DictQuery>;

// Unlike a text field, a plain query is only ever a JSON string; a JSON object must read as a
// dictionary query, and its failure is passed on unchanged.
template <>
struct JSONTraits<ConfdQuery> {
  static JSValue show(const ConfdQuery& q);
  static Result<ConfdQuery> read(const JSValue& v);
};

template <>
struct ShowTraits<ConfdQuery> {
  static void showsPrec(int prec, const ConfdQuery& q, std::string& out);
};

// ---- requests and replies --------------------------------------------------------------------

// A request; a missing or null "query" is EmptyQuery.
#define CORVEL_CONFD_REQUEST_FIELDS(F, X)                                                     \
  F(X, Protocol, (simpleField<int64_t>("protocol")), int64_t)                                 \
  F(X, Type, (simpleField<ConfdRequestType>("type")), ConfdRequestType)                       \
  F(X, Query, (defaultField(ConfdQuery{EmptyQuery{}}, simpleField<ConfdQuery>("query"))), ConfdQuery) \
  F(X, Rsalt, (simpleField<std::string>("rsalt")), std::string)
CORVEL_DECLARE_RECORD(ConfdRequest, confdRq, CORVEL_CONFD_REQUEST_FIELDS)

// A reply; its answer is any JSON value, kept as received.
#define CORVEL_CONFD_REPLY_FIELDS(F, X)                                      \
  F(X, Protocol, (simpleField<int64_t>("protocol")), int64_t)                \
  F(X, Status, (simpleField<ConfdReplyStatus>("status")), ConfdReplyStatus)  \
  F(X, Answer, (simpleField<JSValue>("answer")), JSValue)                    \
  F(X, Serial, (simpleField<int64_t>("serial")), int64_t)
CORVEL_DECLARE_RECORD(ConfdReply, confdReply, CORVEL_CONFD_REPLY_FIELDS)

// Where a new request's salt comes from: a fresh UUID text, or the source's failure.
using SaltSource = std::function<Result<std::string>()>;

// A request of the current protocol version salted with a fresh UUID; a failure to read the
// UUID source is passed on and no request is made.
Result<ConfdRequest> newConfdRequest(ConfdRequestType type, ConfdQuery query, const SaltSource& newSalt);
Result<ConfdRequest> newConfdRequest(ConfdRequestType type, ConfdQuery query);

// ---- signed envelopes and client settings -----------------------------------------------------

// A message with its salt and the keyed digest that signs it, all three as texts; nothing here
// computes or checks the digest.
#define CORVEL_SIGNED_MESSAGE_FIELDS(F, X)                 \
  F(X, Hmac, (simpleField<std::string>("hmac")), std::string) \
  F(X, Msg, (simpleField<std::string>("msg")), std::string)   \
  F(X, Salt, (simpleField<std::string>("salt")), std::string)
CORVEL_DECLARE_RECORD(SignedMessage, signedMsg, CORVEL_SIGNED_MESSAGE_FIELDS)

// The key of the message digests. Key material has deliberately no text, JSON or log form, so no
// debug text, message or log line can reveal it.
class HmacKey {
 public:
  HmacKey() = default;
  explicit HmacKey(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// A client's settings: the digest key, the peers to address and the daemon's port on them.
struct ConfdClient {
  HmacKey hmacKey;
  std::vector<std::string> peers;
  uint16_t serverPort = 0;
};

}  // namespace corvel
