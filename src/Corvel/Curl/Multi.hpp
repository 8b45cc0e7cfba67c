// Parallel HTTP(S) requests on one libcurl multi handle: the easy-handle owner, thin wrappers
// around the multi calls, and the batch executor.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Curl/Internal.hpp"

namespace corvel {

using CurlM_ = CURLM;

inline constexpr std::size_t errorBufferSize = CURL_ERROR_SIZE;
inline constexpr long pollDelayInterval = 10000;  // microseconds between passes

// The chunks received for one request, newest first.
using BodyBuffer = std::deque<std::string>;

// The largest reply body a request may bring; a longer one ends its transfer with
// replyTooLarge(cap) as the result text.
inline constexpr std::size_t kMaxReplyBody = std::size_t{1} << 30;
// "reply larger than <cap> bytes"
std::string replyTooLarge(std::size_t cap);

// One request's body as it arrives, with the count that holds it to the cap.
struct BodySink {
  BodyBuffer chunks;
  std::size_t bytes = 0;
  std::size_t cap = kMaxReplyBody;
  bool overCap = false;
};

// Owns one libcurl easy handle and what its options point to; releases both on destruction.
class EasyHandle {
 public:
  explicit EasyHandle(CURL* raw) : raw_(raw) {}
  ~EasyHandle();
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;

  // Applies one option under the lock, keeping its text or list alive; libcurl's answer is returned.
  CURLcode setOption(const EasyOption& o);

  template <class F>
  auto withRaw(F&& f) {
    std::lock_guard<std::mutex> g(lock_);
    return std::forward<F>(f)(raw_);
  }
  CURL* raw() const { return raw_; }

  // Why the handle must not be used: no raw handle, or an option libcurl refused.
  const std::optional<std::pair<CurlCode, std::string>>& setupFailure() const { return setupFailure_; }
  void setSetupFailure(CurlCode c, std::string text) { setupFailure_ = {c, std::move(text)}; }

 private:
  CURL* raw_;
  std::mutex lock_;
  std::deque<std::string> texts_;
  std::vector<curl_slist*> lists_;
  std::optional<std::pair<CurlCode, std::string>> setupFailure_;
};

// libcurl state kept from one batch to the next: open connections and TLS sessions. libcurl reuses
// a connection only for a request with the same TLS settings (certificate authority, client
// certificate, verification options), so a reused peer was verified as a new one would be. For
// one thread at a time: it takes no locks.
class CurlShare {
 public:
  CurlShare();
  ~CurlShare();
  CurlShare(const CurlShare&) = delete;
  CurlShare& operator=(const CurlShare&) = delete;
  CURLSH* raw() const { return raw_; }

 private:
  CURLSH* raw_;
};

// The write callback's work: puts the chunk in front of the buffer and takes all of it.
std::size_t writeHandle(BodyBuffer& body, const char* data, std::size_t size, std::size_t count);
// The same within the sink's cap: a chunk that would pass it is not taken (libcurl then ends the
// transfer with CURLE_WRITE_ERROR) and marks the sink. A libcurl write callback for a BodySink.
std::size_t writeCapped(char* data, std::size_t size, std::size_t count, void* sink);
// The chunks of the sink joined in arrival order.
std::string joinBody(const BodySink& sink);

// A zero-filled buffer of errorBufferSize bytes; the caller frees it with free().
char* mallocErrorBuffer();

// The caller's options in order, then the fixed ones (write callback, error buffer, URL, fail on
// HTTP errors, no signals, no proxy); the write callback holds the body to its cap. The first
// option libcurl refuses is kept as setupFailure.
std::shared_ptr<EasyHandle> makeEasyHandle(BodySink& body, char* errorBuffer,
                                           const std::pair<std::vector<EasyOption>, std::string>& request);

std::pair<CurlMCode, int32_t> curlMultiPerform(CurlM_* multi);
// Fails with "Failed adding easy handle to multi handle: " and libcurl's number.
Result<Unit> curlMultiAddHandle(CurlM_* multi, EasyHandle& h);
std::pair<std::optional<CurlMsg>, int32_t> curlMultiInfoRead(CurlM_* multi);

// Result cell of each request; empty until its completion message is read.
using HandleTable = std::map<std::uintptr_t, std::optional<CurlCode>*>;

// Drives the transfers until none is running.
Result<Unit> performMulti(CurlM_* multi, const HandleTable& table, int32_t previousRunning);
void readMessages(CurlM_* multi, const HandleTable& table);

// One request's outcome: the transfer code and the body (success) or libcurl's message. No code
// means the transfer ended without a completion message.
struct CurlResult {
  std::optional<CurlCode> code;
  std::string text;
};

// Runs all requests at once and gives one result per request, in request order. A refused add or
// a failing transfer loop fails the whole batch; every handle and buffer is released either way.
// With a share, the requests reuse its connections and TLS sessions and leave theirs in it. A body
// beyond maxBody bytes fails its request with CURLE_WRITE_ERROR and replyTooLarge(maxBody).
Result<std::vector<CurlResult>> execMultiCall(const std::vector<std::pair<std::vector<EasyOption>, std::string>>& requests,
                                              CurlShare* share = nullptr, std::size_t maxBody = kMaxReplyBody);

}  // namespace corvel
