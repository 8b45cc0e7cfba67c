/*
 * Builds the cluster model from four JSON documents: groups, nodes, instances and cluster info.
 * loadData picks the source by the form of the address: replies saved in a directory, or HTTP
 * requests sent one after another. Either way the four results, failed ones included, travel in
 * one ReplySet to parseData, which turns them into objects and reports the first failure. The
 * documents depend on one another: nodes are resolved against the groups, and instances and the
 * master against the nodes. Errors travel as Result values, and the parsed JSON is kept until the
 * end so that the finished figures can be checked against the numbers as written.
 */
#include "Corvel/Mirdex/Backend/Rapi.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "Corvel/ConstantsBase.hpp"
#include "Corvel/Curl/Multi.hpp"
#include "Corvel/Mirdex/ExtLoader.hpp"
#include "Corvel/Utils/IoError.hpp"

namespace corvel::mirdex::rapi {

// ---- transfers ----------------------------------------------------------------------------------

std::string curlCodeName(int code) {
  // Older libcurl names are often aliases of current ones, so adding a case for an alias of a
  // listed code is a duplicate label and does not compile.
  switch (static_cast<CURLcode>(code)) {
    case CURLE_OK: return "CurlOK";
    case CURLE_UNSUPPORTED_PROTOCOL: return "CurlUnsupportedProtocol";
    case CURLE_FAILED_INIT: return "CurlFailedInit";
    case CURLE_URL_MALFORMAT: return "CurlUrlMalformat";
    case CURLE_NOT_BUILT_IN: return "CurlNotBuiltIn";
    case CURLE_COULDNT_RESOLVE_PROXY: return "CurlCouldntResolveProxy";
    case CURLE_COULDNT_RESOLVE_HOST: return "CurlCouldntResolveHost";
    case CURLE_COULDNT_CONNECT: return "CurlCouldntConnect";
    case CURLE_WEIRD_SERVER_REPLY: return "CurlWeirdServerReply";
    case CURLE_REMOTE_ACCESS_DENIED: return "CurlRemoteAccessDenied";
    case CURLE_HTTP2: return "CurlHttp2";
    case CURLE_PARTIAL_FILE: return "CurlPartialFile";
    case CURLE_HTTP_RETURNED_ERROR: return "CurlHttpReturnedError";
    case CURLE_WRITE_ERROR: return "CurlWriteError";
    case CURLE_READ_ERROR: return "CurlReadError";
    case CURLE_OUT_OF_MEMORY: return "CurlOutOfMemory";
    case CURLE_OPERATION_TIMEDOUT: return "CurlOperationTimeout";
    case CURLE_RANGE_ERROR: return "CurlRangeError";
    case CURLE_SSL_CONNECT_ERROR: return "CurlSSLConnectError";
    case CURLE_BAD_DOWNLOAD_RESUME: return "CurlBadDownloadResume";
    case CURLE_FUNCTION_NOT_FOUND: return "CurlFunctionNotFound";
    case CURLE_ABORTED_BY_CALLBACK: return "CurlAbortedByCallback";
    case CURLE_BAD_FUNCTION_ARGUMENT: return "CurlBadFunctionArgument";
    case CURLE_INTERFACE_FAILED: return "CurlInterfaceFailed";
    case CURLE_TOO_MANY_REDIRECTS: return "CurlTooManyRedirects";
    case CURLE_UNKNOWN_OPTION: return "CurlUnknownOption";
    case CURLE_GOT_NOTHING: return "CurlGotNothing";
    case CURLE_SSL_ENGINE_NOTFOUND: return "CurlSSLEngineNotFound";
    case CURLE_SSL_ENGINE_SETFAILED: return "CurlSSLEngineSetFailed";
    case CURLE_SEND_ERROR: return "CurlSendError";
    case CURLE_RECV_ERROR: return "CurlRecvError";
    case CURLE_SSL_CERTPROBLEM: return "CurlSSLCertProblem";
    case CURLE_SSL_CIPHER: return "CurlSSLCipher";
    // libcurl reports an unknown certificate authority and a failed name check alike.
    case CURLE_PEER_FAILED_VERIFICATION: return "CurlSSLCACert";
    case CURLE_BAD_CONTENT_ENCODING: return "CurlBadContentEncoding";
    case CURLE_FILESIZE_EXCEEDED: return "CurlFilesizeExceeded";
    case CURLE_USE_SSL_FAILED: return "CurlUseSSLFailed";
    case CURLE_SEND_FAIL_REWIND: return "CurlSendFailRewind";
    case CURLE_SSL_ENGINE_INITFAILED: return "CurlSSLEngineInitFailed";
    case CURLE_LOGIN_DENIED: return "CurlLoginDenied";
    case CURLE_SSL_CACERT_BADFILE: return "CurlSSLCACertBadFile";
    case CURLE_SSL_SHUTDOWN_FAILED: return "CurlSSLShutdownFailed";
    case CURLE_AGAIN: return "CurlAgain";
    case CURLE_SSL_CRL_BADFILE: return "CurlSSLCRLBadFile";
    case CURLE_SSL_ISSUER_ERROR: return "CurlSSLIssuerError";
    case CURLE_CHUNK_FAILED: return "CurlChunkFailed";
    case CURLE_NO_CONNECTION_AVAILABLE: return "CurlNoConnectionAvailable";
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return "CurlSSLPinnedPubKeyNotMatch";
    case CURLE_SSL_INVALIDCERTSTATUS: return "CurlSSLInvalidCertStatus";
    case CURLE_HTTP2_STREAM: return "CurlHttp2Stream";
    case CURLE_RECURSIVE_API_CALL: return "CurlRecursiveApiCall";
    case CURLE_AUTH_ERROR: return "CurlAuthError";
    case CURLE_HTTP3: return "CurlHttp3";
    case CURLE_QUIC_CONNECT_ERROR: return "CurlQuicConnectError";
    case CURLE_PROXY: return "CurlProxy";
    case CURLE_SSL_CLIENTCERT: return "CurlSSLClientCert";
    case CURLE_UNRECOVERABLE_POLL: return "CurlUnrecoverablePoll";
    // The number is kept so that an unlisted code can still be told apart: 1000 becomes
    // "CurlError1000".
    default: return "CurlError" + std::to_string(code);
  }
}

namespace {

// Global set-up has to come before the first handle and, in many libcurl builds, must not run in
// two threads at once. The once_flag makes concurrent first callers wait until it has finished.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Lets unique_ptr release the handle on every return path of httpGet. unique_ptr does not call it
// for a null handle.
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

}  // namespace

// Performs one blocking GET and returns the whole body, or a short error text: a name from
// curlCodeName, or the replyTooLarge message, which fetchUrl recognises by comparing strings.
GenericResult<std::string, std::string> httpGet(const std::string& url, const TransferSettings& settings) {
  using R = GenericResult<std::string, std::string>;
  initCurlOnce();
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return R::bad(curlCodeName(CURLE_FAILED_INIT));
  CURL* h = handle.get();
  BodySink sink;
  sink.cap = settings.maxBodyBytes;
  // A status of 400 or more becomes CURLE_HTTP_RETURNED_ERROR; without this the server's error
  // page would be returned as a good body and fail later as bad JSON. curl_easy_setopt is variadic
  // and reads numeric options as long, hence the L suffixes.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeCapped);
  // libcurl keeps only this pointer, so the sink has to stay in place until the transfer is over.
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // The scheme can come from the address given by the user, so others that libcurl may support,
  // such as ftp, are refused here.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is not followed. Its status is below 400, so it does not count as a failure either,
  // and the body of the redirect reply is what the caller gets.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 asks for the certificate to match the host name; VERIFYPEER alone checks only the
  // chain up to a trusted authority.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // The given file is used in place of libcurl's default CA bundle; without one the default stays
  // in force.
  if (settings.caFile) curl_easy_setopt(h, CURLOPT_CAINFO, settings.caFile->c_str());
  // This limit covers the whole transfer, connecting included, so a connect limit above it has no
  // effect.
  curl_easy_setopt(h, CURLOPT_TIMEOUT, settings.totalTimeoutSecs);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, settings.connectTimeoutSecs);
  // Time-outs must not arrive as signals in a program that may run other threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  CURLcode code = curl_easy_perform(h);
  // Tested before the transfer code, so that an oversized body is reported as such and not under
  // whatever code the transfer ended with.
  if (sink.overCap) return R::bad(replyTooLarge(settings.maxBodyBytes));
  if (code != CURLE_OK) return R::bad(curlCodeName(code));
  return R::ok(joinBody(sink));
}

