// A LUXI server of the project for end-to-end tests: it listens on a socket file, serves every
// connection on a thread of its own, decodes each call with decodeLuxiCall and records it. Submitted
// jobs get consecutive ids; status queries are answered from scripted statuses (success when a job
// has no script). Other calls go to a callback, such as canned cluster queries. Header-only.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Corvel/Luxi.hpp"

namespace mirdex_test {

class LuxiTestServer {
 public:
  using Answer = corvel::LuxiResult<corvel::JSValue>;
  // The answer to a call that is neither a submission nor a status query; none: a LuxiError.
  using OtherCalls = std::function<std::optional<Answer>(const corvel::LuxiOp&)>;

  explicit LuxiTestServer(std::string path, int64_t firstJobId = 1) : state_(std::make_shared<State>()) {
    state_->nextId = firstJobId;
    auto server = corvel::connectServer(
        corvel::ServerConfig{corvel::FilePermissions{std::nullopt, std::nullopt, 0600}, corvel::ConnectConfig{5, 5}},
        false, path);
    if (server.isBad()) throw std::runtime_error(server.error().text());
    server_ = server.value();
    thread_ = std::thread([this, h = handler(state_)] {
      while (!stop_.load()) {
        if (corvel::listener(h, server_).isBad()) return;
      }
    });
  }
  ~LuxiTestServer() {
    stop_.store(true);
    // Wakes the accepting thread, which then sees the stop.
    auto wake = corvel::connectClient(corvel::ConnectConfig{1, 1}, 1, server_.sPath);
    if (wake.isOk()) corvel::closeClient(wake.value());
    thread_.join();
    (void)corvel::closeServer(server_);
  }
  LuxiTestServer(const LuxiTestServer&) = delete;
  LuxiTestServer& operator=(const LuxiTestServer&) = delete;

  const std::string& path() const { return server_.sPath; }

  // Each status query of the job answers the next status; the last one repeats.
  void script(int64_t job, std::vector<corvel::JobStatus> statuses) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->scripts[job] = {std::move(statuses), 0};
  }
  // The n-th submission (from 0) is refused with the reason for its first job.
  void refuseSubmission(std::size_t n, std::string reason) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->refusals[n] = std::move(reason);
  }
  // Called with the submission's number (from 0) before it is answered.
  void onSubmit(std::function<void(std::size_t)> f) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->onSubmit = std::move(f);
  }
  void answerOthers(OtherCalls f) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->others = std::move(f);
  }

  std::vector<corvel::LuxiOp> calls() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->calls;
  }
  // The jobs of each accepted submission, in order.
  std::vector<corvel::luxi::Jobs> submissions() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->submissions;
  }
  // The names of the calls, in order ("SubmitManyJobs", "QueryJobs", ...).
  std::vector<std::string> callNames() const {
    std::vector<std::string> out;
    for (const auto& c : calls()) out.push_back(corvel::strOfOp(c));
    return out;
  }

 private:
  struct Script {
    std::vector<corvel::JobStatus> statuses;
    std::size_t next = 0;
  };
  struct State {
    mutable std::mutex mutex;
    int64_t nextId = 1;
    std::map<int64_t, Script> scripts;
    std::map<std::size_t, std::string> refusals;
    std::size_t submitted = 0;
    std::function<void(std::size_t)> onSubmit;
    OtherCalls others;
    std::vector<corvel::LuxiOp> calls;
    std::vector<corvel::luxi::Jobs> submissions;
  };

  static Answer submit(State& s, const corvel::luxi::Jobs& jobs) {
    std::function<void(std::size_t)> hook;
    std::size_t n;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      n = s.submitted++;
      hook = s.onSubmit;
    }
    if (hook) hook(n);
    std::lock_guard<std::mutex> lock(s.mutex);
    corvel::JSArray answer;
    if (auto refused = s.refusals.find(n); refused != s.refusals.end()) {
      for (std::size_t i = 0; i < jobs.size(); ++i)
        answer.push_back(corvel::JSValue::array(
            {corvel::JSValue::boolean(i != 0), i == 0 ? corvel::JSValue::string(refused->second) : corvel::JSValue::integer(0)}));
      return Answer::ok(corvel::JSValue::array(std::move(answer)));
    }
    s.submissions.push_back(jobs);
    for (std::size_t i = 0; i < jobs.size(); ++i)
      answer.push_back(corvel::JSValue::array({corvel::JSValue::boolean(true), corvel::JSValue::integer(s.nextId++)}));
    return Answer::ok(corvel::JSValue::array(std::move(answer)));
  }

  static Answer status(State& s, const std::vector<corvel::JobId>& ids) {
    std::lock_guard<std::mutex> lock(s.mutex);
    corvel::JSArray rows;
    for (const corvel::JobId& id : ids) {
      corvel::JobStatus st = corvel::JobStatus::JOB_STATUS_SUCCESS;
      if (auto it = s.scripts.find(id.fromJobId); it != s.scripts.end() && !it->second.statuses.empty()) {
        Script& sc = it->second;
        st = sc.statuses[std::min(sc.next, sc.statuses.size() - 1)];
        ++sc.next;
      }
      rows.push_back(corvel::JSValue::array({corvel::showJSON(st)}));
    }
    return Answer::ok(corvel::JSValue::array(std::move(rows)));
  }

  static corvel::Handler<corvel::LuxiOp, corvel::JSValue> handler(std::shared_ptr<State> state) {
    corvel::Handler<corvel::LuxiOp, corvel::JSValue> h;
    h.hParse = corvel::decodeLuxiCall;
    h.hInputLogShort = [](const corvel::LuxiOp& op) { return corvel::strOfOp(op); };
    h.hInputLogLong = [](const corvel::LuxiOp& op) { return corvel::strOfOp(op); };
    h.hExec = [state](const corvel::LuxiOp& op) -> std::pair<bool, Answer> {
      OtherCalls others;
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->calls.push_back(op);
        others = state->others;
      }
      if (auto* sub = std::get_if<corvel::luxi::SubmitManyJobs>(&op)) return {true, submit(*state, sub->argOps)};
      if (auto* q = std::get_if<corvel::luxi::QueryJobs>(&op)) return {true, status(*state, q->argIds)};
      if (others)
        if (auto a = others(op)) return {true, *a};
      return {true, Answer::bad(corvel::CorvelException::LuxiError("not scripted: " + corvel::strOfOp(op)))};
    };
    return h;
  }

  std::shared_ptr<State> state_;
  corvel::Server server_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace mirdex_test
