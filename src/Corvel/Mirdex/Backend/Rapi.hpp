// The remote HTTP interface backend: the cluster as four JSON documents (node groups, nodes,
// instances, cluster information) fetched from the remote HTTP interface or read from a directory
// of saved replies, and the readers that turn its objects into the planning model.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/JSON.hpp"
#include "Corvel/Mirdex/Loader.hpp"

namespace corvel::mirdex::rapi {

// ---- transfers ----------------------------------------------------------------------------------

// The largest document the remote HTTP interface may send: the bulk instance list of a large
// cluster stays far below it.
inline constexpr std::size_t kRemoteReplyCap = std::size_t{1} << 30;

// How one HTTP GET is made. Only HTTP and HTTPS are spoken, redirects are never followed and the
// peer's certificate and name are always checked.
struct TransferSettings {
  long connectTimeoutSecs = 15;
  long totalTimeoutSecs = 60;
  // Certificate authorities to trust instead of libcurl's bundle.
  std::optional<std::string> caFile;
  // A longer body ends the transfer.
  std::size_t maxBodyBytes = kRemoteReplyCap;
};

// The body of a successful GET (HTTP status below 400), or the name of libcurl's result code
// ("CurlCouldntConnect", "CurlHttpReturnedError", ...), or replyTooLarge(maxBodyBytes) (Curl/Multi.hpp) for a body
// beyond the cap.
GenericResult<std::string, std::string> httpGet(const std::string& url, const TransferSettings& settings);

// The name under which a libcurl result code is reported.
std::string curlCodeName(int code);

// ---- environment --------------------------------------------------------------------------------

// The environment variable naming a certificate-authority file for the remote HTTP interface.
inline constexpr const char* caFileVariable = "MIRDEX_RAPI_CA_FILE";

struct RapiEnv {
  std::optional<std::string> caFile;
  std::size_t maxReplyBytes = kRemoteReplyCap;
};
// The settings of this process: the CA file from caFileVariable when it is set and not empty.
RapiEnv processRapiEnv();

// ---- loading ------------------------------------------------------------------------------------

// The four replies, each the document or the failure that prevented getting it.
struct ReplySet {
  Result<std::string> groups;
  Result<std::string> nodes;
  Result<std::string> instances;
  Result<std::string> info;
};

inline constexpr std::string_view filePrefix = "file://";

// The address itself when it holds a ':', else "https://" + address + ":5080".
std::string remoteBaseUrl(const std::string& address);
// One GET; a failed transfer is "Curl error for '<url>', error <code name>", a body beyond the
// cap "Reply from '<url>' is larger than <cap> bytes".
Result<std::string> fetchUrl(const RapiEnv& env, const std::string& url);
// The four documents over HTTP, every one fetched even after a failure.
ReplySet fetchReplies(const RapiEnv& env, const std::string& address);
// The file read whole; an input/output error becomes its text.
Result<std::string> readReplyFile(const std::string& path);
// The four documents from the directory that follows "file://" in the address.
ReplySet readReplyFiles(const std::string& address);

// Decodes and assembles the replies; the first failure in the order groups, nodes, instances,
// cluster information is the result.
Result<ClusterData> parseData(const ReplySet& replies);
Result<ClusterData> loadData(const RapiEnv& env, const std::string& address);
Result<ClusterData> loadData(const std::string& address);

// ---- objects ------------------------------------------------------------------------------------

Result<std::pair<std::string, Group>> readRapiGroup(const JSObject& obj);
Result<std::pair<std::string, Node>> readRapiNode(const NameIndex& groups, const JSObject& obj);
Result<std::pair<std::string, Instance>> readRapiInstance(const NameIndex& nodes, const JSObject& obj);

// Puts this backend into the loader's table of remote sources.
void registerBackend();

}  // namespace corvel::mirdex::rapi
