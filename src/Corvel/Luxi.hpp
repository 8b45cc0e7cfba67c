// The client and server ends of the LUXI protocol over the query socket: the 25 calls with their
// arguments (LuxiOp) and their names (LuxiReq), connections with the fixed LUXI time-outs, one call
// and its answer, job submission and job status calls, the listening server, and the decoders that
// turn a received call into a LuxiOp.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Corvel/Constants/Jobs.hpp"
#include "Corvel/Errors.hpp"
#include "Corvel/JSON.hpp"
#include "Corvel/Objects/Filter.hpp"
#include "Corvel/OpCodes.hpp"
#include "Corvel/Query/Language.hpp"
#include "Corvel/THH/OpCodeDecl.hpp"
#include "Corvel/Types/Cluster.hpp"
#include "Corvel/Types/Jobs.hpp"
#include "Corvel/UDSServer.hpp"

// The calls live in their own namespace: the query language has records named Query and
// QueryFields of its own.
namespace corvel::luxi {

using Job = std::vector<MetaOpCode>;
using Jobs = std::vector<Job>;

// The priority of a filter rule: a non-negative integer that starts out as 0, so that the call
// record can be built empty and filled.
struct FilterPriority : NonNegative<int64_t> {
  FilterPriority() : NonNegative<int64_t>(forceNonNeg(0)) {}
  FilterPriority(NonNegative<int64_t> n) : NonNegative<int64_t>(n) {}  // NOLINT: the same value
};

// The duration of a watcher pause; its reading failure carries no key name.
Field<TimeAsDoubleJSON> watcherPauseDurationField();

#define CORVEL_LUXI_QUERY_ARGS(F, X)                                                            \
  F(X, What, (simpleField<ItemType>("what")), ItemType)                                         \
  F(X, Fields, (simpleField<std::vector<std::string>>("fields")), std::vector<std::string>)     \
  F(X, Qfilter, (simpleField<Filter<std::string>>("qfilter")), Filter<std::string>)
#define CORVEL_LUXI_QUERY_FIELDS_ARGS(F, X)                                                     \
  F(X, What, (simpleField<ItemType>("what")), ItemType)                                         \
  F(X, Fields, (simpleField<std::vector<std::string>>("fields")), std::vector<std::string>)
#define CORVEL_LUXI_QUERY_NAMES_ARGS(F, X)                                                      \
  F(X, Names, (simpleField<std::vector<std::string>>("names")), std::vector<std::string>)       \
  F(X, Fields, (simpleField<std::vector<std::string>>("fields")), std::vector<std::string>)     \
  F(X, Lock, (simpleField<bool>("lock")), bool)
#define CORVEL_LUXI_QUERY_FILTERS_ARGS(F, X)                                                    \
  F(X, Uuids, (simpleField<std::vector<std::string>>("uuids")), std::vector<std::string>)       \
  F(X, Fields, (simpleField<std::vector<std::string>>("fields")), std::vector<std::string>)
#define CORVEL_LUXI_REPLACE_FILTER_ARGS(F, X)                                                   \
  F(X, Uuid, (optionalNullSerField(simpleField<std::string>("uuid"))), std::optional<std::string>) \
  F(X, Priority, (simpleField<FilterPriority>("priority")), FilterPriority)                     \
  F(X, Predicates, (simpleField<std::vector<FilterPredicate>>("predicates")), std::vector<FilterPredicate>) \
  F(X, Action, (simpleField<FilterAction>("action")), FilterAction)                             \
  F(X, Reason, (simpleField<ReasonTrail>("reason")), ReasonTrail)
#define CORVEL_LUXI_DELETE_FILTER_ARGS(F, X) F(X, Uuid, (simpleField<std::string>("uuid")), std::string)
#define CORVEL_LUXI_QUERY_JOBS_ARGS(F, X)                                                       \
  F(X, Ids, (simpleField<std::vector<JobId>>("ids")), std::vector<JobId>)                       \
  F(X, Fields, (simpleField<std::vector<std::string>>("fields")), std::vector<std::string>)
#define CORVEL_LUXI_QUERY_EXPORTS_ARGS(F, X)                                                    \
  F(X, Nodes, (simpleField<std::vector<std::string>>("nodes")), std::vector<std::string>)       \
  F(X, Lock, (simpleField<bool>("lock")), bool)
#define CORVEL_LUXI_QUERY_CONFIG_VALUES_ARGS(F, X) \
  F(X, Fields, (simpleField<std::vector<std::string>>("fields")), std::vector<std::string>)
#define CORVEL_LUXI_NO_ARGS(F, X)
#define CORVEL_LUXI_QUERY_TAGS_ARGS(F, X)                                                       \
  F(X, Kind, (simpleField<TagKind>("kind")), TagKind)                                           \
  F(X, Name, (simpleField<std::string>("name")), std::string)
#define CORVEL_LUXI_SUBMIT_JOB_ARGS(F, X) F(X, Job, (simpleField<Job>("job")), Job)
#define CORVEL_LUXI_SUBMIT_MANY_JOBS_ARGS(F, X) F(X, Ops, (simpleField<Jobs>("ops")), Jobs)
#define CORVEL_LUXI_WAIT_FOR_JOB_CHANGE_ARGS(F, X)                                              \
  F(X, Job, (simpleField<JobId>("job")), JobId)                                                 \
  F(X, Fields, (simpleField<std::vector<std::string>>("fields")), std::vector<std::string>)     \
  F(X, PrevJob, (simpleField<JSValue>("prev_job")), JSValue)                                    \
  F(X, PrevLog, (simpleField<JSValue>("prev_log")), JSValue)                                    \
  F(X, Tmout, (simpleField<int64_t>("tmout")), int64_t)
#define CORVEL_LUXI_JOB_ARGS(F, X) F(X, Job, (simpleField<JobId>("job")), JobId)
#define CORVEL_LUXI_AUTO_ARCHIVE_JOBS_ARGS(F, X)                                                \
  F(X, Age, (simpleField<int64_t>("age")), int64_t)                                             \
  F(X, Tmout, (simpleField<int64_t>("tmout")), int64_t)
#define CORVEL_LUXI_CANCEL_JOB_ARGS(F, X)                                                       \
  F(X, Job, (simpleField<JobId>("job")), JobId)                                                 \
  F(X, Kill, (simpleField<bool>("kill")), bool)
#define CORVEL_LUXI_CHANGE_JOB_PRIORITY_ARGS(F, X)                                              \
  F(X, Job, (simpleField<JobId>("job")), JobId)                                                 \
  F(X, Priority, (simpleField<int64_t>("priority")), int64_t)
#define CORVEL_LUXI_SET_DRAIN_FLAG_ARGS(F, X) F(X, Flag, (simpleField<bool>("flag")), bool)
#define CORVEL_LUXI_SET_WATCHER_PAUSE_ARGS(F, X) \
  F(X, Duration, (watcherPauseDurationField()), std::optional<TimeAsDoubleJSON>)

#define CORVEL_LUXI_CALLS(X, P)                                         \
  X(P, Query, CORVEL_LUXI_QUERY_ARGS)                                   \
  X(P, QueryFields, CORVEL_LUXI_QUERY_FIELDS_ARGS)                      \
  X(P, QueryNodes, CORVEL_LUXI_QUERY_NAMES_ARGS)                        \
  X(P, QueryGroups, CORVEL_LUXI_QUERY_NAMES_ARGS)                       \
  X(P, QueryNetworks, CORVEL_LUXI_QUERY_NAMES_ARGS)                     \
  X(P, QueryInstances, CORVEL_LUXI_QUERY_NAMES_ARGS)                    \
  X(P, QueryFilters, CORVEL_LUXI_QUERY_FILTERS_ARGS)                    \
  X(P, ReplaceFilter, CORVEL_LUXI_REPLACE_FILTER_ARGS)                  \
  X(P, DeleteFilter, CORVEL_LUXI_DELETE_FILTER_ARGS)                    \
  X(P, QueryJobs, CORVEL_LUXI_QUERY_JOBS_ARGS)                          \
  X(P, QueryExports, CORVEL_LUXI_QUERY_EXPORTS_ARGS)                    \
  X(P, QueryConfigValues, CORVEL_LUXI_QUERY_CONFIG_VALUES_ARGS)         \
  X(P, QueryClusterInfo, CORVEL_LUXI_NO_ARGS)                           \
  X(P, QueryTags, CORVEL_LUXI_QUERY_TAGS_ARGS)                          \
  X(P, SubmitJob, CORVEL_LUXI_SUBMIT_JOB_ARGS)                          \
  X(P, SubmitJobToDrainedQueue, CORVEL_LUXI_SUBMIT_JOB_ARGS)            \
  X(P, SubmitManyJobs, CORVEL_LUXI_SUBMIT_MANY_JOBS_ARGS)               \
  X(P, WaitForJobChange, CORVEL_LUXI_WAIT_FOR_JOB_CHANGE_ARGS)          \
  X(P, PickupJob, CORVEL_LUXI_JOB_ARGS)                                 \
  X(P, ArchiveJob, CORVEL_LUXI_JOB_ARGS)                                \
  X(P, AutoArchiveJobs, CORVEL_LUXI_AUTO_ARCHIVE_JOBS_ARGS)             \
  X(P, CancelJob, CORVEL_LUXI_CANCEL_JOB_ARGS)                          \
  X(P, ChangeJobPriority, CORVEL_LUXI_CHANGE_JOB_PRIORITY_ARGS)         \
  X(P, SetDrainFlag, CORVEL_LUXI_SET_DRAIN_FLAG_ARGS)                   \
  X(P, SetWatcherPause, CORVEL_LUXI_SET_WATCHER_PAUSE_ARGS)

// One LUXI call with its arguments: the case records Query {argWhat, argFields, argQfilter}, ...,
// and the request names ReqQuery, ..., ReqSetWatcherPause in the same order.
CORVEL_DECLARE_LUXI(LuxiOp, LuxiReq, luxiReq, arg, CORVEL_LUXI_CALLS)

}  // namespace corvel::luxi

