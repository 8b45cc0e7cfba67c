// The queue's files on the master candidates: job id allocation through the serial file, the
// replication of job files, and archiving with its rename requests.
#include <thread>

#include "Corvel/Config.hpp"
#include "Corvel/JQueue.hpp"
#include "Corvel/Logging.hpp"
#include "Corvel/Path.hpp"
#include "Corvel/Rpc/JobQueue.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/Atomic.hpp"
#include "Corvel/Utils/Files.hpp"
#include "Corvel/VCluster.hpp"

namespace corvel {

// ---- job id allocation ---------------------------------------------------------------------------

Result<JobId> readSerialFromDisk() {
  auto content = readFileBytes(jobQueueSerialFile());
  if (content.isBad()) {
    std::string message = "Failed to read serial file: " + content.error();
    logError(message);
    return Bad(std::move(message));
  }
  auto n = tryRead<int64_t>("parsing job id", rStripSpace(content.value()));
  if (n.isBad()) return Bad(std::move(n).error());
  return makeJobId(n.value());
}

Result<std::vector<JobId>> allocateJobIds(const std::vector<Node>& masterCandidates, std::mutex& lock, int64_t n,
                                          const RpcTransportEnv& rpc) {
  if (n < 0) return Bad(std::string("Can only allocate non-negative number of job ids"));
  if (n == 0) return Ok(std::vector<JobId>{});
  std::lock_guard<std::mutex> held(lock);
  auto serial = readSerialFromDisk();
  if (serial.isBad()) return Bad(std::move(serial).error());
  const int64_t last = serial.value().fromJobId;
  int64_t upTo = 0;
  // Wrapping would hand out ids that exist already.
  if (__builtin_add_overflow(last, n, &upTo)) return Bad("Cannot allocate " + showInt(n) + " job ids after " + showInt(last));
  const std::string content = showInt(upTo) + "\n";
  auto written = atomicWriteFile(jobQueueSerialFile(), content);
  if (written.isBad()) {
    std::string message = "Failed to write serial file: " + written.error();
    logError(message);
    return Bad(std::move(message));
  }
  (void)executeRpcCall(masterCandidates, RpcCallJobqueueUpdate{makeVirtualPath(jobQueueSerialFile()), content}, rpc);
  std::vector<JobId> ids;
  ids.reserve(static_cast<std::size_t>(n));
  for (int64_t id = last + 1; id <= upTo; ++id) {
    ids.push_back(makeJobId(id).value());
    if (id == upTo) break;  // upTo may be the largest integer
  }
  return Ok(std::move(ids));
}

Result<JobId> allocateJobId(const std::vector<Node>& masterCandidates, std::mutex& lock, const RpcTransportEnv& rpc) {
  auto ids = allocateJobIds(masterCandidates, lock, 1, rpc);
  if (ids.isBad()) return Bad(std::move(ids).error());
  if (ids.value().size() != 1) return Bad(std::string("Failed to allocate precisely one Job ID"));
  return Ok(ids.value().front());
}

// ---- replication ---------------------------------------------------------------------------------

Result<NodeResults> replicateJobFile(const std::string& root, const std::vector<Node>& nodes, const QueuedJob& job,
                                     const RpcTransportEnv& rpc) {
  RpcCallJobqueueUpdate call{makeVirtualPath(liveJobFile(root, job.qjId)), encodeJSON(showJSON(job))};
  // Failed nodes are logged by the call itself.
  auto sent = executeRpcCall(nodes, call, rpc);
  if (sent.isBad()) return Bad(std::move(sent).error());
  NodeResults out;
  out.reserve(sent.value().size());
  for (auto& [node, outcome] : sent.value()) {
    if (outcome.isBad())
      out.emplace_back(node, RpcOutcome<Unit>::bad(outcome.error()));
    else
      out.emplace_back(node, RpcOutcome<Unit>::ok(Unit{}));
  }
  return Ok(std::move(out));
}

void replicateManyJobs(const std::string& root, const std::vector<Node>& nodes, const std::vector<QueuedJob>& jobs,
                       const RpcTransportEnv& rpc) {
  for (const QueuedJob& job : jobs) (void)replicateJobFile(root, nodes, job, rpc);
}

namespace jqueue_detail {
Result<NodeResults> writeAndReplicateJob(const ConfigData& cfg, const std::string& root, const QueuedJob& job,
                                         const RpcTransportEnv& rpc) {
  auto written = writeJobToDisk(root, job);
  if (written.isBad()) return Bad(std::move(written).error());
  return replicateJobFile(root, getMasterCandidates(cfg), job, rpc);
}
}  // namespace jqueue_detail

// ---- archiving -----------------------------------------------------------------------------------

FilePermissions queueDirPermissions() { return FilePermissions{CorvelMasterd, ExtraGroup(DaemonsGroup), 0750}; }

namespace {

// Hands one rename request to a task of its own, which owns copies of everything it uses and keeps
// its failures to itself.
void sendRenamesInBackground(std::vector<Node> nodes, RpcCallJobqueueRename call, const ArchiveEnv& env) {
  std::thread([nodes = std::move(nodes), call = std::move(call), rpc = env.rpc, done = env.onRenameSent] {
    Result<Unit> outcome = Ok();
    try {
      auto sent = executeRpcCall(nodes, call, rpc);
      if (sent.isBad()) outcome = Bad(std::move(sent).error());
    } catch (const std::exception& e) {
      outcome = Bad(std::string(e.what()));
    }
    if (done) done(outcome);
  }).detach();
}

}  // namespace

std::pair<int64_t, int64_t> archiveJobs(const ConfigData& cfg, int64_t age, int64_t budget,
                                        const std::vector<JobId>& ids, const ArchiveEnv& env) {
  const ClockTime start = env.clock();
  const std::string dir = queueDir();
  const Timestamp cutoff =
      age < 0 ? noTimestamp : advanceTimestamp(-age, Timestamp{start.seconds, start.picoseconds / 1000000});
  const __int128 deadlineSeconds = static_cast<__int128>(start.seconds) + budget;
  auto beforeDeadline = [&](const ClockTime& now) {
    return now.seconds < deadlineSeconds || (now.seconds == deadlineSeconds && now.picoseconds < start.picoseconds);
  };

  PosixAccountDatabase systemAccounts;
  AccountDatabase& accounts = env.accounts ? *env.accounts : static_cast<AccountDatabase&>(systemAccounts);
  const FilePermissions perms = queueDirPermissions();
  std::optional<std::vector<Node>> masterCandidates;
  std::vector<JobId> batch;  // newest first
  auto send = [&] {
    if (!masterCandidates) masterCandidates = getMasterCandidates(cfg);
    RenamePairs pairs;
    pairs.reserve(batch.size());
    for (JobId id : batch) pairs.emplace_back(liveJobFile(dir, id), archivedJobFile(dir, id));
    sendRenamesInBackground(*masterCandidates, RpcCallJobqueueRename{std::move(pairs)}, env);
    batch.clear();
  };

  int64_t archived = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!beforeDeadline(env.clock())) {
      send();
      return {archived, static_cast<int64_t>(ids.size() - i)};
    }
    const JobId id = ids[i];
    logDebug("Inspecting job " + showInt(id.fromJobId) + " for archival");
    auto loaded = loadJobFromDisk(dir, false, id);
    if (loaded.isBad() || !jobArchivable(cutoff, loaded.value().first)) continue;
    const std::string live = liveJobFile(dir, id), target = archivedJobFile(dir, id);
    auto renamed = safeRenameFile(accounts, perms, live, target);
    if (renamed.isBad()) {
      logWarning("Renaming " + live + " to " + target + " failed unexpectedly: " + renamed.error());
      continue;
    }
    ++archived;
    batch.insert(batch.begin(), id);
    if (batch.size() == 10) send();
  }
  if (!batch.empty()) send();
  return {archived, 0};
}

}  // namespace corvel