// ---- environment --------------------------------------------------------------------------------

RapiEnv processRapiEnv() {
  RapiEnv env;
  const char* ca = std::getenv(caFileVariable);
  // An empty variable counts as unset, so the default CA bundle is used rather than a file with an
  // empty name. The text is copied at once because a later change to the environment may
  // invalidate the pointer.
  if (ca && *ca) env.caFile = std::string(ca);
  return env;
}

// ---- loading ------------------------------------------------------------------------------------

std::string remoteBaseUrl(const std::string& address) {
  if (address.find(':') != std::string::npos) return address;
  return "https://" + address + ":" + std::to_string(defaultRapiPort);
}

Result<std::string> fetchUrl(const RapiEnv& env, const std::string& url) {
  TransferSettings settings;
  settings.caFile = env.caFile;
  settings.maxBodyBytes = env.maxReplyBytes;
  auto r = httpGet(url, settings);
  // This comparison works only because the same limit was passed to httpGet as maxBodyBytes, which
  // makes both texts equal. If the wording or the limit differed on one side, an oversized reply
  // would fall through to the general curl message below.
  if (r.isBad() && r.error() == replyTooLarge(env.maxReplyBytes))
    return Bad("Reply from '" + url + "' is larger than " + std::to_string(env.maxReplyBytes) + " bytes");
  if (r.isBad()) return Bad("Curl error for '" + url + "', error " + r.error());
  return Ok(std::move(r).value());
}

