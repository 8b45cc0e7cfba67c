#include "Corvel/Curl/Multi.hpp"

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Corvel/Logging.hpp"
#include "Corvel/Show.hpp"

namespace corvel {

namespace {

std::string optionName(CURLoption o) {
  const curl_easyoption* info = curl_easy_option_by_id(o);
  return info && info->name ? std::string("CURLOPT_") + info->name : "option " + show(static_cast<int64_t>(o));
}

void pauseMicros(long micros) {
  timespec ts{0, micros * 1000L};
  nanosleep(&ts, nullptr);
}

// Owns the multi handle of a batch and the handles added to it, so that every path out of the
// batch detaches the handles before the multi handle goes away.
class MultiOwner {
 public:
  MultiOwner() : multi_(curl_multi_init()) {}
  ~MultiOwner() {
    if (multi_) release();
  }
  MultiOwner(const MultiOwner&) = delete;
  MultiOwner& operator=(const MultiOwner&) = delete;
  CURLM* get() const { return multi_; }
  void added(CURL* h) { added_.push_back(h); }
  CURLMcode release() {
    for (CURL* h : added_) curl_multi_remove_handle(multi_, h);
    added_.clear();
    CURLMcode rc = curl_multi_cleanup(multi_);
    multi_ = nullptr;
    return rc;
  }

