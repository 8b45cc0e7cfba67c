/*
 * Gives quoted scripting literals and readable words for some node and disk enumerations, and
 * registers the enumerations with the declaration registry. The word functions stand apart from
 * the raw forms: NRCandidate has the raw form "C" but reads "master candidate" here.
 */
#include "Corvel/Types/Nodes.hpp"

#include "Corvel/THH/Registry.hpp"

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
  // Reached only when r holds no listed enumerator, as after a cast from an integer; the text is
  // then that of a regular node.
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

// The name r, the registry, is supplied by the macro.
CORVEL_DECLARATIONS(TypesNodes) {
  r.enumeration<corvel::VType>();
  r.enumeration<corvel::NodeRole>();
  r.enumeration<corvel::DiskMode>();
  r.enumeration<corvel::BlockDriver>();
  r.enumeration<corvel::AdminState>();
  r.enumeration<corvel::AdminStateSource>();
  r.enumeration<corvel::StorageField>();
  r.enumeration<corvel::DiskAccessMode>();
  r.enumeration<corvel::LocalDiskStatus>();
  r.enumeration<corvel::ReplaceDisksMode>();
  r.enumeration<corvel::RpcTimeout>();
  r.enumeration<corvel::HotplugAction>();
  r.enumeration<corvel::HotplugTarget>();
  r.enumeration<corvel::SshKeyType>();
}
