// The configuration objects' declarations, for the registry of all declarations.
#include "Corvel/Objects/Cluster.hpp"
#include "Corvel/Objects/Config.hpp"
#include "Corvel/Objects/DataCollector.hpp"
#include "Corvel/Objects/Disk.hpp"
#include "Corvel/Objects/Instance.hpp"
#include "Corvel/Objects/Network.hpp"
#include "Corvel/Objects/Nic.hpp"
#include "Corvel/Objects/Node.hpp"
#include "Corvel/Objects/Params.hpp"
#include "Corvel/THH/Registry.hpp"

// Enters each type by the kind of its declaration: params for partial parameter sets, forthcoming
// for the two types that also exist in a not yet real form, and record for the others. The kind
// must match the macro that declared the type.
CORVEL_DECLARATIONS(Objects) {
  using namespace corvel;
  r.params<PartialNDParams>();
  r.params<PartialISpecParams>();
  r.record<MinMaxISpecs>();
  r.params<PartialIPolicy>();
  r.params<PartialNicParams>();
  r.params<PartialBeParams>();
  r.record<DataCollectorConfig>();
  r.record<Node>();
  r.record<NodeGroup>();
  r.forthcoming<Disk>();
  // Entered as a record, unlike the types above whose names also begin with Partial.
  r.record<PartialNic>();
  r.forthcoming<Instance>();
  r.record<MasterNetworkParameters>();
  r.record<Network>();
  r.record<Cluster>();
  r.record<ConfigData>();
}
