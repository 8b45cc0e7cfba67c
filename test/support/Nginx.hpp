// Test fixtures around real programs: a temporary directory, a certificate authority made by
// openssl, and an nginx web server on loopback run as a child of the test. Header-only: each test
// program includes it by relative path.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Files.hpp"

namespace mirdex_test {

// The full path of a program found on PATH or in the system directories, if any.
inline std::optional<std::string> findProgram(const std::string& name) {
  std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Starts a program with its output sent to the log file; gives its process id.
inline pid_t spawn(const std::vector<std::string>& argv, const std::string& logFile) {
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Runs a program to its end; throws with its output when it fails.
inline void run(const std::vector<std::string>& argv, const std::string& logFile) {
  pid_t pid = spawn(argv, logFile);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("'" + argv[0] + "' failed: " + readFile(logFile));
}

// A port on 127.0.0.1 that nothing listened on a moment ago.
inline int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot bind a loopback port");
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

inline bool canConnect(const std::string& ip, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

inline void pause(long millis) {
  timespec ts{millis / 1000, (millis % 1000) * 1000000L};
  ::nanosleep(&ts, nullptr);
}

// A certificate authority of its own, made in a directory, issuing server certificates.
class TestCA {
 public:
  explicit TestCA(std::string dir) : dir_(std::move(dir)) {
    openssl_ = findProgram("openssl").value_or("openssl");
    run({openssl_, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", dir_ + "/ca.key", "-out", caCert(), "-days", "2", "-subj", "/CN=mirdex test CA", "-addext",
         "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
        dir_ + "/openssl.log");
  }
  const std::string caCert() const { return dir_ + "/ca.crt"; }

  // Issues a certificate for the subject alternative name ("IP:127.0.0.1", "DNS:wrong.example");
  // gives the paths of the certificate and its key.
  std::pair<std::string, std::string> issue(const std::string& stem, const std::string& altName) const {
    const std::string key = dir_ + "/" + stem + ".key", csr = dir_ + "/" + stem + ".csr",
                      crt = dir_ + "/" + stem + ".crt", ext = dir_ + "/" + stem + ".ext";
    writeFile(ext, "subjectAltName=" + altName + "\nbasicConstraints=CA:FALSE\n");
    run({openssl_, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key,
         "-out", csr, "-subj", "/CN=" + stem},
        dir_ + "/openssl.log");
    run({openssl_, "x509", "-req", "-in", csr, "-CA", caCert(), "-CAkey", dir_ + "/ca.key", "-CAcreateserial",
         "-out", crt, "-days", "2", "-extfile", ext},
        dir_ + "/openssl.log");
    return {crt, key};
  }

 private:
  std::string dir_;
  std::string openssl_;
};

// nginx run from a directory as a single foreground process; the server blocks are the inside of
// its http block. Stopped when the value goes away.
class Nginx {
 public:
  static std::optional<std::string> binary() { return findProgram("nginx"); }

  // listens: every "ip:port" the server blocks listen on, waited for before returning. One worker
  // process serves all connections, up to workerConnections at once.
  Nginx(const std::string& dir, const std::string& servers, const std::vector<std::pair<std::string, int>>& listens,
        int workerConnections = 64)
      : dir_(dir) {
    auto bin = binary();
    if (!bin) throw std::runtime_error("nginx is not installed");
    std::filesystem::create_directories(dir_ + "/tmp");
    const std::string conf = dir_ + "/nginx.conf";
    writeFile(conf,
              "daemon off;\nmaster_process off;\nworker_processes 1;\n"
              "pid " + dir_ + "/nginx.pid;\nerror_log " + dir_ + "/error.log;\n"
              "events { worker_connections " + std::to_string(workerConnections) + "; }\n"
              "http {\n  access_log off;\n  default_type application/json;\n"
              "  client_body_temp_path " + dir_ + "/tmp/body;\n  proxy_temp_path " + dir_ + "/tmp/proxy;\n"
              "  fastcgi_temp_path " + dir_ + "/tmp/fastcgi;\n  uwsgi_temp_path " + dir_ + "/tmp/uwsgi;\n"
              "  scgi_temp_path " + dir_ + "/tmp/scgi;\n" +
                  servers + "}\n");
    pid_ = spawn({*bin, "-p", dir_, "-c", conf, "-e", dir_ + "/error.log"}, dir_ + "/nginx.out");
    for (const auto& [ip, port] : listens) {
      int tries = 0;
      while (!canConnect(ip, port)) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          throw std::runtime_error("nginx did not start: " + readFile(dir_ + "/error.log") +
                                   readFile(dir_ + "/nginx.out"));
        }
        if (++tries > 1000) throw std::runtime_error("nginx does not listen on " + ip);
        pause(10);
      }
    }
  }
  ~Nginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

}  // namespace mirdex_test
