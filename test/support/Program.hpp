// Runs the built program as an operator would: a role chosen through MIRDEX, a working directory,
// standard output, standard error and the exit status collected. Header-only.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Nginx.hpp"

namespace mirdex_test {

struct Outcome {
  std::string out, err;
  int status = -1;
};

// Runs the program file `path` with the given argv[0] and arguments in `cwd` (empty: this
// directory); MIRDEX is set to the given value or removed from the environment. Standard input
// comes from `input` when it names a file.
inline Outcome runProgram(const std::string& path, const std::string& argv0, const std::vector<std::string>& args,
                          const std::optional<std::string>& mirdex, const std::string& cwd = "",
                          const std::string& input = "") {
  TempDir dir;
  const std::string outPath = dir / "out", errPath = dir / "err";
  pid_t pid = ::fork();
  if (pid == 0) {
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (!input.empty()) {
      int in = ::open(input.c_str(), O_RDONLY);
      if (in < 0) ::_exit(126);
      ::dup2(in, 0);
    }
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (mirdex)
      ::setenv("MIRDEX", mirdex->c_str(), 1);
    else
      ::unsetenv("MIRDEX");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(argv0.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  Outcome r;
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  return r;
}

inline Outcome runRole(const std::string& role, const std::vector<std::string>& args, const std::string& cwd,
                       const std::string& input = "") {
  return runProgram(MIRDEX_BINARY, MIRDEX_BINARY, args, role, cwd, input);
}

}  // namespace mirdex_test