// All four requests are made even when an early one fails, and each has its own time-out, so an
// unresponsive server can cost up to four times the total limit. parseData decides which failure
// is reported.
ReplySet fetchReplies(const RapiEnv& env, const std::string& address) {
  const std::string base = remoteBaseUrl(address);
  auto groups = fetchUrl(env, base + "/2/groups?bulk=1");
  auto nodes = fetchUrl(env, base + "/2/nodes?bulk=1");
  auto instances = fetchUrl(env, base + "/2/instances?bulk=1");
  auto info = fetchUrl(env, base + "/2/info");
  return ReplySet{std::move(groups), std::move(nodes), std::move(instances), std::move(info)};
}

Result<std::string> readReplyFile(const std::string& path) {
  return liftIO([&] { return readWholeFile(path); });
}

ReplySet readReplyFiles(const std::string& address) {
  // The address must start with filePrefix, which loadData checks first; substr drops that many
  // characters unseen and throws if the address is shorter.
  const std::string dir = address.substr(filePrefix.size());
  auto path = [&](const std::string& name) {
    // An empty directory gives a bare file name, relative to the working directory; adding the
    // slash would point at the file system root. "/tmp/x" and "/tmp/x/" both lead to
    // "/tmp/x/nodes.json".
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
  };
  auto groups = readReplyFile(path("groups.json"));
  auto nodes = readReplyFile(path("nodes.json"));
  auto instances = readReplyFile(path("instances.json"));
  auto info = readReplyFile(path("info.json"));
  return ReplySet{std::move(groups), std::move(nodes), std::move(instances), std::move(info)};
}

