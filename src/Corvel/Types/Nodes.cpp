#include "Corvel/Types/Nodes.hpp"

namespace corvel {

std::string PyValue<VType>::showValue(VType t) { return showQuoted(vTypeToRaw(t)); }
std::string PyValue<AdminStateSource>::showValue(AdminStateSource s) { return showQuoted(adminStateSourceToRaw(s)); }

std::string roleDescription(NodeRole r) {
  switch (r) {
    case NodeRole::NROffline: return "offline";
    case NodeRole::NRDrained: return "drained";
    case NodeRole::NRRegular: return "regular";
    case NodeRole::NRCandidate: return "master candidate";
    case NodeRole::NRMaster: return "master";
  }
  return "regular";
}

std::string localDiskStatusName(LocalDiskStatus s) {
  switch (s) {
    case LocalDiskStatus::DiskStatusOk: return "ok";
    case LocalDiskStatus::DiskStatusSync: return "syncing";
    case LocalDiskStatus::DiskStatusUnknown: return "unknown";
    case LocalDiskStatus::DiskStatusFaulty: return "faulty";
  }
  return "unknown";
}

}  // namespace corvel
