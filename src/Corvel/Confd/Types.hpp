// The enumerations of the configuration daemon's query protocol. Each travels as the integer of
// its position in the declaration.
#pragma once

#include "Corvel/ConstantUtils.hpp"
#include "Corvel/THH/Enum.hpp"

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

}  // namespace corvel