 private:
  CURLM* multi_;
  std::vector<CURL*> added_;
};

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

}  // namespace

CurlShare::CurlShare() : raw_(curl_share_init()) {
  if (!raw_) return;
  if (curl_share_setopt(raw_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
      curl_share_setopt(raw_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
    curl_share_cleanup(raw_);
    raw_ = nullptr;
  }
}

CurlShare::~CurlShare() {
  if (raw_) curl_share_cleanup(raw_);
}

EasyHandle::~EasyHandle() {
  if (raw_) curl_easy_cleanup(raw_);
  for (curl_slist* l : lists_) curl_slist_free_all(l);
}

CURLcode EasyHandle::setOption(const EasyOption& o) {
  std::lock_guard<std::mutex> g(lock_);
  if (!raw_) return CURLE_FAILED_INIT;
  if (const long* n = std::get_if<long>(&o.value)) return curl_easy_setopt(raw_, o.option, *n);
  if (const std::string* s = std::get_if<std::string>(&o.value)) {
    // libcurl keeps the pointer of some text options (the POST body): the text lives as long as we do.
    texts_.push_back(*s);
    return curl_easy_setopt(raw_, o.option, texts_.back().c_str());
  }
  if (std::holds_alternative<std::nullptr_t>(o.value)) return curl_easy_setopt(raw_, o.option, static_cast<char*>(nullptr));
  curl_slist* list = nullptr;
  for (const auto& item : std::get<std::vector<std::string>>(o.value)) {
    curl_slist* next = curl_slist_append(list, item.c_str());
    if (!next) {
      curl_slist_free_all(list);
      return CURLE_OUT_OF_MEMORY;
    }
    list = next;
  }
  lists_.push_back(list);
  return curl_easy_setopt(raw_, o.option, list);
}

std::string replyTooLarge(std::size_t cap) { return "reply larger than " + show(static_cast<int64_t>(cap)) + " bytes"; }

std::size_t writeCapped(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  const std::size_t n = size * count;
  if (n > sink.cap - sink.bytes) {
    sink.overCap = true;
    return 0;
  }
  sink.bytes += n;
  return writeHandle(sink.chunks, data, size, count);
}

std::string joinBody(const BodySink& sink) {
  std::string body;
  body.reserve(sink.bytes);
  for (auto it = sink.chunks.rbegin(); it != sink.chunks.rend(); ++it) body += *it;
  return body;
}

std::size_t writeHandle(BodyBuffer& body, const char* data, std::size_t size, std::size_t count) {
  std::size_t n = size * count;
  body.emplace_front(data, n);
  return n;
}

char* mallocErrorBuffer() {
  void* p = std::calloc(errorBufferSize, 1);
  if (!p) throw std::bad_alloc();
  return static_cast<char*>(p);
}

std::shared_ptr<EasyHandle> makeEasyHandle(BodySink& body, char* errorBuffer,
                                           const std::pair<std::vector<EasyOption>, std::string>& request) {
  auto h = std::make_shared<EasyHandle>(curl_easy_init());
  if (!h->raw()) {
    h->setSetupFailure(CurlCode{CURLE_FAILED_INIT}, "curl_easy_init gave no handle");
    return h;
  }
  auto set = [&](const char* name, CURLcode rc) {
    if (rc != CURLE_OK && !h->setupFailure())
      h->setSetupFailure(CurlCode{rc}, std::string("setting ") + name + " failed: " + curl_easy_strerror(rc));
  };
  for (const auto& o : request.first) {
    CURLcode rc = h->setOption(o);
    if (rc != CURLE_OK && !h->setupFailure()) set(optionName(o.option).c_str(), rc);
  }
  h->withRaw([&](CURL* raw) {
    set("CURLOPT_WRITEFUNCTION", curl_easy_setopt(raw, CURLOPT_WRITEFUNCTION, &writeCapped));
    set("CURLOPT_WRITEDATA", curl_easy_setopt(raw, CURLOPT_WRITEDATA, static_cast<void*>(&body)));
    set("CURLOPT_ERRORBUFFER", curl_easy_setopt(raw, CURLOPT_ERRORBUFFER, errorBuffer));
    return 0;
  });
  set("CURLOPT_URL", h->setOption({CURLOPT_URL, request.second}));
  set("CURLOPT_FAILONERROR", h->setOption({CURLOPT_FAILONERROR, 1L}));
  set("CURLOPT_NOSIGNAL", h->setOption({CURLOPT_NOSIGNAL, 1L}));
  set("CURLOPT_PROXY", h->setOption({CURLOPT_PROXY, std::string()}));
  return h;
}

std::pair<CurlMCode, int32_t> curlMultiPerform(CurlM_* multi) {
  int running = 0;
  CURLMcode rc = curl_multi_perform(multi, &running);
  return {toMCode(static_cast<int32_t>(rc)), static_cast<int32_t>(running)};
}

Result<Unit> curlMultiAddHandle(CurlM_* multi, EasyHandle& h) {
  CURLMcode rc = h.withRaw([&](CURL* raw) { return curl_multi_add_handle(multi, raw); });
  if (rc == CURLM_OK) return Ok();
  return Bad("Failed adding easy handle to multi handle: " + show(static_cast<int64_t>(rc)));
}

std::pair<std::optional<CurlMsg>, int32_t> curlMultiInfoRead(CurlM_* multi) {
  int left = 0;
  CURLMsg* m = curl_multi_info_read(multi, &left);
  if (!m) return {std::nullopt, static_cast<int32_t>(left)};
  return {readCurlMsg(m), static_cast<int32_t>(left)};
}

void readMessages(CurlM_* multi, const HandleTable& table) {
  while (true) {
    auto [msg, left] = curlMultiInfoRead(multi);
    if (!msg) return;
    logDebug("Got msg! msg " + show(msg->cmMessage) + " res " + curlCodeName(msg->cmResult) + ", " +
             show(static_cast<int64_t>(left)) + " messages left");
    auto it = table.find(reinterpret_cast<std::uintptr_t>(msg->cmHandle));
    if (it == table.end()) throw ProgrammingError("completion message for an unknown easy handle");
    *it->second = msg->cmResult;
    curl_multi_remove_handle(multi, msg->cmHandle);
    if (left <= 0) return;
  }
}

Result<Unit> performMulti(CurlM_* multi, const HandleTable& table, int32_t previousRunning) {
  int32_t previous = previousRunning;
  while (true) {
    auto [code, running] = curlMultiPerform(multi);
    bool again = code.kind == CurlMCode::Kind::CurlmCallMultiPerform;
    if (!again && code.kind != CurlMCode::Kind::CurlmOK)
      return Bad("Received bad return code from'curl_multi_perform': " + show(code));
    logDebug("mcode: " + show(code) + ", remaining: " + show(static_cast<int64_t>(running)));
    if (running != previous) readMessages(multi, table);
    if (running <= 0) return Ok();
    if (!again) pauseMicros(pollDelayInterval);
    previous = running;
  }
}

Result<std::vector<CurlResult>> execMultiCall(
    const std::vector<std::pair<std::vector<EasyOption>, std::string>>& requests, CurlShare* share,
    std::size_t maxBody) {
  std::size_t n = requests.size();
  std::vector<std::unique_ptr<char, FreeDeleter>> errorBuffers;
  errorBuffers.reserve(n);
  for (std::size_t i = 0; i < n; ++i) errorBuffers.emplace_back(mallocErrorBuffer());
  std::vector<BodySink> bodies(n);
  for (auto& b : bodies) b.cap = maxBody;
  std::vector<std::shared_ptr<EasyHandle>> handles;
  handles.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    handles.push_back(makeEasyHandle(bodies[i], errorBuffers[i].get(), requests[i]));
    EasyHandle& h = *handles.back();
    if (!share || !share->raw() || h.setupFailure()) continue;
    CURLcode rc = h.withRaw([&](CURL* raw) { return curl_easy_setopt(raw, CURLOPT_SHARE, share->raw()); });
    if (rc != CURLE_OK)
      h.setSetupFailure(CurlCode{rc}, std::string("setting CURLOPT_SHARE failed: ") + curl_easy_strerror(rc));
  }
  std::vector<std::optional<CurlCode>> cells(n);
  HandleTable table;
  for (std::size_t i = 0; i < n; ++i)
    if (!handles[i]->setupFailure()) table[reinterpret_cast<std::uintptr_t>(handles[i]->raw())] = &cells[i];

  // Declared after the handles, so it is released before them on every path.
  MultiOwner multi;
  // libcurl's own limit, four connections per handle, counts the handles still in the multi
  // handle, so the last transfers of a batch would close the connections the first ones left for
  // the next batch. Fixed here from the batch's size.
  if (multi.get())
    curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(std::max<std::size_t>(4 * n, 4)));
  int32_t added = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (handles[i]->setupFailure()) continue;
    auto r = curlMultiAddHandle(multi.get(), *handles[i]);
    if (r.isBad()) return Bad(r.error());
    multi.added(handles[i]->raw());
    ++added;
  }
  auto performed = performMulti(multi.get(), table, added);
  if (performed.isBad()) return Bad(performed.error());
  CurlMCode cleanup = toMCode(static_cast<int32_t>(multi.release()));
  if (cleanup.kind != CurlMCode::Kind::CurlmOK) logError("Non-OK return from multi_cleanup: " + show(cleanup));

  std::vector<CurlResult> results;
  results.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (const auto& failure = handles[i]->setupFailure()) {
      results.push_back({failure->first, failure->second});
      continue;
    }
    std::string message(errorBuffers[i].get(), strnlen(errorBuffers[i].get(), errorBufferSize));
    if (cells[i] == curlOK) {
      results.push_back({curlOK, joinBody(bodies[i])});
    } else if (bodies[i].overCap) {
      results.push_back({CurlCode{CURLE_WRITE_ERROR}, replyTooLarge(maxBody)});
    } else {
      results.push_back({cells[i], std::move(message)});
    }
  }
  return Ok(std::move(results));
}

}  // namespace corvel
