#include "Corvel/Luxi.hpp"

#include <algorithm>

#include "Corvel/Constants/Jobs.hpp"
#include "Corvel/Logging.hpp"
#include "Corvel/Utils.hpp"

namespace corvel {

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
