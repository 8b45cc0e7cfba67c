/*
 * Computes what a job's status, priority and dependencies are from its opcodes, builds changed
 * copies of job records, and moves those records to and from JSON files in the queue directory.
 * Changes go through the lenses, so a caller's record is untouched and the new one has to be kept
 * or written. Listing runs as a chain: determineJobDirectories picks the directories, getJobIDs
 * turns their entries into ids, and loadJobFromDisk reads one job. Disk helpers hand back the
 * error number with its text, and their callers decide whether that is silence, a warning or a
 * failure.
 */
#include "Corvel/JQueue.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "Corvel/JQueue/Lens.hpp"
#include "Corvel/Logging.hpp"
#include "Corvel/OpCodes.hpp"
#include "Corvel/Path.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/Atomic.hpp"
#include "Corvel/Utils/Files.hpp"
#include "Corvel/Utils/Time.hpp"

namespace corvel {

// ---- timestamps and reason trails ----------------------------------------------------------------

Timestamp currentTimestamp() { return fromClockTime(getClockTime()); }

// Division truncates towards zero, so a negative remainder needs one step down: -1500000 ps gives
// quotient -1 and remainder -500000, hence -2 microseconds. The seconds are passed on as they are,
// with no carry between the two parts.
Timestamp fromClockTime(const ClockTime& t) {
  constexpr int64_t perMicro = 1000000;
  int64_t q = t.picoseconds / perMicro;
  if (t.picoseconds % perMicro < 0) --q;
  return {t.seconds, q};
}

Timestamp advanceTimestamp(int64_t seconds, const Timestamp& t) {
  int64_t s;
  // The sum can overflow only when both operands have the same sign, so the sign of the shift
  // alone tells which end of the range to clamp to.
  if (__builtin_add_overflow(t.first, seconds, &s))
    s = seconds > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return {s, t.second};
}

BigInt reasonTrailTimestamp(const Timestamp& t) {
  // Widened before multiplying, because seconds above roughly 9.2 billion times 1000000000 no
  // longer fit in 64 bits. Example: {1, 500000} becomes 1000000000 + 500000000 = 1500000000.
  return BigInt::fromInt128(static_cast<__int128>(t.first) * 1000000000 + static_cast<__int128>(t.second) * 1000);
}

// Reads the received time from the job, so setReceivedTimestamp has to come first or the trail
// entries carry time 0. Each call appends another entry; nothing checks for an earlier one.
QueuedJob extendJobReasonTrail(const QueuedJob& job) {
  const BigInt time = job.qjReceivedTimestamp ? reasonTrailTimestamp(*job.qjReceivedTimestamp) : BigInt(0);
  const std::string prefix = "job=" + showInt(job.qjId.fromJobId) + ";index=";
  int64_t index = 0;
  return qjOpsL.modify(job, [&](const QueuedOpCodes& ops) {
    QueuedOpCodes out;
    out.reserve(ops.size());
    for (const QueuedOpCode& op : ops) {
      out.push_back(qoInputL.modify(op, [&](const InputOpCode& in) {
        return validOpCodeL.modify(in, [&](const MetaOpCode& m) {
          MetaOpCode changed = m;
          changed.metaParams.opReason.emplace_back(opReasonSrcID(m.metaOpCode), prefix + showInt(index), time);
          return changed;
        });
      }));
      // Counted outside the valid-opcode lambda, so invalid opcodes use up a position: for job 7
      // with valid, invalid, valid, the entries say "job=7;index=0" and "job=7;index=2".
      ++index;
    }
    return out;
  });
}

// ---- status, priority and dependencies -------------------------------------------------------------

JobStatus calcJobStatus(const QueuedJob& job) {
  // Stays queued unless a waiting or running opcode overwrites it, so success followed by queued
  // reads as queued, and running followed by waiting reads as waiting.
  JobStatus result = JobStatus::JOB_STATUS_QUEUED;
  bool allSuccess = true;
  for (const QueuedOpCode& op : job.qjOps) {
    switch (op.qoStatus) {
      // These three return at once, whatever follows: running, error, canceled gives error. The
      // order of the opcodes therefore matters when several of them are present.
      case OpStatus::OP_STATUS_ERROR:
        return JobStatus::JOB_STATUS_ERROR;
      case OpStatus::OP_STATUS_CANCELED:
        return JobStatus::JOB_STATUS_CANCELED;
      case OpStatus::OP_STATUS_CANCELING:
        return JobStatus::JOB_STATUS_CANCELING;
      case OpStatus::OP_STATUS_SUCCESS:
        break;
      case OpStatus::OP_STATUS_QUEUED:
        allSuccess = false;
        break;
      case OpStatus::OP_STATUS_WAITING:
        result = JobStatus::JOB_STATUS_WAITING;
        allSuccess = false;
        break;
      case OpStatus::OP_STATUS_RUNNING:
        result = JobStatus::JOB_STATUS_RUNNING;
        allSuccess = false;
        break;
    }
  }
  // With no opcodes the loop never clears the flag, so an empty job counts as successful and thus
  // as started and finalized.
  return allSuccess ? JobStatus::JOB_STATUS_SUCCESS : result;
}

// Every status but queued counts, including a job canceled before any opcode ran.
bool jobStarted(const QueuedJob& job) { return calcJobStatus(job) != JobStatus::JOB_STATUS_QUEUED; }

// Canceling is not final: such a job can still change, so jobArchivable refuses it.
bool jobFinalized(const QueuedJob& job) {
  JobStatus s = calcJobStatus(job);
  return s == JobStatus::JOB_STATUS_CANCELED || s == JobStatus::JOB_STATUS_SUCCESS || s == JobStatus::JOB_STATUS_ERROR;
}

bool opStatusFinalized(OpStatus s) {
  return s == OpStatus::OP_STATUS_CANCELED || s == OpStatus::OP_STATUS_SUCCESS || s == OpStatus::OP_STATUS_ERROR;
}

bool jobArchivable(const Timestamp& cutoff, const QueuedJob& job) {
  if (!jobFinalized(job)) return false;
  // The start time stands in when no end was recorded. With neither, the job is never archivable,
  // however old its id. Timestamps compare seconds first, then microseconds.
  const MaybeTimestamp& ref = job.qjEndTimestamp ? job.qjEndTimestamp : job.qjStartTimestamp;
  return ref && *ref < cutoff;
}

std::vector<JobId> getJobDependencies(const QueuedJob& job) {
  std::vector<JobId> out;
  for (const QueuedOpCode& op : job.qjOps) {
    // Null for an invalid input opcode, which therefore contributes no dependencies.
    const MetaOpCode* m = op.qoInput.metaOpCode();
    if (!m || !m->metaParams.opDepends) continue;
    for (const JobDependency& dep : *m->metaParams.opDepends)
      for (JobId id : getJobIdFromDependency(dep)) out.push_back(id);
  }
  return out;
}

int64_t calcJobPriority(const QueuedJob& job) {
  // Optional rather than a starting number, since any number could be a real priority. Example:
  // success at -10, queued at 10 and running at 0 gives 0, because the finished opcode is ignored.
  std::optional<int64_t> best;
  for (const QueuedOpCode& op : job.qjOps)
    if (!opStatusFinalized(op.qoStatus) && (!best || op.qoPriority < *best)) best = op.qoPriority;
  return best.value_or(priorityNormal);
}

QueuedOpCode changeOpCodePriority(int64_t priority, const QueuedOpCode& op) {
  // A finished opcode keeps the priority it ran with; calcJobPriority skips it anyway, so the
  // job's computed priority still follows the change.
  if (opStatusFinalized(op.qoStatus)) return op;
  return qoPriorityL.replace(op, priority);
}

QueuedJob changeJobPriority(int64_t priority, const QueuedJob& job) {
  return qjOpsL.modify(job, [&](const QueuedOpCodes& ops) {
    QueuedOpCodes out;
    out.reserve(ops.size());
    for (const QueuedOpCode& op : ops) out.push_back(changeOpCodePriority(priority, op));
    return out;
  });
}

// ---- building, cancelling and failing jobs -------------------------------------------------------

QueuedOpCode queuedOpCodeFromMetaOpCode(const MetaOpCode& m) {
  QueuedOpCode op;
  op.qoInput = ValidOpCode(m);
  op.qoStatus = OpStatus::OP_STATUS_QUEUED;
  op.qoResult = JSValue::null();
  op.qoPriority = enumRawInt(m.metaParams.opPriority);
  return op;
}

Result<QueuedJob> queuedJobFromOpCodes(JobId id, const std::vector<MetaOpCode>& ops) {
  QueuedJob job;
  job.qjId = id;
  job.qjOps.reserve(ops.size());
  for (const MetaOpCode& m : ops) {
    // Relative dependencies need the job's own id, which is why the id must be allocated before
    // the job is built. The first failure drops the whole partly built job.
    auto resolved = resolveDependencies(m, id);
    if (resolved.isBad()) return Bad(std::move(resolved).error());
    job.qjOps.push_back(queuedOpCodeFromMetaOpCode(resolved.value()));
  }
  return Ok(std::move(job));
}

QueuedJob setReceivedTimestamp(const Timestamp& t, const QueuedJob& job) {
  return qjReceivedTimestampL.replace(job, t);
}

namespace {
// The job with every opcode changed by f and the job's end time set.
template <class F>
QueuedJob endJob(const Timestamp& now, const QueuedJob& job, F&& f) {
  QueuedJob ended = qjOpsL.modify(job, [&](const QueuedOpCodes& ops) {
    QueuedOpCodes out;
    out.reserve(ops.size());
    // The end time is set after f has run, so it holds whatever f did to the record. Opcodes and
    // job share the same instant.
    for (const QueuedOpCode& op : ops) out.push_back(qoEndTimestampL.replace(f(op), now));
    return out;
  });
  return qjEndTimestampL.replace(ended, now);
}
}  // namespace

// Afterwards calcJobStatus gives canceled, except for a job without opcodes, which still reads as
// success.
QueuedJob cancelQueuedJob(const Timestamp& now, const QueuedJob& job) {
  return endJob(now, job, [](const QueuedOpCode& op) { return qoStatusL.replace(op, OpStatus::OP_STATUS_CANCELED); });
}

QueuedJob failQueuedJob(const ReasonElem& reason, const Timestamp& now, const QueuedJob& job) {
  // The second element of the reason is its text; it becomes the result of each opcode, the
  // invalid ones included.
  const JSValue result = JSValue::string(std::get<1>(reason));
  return endJob(now, job, [&](const QueuedOpCode& op) {
    QueuedOpCode failed = qoStatusL.replace(op, OpStatus::OP_STATUS_ERROR);
    failed = qoResultL.replace(failed, result);
    // The lens passes an invalid input through unchanged, so such an opcode gets the status and
    // result but no trail entry.
    return qoInputL.modify(failed, [&](const InputOpCode& in) {
      return validOpCodeL.modify(in, [&](const MetaOpCode& m) {
        MetaOpCode changed = m;
        changed.metaParams.opReason.push_back(reason);
        return changed;
      });
    });
  });
}

// ---- summaries -----------------------------------------------------------------------------------

std::string extractOpSummary(const InputOpCode& input) {
  if (const MetaOpCode* m = input.metaOpCode()) return opSummary(m->metaOpCode);
  const JSValue& raw = input.invalidValue();
  // A non-object, a missing or null "OP_ID" and one that is not a string all end in the same
  // fallback text.
  const JSValue* id = raw.isObject() ? raw.lookup("OP_ID") : nullptr;
  if (!id || id->isNull()) return invalidOp;
  auto text = readJSONString(*id);
  if (text.isBad()) return invalidOp;
  // Three characters, not bytes: a multi-byte character counts once.
  const std::string& s = text.value();
  std::size_t pos = 0;
  // Each round skips one lead byte and then its UTF-8 continuation bytes (10xxxxxx). "OP_TEST"
  // gives "TEST"; text of three characters or fewer gives an empty string, not the fallback.
  for (int dropped = 0; dropped < 3 && pos < s.size(); ++dropped) {
    ++pos;
    while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
  }
  return s.substr(pos);
}

// ---- job file names ------------------------------------------------------------------------------

std::string jobFileName(JobId id) { return "job-" + showInt(id.fromJobId); }

std::string liveJobFile(const std::string& dir, JobId id) { return pathJoin(dir, jobFileName(id)); }

std::string archivedJobFile(const std::string& dir, JobId id) {
  // Integer division groups ten thousand ids per directory: job 123456 lies in bucket 12, and jobs
  // 0 to 9999 in bucket 0.
  const std::string bucket = showInt(id.fromJobId / 10000);
  return pathJoin(pathJoin(pathJoin(dir, jobQueueArchiveSubDir), bucket), jobFileName(id));
}

std::optional<JobId> jobIdFromFileName(const std::string& name) {
  static const std::string prefix = "job-";
  // A name shorter than the prefix simply compares unequal, so the substr below never starts past
  // the end.
  if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  auto n = tryRead<int64_t>("parsing job id", std::string_view(name).substr(prefix.size()));
  if (n.isBad()) return std::nullopt;
  auto id = makeJobId(n.value());
  if (id.isBad()) return std::nullopt;
  return id.value();
}

std::vector<JobId> sortJobIDs(std::vector<JobId> ids) {
  std::stable_sort(ids.begin(), ids.end());
  return ids;
}

// ---- job files on disk ---------------------------------------------------------------------------

namespace {

// The whole content of a file, or the error number of the step that failed with its text.
struct ReadFailure {
  // Kept apart from the text so that reportReadFailure can recognise a missing file without
  // parsing a message.
  int err;
  std::string text;
};

GenericResult<ReadFailure, std::string> readFileText(const std::string& path) {
  using R = GenericResult<ReadFailure, std::string>;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved before anything else runs, since later calls may overwrite errno.
    int err = errno;
    return R::bad(ReadFailure{err, sys::errnoText(path, "openFile", err)});
  }
  std::string text;
  // The error comes back as a value, so closing the descriptor cannot disturb it. On failure the
  // text read so far is discarded.
  const int err = readAllFrom(fd, text);
  ::close(fd);
  if (err) return R::bad(ReadFailure{err, sys::errnoText(path, "hGetContents", err)});
  return R::ok(std::move(text));
}

// The entry names of a directory in the order the system gives them ("." and ".." included).
GenericResult<ReadFailure, std::vector<std::string>> listDirectory(const std::string& dir) {
  using R = GenericResult<ReadFailure, std::vector<std::string>>;
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    int err = errno;
    return R::bad(ReadFailure{err, sys::errnoText(dir, "getDirectoryContents:openDirStream", err)});
  }
  std::vector<std::string> names;
  while (true) {
    // readdir returns null both at the end and on error; only errno tells them apart, and it is
    // not reset on success.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      int err = errno;
      ::closedir(d);
      if (err != 0) return R::bad(ReadFailure{err, sys::errnoText(dir, "getDirectoryContents:readDirStream", err)});
      break;
    }
    // Copied, because the entry's storage may be reused by the next readdir or freed by closedir.
    names.emplace_back(e->d_name);
  }
  return R::ok(std::move(names));
}

