#include "Corvel/Rpc/Upload.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "Corvel/Rpc/JobQueue.hpp"
#include "Corvel/THH/Registry.hpp"
#include "Corvel/Utils/Files.hpp"
#include "Corvel/Utils/IoError.hpp"
#include "Corvel/VCluster.hpp"

namespace corvel {

CORVEL_DEFINE_RECORD(RpcCallUploadFile, rpcCallUploadFile, CORVEL_RPC_UPLOAD_FILE_FIELDS)
CORVEL_DEFINE_RECORD(RpcResultUploadFile, rpcResultUploadFile, CORVEL_RPC_UPLOAD_NO_FIELDS)

RpcOutcome<RpcResultUploadFile> RpcCallTraits<RpcCallUploadFile>::fill(const RpcCallUploadFile&,
                                                                      const JSValue& payload) {
  if (payload.isNull()) return Ok(RpcResultUploadFile{});
  return Bad(RpcError::jsonDecodeError(expectedNullText(payload)));
}

GenericResult<CorvelException, RpcCallUploadFile> prepareRpcCallUploadFile(const RuntimeEnts& ents,
                                                                          const std::string& path) {
  using R = GenericResult<CorvelException, RpcCallUploadFile>;
  auto fail = [](std::string msg) { return R::bad(CorvelException::GenericError(std::move(msg))); };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(ioErrorFromErrno(errno, "getFileStatus", path).text());
  auto bytes = readFileBytes(path);
  if (bytes.isBad()) return fail(bytes.error());
  auto notOurs = [&](uint64_t id) {
    return "Uid/gid " + show(id) + " not found, probably file " + show(path) + " isn't a Corvel file";
  };
  auto user = ents.reUidToUser.find(st.st_uid);
  if (user == ents.reUidToUser.end()) return fail(notOurs(st.st_uid));
  auto group = ents.reGidToGroup.find(st.st_gid);
  if (group == ents.reGidToGroup.end()) return fail(notOurs(st.st_gid));
  return R::ok(RpcCallUploadFile{makeVirtualPath(path), packCompressed(std::move(bytes).value()), st.st_mode,
                                 user->second, group->second, ClockTime{st.st_atim.tv_sec, 0},
                                 ClockTime{st.st_mtim.tv_sec, 0}});
}

}  // namespace corvel

CORVEL_DECLARATIONS(RpcUpload) {
  using namespace corvel;
  r.record<RpcCallUploadFile>();
  r.record<RpcResultUploadFile>();
}
