/*
 * Rebuilds each instance's repair state from its tags, then moves that state forward in two passes
 * and writes the changes back as tags. mainWith loads the cluster, repairStatesFromTags folds the
 * tags into InstanceData records, resolvePendingRepairs settles submitted jobs, and
 * repairBrokenInstances starts or refuses new repairs. Both passes return a list of the same
 * length and order as the one they were given. State changes are stored through recordRepairState,
 * which the next run relies on to find its starting point. Failures while talking to the master
 * end the process instead of being returned.
 */
#include "Corvel/Mirdex/Program/Medix.hpp"

#include <algorithm>
#include <iostream>
#include <map>

#include "Corvel/Constants.hpp"
#include "Corvel/Errors.hpp"
#include "Corvel/Jobs.hpp"
#include "Corvel/JSON.hpp"
#include "Corvel/Luxi.hpp"
#include "Corvel/Mirdex/AutoRepair.hpp"
#include "Corvel/Mirdex/ExtLoader.hpp"
#include "Corvel/OpCodes.hpp"
#include "Corvel/Path.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/BigInt.hpp"
#include "Corvel/Utils/Files.hpp"
#include "Corvel/Utils/Time.hpp"
#include "Corvel/Version.hpp"

namespace corvel::mirdex::program::medix {

namespace {

// Built once, on the first call, and shared by every opcode that prepareRepairOpCode annotates.
const std::string& repairComment() {
  static const std::string text = "automated repairs by medix " + version();
  return text;
}

// The repair record a state carries, if any.
std::optional<AutoRepairData> stateRecord(const AutoRepairStatus& s) {
  // The explicit return type lets one lambda serve states whose record is mandatory, such as
  // pending, and the healthy state, whose record is optional. A healthy instance with no repair
  // history gives nullopt.
  return std::visit([](const auto& st) -> std::optional<AutoRepairData> { return st.data; }, s);
}

// Orders the outcomes as no result 0, refused 1, success 2, failure 3. A finished record thus
// outranks the pending record of the same repair, even while both tags are still on the instance.
int resultRank(const std::optional<AutoRepairResult>& r) {
  if (!r) return 0;
  switch (*r) {
    case AutoRepairResult::ArEnoperm: return 1;
    case AutoRepairResult::ArSuccess: return 2;
    case AutoRepairResult::ArFailure: return 3;
  }
  return 0;
}

// The record a group of one repair's records is judged by: the highest result, then the newest.
const AutoRepairData& decidingRecord(const std::vector<AutoRepairData>& group) {
  // The group must hold at least one record, since index 0 is taken as the first candidate without
  // a check.
  std::size_t best = 0;
  for (std::size_t i = 1; i < group.size(); ++i) {
    // The pair compares rank first and time only between equal ranks. A success stamped 100 (rank
    // 2) therefore beats a pending record stamped 200 (rank 0).
    const auto key = [&](std::size_t k) { return std::make_pair(resultRank(group[k].arResult), group[k].arTime); };
    if (!(key(i) < key(best))) best = i;  // a later tag wins a tie
  }
  return group[best];
}

// Sort key for whole repairs: the time a repair was first recorded, which a later result record
// does not move. Needs a non-empty group.
ClockTime earliestTime(const std::vector<AutoRepairData>& group) {
  ClockTime t = group.front().arTime;
  for (const auto& r : group) t = std::min(t, r.arTime);
  return t;
}

// Returns a new list and leaves `rest` untouched, so callers can pass the list of a const
// InstanceData.
std::vector<std::string> withFront(const std::string& tag, const std::vector<std::string>& rest) {
  std::vector<std::string> out{tag};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

std::string freshUuid(const MedixEnv& env) {
  auto u = env.uuid();
  // An unreadable UUID source is a broken host, not a user error; the run cannot go on.
  if (u.isBad()) exitErr(u.error());
  return u.value();
}

// Ends the run after a transport failure with the failure's own text.
[[noreturn]] void exitTransport(const std::string& text) {
  std::cerr << text << std::endl;
  exitWith(1);
}

}  // namespace

// The static object lives until the program ends, so the reference stays valid wherever it is used
// as a default argument.
const MedixEnv& defaultMedixEnv() {
  static const MedixEnv env{getClockTime, newUUID, sleepMicros};
  return env;
}

// ---- starting states ---------------------------------------------------------------------------

AutoRepairStatus groupRepairStatus(const std::vector<AutoRepairData>& group) {
  // Success and refusal both come out as healthy, with the record kept. ArNeedsRepair is never
  // produced here, so an instance refused in one run is considered again in the next, and its kept
  // record lets the old refusal tag be replaced.
  const AutoRepairData& d = decidingRecord(group);
  if (!d.arResult) return ArPendingRepair{d};
  if (*d.arResult == AutoRepairResult::ArFailure) return ArFailedRepair{d};
  return ArHealthy{d};
}

// One step of the fold over an instance's repairs, oldest first. A healthy state takes over the
// state of the next repair, a pending one makes any further repair an error, and a failed one
// stays as it is.
Result<InstanceData> applyRepairGroup(const InstanceData& so, const std::vector<AutoRepairData>& group) {
  if (const auto* h = std::get_if<ArHealthy>(&so.arState)) {
    InstanceData next{so.arInstance, groupRepairStatus(group), so.tagsToRemove};
    // The superseded tag is queued for deletion. With successful repairs tagged A, B and C, the
    // state ends up holding C and the list is {B, A}. The first repair queues nothing, because the
    // starting state has no record.
    if (h->data) next.tagsToRemove = withFront(h->data->arTag, so.tagsToRemove);
    return Ok(std::move(next));
  }
  if (const auto* p = std::get_if<ArPendingRepair>(&so.arState))
    return Bad("An unfinished repair was found in instance " + so.arInstance.name + ": found tag " +
               showQuoted(decidingRecord(group).arTag) + ", but older pending tag " + showQuoted(p->data.arTag) +
               "exists.");
  // A later success does not clear an earlier failure, and repairBrokenInstances acts on healthy
  // instances only, so the instance gets no new repair while the failure's tag remains.
  if (std::holds_alternative<ArFailedRepair>(so.arState)) return Ok(so);
  // groupRepairStatus cannot yield this state and the fold starts as healthy, so only a caller
  // passing its own ArNeedsRepair gets here.
  return Bad(std::string("programming error: ArNeedsRepair found as an initial state"));
}

// Parses the tags, groups them by UUID, orders the groups by age and folds them with
// applyRepairGroup. Tags that give no repair record are passed over.
Result<InstanceData> repairStateFromTags(const Instance& inst) {
  std::vector<AutoRepairData> records;
  for (const auto& t : inst.allTags())
    if (auto r = readRepairTag(t)) records.push_back(std::move(*r));
  // Brings equal UUIDs next to each other, which the grouping loop needs because it compares only
  // with the last group. Stability keeps the tag order inside a UUID, on which the tie rule of
  // decidingRecord depends.
  std::stable_sort(records.begin(), records.end(),
                   [](const AutoRepairData& a, const AutoRepairData& b) { return a.arUuid < b.arUuid; });
  std::vector<std::vector<AutoRepairData>> groups;
  for (auto& r : records) {
    // A group is opened only when a record is about to go into it, so no group is empty and the
    // front() calls here and in earliestTime are valid.
    if (groups.empty() || groups.back().front().arUuid != r.arUuid) groups.emplace_back();
    groups.back().push_back(std::move(r));
  }
  // UUID order says nothing about age, so the groups are sorted again by first record. A repair
  // recorded at 100 and finished at 300 comes before one recorded at 200.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return earliestTime(a) < earliestTime(b); });
  // An instance without repair tags leaves the loop in exactly this state: healthy, no record,
  // nothing to delete.
  InstanceData d{inst, ArHealthy{}, {}};
  for (const auto& g : groups) {
    auto next = applyRepairGroup(d, g);
    if (next.isBad()) return next;
    d = std::move(next).value();
  }
  return Ok(std::move(d));
}

Result<std::vector<InstanceData>> repairStatesFromTags(const Container<Instance>& instances) {
  std::vector<InstanceData> out;
  out.reserve(instances.size());
  // The callback cannot stop the traversal, so this doubles as a flag: once it is set the
  // remaining instances are skipped and the first error is the one reported.
  std::optional<std::string> failure;
  instances.forEach([&](int64_t, const Instance& i) {
    if (failure) return;
    auto d = repairStateFromTags(i);
    if (d.isBad())
      failure = d.error();
    else
      out.push_back(std::move(d).value());
  });
  if (failure) return Bad(*failure);
  return Ok(std::move(out));
}

std::string repairStatusLabel(const AutoRepairStatus& s) {
  // The numbers are the positions of the alternatives in AutoRepairStatus. Reordering that variant
  // would change the labels without a compile error.
  switch (s.index()) {
    case 0: return "Healthy";
    case 1: return "Needs repair";
    case 2: return "Pending repair";
    default: return "Failure";
  }
}

std::string statusCountText(const std::vector<InstanceData>& list) {
  // The map gives the label order. A state that no instance is in gets no line at all, not a zero.
  std::map<std::string, int64_t> counts;
  for (const auto& d : list) ++counts[repairStatusLabel(d.arState)];
  std::string out = "---------------------\nInstance status count\n---------------------\n";
  for (const auto& [label, n] : counts) out += label + ": " + std::to_string(n) + "\n";
  return out;
}

void printStatusCount(const std::vector<InstanceData>& list) { std::cout << statusCountText(list) << std::flush; }

// ---- recording -----------------------------------------------------------------------------------

RepairAnnotator prepareRepairOpCode(const std::optional<std::string>& reason, const ClockTime& now) {
  // Whole microseconds only, as the job queue keeps them; __int128 keeps extreme clocks exact.
  const BigInt stamp = BigInt::fromInt128(static_cast<__int128>(now.seconds) * 1000000000 +
                                          static_cast<__int128>(now.picoseconds / 1000000) * 1000);
  // For 5 seconds and 1234567 picoseconds the division leaves 1 whole microsecond, that is 1000
  // nanoseconds, so the stamp is 5000001000.
  const ReasonElem entry{"medix", reason.value_or("medix " + version() + " called"), stamp};
  // The entry is captured by copy, so the annotator may outlive this call, and all opcodes it
  // annotates carry the same timestamp.
  return [entry](const OpCode& op) {
    MetaOpCode m = setOpComment(repairComment(), wrapOpCode(op));
    m.metaParams.opReason.push_back(entry);
    return m;
  };
}

// The new tag is added before the old ones are deleted, so an interruption between the two jobs
// never loses the state. If a pending tag and its success tag are both left behind, they share a
// UUID and the next run judges the repair by the success.
std::pair<Instance, AutoRepairStatus> recordRepairState(const cli::Options& opts, const Client& client,
                                                        const InstanceData& d, const MedixEnv& env,
                                                        const std::string& failureNote) {
  const std::string& name = d.arInstance.name;
  const RepairAnnotator annotate = prepareRepairOpCode(opts.optReason, env.clock());
  const auto run = [&](OpCode op) {
    // The messages are printed by the code around this helper, so a dry run still shows each tag
    // change and stops just before the job is built.
    if (opts.optDryRun) return;
    const corvel::luxi::Jobs jobs{{annotate(op)}};
    // Waits for the job to succeed before returning, which is what makes the order of adding and
    // deleting hold.
    auto r = execJobsWaitOk(jobs, client, env.sleep);
    if (r.isBad()) exitErr(r.error() + failureNote);
  };
  if (auto rec = stateRecord(d.arState)) {
    std::cout << ">>> Adding the following tag to " << name << ":\n" << showQuoted(rec->arTag) << "\n" << std::flush;
    run(OpTagsSet{TagKind::TagKindInstance, {rec->arTag}, name});
  }
  // Avoids submitting a deletion job that names no tags.
  if (!d.tagsToRemove.empty()) {
    std::cout << ">>> Removing the following tags from " << name << ":\n";
    for (const auto& t : d.tagsToRemove) std::cout << showQuoted(t) << "\n";
    std::cout << std::flush;
    run(OpTagsDel{TagKind::TagKindInstance, d.tagsToRemove, name});
  }
  // The removal list is left out because it has been dealt with; callers build the new record with
  // an empty one.
  return {d.arInstance, d.arState};
}

// ---- pending repairs -------------------------------------------------------------------------------

AutoRepairStatus finishedRepairState(const ClockTime& now, const AutoRepairData& pending,
                                     const std::vector<JobStatus>& statuses) {
  // A repair counts as done only when every job answered with success: an answer that misses a job
  // or a record without jobs proves nothing.
  const bool ok = !pending.arJobs.empty() && statuses.size() == pending.arJobs.size() &&
                  std::all_of(statuses.begin(), statuses.end(),
                              [](JobStatus s) { return s == JobStatus::JOB_STATUS_SUCCESS; });
  // With two jobs answering success and error the repair is a failure, and so is a pending record
  // that lists no jobs.
  const AutoRepairResult result = ok ? AutoRepairResult::ArSuccess : AutoRepairResult::ArFailure;
  // Type, UUID and jobs are carried over and only time and result are new. The shared UUID is what
  // ties this record to the pending one when the tags are read back.
  AutoRepairData rec = withRepairTag(pending.arType, pending.arUuid, now, pending.arJobs, result);
  if (ok) return ArHealthy{std::move(rec)};
  return ArFailedRepair{std::move(rec)};
}

std::string pendingMoveMessage(const Instance& inst, const AutoRepairStatus& to) {
  return "Moving " + inst.name + " from " + showQuoted(repairStatusLabel(ArPendingRepair{})) + " to " +
         showQuoted(repairStatusLabel(to));
}

std::vector<InstanceData> resolvePendingRepairs(const cli::Options& opts, const Client& client,
                                                const std::vector<InstanceData>& list, const MedixEnv& env) {
  std::vector<InstanceData> out;
  out.reserve(list.size());
  for (const auto& d : list) {
    const auto* p = std::get_if<ArPendingRepair>(&d.arState);
    // Other states pass through with their removal list intact, ready for the next pass.
    if (!p) {
      out.push_back(d);
      continue;
    }
    auto answer = queryJobsStatus(client, p->data.arJobs);
    // Read right after the answer arrives, so a result record carries the time at which the job
    // statuses were learned.
    const ClockTime now = env.clock();
    // The answer is wrapped twice: the outer result tells whether the exchange worked, the inner
    // one whether the query did. Either failure ends the run, while instances handled earlier in
    // the loop keep the tags already written.
    if (answer.isBad()) exitTransport(answer.error().text());
    if (answer.value().isBad()) exitErr("could not check job status: " + formatError(answer.value().error()));
    const std::vector<JobStatus> statuses = answer.value().value();
    // One unfinished job is enough to leave the instance and its tags as they are, and a later run
    // asks again. An empty status list does not match here and goes on to be judged as failed.
    if (std::any_of(statuses.begin(), statuses.end(), isPendingJobStatus)) {
      out.push_back(d);
      continue;
    }
    const AutoRepairStatus next = finishedRepairState(now, p->data, statuses);
    std::cout << pendingMoveMessage(d.arInstance, next) << "\n" << std::flush;
    // The pending tag joins the removal list because the result's tag now stands for this repair.
    auto rec = recordRepairState(opts, client, {d.arInstance, next, withFront(p->data.arTag, d.tagsToRemove)}, env);
    out.push_back({rec.first, rec.second, {}});
  }
  return out;
}

// ---- repair jobs -----------------------------------------------------------------------------------

OpCode delayOpCode(double seconds) {
  OpTestDelay op;
  op.opDelayDuration = seconds;
  // The wait names no nodes, so it does not depend on the offline node that made the repair
  // necessary.
  op.opDelayOnMaster = true;
  op.opDelayOnNodes = {};
  op.opDelayOnNodeUuids = std::nullopt;
  op.opDelayRepeat = forceNonNeg(0);
  op.opDelayInterruptible = false;
  op.opDelayNoLocks = false;
  return op;
}

// The opcodes are returned in execution order and without annotations; repairJobOpCodes adds
// those.
std::vector<OpCode> repairOpCodes(AutoRepairType type, const std::string& instance) {
  // The literal is not empty, so value() can be taken without a check.
  const NonEmptyString allocator = mkNonEmpty("astin").value();
  switch (type) {
    case AutoRepairType::ArFailover: {
      OpInstanceFailover op;
      op.opInstanceName = instance;
      op.opShutdownTimeout = forceNonNeg(defaultShutdownTimeout);
      op.opIgnoreConsistency = false;
      op.opIgnoreIpolicy = false;
      op.opMigrationCleanup = false;
      return {op};
    }
    case AutoRepairType::ArFixStorage: {
      OpInstanceReplaceDisks op;
      op.opInstanceName = instance;
      op.opEarlyRelease = false;
      op.opIgnoreIpolicy = false;
      // No disk list and no new secondary are given here; the choice of node is left to the
      // allocator set below.
      op.opReplaceDisksMode = ReplaceDisksMode::ReplaceNewSecondary;
      op.opReplaceDisksList = {};
      op.opIallocator = allocator;
      return {op};
    }
    case AutoRepairType::ArReinstall: {
      OpInstanceRecreateDisks recreate;
      recreate.opInstanceName = instance;
      recreate.opRecreateDisksInfo = RecreateDisksInfo();
      recreate.opNodes = {};
      recreate.opIallocator = allocator;
      OpInstanceReinstall reinstall;
      reinstall.opInstanceName = instance;
      reinstall.opForceVariant = false;
      // The order matters: the disks have to exist again before the operating system is installed
      // on them. Both opcodes end up in one job.
      return {recreate, reinstall};
    }
    // No opcodes are defined for this type, so the result is empty. findNeededRepair never picks
    // it.
    case AutoRepairType::ArMigrate: break;
  }
  return {};
}

std::vector<MetaOpCode> repairJobOpCodes(const OpCode& delay, double jobDelay, const RepairAnnotator& annotate,
                                         const std::vector<OpCode>& ops) {
  std::vector<MetaOpCode> job;
  // With a delay of 30 a reinstall job holds three opcodes: delay, recreate, reinstall. With 0 or
  // less it holds only the last two.
  if (jobDelay > 0) job.push_back(annotate(delay));
  for (const auto& op : ops) job.push_back(annotate(op));
  return job;
}

std::string dryRunJobsText(const std::vector<MetaOpCode>& job) {
  JSArray ops;
  for (const auto& m : job) ops.push_back(showJSON(metaOpCode(m)));
  // The outer array stands for the list of jobs and the inner one for the single job, giving the
  // shape [[op, op]].
  return encodeJSON(JSValue::array({JSValue::array(std::move(ops))}));
}

// The job is submitted before the pending tag is written, because the tag has to carry the job's
// id. The caller passes the healthy state's record as `last`, so that its tag is replaced by the
// new one.
InstanceData startRepair(const cli::Options& opts, const Client& client, const OpCode& delay, const InstanceData& d,
                         const std::optional<AutoRepairData>& last, AutoRepairType type, const std::vector<OpCode>& ops,
                         const MedixEnv& env) {
  const std::string& name = d.arInstance.name;
  const ClockTime t1 = env.clock();
  std::cout << "Executing " << show(type) << " repair on " << name << "\n" << std::flush;
  // Obtained before the submission, so a failing UUID source ends the run while no job has been
  // sent for this instance.
  const std::string uuid = freshUuid(env);
  const ClockTime t2 = env.clock();
  const std::vector<MetaOpCode> job = repairJobOpCodes(delay, opts.optJobDelay, prepareRepairOpCode(opts.optReason, t1), ops);
  std::vector<JobId> ids;
  // In a dry run `ids` stays empty, so the tag shown below lists no jobs, and recordRepairState
  // submits nothing either.
  if (opts.optDryRun) {
    std::cout << "jobs: " << dryRunJobsText(job) << "\n" << std::flush;
  } else {
    auto submitted = submitJobs(corvel::luxi::Jobs{job}, client);
    if (submitted.isBad()) exitErr(submitted.error());
    ids = submitted.value();
  }
  // The absent result is what makes groupRepairStatus read this tag as a pending repair in the
  // next run.
  const AutoRepairData pending = withRepairTag(type, uuid, t2, ids, std::nullopt);
  const std::vector<std::string> remove = last ? withFront(last->arTag, d.tagsToRemove) : d.tagsToRemove;
  std::string note;
  // If writing the tag fails, the repair job is already in the queue with no tag pointing to it,
  // so the error message names the job.
  if (!ids.empty()) note = " (repair job " + std::to_string(ids.front().fromJobId) + " of " + name + " was already submitted)";
  auto rec = recordRepairState(opts, client, {d.arInstance, ArPendingRepair{pending}, remove}, env, note);
  return {rec.first, rec.second, {}};
}

// ---- choosing repairs ------------------------------------------------------------------------------

std::optional<int64_t> missingRepairNode(const Container<Node>& nodes, const Instance& inst) {
  const bool drbd = inst.diskTemplate == DiskTemplate::DTDrbd8;
  // Only DRBD and plain instances have a repair rule. For other templates no node is looked up, so
  // none can be missing.
  if (!drbd && inst.diskTemplate != DiskTemplate::DTPlain) return std::nullopt;
  if (!nodes.member(inst.pNode)) return inst.pNode;
  if (drbd && !nodes.member(inst.sNode)) return inst.sNode;
  return std::nullopt;
}

std::optional<NeededRepair> findNeededRepair(const Container<Node>& nodes, const InstanceData& d) {
  const Instance& inst = d.arInstance;
  // Guards the lookups below, which dereference their result without a check.
  if (missingRepairNode(nodes, inst)) return std::nullopt;
  std::optional<AutoRepairType> type;
  if (inst.diskTemplate == DiskTemplate::DTDrbd8) {
    // For DRBD, both nodes offline leaves no usable copy and calls for a reinstall, a lost primary
    // for a failover to the secondary, and a lost secondary for a new one. With both online there
    // is nothing to repair.
    const bool pOff = nodes.lookup(inst.pNode)->offline, sOff = nodes.lookup(inst.sNode)->offline;
    if (pOff && sOff)
      type = AutoRepairType::ArReinstall;
    else if (pOff)
      type = AutoRepairType::ArFailover;
    else if (sOff)
      type = AutoRepairType::ArFixStorage;
  } else if (inst.diskTemplate == DiskTemplate::DTPlain && nodes.lookup(inst.pNode)->offline) {
    // A plain instance has its disks on the primary node only, so there is no second copy to fail
    // over to.
    type = AutoRepairType::ArReinstall;
  }
  if (!type) return std::nullopt;
  return NeededRepair{*type, repairOpCodes(*type, inst.name)};
}

std::string policyStateText(const AutoRepairPolicy& p) { return show(p); }

InstanceData refuseRepair(const cli::Options& opts, const Client& client, const InstanceData& d,
                          const std::optional<AutoRepairData>& last, AutoRepairType needed, AutoRepairType allowed,
                          const MedixEnv& env) {
  const std::string uuid = freshUuid(env);
  const ClockTime now = env.clock();
  std::cout << "Not performing a repair of type " << show(needed) << " on " << d.arInstance.name
            << " because only repairs up to " << show(allowed) << " are allowed\n"
            << std::flush;
  // The record has a result but no jobs, so a later run has nothing to poll. ArNeedsRepair lasts
  // for this run's count only; read back from the tag, the instance is healthy again.
  const AutoRepairData refused = withRepairTag(needed, uuid, now, {}, AutoRepairResult::ArEnoperm);
  const std::vector<std::string> remove = last ? withFront(last->arTag, d.tagsToRemove) : d.tagsToRemove;
  auto rec = recordRepairState(opts, client, {d.arInstance, ArNeedsRepair{refused}, remove}, env);
  return {rec.first, rec.second, {}};
}

std::vector<InstanceData> repairBrokenInstances(const cli::Options& opts, const Client& client,
                                                const Container<Node>& nodes, const std::vector<InstanceData>& list,
                                                const MedixEnv& env) {
  // Built once for all instances. repairJobOpCodes leaves it out when the delay is not positive.
  const OpCode delay = delayOpCode(opts.optJobDelay);
  std::vector<InstanceData> out;
  out.reserve(list.size());
  for (const auto& d : list) {
    if (auto missing = missingRepairNode(nodes, d.arInstance))
      warn("instance " + d.arInstance.name + " names node index " + std::to_string(*missing) +
           ", which is not in the cluster; not looking for repairs of it");
    const auto needed = findNeededRepair(nodes, d);
    const auto* healthy = std::get_if<ArHealthy>(&d.arState);
    // Pending and failed instances are passed on even when a node is offline, so no second repair
    // is stacked on an open or failed one. Tags queued for removal stay on an instance that is
    // passed on here.
    if (!needed || !healthy) {
      out.push_back(d);
      continue;
    }
    const AutoRepairPolicy& policy = d.arInstance.arPolicy();
    if (const auto* enabled = std::get_if<ArEnabled>(&policy)) {
      // Compares by the declaration order of AutoRepairType: a policy allows its own kind and
      // those declared before it. Reordering the enumerators would change what existing policies
      // permit.
      if (needed->type <= enabled->kind)
        out.push_back(startRepair(opts, client, delay, d, healthy->data, needed->type, needed->opcodes, env));
      else
        out.push_back(refuseRepair(opts, client, d, healthy->data, needed->type, enabled->kind, env));
      continue;
    }
    std::cout << "Not repairing " << d.arInstance.name << " because it's in state " << policyStateText(policy) << "\n"
              << std::flush;
    out.push_back(d);
  }
  return out;
}

// ---- the role ----------------------------------------------------------------------------------------

std::vector<cli::OptDescriptor> options() {
  using namespace cli;
  return {oLuxiSocket(), oJobDelay, oReason, oDryRun};
}

namespace {

// Runs one phase over its own connection, closed however the phase ends.
template <class F>
auto withConnection(const std::string& path, F&& phase) {
  auto client = getLuxiClient(path);
  if (client.isBad()) exitTransport(client.error().text());
  // The destructor closes the connection on a normal return and when the phase throws. It holds a
  // reference, so it is declared after `client` and destroyed before it.
  struct Closer {
    const Client& c;
    ~Closer() { closeClient(c); }
  } closer{client.value()};
  return phase(client.value());
}

}  // namespace

void mainWith(const cli::Options& opts, const std::vector<std::string>& args, const MedixEnv& env) {
  if (!args.empty()) exitErr("this program doesn't take any arguments.");
  cli::Options withSocket = opts;
  // The default goes into a copy of the options so that loading and both phases use the same
  // socket.
  withSocket.optLuxi = opts.optLuxi ? *opts.optLuxi : defaultQuerySocket();
  const std::string& path = *withSocket.optLuxi;
  const ClusterData cd = loadExternalData(withSocket);
  // All instances are read before any tag or job is touched, so one inconsistent instance ends the
  // run with the cluster unchanged.
  const std::vector<InstanceData> start = exitIfBad("when parsing auto-repair tags", repairStatesFromTags(cd.cdInstances));
  // Pending repairs are settled first, so an instance that turns healthy here can already get its
  // next repair in the second phase.
  const std::vector<InstanceData> settled =
      withConnection(path, [&](const Client& c) { return resolvePendingRepairs(opts, c, start, env); });
  // The nodes are those loaded at the start; they are not read again after the first phase.
  const std::vector<InstanceData> repaired =
      withConnection(path, [&](const Client& c) { return repairBrokenInstances(opts, c, cd.cdNodes, settled, env); });
  // In a dry run these are the states the run would have recorded, not those stored in the tags.
  printStatusCount(repaired);
}

void main(const cli::Options& opts, const std::vector<std::string>& args) { mainWith(opts, args, defaultMedixEnv()); }

}  // namespace corvel::mirdex::program::medix