// The read-error rule: a missing file is silent when asked, anything else a warning.
void reportReadFailure(const ReadFailure& f, bool ignoreMissing, const std::string& description) {
  if (ignoreMissing && f.err == ENOENT) return;
  logWarning(description + ": " + f.text);
}

}  // namespace

Result<Unit> writeJobToDisk(const std::string& root, const QueuedJob& job) {
  const std::string path = liveJobFile(root, job.qjId);
  const std::string description = "Failed to write " + path;
  return tryAndLogIOError(
      [&] { return atomicWriteFile(path, encodeJSON(showJSON(job))); }, description,
      [&](Result<Unit> r) -> Result<Unit> {
        if (r.isOk()) return r;
        // Built once so that the log line and the returned error carry the same text.
        std::string message = description + ": " + r.error();
        logError(message);
        return Bad(std::move(message));
      });
}

Result<std::pair<QueuedJob, bool>> loadJobFromDisk(const std::string& root, bool archived, JobId id) {
  // The live path is read before the archive path, so a job moved into the archive between the two
  // reads is still found.
  std::vector<std::pair<std::string, bool>> candidates{{liveJobFile(root, id), false}};
  if (archived) candidates.emplace_back(archivedJobFile(root, id), true);
  std::optional<std::pair<std::string, bool>> found;
  // Every candidate is read: the archive copy, when there is one, is the one used.
  for (const auto& [path, mark] : candidates) {
    auto content = readFileText(path);
    if (content.isOk())
      found.emplace(std::move(content).value(), mark);
    else
      reportReadFailure(content.error(), true, "Failed to read job file " + path);
  }
  if (!found) return Bad("Can't load job file");
  // Only the chosen copy is parsed. If the archive copy is malformed the load fails, even when a
  // live copy was read too.
  auto value = parseJSON(found->first);
  if (value.isBad()) return Bad("Parsing job file: " + value.error());
  auto job = readJSON<QueuedJob>(value.value());
  if (job.isBad()) return Bad("Parsing job file: " + job.error());
  return Ok(std::pair<QueuedJob, bool>(std::move(job).value(), found->second));
}

