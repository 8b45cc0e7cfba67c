// Helpers of the job-process tests: the stand-in executor of FakeExecutor.cpp started by a test,
// environment settings undone at scope end, waiting for a condition, and the log of an action.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/Logging.hpp"

#include "../support/Files.hpp"

namespace jqueue_test {

inline std::string selfExe() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) throw std::runtime_error("cannot read /proc/self/exe");
  return std::string(buf, static_cast<std::size_t>(n));
}

using mirdex_test::readFile;

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

inline bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Polls the condition until it holds; gives up after 20 seconds (a hung peer, not a timing check).
inline bool waitUntil(const std::function<bool()>& cond) {
  for (int i = 0; i < 4000; ++i) {
    if (cond()) return true;
    timespec ts{0, 5000000};
    ::nanosleep(&ts, nullptr);
  }
  return cond();
}

// Whether some child of this process has ended or stopped, without reaping it.
inline bool someChildChanged() {
  siginfo_t info{};
  info.si_pid = 0;
  if (::waitid(P_ALL, 0, &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid != 0;
}

// True when the process is no child of ours any more (reaped, or never ours).
inline bool reaped(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

// Sets an environment variable (or removes it, for nullopt) until the value goes away.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A serving stand-in executor started by the test: it holds <dir>/<id>.livelock and records the
// signals it gets. Killed and reaped when the value goes away.
class FakeJobProcess {
 public:
  FakeJobProcess(const std::string& dir, const std::string& id, std::vector<std::string> extraEnv = {})
      : dir_(dir), id_(id) {
    std::vector<std::string> env = {"MIRDEX_FAKE_EXECUTOR=serve", "MIRDEX_FAKE_DIR=" + dir};
    for (auto& e : extraEnv) env.push_back(std::move(e));
    std::string self = selfExe();
    std::vector<std::string> args = {self, "serve", id};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    ::posix_spawn_file_actions_init(&fa);
    ::posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    int rc = ::posix_spawn(&pid_, self.c_str(), &fa, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start the stand-in executor");
    if (!waitUntil([&] { return fileExists(path("ready")); }))
      throw std::runtime_error("the stand-in executor did not get ready");
  }
  ~FakeJobProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  FakeJobProcess(const FakeJobProcess&) = delete;
  FakeJobProcess& operator=(const FakeJobProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::string path(const std::string& ext) const { return dir_ + "/" + id_ + "." + ext; }
  std::string livelock() const { return path("livelock"); }
  std::vector<std::string> signals() const { return linesOf(readFile(path("signals"))); }
  // Waits for the process to end and reaps it; gives its status.
  int reap() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  std::string dir_;
  std::string id_;
  pid_t pid_ = -1;
};

// The messages logged while f ran, as (priority name, message), at debug level or the default.
template <class F>
std::vector<std::pair<std::string, std::string>> loggedBy(const std::string& file, bool debug, F&& f) {
  if (debug) {
    if (corvel::setupLogging(file, "test", true, false, false, corvel::SyslogNo).isBad())
      throw std::runtime_error("cannot log to " + file);
  } else {
    corvel::resetLogging();
  }
  f();
  corvel::resetLogging();
  std::vector<std::pair<std::string, std::string>> out;
  if (!debug) return out;
  for (const std::string& line : linesOf(readFile(file))) {
    // "<date> <zone>: test pid=<pid>/<tid> <PRIORITY> <message>"
    auto at = line.find(" pid=");
    if (at == std::string::npos) continue;
    auto prio = line.find(' ', at + 1);
    auto msg = line.find(' ', prio + 1);
    if (prio == std::string::npos || msg == std::string::npos) continue;
    out.emplace_back(line.substr(prio + 1, msg - prio - 1), line.substr(msg + 1));
  }
  ::unlink(file.c_str());
  return out;
}

}  // namespace jqueue_test
