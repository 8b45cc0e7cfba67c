#include "Corvel/Declarations.hpp"

// One line per module holding declarations: the Module of its CORVEL_DECLARATIONS(Module).
#define CORVEL_DECLARATION_MODULES(X) \
  X(Confd)                            \
  X(Cpu)                              \
  X(DataCollectors)                   \
  X(Errors)                           \
  X(JQueueObjects)                    \
  X(Luxi)                             \
  X(Mirdex)                           \
  X(Objects)                          \
  X(OpCodes)                          \
  X(OpParams)                         \
  X(PyType)                           \
  X(QueryLanguage)                    \
  X(RpcJobQueue)                      \
  X(RpcMaster)                        \
  X(RpcNodeInfo)                      \
  X(RpcSsconf)                        \
  X(RpcUpload)                        \
  X(RpcWatcher)                       \
  X(Runtime)                          \
  X(SsconfKeys)                       \
  X(TypesCluster)                     \
  X(TypesInstanceSpec)                \
  X(TypesJobs)                        \
  X(TypesLogging)                     \
  X(TypesNodes)                       \
  X(UDSServer)

#define CORVEL_DECLARE_MODULE_(Module) void register##Module(::corvel::DeclRegistry& r);
namespace corvel::declarations {
CORVEL_DECLARATION_MODULES(CORVEL_DECLARE_MODULE_)
}  // namespace corvel::declarations

namespace corvel {

DeclRegistry allDeclarations() {
  DeclRegistry r;
#define CORVEL_REGISTER_MODULE_(Module) declarations::register##Module(r);
  CORVEL_DECLARATION_MODULES(CORVEL_REGISTER_MODULE_)
  return r;
}

}  // namespace corvel