std::vector<std::string> determineJobDirectories(const std::string& root, bool archived) {
  std::vector<std::string> out{root};
  if (!archived) return out;
  const std::string archive = pathJoin(root, jobQueueArchiveSubDir);
  auto entries = listDirectory(archive);
  // An unreadable or missing archive directory is a warning, and the caller still gets the root to
  // scan.
  if (entries.isBad()) {
    reportReadFailure(entries.error(), false, "Failed to list queue directory " + archive);
    return out;
  }
  for (const std::string& name : entries.value()) {
    if (!name.empty() && name[0] == '.') continue;
    const std::string path = pathJoin(archive, name);
    struct stat st {};
    // stat follows links, so a link to a directory is accepted. An entry that vanished since the
    // listing is skipped without a warning.
    if (::stat(path.c_str(), &st) != 0) {
      int err = errno;
      reportReadFailure(ReadFailure{err, sys::errnoText(path, "getFileStatus", err)}, true,
                        "Failed to stat archive path " + path);
      continue;
    }
    if (S_ISDIR(st.st_mode)) out.push_back(path);
  }
  return out;
}

// All or nothing: ids gathered before a failing directory are dropped. Only names are examined,
// and a job present both live and archived appears twice; sortJobIDs orders the ids but does not
// remove repeats.
GenericResult<IOError, std::vector<JobId>> getJobIDs(const std::vector<std::string>& dirs) {
  using R = GenericResult<IOError, std::vector<JobId>>;
  std::vector<JobId> ids;
  for (const std::string& dir : dirs) {
    auto entries = listDirectory(dir);
    if (entries.isBad()) {
      IOError failure = userError(entries.error().text);
      logWarning("Failed to list job directory " + dir + ": " + failure.text());
      return R::bad(std::move(failure));
    }
    for (const std::string& name : entries.value())
      if (auto id = jobIdFromFileName(name)) ids.push_back(*id);
  }
  return R::ok(std::move(ids));
}

bool isQueueOpen() {
  struct stat st {};
  // Any stat failure, not just a missing file, counts as open.
  if (::stat(jobQueueDrainFile().c_str(), &st) != 0) return true;
  return S_ISDIR(st.st_mode);
}

}  // namespace corvel