namespace {

// Every object of a document read in order; the first failure is the result.
template <class T, class F>
Result<std::vector<std::pair<std::string, T>>> readAll(const std::vector<JSObject>& objs, F&& read) {
  // Entries keep the positions of their objects, with none skipped. parseData relies on this when
  // it goes from an object's index back to its JSON.
  std::vector<std::pair<std::string, T>> out;
  out.reserve(objs.size());
  for (const auto& o : objs) {
    auto r = read(o);
    if (r.isBad()) return Bad(std::move(r).error());
    out.push_back(std::move(r).value());
  }
  return Ok(std::move(out));
}

// The parts of the info reply that parseData needs: tags and policy go into the result as they
// are, while the master and the hypervisor are worked into the nodes.
struct ClusterInfo {
  std::string master;
  std::vector<std::string> tags;
  IPolicy ipolicy;
  Hypervisor hypervisor;
};

Result<ClusterInfo> readClusterInfo(const std::string& text) {
  auto v = parseJSON(text);
  if (v.isBad()) return Bad("Parsing cluster info: " + v.error());
  auto obj = asJSObject(v.value());
  if (obj.isBad()) return Bad("Parsing cluster info: " + obj.error());
  // Two wordings tell the stages apart: "Parsing cluster info" for text that is not a JSON object,
  // "Parsing cluster data" for a missing or malformed key.
  const std::string_view desc = "Parsing cluster data";
  const JSObject& o = obj.value();
  auto master = tryFromObj<std::string>(desc, o, "master");
  if (master.isBad()) return Bad(master.error());
  auto tags = tryFromObj<std::vector<std::string>>(desc, o, "tags");
  if (tags.isBad()) return Bad(tags.error());
  auto ipolicy = tryFromObj<IPolicy>(desc, o, "ipolicy");
  if (ipolicy.isBad()) return Bad(ipolicy.error());
  auto hv = tryFromObj<Hypervisor>(desc, o, "default_hypervisor");
  if (hv.isBad()) return Bad(hv.error());
  return Ok(ClusterInfo{master.value(), tags.value(), ipolicy.value(), hv.value()});
}

}  // namespace

// Each reply is unwrapped only when its turn comes, so with several failures the first in the
// order groups, nodes, instances, info is the one reported, and a malformed group hides a failed
// node request.
Result<ClusterData> parseData(const ReplySet& replies) {
  if (replies.groups.isBad()) return Bad(replies.groups.error());
  auto groupObjs = loadJSArray("Parsing group data", replies.groups.value());
  if (groupObjs.isBad()) return Bad(groupObjs.error());
  auto groups = readAll<Group>(groupObjs.value(), readRapiGroup);
  if (groups.isBad()) return Bad(groups.error());
  // groupMap is keyed by UUID, as readRapiGroup returns it, and has to exist before any node is
  // read. nodeMap below plays the same part for instances, but is keyed by node name.
  auto [groupMap, groupContainer] = assignIndices(groups.value());

  if (replies.nodes.isBad()) return Bad(replies.nodes.error());
  auto nodeObjs = loadJSArray("Parsing node data", replies.nodes.value());
  if (nodeObjs.isBad()) return Bad(nodeObjs.error());
  auto nodes = readAll<Node>(nodeObjs.value(), [&](const JSObject& o) { return readRapiNode(groupMap, o); });
  if (nodes.isBad()) return Bad(nodes.error());
  auto [nodeMap, nodeContainer] = assignIndices(nodes.value());

  if (replies.instances.isBad()) return Bad(replies.instances.error());
  auto instObjs = loadJSArray("Parsing instance data", replies.instances.value());
  if (instObjs.isBad()) return Bad(instObjs.error());
  auto insts =
      readAll<Instance>(instObjs.value(), [&](const JSObject& o) { return readRapiInstance(nodeMap, o); });
  if (insts.isBad()) return Bad(insts.error());
  // Only the container is kept, since nothing further on looks an instance up by name.
  auto instContainer = assignIndices(insts.value()).second;

  if (replies.info.isBad()) return Bad(replies.info.error());
  auto info = readClusterInfo(replies.info.value());
  if (info.isBad()) return Bad(info.error());
  auto withMaster = setMaster(nodeMap, nodeContainer, info.value().master);
  if (withMaster.isBad()) return Bad(withMaster.error());
  const Hypervisor hv = info.value().hypervisor;
  // The node objects are read without a hypervisor, so the cluster's default one is set on every
  // node here.
  auto finalNodes = withMaster.value().map([hv](const Node& n) { return setHypervisor(n, hv); });
  // Finds the number as the reply wrote it for a figure of the finished model. The index serves as
  // a position in the JSON array, so indices must follow the order of the reply. The captures are
  // references to locals, so the function must not outlive this call.
  auto written = [&](FigureOwner owner, int64_t index, std::string_view field) -> std::optional<JSNumber> {
    const auto k = static_cast<size_t>(index);
    switch (owner) {
      case FigureOwner::Node:
        // Translates the checker's field name into the reply's key; a field that is neither total
        // memory nor total disk is looked up as "ctotal".
        return writtenNumber(nodeObjs.value().at(k),
                             field == figTotalMemory ? "mtotal" : field == figTotalDisk ? "dtotal" : "ctotal");
      case FigureOwner::GroupPolicy:
        for (const auto& [key, v] : groupObjs.value().at(k))
          if (key == "ipolicy") return writtenNumber(v, field);
        return std::nullopt;
      case FigureOwner::ClusterPolicy:
        // readClusterInfo kept only converted values, so the info text is parsed again. The
        // pointer p leads into v, so the number has to be taken while v is still in scope.
        if (auto v = parseJSON(replies.info.value()); v.isOk())
          if (const JSValue* p = v.value().lookup("ipolicy")) return writtenNumber(*p, field);
        return std::nullopt;
    }
    return std::nullopt;
  };
  return checkFigures("remote interface",
                      ClusterData{groupContainer, finalNodes, instContainer, info.value().tags, info.value().ipolicy},
                      written);
}

