// The auto-repair role: settles the repairs that earlier runs submitted, starts or refuses the
// repairs that instances broken by an offline node need, as their policy allows, and keeps the whole
// state of every repair in the instance's tags.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/Mirdex/CLI.hpp"
#include "Corvel/Mirdex/Container.hpp"
#include "Corvel/Mirdex/Instance.hpp"
#include "Corvel/Mirdex/Node.hpp"
#include "Corvel/Mirdex/Types.hpp"

namespace corvel {
// Kept out of this header: they are costly to include.
struct OpCode;
struct MetaOpCode;
struct Client;
}  // namespace corvel

namespace corvel::mirdex::program::medix {

// The working record of one instance.
struct InstanceData {
  Instance arInstance;
  AutoRepairStatus arState;
  std::vector<std::string> tagsToRemove;  // deleted at the next recording; the latest first
  friend bool operator==(const InstanceData&, const InstanceData&) = default;
};

// What a run takes from the world: the clock, fresh UUIDs and the pause between job polls.
struct MedixEnv {
  std::function<ClockTime()> clock;
  std::function<Result<std::string>()> uuid;
  std::function<void(int64_t micros)> sleep;
};
const MedixEnv& defaultMedixEnv();

// ---- starting states ----

// One group of records with the same UUID: the state it gives.
AutoRepairStatus groupRepairStatus(const std::vector<AutoRepairData>& group);
// Applies the next repair (by earliest time) to the state so far.
Result<InstanceData> applyRepairGroup(const InstanceData& so, const std::vector<AutoRepairData>& group);
Result<InstanceData> repairStateFromTags(const Instance& inst);
// One record per instance in index order; the first inconsistent instance fails the whole list.
Result<std::vector<InstanceData>> repairStatesFromTags(const Container<Instance>& instances);

// "Healthy", "Needs repair", "Pending repair", "Failure".
std::string repairStatusLabel(const AutoRepairStatus& s);
// The closing table: three heading lines, then "label: count" in label order.
std::string statusCountText(const std::vector<InstanceData>& list);
void printStatusCount(const std::vector<InstanceData>& list);

// ---- recording ----

using RepairAnnotator = std::function<MetaOpCode(const OpCode&)>;
// Common parameters of every opcode the role submits: a comment and one reason-trail entry whose
// timestamp is the time in nanoseconds at microsecond resolution.
RepairAnnotator prepareRepairOpCode(const std::optional<std::string>& reason, const ClockTime& now);

// Adds the tag of the state's record, then deletes tagsToRemove, each as a job waited for (only
// reported with --dry-run). A failed job ends the run; `failureNote` is appended to its message.
std::pair<Instance, AutoRepairStatus> recordRepairState(const cli::Options& opts, const Client& client,
                                                        const InstanceData& d, const MedixEnv& env = defaultMedixEnv(),
                                                        const std::string& failureNote = "");

// ---- pending repairs ----

// Healthy when every job of a non-empty list succeeded (one status per job), else failed.
AutoRepairStatus finishedRepairState(const ClockTime& now, const AutoRepairData& pending,
                                     const std::vector<JobStatus>& statuses);
std::string pendingMoveMessage(const Instance& inst, const AutoRepairStatus& to);
std::vector<InstanceData> resolvePendingRepairs(const cli::Options& opts, const Client& client,
                                                const std::vector<InstanceData>& list,
                                                const MedixEnv& env = defaultMedixEnv());

// ---- repair jobs ----

// The delay opcode placed first in every repair job.
OpCode delayOpCode(double seconds);
// The opcodes that carry out a repair of the instance.
std::vector<OpCode> repairOpCodes(AutoRepairType type, const std::string& instance);
// The delay (when jobDelay > 0) and the repair's opcodes, annotated.
std::vector<MetaOpCode> repairJobOpCodes(const OpCode& delay, double jobDelay, const RepairAnnotator& annotate,
                                         const std::vector<OpCode>& ops);
// The bare opcodes of the job as one compact JSON text, nested in a one-element array.
std::string dryRunJobsText(const std::vector<MetaOpCode>& job);
InstanceData startRepair(const cli::Options& opts, const Client& client, const OpCode& delay, const InstanceData& d,
                         const std::optional<AutoRepairData>& last, AutoRepairType type, const std::vector<OpCode>& ops,
                         const MedixEnv& env = defaultMedixEnv());

// ---- choosing repairs ----

struct NeededRepair {
  AutoRepairType type;
  std::vector<OpCode> opcodes;
};
// The index of a node the instance's repair rule needs that is not in the container.
std::optional<int64_t> missingRepairNode(const Container<Node>& nodes, const Instance& inst);
// The repair an offline node makes necessary; none when a needed node is missing.
std::optional<NeededRepair> findNeededRepair(const Container<Node>& nodes, const InstanceData& d);
// "ArNotEnabled", "ArSuspended Forever", "ArSuspended (Until <local time>)".
std::string policyStateText(const AutoRepairPolicy& p);
InstanceData refuseRepair(const cli::Options& opts, const Client& client, const InstanceData& d,
                          const std::optional<AutoRepairData>& last, AutoRepairType needed, AutoRepairType allowed,
                          const MedixEnv& env = defaultMedixEnv());
std::vector<InstanceData> repairBrokenInstances(const cli::Options& opts, const Client& client,
                                                const Container<Node>& nodes, const std::vector<InstanceData>& list,
                                                const MedixEnv& env = defaultMedixEnv());

// ---- the role ----

std::vector<cli::OptDescriptor> options();
void main(const cli::Options& opts, const std::vector<std::string>& args);
void mainWith(const cli::Options& opts, const std::vector<std::string>& args, const MedixEnv& env);

}  // namespace corvel::mirdex::program::medix

namespace corvel {
template <>
struct ShowTraits<mirdex::program::medix::InstanceData> {
  static void showsPrec(int prec, const mirdex::program::medix::InstanceData& d, std::string& out) {
    RecordShow(prec, "InstanceData", out)
        .field("arInstance", d.arInstance)
        .field("arState", d.arState)
        .field("tagsToRemove", d.tagsToRemove)
        .done();
  }
};
}  // namespace corvel
