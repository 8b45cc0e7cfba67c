/*
 * Derives the paths of the layout by joining fixed names onto a few directories. The data, run and
 * log directories put the root prefix in front of bases computed once, and the deeper paths are
 * built from those functions, so a changed base or prefix reaches them without further edits. The
 * executor's script starts from the shared directory instead.
 */
#include "Corvel/Path.hpp"

#include <cstdlib>

#include "Corvel/BuildConfig.hpp"
#include "Corvel/Utils/Livelock.hpp"

namespace corvel {

std::string pathJoin(std::string_view path, std::string_view component) {
  if (!component.empty() && component.front() == '/') return std::string(component);
  if (path.empty()) return std::string(component);
  if (component.empty()) return std::string(path);
  std::string out(path);
  // The path is not empty at this point, so back() is defined. "/srv/a" joined with "b" gives
  // "/srv/a/b", and so does "/srv/a/".
  if (out.back() != '/') out += '/';
  out += component;
  return out;
}

std::string rootPrefix() {
  // A variable set to an empty value gives the same result as an unset one. The text is copied,
  // since a later change of the environment may overwrite what getenv points to.
  const char* v = std::getenv(vClusterRootdirEnvname.c_str());
  return v ? std::string(v) : std::string();
}

namespace {
// The bases are fixed by the build; only the prefix in front of them changes between calls.
const std::string& stateBase() {
  // The local static is built on the first call, once even with several threads, and the returned
  // reference stays valid afterwards.
  static const std::string b = pathJoin(pathJoin(autoconf::localstatedir, "lib"), "corvel");
  return b;
}
const std::string& runBase() {
  static const std::string b = pathJoin(pathJoin(autoconf::localstatedir, "run"), "corvel");
  return b;
}
const std::string& logBase() {
  static const std::string b = pathJoin(pathJoin(autoconf::localstatedir, "log"), "corvel");
  return b;
}
}  // namespace

// Plain concatenation is used because pathJoin would let an absolute base replace the prefix:
// "/tmp/t" before "/var/lib/corvel" gives "/tmp/t/var/lib/corvel".
std::string dataDir() { return rootPrefix() + stateBase(); }
std::string runDir() { return rootPrefix() + runBase(); }
std::string logDir() { return rootPrefix() + logBase(); }
std::string clusterConfFile() { return pathJoin(dataDir(), "config.data"); }
std::string confdHmacKey() { return pathJoin(dataDir(), "hmac.key"); }
std::string lockStatusFile() { return pathJoin(dataDir(), "locks.data"); }
std::string tempResStatusFile() { return pathJoin(dataDir(), "tempres.data"); }
std::string watcherPauseFile() { return pathJoin(dataDir(), "watcher.pause"); }
std::string nodedCertFile() { return pathJoin(dataDir(), "server.pem"); }
std::string nodedClientCertFile() { return pathJoin(dataDir(), "client.pem"); }
std::string queueDir() { return pathJoin(dataDir(), "queue"); }
std::string jobQueueSerialFile() { return pathJoin(queueDir(), "serial"); }
std::string jobQueueLockFile() { return pathJoin(queueDir(), "lock"); }
std::string jobQueueDrainFile() { return pathJoin(queueDir(), "drain"); }
std::string socketDir() { return pathJoin(runDir(), "socket"); }
std::string defaultQuerySocket() { return pathJoin(socketDir(), "corvel-query"); }
std::string defaultWConfdSocket() { return pathJoin(socketDir(), "corvel-wconfd"); }
std::string defaultMetadSocket() { return pathJoin(socketDir(), "corvel-metad"); }
std::string livelockDir() { return pathJoin(runDir(), "livelocks"); }
std::string livelockFile(std::string_view name) { return pathJoin(livelockDir(), name); }
std::string luxidMessageDir() { return pathJoin(runDir(), "luxidmessages"); }
std::string instanceReasonDir() { return pathJoin(runDir(), "instance-reason"); }

Result<std::string> getInstReasonFilename(std::string_view instanceName) {
  // The name comes from cluster data: it must not lead out of the reason directory.
  if (instanceName.empty() || instanceName == "." || instanceName == ".." ||
      instanceName.find('/') != std::string_view::npos || instanceName.find('\0') != std::string_view::npos)
    return Bad("Invalid instance name for a reason file: '" + std::string(instanceName) + "'");
  // The checks above must come first: pathJoin would let a name starting with a slash replace the
  // directory, and a NUL would cut the path short in a C call.
  return Ok(pathJoin(instanceReasonDir(), instanceName));
}

std::string jqueueExecutorPy() {
  return pathJoin(pathJoin(pathJoin(autoconf::versionedsharedir, "corvel"), "jqueue"), "exec.py");
}

Result<std::pair<int, std::string>> mkLivelockFile(const std::string& prefix) {
  return mkLivelockFileIn(livelockDir(), prefix);
}

std::vector<std::string> listLiveLocks() { return listLiveLocksIn(livelockDir()); }

}  // namespace corvel