namespace corvel {

template <>
struct JSONTraits<luxi::FilterPriority> {
  static JSValue show(const luxi::FilterPriority& p) { return showJSON(static_cast<const NonNegative<int64_t>&>(p)); }
  static Result<luxi::FilterPriority> read(const JSValue& v) {
    auto r = readJSON<NonNegative<int64_t>>(v);
    if (r.isBad()) return Bad(std::move(r).error());
    return Ok(luxi::FilterPriority(r.value()));
  }
};
template <>
struct ShowTraits<luxi::FilterPriority> {
  static void showsPrec(int prec, const luxi::FilterPriority& p, std::string& out) {
    corvel::showsPrec(prec, static_cast<const NonNegative<int64_t>&>(p), out);
  }
};

using luxi::LuxiOp;
using luxi::LuxiReq;
using luxi::luxiReqFromRaw;
using luxi::luxiReqToRaw;

template <class T>
using LuxiResult = GenericResult<CorvelException, T>;

// The method name: the case name ("QueryClusterInfo").
const std::string& strOfOp(const LuxiOp& op);
// The call's arguments: its field values in declaration order, an absent optional value as null.
JSValue opToArgs(const LuxiOp& op);

// Decodes a received call: the method names a LuxiReq, the arguments are read positionally.
Result<LuxiOp> decodeLuxiCall(const JSValue& method, const JSValue& args);
// The call from its object form, selected by "OP_ID", with the keys it consumed.
Result<std::pair<LuxiOp, UsedKeys>> luxiOpFromDictWKeys(const JSObject& dict);
Result<LuxiOp> luxiOpFromDict(const JSObject& dict);

// 180 s for each wait for input and for sending one message; the server uses the same.
const ConnectConfig& luxiClientConfig();
// The LUXI server's socket file: owned by the LUXI daemon and the daemons group, mode 0660.
const ServerConfig& luxiConnectConfig();

// Connects to the query socket within 30 s.
IOResult<Client> getLuxiClient(const std::string& path);
IOResult<Server> getLuxiServer(bool setPermissions, const std::string& path);

// Every method text, in ascending character order.
const std::vector<std::string>& allLuxiCalls();

// One call on the connection: the transport's failure, or the call's result (the "result" of a
// successful answer, or the failure the answer carries).
IOResult<LuxiResult<JSValue>> callMethod(const LuxiOp& op, const Client& c);
// Submits the jobs in one call; one job id per job.
IOResult<LuxiResult<std::vector<JobId>>> submitManyJobs(const Client& c, const luxi::Jobs& jobs);
// The status of each job, one per row of the answer.
IOResult<LuxiResult<std::vector<JobStatus>>> queryJobsStatus(const Client& c, const std::vector<JobId>& ids);

// The answer to a job submission: one job id per job; a refused job fails with the daemon's
// reason (and a warning names the jobs accepted before it).
GenericResult<CorvelException, std::vector<JobId>> readSubmitManyJobsAnswer(const JSValue& result);
// The answer to a status query of the "status" field: the first field of each row.
GenericResult<CorvelException, std::vector<JobStatus>> readJobsStatusAnswer(const JSValue& result);

}  // namespace corvel