// The environment matters only for the network path; saved replies need neither a CA file nor a
// size limit.
Result<ClusterData> loadData(const RapiEnv& env, const std::string& address) {
  if (address.starts_with(filePrefix)) return parseData(readReplyFiles(address));
  return parseData(fetchReplies(env, address));
}

Result<ClusterData> loadData(const std::string& address) { return loadData(processRapiEnv(), address); }

// ---- objects ------------------------------------------------------------------------------------

namespace {

// An optional key whose conversion failure carries the object's description.
template <class T>
Result<T> optionalDescribed(std::string_view desc, const JSObject& o, std::string_view key, T def) {
  // fromObjWithDefault takes no description, so its error is prefixed here to name the object it
  // came from.
  auto r = fromObjWithDefault<T>(o, key, std::move(def));
  if (r.isBad()) return Bad(std::string(desc) + ": " + r.error());
  return r;
}

// A mandatory key that must hold an object.
Result<JSObject> objectFromObj(std::string_view desc, const JSObject& o, std::string_view key) {
  auto v = tryFromObj<JSValue>(desc, o, key);
  if (v.isBad()) return Bad(v.error());
  auto obj = asJSObject(v.value());
  // Names the key as well, for example "Instance 'a', error while parsing data: key 'beparams': "
  // followed by the conversion error.
  if (obj.isBad()) return Bad(std::string(desc) + ": key '" + std::string(key) + "': " + obj.error());
  return obj;
}

// Declares var with the value of expr, or returns the error from the enclosing function. It
// expands to several statements, so it needs a braced block and cannot be the sole body of an if.
// The helper variable is named after var, so a name can be used once per scope. A comma in expr
// outside parentheses would split the argument.
#define CORVEL_TRY(var, expr)                    \
  auto var##R_ = (expr);                         \
  if (var##R_.isBad()) return Bad(var##R_.error()); \
  auto var = std::move(var##R_).value()

}  // namespace

// The name is read first because every later message quotes it.
Result<std::pair<std::string, Group>> readRapiGroup(const JSObject& obj) {
  CORVEL_TRY(name, tryFromObj<std::string>("Parsing new group", obj, "name"));
  const std::string desc = "Group '" + name + "'";
  CORVEL_TRY(uuid, tryFromObj<std::string>(desc, obj, "uuid"));
  CORVEL_TRY(policy, tryFromObj<AllocPolicy>(desc, obj, "alloc_policy"));
  CORVEL_TRY(ipolicy, tryFromObj<IPolicy>(desc, obj, "ipolicy"));
  CORVEL_TRY(tags, tryFromObj<std::vector<std::string>>(desc, obj, "tags"));
  // The key is the UUID and not the name, because nodes refer to their group by "group.uuid".
  return Ok(std::make_pair(uuid, create(name, uuid, policy, {}, ipolicy, tags)));
}

Result<std::pair<std::string, Node>> readRapiNode(const NameIndex& groups, const JSObject& obj) {
  CORVEL_TRY(name, tryFromObj<std::string>("Parsing new node", obj, "name"));
  const std::string desc = "Node '" + name + "', error while parsing data";
  CORVEL_TRY(offline, tryFromObj<bool>(desc, obj, "offline"));
  CORVEL_TRY(drained, tryFromObj<bool>(desc, obj, "drained"));
  CORVEL_TRY(vmCapable, optionalDescribed<bool>(desc, obj, "vm_capable", true));
  CORVEL_TRY(ndparamsValue, tryFromObj<JSValue>(desc, obj, "ndparams"));
  CORVEL_TRY(ndparams, asJSObject(ndparamsValue));
  CORVEL_TRY(exclStorage, tryFromObj<bool>(desc, ndparams, "exclusive_storage"));
  // A node without a group UUID is put into the default group, which must then be found among the
  // groups read, or the node fails.
  CORVEL_TRY(groupUuid, optionalDescribed<std::string>(desc, obj, "group.uuid", std::string(defaultGroupID)));
  CORVEL_TRY(groupIdx, lookupGroup(groups, name, groupUuid));
  // Drained is left out on purpose of this test: a drained node is still live, so its figures are
  // mandatory, although it is marked offline in the model below.
  const bool live = !offline && vmCapable;
  // A node that is not live has no usable resource figures: its keys are not looked at.
  int64_t tSpindles = 0, fSpindles = 0, mNode = 0, mFree = 0, dFree = 0, cNos = 0;
  double mTotal = 0.0, dTotal = 0.0, cTotal = 0.0;
  // With exclusive storage the spindle total is a live figure of the node, so it stays 0 when the
  // node is not live. Otherwise it is a configured parameter and is required even for an offline
  // node.
  if (exclStorage) {
    if (live) {
      CORVEL_TRY(v, tryFromObj<int64_t>(desc, obj, "sptotal"));
      tSpindles = v;
    }
  } else {
    CORVEL_TRY(v, tryFromObj<int64_t>(desc, ndparams, "spindle_count"));
    tSpindles = v;
  }
  if (live) {
    // Spindle and disk figures may be absent and then count as 0; the memory and CPU figures are
    // mandatory for a live node.
    CORVEL_TRY(spfree, fromObjWithDefault<int64_t>(obj, "spfree", 0));
    CORVEL_TRY(mtotal, tryFromObj<double>(desc, obj, "mtotal"));
    CORVEL_TRY(mnode, tryFromObj<int64_t>(desc, obj, "mnode"));
    CORVEL_TRY(mfree, tryFromObj<int64_t>(desc, obj, "mfree"));
    CORVEL_TRY(dtotal, fromObjWithDefault<double>(obj, "dtotal", 0.0));
    CORVEL_TRY(dfree, fromObjWithDefault<int64_t>(obj, "dfree", 0));
    CORVEL_TRY(ctotal, tryFromObj<double>(desc, obj, "ctotal"));
    CORVEL_TRY(cnos, tryFromObj<int64_t>(desc, obj, "cnos"));
    fSpindles = spfree;
    mTotal = mtotal;
    mNode = mnode;
    mFree = mfree;
    dTotal = dtotal;
    dFree = dfree;
    cTotal = ctotal;
    cNos = cnos;
  }
  CORVEL_TRY(tags, tryFromObj<std::vector<std::string>>(desc, obj, "tags"));
  // Wider than the negation of live: with offline false, drained true and vm_capable true, the
  // node has its real figures yet counts as offline.
  const bool modelOffline = offline || drained || !vmCapable;
  Node node = create(name, mTotal, mNode, mFree, dTotal, dFree, cTotal, cNos, modelOffline, tSpindles, fSpindles,
                     groupIdx, exclStorage);
  return Ok(std::make_pair(name, setNodeTags(node, std::move(tags))));
}

namespace {

// The memory of an instance: the reported operating memory when it is a number, else the
// configured memory, else the configured maximum.
Result<int64_t> instanceMemory(std::string_view desc, const JSValue& operRam, const JSObject& beparams) {
  // A number that cannot be converted is an error and does not fall back to the configured memory.
  // Only a value of another type, such as null, moves on to beparams.
  if (operRam.isNumber()) {
    auto r = fromJVal<int64_t>(operRam);
    if (r.isBad()) return Bad(std::string(desc) + ": " + r.error());
    return r;
  }
  // Any failure here, a malformed value as well as an absent key, leads on to maxmem. With
  // oper_ram null, no memory and maxmem 1024 the result is 1024; if both fail, both messages are
  // reported.
  auto memory = tryFromObj<int64_t>(desc, beparams, "memory");
  if (memory.isOk()) return memory;
  auto maxmem = tryFromObj<int64_t>(desc, beparams, "maxmem");
  if (maxmem.isOk()) return maxmem;
  return Bad(memory.error() + "; " + maxmem.error());
}

// Only the first entry counts and later ones are ignored. An empty list is a valid instance
// without a secondary, not an error.
Result<int64_t> secondaryNode(const NameIndex& nodes, const std::string& name, const std::vector<JSValue>& snodes) {
  if (snodes.empty()) return Ok(noSecondary);
  if (!snodes.front().isString()) return Bad("Wrong JSON type");
  return lookupNode(nodes, name, snodes.front().asString());
}

}  // namespace

Result<std::pair<std::string, Instance>> readRapiInstance(const NameIndex& nodes, const JSObject& obj) {
  CORVEL_TRY(name, tryFromObj<std::string>("Parsing new instance", obj, "name"));
  const std::string desc = "Instance '" + name + "', error while parsing data";
  CORVEL_TRY(diskUsage, tryFromObj<int64_t>(desc, obj, "disk_usage"));
  CORVEL_TRY(sizes, tryFromObj<std::vector<int64_t>>(desc, obj, "disk.sizes"));
  CORVEL_TRY(spindles, tryArrayMaybeFromObj<int64_t>(desc, obj, "disk.spindles"));
  CORVEL_TRY(beparams, objectFromObj(desc, obj, "beparams"));
  // Taken as a raw value because its type decides what happens next: the key must be present, but
  // need not hold a number.
  CORVEL_TRY(operRam, tryFromObj<JSValue>(desc, obj, "oper_ram"));
  CORVEL_TRY(mem, instanceMemory(desc, operRam, beparams));
  CORVEL_TRY(vcpus, tryFromObj<int64_t>(desc, beparams, "vcpus"));
  CORVEL_TRY(pnode, tryFromObj<std::string>(desc, obj, "pnode"));
  CORVEL_TRY(pidx, lookupNode(nodes, name, pnode));
  CORVEL_TRY(snodes, tryFromObj<std::vector<JSValue>>(desc, obj, "snodes"));
  CORVEL_TRY(sidx, secondaryNode(nodes, name, snodes));
  CORVEL_TRY(status, tryFromObj<InstanceStatus>(desc, obj, "status"));
  CORVEL_TRY(tags, tryFromObj<std::vector<std::string>>(desc, obj, "tags"));
  CORVEL_TRY(autoBalance, tryFromObj<bool>(desc, beparams, "auto_balance"));
  CORVEL_TRY(diskTemplate, tryFromObj<DiskTemplate>(desc, obj, "disk_template"));
  CORVEL_TRY(spindleUse, tryFromObj<int64_t>(desc, beparams, "spindle_use"));
  // The one key whose failure is dropped: absent or malformed, it reads as false.
  const bool forthcoming = tryFromObj<bool>(desc, obj, "forthcoming").valueOr(false);
  std::vector<Disk> disks;
  // Sizes and spindles are paired by position up to the shorter list: sizes 1024 and 2048 with a
  // single spindle entry give one disk, of size 1024.
  for (size_t i = 0; i < sizes.size() && i < spindles.size(); ++i) disks.push_back(Disk{sizes[i], spindles[i]});
  Instance inst = create(name, mem, diskUsage, std::move(disks), vcpus, status, tags, autoBalance, pidx, sidx,
                         diskTemplate, spindleUse, {}, forthcoming);
  return Ok(std::make_pair(name, std::move(inst)));
}

#undef CORVEL_TRY

// Overwrites the rapi entry in the shared table. The lambda calls the overload without an
// environment, so the CA variable is read at each load and not at registration.
void registerBackend() {
  remoteBackends().rapi = [](const std::string& address) { return loadData(address); };
}

}  // namespace corvel::mirdex::rapi
