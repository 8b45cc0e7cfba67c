#include "Corvel/Luxi.hpp"

#include <algorithm>

#include "Corvel/Constants/Jobs.hpp"
#include "Corvel/Logging.hpp"
#include "Corvel/THH/Registry.hpp"
#include "Corvel/Utils.hpp"

namespace corvel::luxi {

Field<TimeAsDoubleJSON> watcherPauseDurationField() {
  return optionalNullSerField(customField<TimeAsDoubleJSON>(
      [](const JSObject&, const JSValue& v) { return readJSON<TimeAsDoubleJSON>(v); },
      [](const TimeAsDoubleJSON& t) { return std::pair<JSValue, JSObject>(showJSON(t), {}); }, {},
      simpleField<TimeAsDoubleJSON>("duration")));
}

CORVEL_DEFINE_LUXI(LuxiOp, arg, CORVEL_LUXI_CALLS)

}  // namespace corvel::luxi

namespace corvel {

using namespace luxi;

const std::string& strOfOp(const LuxiOp& op) { return sumCaseName(op); }

JSValue opToArgs(const LuxiOp& op) { return sumToArgs(op); }

Result<std::pair<LuxiOp, UsedKeys>> luxiOpFromDictWKeys(const JSObject& dict) {
  return sumFromDictWKeys<LuxiOp>(dict);
}

Result<LuxiOp> luxiOpFromDict(const JSObject& dict) { return sumFromDict<LuxiOp>(dict); }

// ---- decoding a received call ----

namespace {

template <class T>
Result<T> readArgs(const JSValue& v) {
  return fromJVal<T>(v);
}

// Reads the list, then insists on exactly one element: every element must convert first.
template <class T>
Result<T> oneElement(const JSValue& args, const char* place) {
  auto r = fromJVal<std::vector<T>>(args);
  if (r.isBad()) return Bad(std::move(r).error());
  if (r.value().size() != 1)
    return Bad(std::string(place) + ": expected exactly one argument, got " + showUInt(r.value().size()));
  return Ok(std::move(r).value().front());
}

// A list where null stands for the empty list; anything else is read with fromJVal on its own.
template <class T>
Result<std::vector<T>> nullableList(const JSValue& v) {
  if (v.isNull()) return Ok(std::vector<T>{});
  return fromJVal<std::vector<T>>(v);
}

Result<Job> readJobOf(const JSValue& args, const char* method) {
  auto one = oneElement<std::vector<JSValue>>(args, method);
  if (one.isBad()) return Bad(std::move(one).error());
  Job job;
  for (const JSValue& v : one.value()) {
    auto op = readJSON<MetaOpCode>(v);
    if (op.isBad()) return Bad(std::string(method) + ": " + op.error());
    job.push_back(std::move(op).value());
  }
  return Ok(std::move(job));
}

#define CORVEL_LUXI_TRY_(var, expr)                                \
  auto var##R_ = (expr);                                           \
  if (var##R_.isBad()) return Bad(std::move(var##R_).error());     \
  auto var = std::move(var##R_).value()

Result<LuxiOp> decodeQueryNames(LuxiReq req, const JSValue& args) {
  CORVEL_LUXI_TRY_(t, (readArgs<std::tuple<std::vector<std::string>, std::vector<std::string>, bool>>(args)));
  auto [names, fields, lock] = std::move(t);
  switch (req) {
    case LuxiReq::ReqQueryNodes:
      return Ok(LuxiOp(QueryNodes{names, fields, lock}));
    case LuxiReq::ReqQueryGroups:
      return Ok(LuxiOp(QueryGroups{names, fields, lock}));
    case LuxiReq::ReqQueryNetworks:
      return Ok(LuxiOp(QueryNetworks{names, fields, lock}));
    default:
      return Ok(LuxiOp(QueryInstances{names, fields, lock}));
  }
}

Result<LuxiOp> decodeWaitForJobChange(const JSValue& args) {
  const std::string prefix = "Parsing WaitForJobChange message: ";
  if (!args.isArray() || args.asArray().size() != 5) return Bad(prefix + "Not enough values");
  const JSArray& a = args.asArray();
  auto job = parseJobId(a[0]);
  if (job.isBad()) return Bad(prefix + job.error());
  auto fields = readJSON<std::vector<std::string>>(a[1]);
  if (fields.isBad()) return Bad(prefix + fields.error());
  if (!a[4].isNumber()) return Bad(prefix + "Unable to read Int");
  auto tmout = readJSON<int64_t>(a[4]);
  if (tmout.isBad()) return Bad(prefix + tmout.error());
  return Ok(LuxiOp(WaitForJobChange{job.value(), fields.value(), a[2], a[3], tmout.value()}));
}

Result<LuxiOp> decodeCancelJob(const JSValue& args) {
  auto both = readArgs<std::pair<JobId, bool>>(args);
  if (both.isOk()) return Ok(LuxiOp(CancelJob{both.value().first, both.value().second}));
  Result<JobId> one = Bad(std::string("Unable to read 1 tuple"));
  if (args.isArray() && args.asArray().size() == 1) one = readJSON<JobId>(args.asArray()[0]);
  if (one.isOk()) return Ok(LuxiOp(CancelJob{one.value(), false}));
  return Bad(both.error() + "; Cannot convert value '" + displayJSON(args) + "', error: " + one.error());
}

LuxiOp decodeSetWatcherPause(const JSValue& args) {
  if (!args.isArray() || args.asArray().size() != 1) return LuxiOp(SetWatcherPause{std::nullopt});
  auto t = readJSON<TimeAsDoubleJSON>(args.asArray()[0]);
  if (t.isBad()) return LuxiOp(SetWatcherPause{std::nullopt});
  return LuxiOp(SetWatcherPause{t.value()});
}

}  // namespace

Result<LuxiOp> decodeLuxiCall(const JSValue& method, const JSValue& args) {
  auto req = readJSON<LuxiReq>(method);
  if (req.isBad()) return Bad("Unable to parse LUXI request method: " + req.error());
  using R = LuxiReq;
  switch (req.value()) {
    case R::ReqQuery: {
      CORVEL_LUXI_TRY_(t, (readArgs<std::tuple<ItemType, std::vector<std::string>, Filter<std::string>>>(args)));
      return Ok(LuxiOp(luxi::Query{std::get<0>(t), std::get<1>(t), std::get<2>(t)}));
    }
    case R::ReqQueryFields: {
      CORVEL_LUXI_TRY_(p, (readArgs<std::pair<ItemType, JSValue>>(args)));
      CORVEL_LUXI_TRY_(fields, nullableList<std::string>(p.second));
      return Ok(LuxiOp(luxi::QueryFields{p.first, fields}));
    }
    case R::ReqQueryNodes:
    case R::ReqQueryGroups:
    case R::ReqQueryNetworks:
    case R::ReqQueryInstances:
      return decodeQueryNames(req.value(), args);
    case R::ReqQueryFilters: {
      CORVEL_LUXI_TRY_(p, (readArgs<std::pair<JSValue, std::vector<std::string>>>(args)));
      CORVEL_LUXI_TRY_(uuids, nullableList<std::string>(p.first));
      return Ok(LuxiOp(QueryFilters{uuids, p.second}));
    }
    case R::ReqReplaceFilter: {
      using Args = Tuple5<MaybeForJSON<std::string>, FilterPriority, std::vector<FilterPredicate>, FilterAction,
                          ReasonTrail>;
      CORVEL_LUXI_TRY_(t, readArgs<Args>(args));
      auto& [uuid, prio, preds, action, reason] = t.unTuple5;
      return Ok(LuxiOp(ReplaceFilter{uuid.unMaybeForJSON, prio, preds, action, reason}));
    }
    case R::ReqDeleteFilter: {
      CORVEL_LUXI_TRY_(uuid, oneElement<std::string>(args, "DeleteFilter"));
      return Ok(LuxiOp(DeleteFilter{uuid}));
    }
    case R::ReqQueryJobs: {
      CORVEL_LUXI_TRY_(p, (readArgs<std::pair<JSValue, std::vector<std::string>>>(args)));
      CORVEL_LUXI_TRY_(ids, nullableList<JobId>(p.first));
      return Ok(LuxiOp(QueryJobs{ids, p.second}));
    }
    case R::ReqQueryExports: {
      CORVEL_LUXI_TRY_(p, (readArgs<std::pair<std::vector<std::string>, bool>>(args)));
      return Ok(LuxiOp(QueryExports{p.first, p.second}));
    }
    case R::ReqQueryConfigValues: {
      CORVEL_LUXI_TRY_(fields, oneElement<std::vector<std::string>>(args, "QueryConfigValues"));
      return Ok(LuxiOp(QueryConfigValues{fields}));
    }
    case R::ReqQueryClusterInfo:
      return Ok(LuxiOp(QueryClusterInfo{}));
    case R::ReqQueryTags: {
      CORVEL_LUXI_TRY_(p, (readArgs<std::pair<TagKind, std::string>>(args)));
      return Ok(LuxiOp(QueryTags{p.first, p.second}));
    }
    case R::ReqSubmitJob: {
      CORVEL_LUXI_TRY_(job, readJobOf(args, "SubmitJob"));
      return Ok(LuxiOp(SubmitJob{job}));
    }
    case R::ReqSubmitJobToDrainedQueue: {
      CORVEL_LUXI_TRY_(job, readJobOf(args, "SubmitJobToDrainedQueue"));
      return Ok(LuxiOp(SubmitJobToDrainedQueue{job}));
    }
    case R::ReqSubmitManyJobs: {
      CORVEL_LUXI_TRY_(all, oneElement<std::vector<JSValue>>(args, "SubmitManyJobs"));
      Jobs jobs;
      for (const JSValue& v : all) {
        auto job = readJSON<Job>(v);
        if (job.isBad()) return Bad("SubmitManyJobs: " + job.error());
        jobs.push_back(std::move(job).value());
      }
      return Ok(LuxiOp(SubmitManyJobs{jobs}));
    }
    case R::ReqWaitForJobChange:
      return decodeWaitForJobChange(args);
    case R::ReqPickupJob: {
      CORVEL_LUXI_TRY_(job, oneElement<JobId>(args, "PickupJob"));
      return Ok(LuxiOp(PickupJob{job}));
    }
    case R::ReqArchiveJob: {
      CORVEL_LUXI_TRY_(job, oneElement<JobId>(args, "ArchiveJob"));
      return Ok(LuxiOp(ArchiveJob{job}));
    }
    case R::ReqAutoArchiveJobs: {
      CORVEL_LUXI_TRY_(p, (readArgs<std::pair<int64_t, int64_t>>(args)));
      return Ok(LuxiOp(AutoArchiveJobs{p.first, p.second}));
    }
    case R::ReqCancelJob:
      return decodeCancelJob(args);
    case R::ReqChangeJobPriority: {
      CORVEL_LUXI_TRY_(p, (readArgs<std::pair<JobId, int64_t>>(args)));
      return Ok(LuxiOp(ChangeJobPriority{p.first, p.second}));
    }
    case R::ReqSetDrainFlag: {
      CORVEL_LUXI_TRY_(flag, oneElement<bool>(args, "SetDrainFlag"));
      return Ok(LuxiOp(SetDrainFlag{flag}));
    }
    case R::ReqSetWatcherPause:
      return Ok(decodeSetWatcherPause(args));
  }
  return Bad(std::string("Unable to parse LUXI request method: unknown request"));
}

#undef CORVEL_LUXI_TRY_

// ---- the client ----

IOResult<LuxiResult<JSValue>> callMethod(const LuxiOp& op, const Client& c) {
  using R = IOResult<LuxiResult<JSValue>>;
  auto sent = sendMsg(c, buildCallJS(JSValue::string(strOfOp(op)), opToArgs(op)));
  if (sent.isBad()) return R::bad(sent.error());
  auto answer = recvMsg(c);
  if (answer.isBad()) return R::bad(answer.error());
  return R::ok(parseResponse(answer.value()));
}

IOResult<LuxiResult<std::vector<JobId>>> submitManyJobs(const Client& c, const Jobs& jobs) {
  using R = IOResult<LuxiResult<std::vector<JobId>>>;
  auto r = callMethod(LuxiOp(SubmitManyJobs{jobs}), c);
  if (r.isBad()) return R::bad(r.error());
  if (r.value().isBad()) return R::ok(LuxiResult<std::vector<JobId>>::bad(r.value().error()));
  return R::ok(readSubmitManyJobsAnswer(r.value().value()));
}

IOResult<LuxiResult<std::vector<JobStatus>>> queryJobsStatus(const Client& c, const std::vector<JobId>& ids) {
  using R = IOResult<LuxiResult<std::vector<JobStatus>>>;
  auto r = callMethod(LuxiOp(QueryJobs{ids, {"status"}}), c);
  if (r.isBad()) return R::bad(r.error());
  if (r.value().isBad()) return R::ok(LuxiResult<std::vector<JobStatus>>::bad(r.value().error()));
  return R::ok(readJobsStatusAnswer(r.value().value()));
}

const ConnectConfig& luxiClientConfig() {
  static const ConnectConfig c{luxiDefRwto, luxiDefRwto};
  return c;
}

const ServerConfig& luxiConnectConfig() {
  static const ServerConfig c{
      FilePermissions{CorvelLuxid, ExtraGroup(DaemonsGroup), static_cast<std::uint32_t>(luxiSocketPerms)},
      luxiClientConfig()};
  return c;
}

IOResult<Client> getLuxiClient(const std::string& path) {
  return connectClient(luxiClientConfig(), luxiDefCtmo, path);
}

IOResult<Server> getLuxiServer(bool setPermissions, const std::string& path) {
  return connectServer(luxiConnectConfig(), setPermissions, path);
}

const std::vector<std::string>& allLuxiCalls() {
  static const std::vector<std::string> calls = [] {
    std::vector<std::string> v(luxiReqAll().begin(), luxiReqAll().end());
    std::sort(v.begin(), v.end());
    return v;
  }();
  return calls;
}

GenericResult<CorvelException, std::vector<JobId>> readSubmitManyJobsAnswer(const JSValue& result) {
  using R = GenericResult<CorvelException, std::vector<JobId>>;
  if (!result.isArray()) {
    std::string text = "Cannot parse response from Corvel: Ok ";
    showsPrec(11, result, text);
    return R::bad(CorvelException::LuxiError(std::move(text)));
  }
  std::vector<JobId> ids;
  for (const JSValue& e : result.asArray()) {
    const bool pair = e.isArray() && e.asArray().size() == 2 && e.asArray()[0].isBool();
    if (pair && e.asArray()[0].asBool()) {
      auto id = parseJobId(e.asArray()[1]);
      if (id.isBad()) return R::bad(CorvelException::LuxiError(id.error()));
      ids.push_back(id.value());
      continue;
    }
    if (pair && e.asArray()[1].isString()) {
      // The jobs accepted before the refusal exist on the cluster: say which, as the result cannot.
      if (!ids.empty()) {
        std::vector<std::string> accepted;
        for (const JobId& j : ids) accepted.push_back(showInt(j.fromJobId));
        logWarning("A job was refused after these jobs were accepted: " + commaJoin(accepted));
      }
      return R::bad(CorvelException::LuxiError(e.asArray()[1].asString()));
    }
    return R::bad(CorvelException::LuxiError("Unknown result from the master daemon: " + encodeJSONPretty(e)));
  }
  return R::ok(std::move(ids));
}

GenericResult<CorvelException, std::vector<JobStatus>> readJobsStatusAnswer(const JSValue& result) {
  using R = GenericResult<CorvelException, std::vector<JobStatus>>;
  auto rows = readJSON<std::vector<std::vector<JobStatus>>>(result);
  if (rows.isBad()) return R::bad(CorvelException::LuxiError(rows.error()));
  std::vector<JobStatus> out;
  out.reserve(rows.value().size());
  for (const auto& row : rows.value()) {
    if (row.empty()) return R::bad(CorvelException::LuxiError("Missing job status field"));
    out.push_back(row.front());
  }
  return R::ok(std::move(out));
}

}  // namespace corvel

CORVEL_DECLARATIONS(Luxi) {
  r.luxiCalls<corvel::luxi::LuxiOp>();
  r.enumeration<corvel::luxi::LuxiReq>();
}
