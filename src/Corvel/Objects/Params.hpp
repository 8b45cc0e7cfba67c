// The parameter sets of nodes and of the instance policy, each a filled record (every parameter
// present) and a partial one (every parameter optional): node parameters, instance specifications
// with their minimum/maximum pairs, and instance policies.
//
// Filling, completing and combining come from the declarations (THH/Params.hpp): fillParams,
// toPartial, toFilled, isComplete and combineParams (the right operand wins per parameter), with
// sconcatParams and stimesParams of Objects/Common.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Corvel/Objects/Common.hpp"
#include "Corvel/THH/Params.hpp"
#include "Corvel/THH/Record.hpp"
#include "Corvel/Types/Cluster.hpp"

namespace corvel {

#define CORVEL_ND_PARAM_FIELDS(F, X)                                                  \
  F(X, OobProgram, (simpleField<std::string>("oob_program")), std::string)            \
  F(X, SpindleCount, (simpleField<int64_t>("spindle_count")), int64_t)                \
  F(X, ExclusiveStorage, (simpleField<bool>("exclusive_storage")), bool)              \
  F(X, Ovs, (simpleField<bool>("ovs")), bool)                                         \
  F(X, OvsName, (simpleField<std::string>("ovs_name")), std::string)                  \
  F(X, OvsLink, (simpleField<std::string>("ovs_link")), std::string)                  \
  F(X, SshPort, (simpleField<int64_t>("ssh_port")), int64_t)                          \
  F(X, CpuSpeed, (simpleField<double>("cpu_speed")), double)
CORVEL_DECLARE_PARAMS(ND, ndp, CORVEL_ND_PARAM_FIELDS)

#define CORVEL_ISPEC_PARAM_FIELDS(F, X)                                               \
  F(X, MemorySize, (simpleField<int64_t>("memory-size")), int64_t)                    \
  F(X, DiskSize, (simpleField<int64_t>("disk-size")), int64_t)                        \
  F(X, DiskCount, (simpleField<int64_t>("disk-count")), int64_t)                      \
  F(X, CpuCount, (simpleField<int64_t>("cpu-count")), int64_t)                        \
  F(X, NicCount, (simpleField<int64_t>("nic-count")), int64_t)                        \
  F(X, SpindleUse, (simpleField<int64_t>("spindle-use")), int64_t)
CORVEL_DECLARE_PARAMS(ISpec, ispec, CORVEL_ISPEC_PARAM_FIELDS)

// A minimum and a maximum instance specification; nothing relates the two.
#define CORVEL_MINMAX_ISPECS_FIELDS(F, X)                                                            \
  F(X, MinSpec, (renameField("MinSpec", simpleField<FilledISpecParams>("min"))), FilledISpecParams)   \
  F(X, MaxSpec, (renameField("MaxSpec", simpleField<FilledISpecParams>("max"))), FilledISpecParams)
CORVEL_DECLARE_RECORD(MinMaxISpecs, mmis, CORVEL_MINMAX_ISPECS_FIELDS)

using MinMaxISpecsList = std::vector<MinMaxISpecs>;
using DiskTemplateList = std::vector<DiskTemplate>;

// Lists are replaced whole when filled; the standard specification is filled figure by figure.
#define CORVEL_IPOLICY_PARAM_FIELDS(F, X)                                                                   \
  F(X, MinMaxISpecs, (renameField("MinMaxISpecs", simpleField<MinMaxISpecsList>("minmax"))), MinMaxISpecsList) \
  F(X, StdSpec, (renameField("StdSpec", simpleField<FilledISpecParams>("std"))), NestedParams<FilledISpecParams>) \
  F(X, SpindleRatio, (simpleField<double>("spindle-ratio")), double)                                      \
  F(X, VcpuRatio, (simpleField<double>("vcpu-ratio")), double)                                            \
  F(X, DiskTemplates, (simpleField<DiskTemplateList>("disk-templates")), DiskTemplateList)
CORVEL_DECLARE_PARAM_PAIR(FilledIPolicy, PartialIPolicy, ipolicy, CORVEL_IPOLICY_PARAM_FIELDS)

// The key list shared by both policy records.
const std::vector<std::string>& allIPolicyParamFields();

}  // namespace corvel
