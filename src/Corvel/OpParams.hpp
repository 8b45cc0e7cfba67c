// The opcode parameter catalogue: one definition per opcode field, fixing its JSON key, value type,
// optionality, default, record-field name and documentation text. The opcode model declares every
// opcode's fields, and the common parameters, from these definitions.
//
// The catalogue is one table; each row is
//   P(name, value type, type expression, key, shape, own record-field name, documentation)
// where the shape is req (required, no default), opt (optional, left out when absent), optNull
// (optional, written as null when absent) or dflt(d) (required with default d). The definition
// `name` is a function returning the immutable Field, built on first use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Corvel/JSON.hpp"
#include "Corvel/ListSet.hpp"
#include "Corvel/OpParams/Types.hpp"
#include "Corvel/Query/Language.hpp"
#include "Corvel/THH/Field.hpp"
#include "Corvel/Types/Cluster.hpp"
#include "Corvel/Types/Jobs.hpp"
#include "Corvel/Types/Nodes.hpp"
#include "Corvel/Types/Values.hpp"

namespace corvel {

// Value types whose spelling holds a comma.
using ObjectContainer = GenericContainer<std::string, JSONObject>;
using PrivateObjectContainer = GenericContainer<std::string, PrivateParams>;
using DiskTemplateParams = GenericContainer<DiskTemplate, JSONObject>;
using UidRanges = std::vector<std::pair<int64_t, int64_t>>;
using OsListChanges = std::vector<std::pair<DdmSimple, NonEmptyString>>;
using CollectorFlags = GenericContainer<std::string, bool>;
using CollectorIntervals = GenericContainer<std::string, int64_t>;

// clang-format off
#define CORVEL_OP_PARAM_TABLE(P) \
  P(pHotplug, bool, "Bool", "hotplug", dflt(dTrue), "", "") \
  P(pAllowRuntimeChgs, bool, "Bool", "allow_runtime_changes", dflt(dTrue), "", "Whether to allow runtime changes while migrating") \
  P(pWaitForSyncFalse, bool, "Bool", "wait_for_sync", dflt(dFalse), "", "Whether to wait for the disk to synchronize (defaults to false)") \
  P(pInstanceCommunication, bool, "Bool", "instance_communication", dflt(dFalse), "", "Enable or disable the communication mechanism for an instance") \
  P(pWaitForSync, bool, "Bool", "wait_for_sync", dflt(dTrue), "", "Whether to wait for the disk to synchronize") \
  P(pIpConflictsCheck, bool, "Bool", "conflicts_check", dflt(dTrue), "", "Whether to check for conflicting IP addresses") \
  P(pStartInstance, bool, "Bool", "start", dflt(dTrue), "", "Whether to start instance after creation") \
  P(pShutdownInstance, bool, "Bool", "shutdown", dflt(dTrue), "", "Whether to shutdown the instance before export") \
  P(pDelayOnMaster, bool, "Bool", "on_master", dflt(dTrue), "DelayOnMaster", "on_master field for 'OpTestDelay'") \
  P(pDelayNoLocks, bool, "Bool", "no_locks", dflt(dTrue), "DelayNoLocks", "Don't take locks during the delay") \
  P(pSequential, bool, "Bool", "sequential", dflt(dFalse), "", "Sequential job execution") \
  P(pDebugSimulateErrors, bool, "Bool", "debug_simulate_errors", dflt(dFalse), "", "Whether to simulate errors (useful for debugging)") \
  P(pErrorCodes, bool, "Bool", "error_codes", dflt(dFalse), "", "Error codes") \
  P(pVerbose, bool, "Bool", "verbose", dflt(dFalse), "", "Verbose mode") \
  P(pDebug, bool, "Bool", "debug", dflt(dFalse), "", "Debug mode") \
  P(pForce, bool, "Bool", "force", dflt(dFalse), "", "Whether to force the operation") \
  P(pUseLocking, bool, "Bool", "use_locking", dflt(dFalse), "", "Whether to use synchronization") \
  P(pIgnoreStatus, bool, "Bool", "ignore_status", dflt(dFalse), "", "Ignores the node offline status for power off") \
  P(pReadd, bool, "Bool", "readd", dflt(dFalse), "", "Whether node is re-added to cluster") \
  P(pIgnoreConsistency, bool, "Bool", "ignore_consistency", dflt(dFalse), "", "Whether to ignore disk consistency") \
  P(pIgnoreHVVersions, bool, "Bool", "ignore_hvversions", dflt(dFalse), "", "Whether to ignore incompatible Hypervisor versions") \
  P(pAutoPromote, bool, "Bool", "auto_promote", dflt(dFalse), "", "Whether node(s) should be promoted to master candidate if necessary") \
  P(pIgnoreIpolicy, bool, "Bool", "ignore_ipolicy", dflt(dFalse), "", "Whether to ignore ipolicy violations") \
  P(pEarlyRelease, bool, "Bool", "early_release", dflt(dFalse), "", "Whether to release locks as soon as possible") \
  P(pForceVariant, bool, "Bool", "force_variant", dflt(dFalse), "", "Whether to force an unknown OS variant") \
  P(pNameCheck, bool, "Bool", "name_check", dflt(dFalse), "", "Whether to check name") \
  P(pResetDefaults, bool, "Bool", "identify_defaults", dflt(dFalse), "", "Reset instance parameters to default if equal") \
  P(pIpCheck, bool, "Bool", "ip_check", dflt(dFalse), "", "Whether to ensure instance's IP address is inactive") \
  P(pForthcoming, bool, "Bool", "forthcoming", dflt(dFalse), "", "Whether to only reserve resources") \
  P(pCommit, bool, "Bool", "commit", dflt(dFalse), "", "Commit the already reserved instance") \
  P(pOpportunisticLocking, bool, "Bool", "opportunistic_locking", dflt(dFalse), "", "Whether to employ opportunistic locking for nodes, meaning nodes already locked by another opcode won't be considered for instance allocation (only when an iallocator is used)") \
  P(pIgnoreFailures, bool, "Bool", "ignore_failures", dflt(dFalse), "", "Whether to ignore failures during removal") \
  P(pIgnoreOfflineNodes, bool, "Bool", "ignore_offline_nodes", dflt(dFalse), "", "Whether to ignore offline nodes") \
  P(pNoRemember, bool, "Bool", "no_remember", dflt(dFalse), "", "Do not remember instance state changes") \
  P(pStartupPaused, bool, "Bool", "startup_paused", dflt(dFalse), "", "Pause instance at startup") \
  P(pIgnoreSecondaries, bool, "Bool", "ignore_secondaries", dflt(dFalse), "", "Whether to start the instance even if secondary disks are failing") \
  P(pMigrationCleanup, bool, "Bool", "cleanup", dflt(dFalse), "MigrationCleanup", "Whether a previously failed migration should be cleaned up") \
  P(pAllowFailover, bool, "Bool", "allow_failover", dflt(dFalse), "", "Whether we can fallback to failover if migration is not possible") \
  P(pForceFailover, bool, "Bool", "force_failover", dflt(dFalse), "", "Disallow migration moves and always use failovers") \
  P(pIgnoreDiskSize, bool, "Bool", "ignore_size", dflt(dFalse), "", "Whether to ignore recorded disk size") \
  P(pStatic, bool, "Bool", "static", dflt(dFalse), "", "Whether to only return configuration data without querying nodes") \
  P(pDiskChgAbsolute, bool, "Bool", "absolute", dflt(dFalse), "DiskChkAbsolute", "Whether the amount parameter is an absolute target or a relative one") \
  P(pRemoveInstance, bool, "Bool", "remove_instance", dflt(dFalse), "", "Whether to remove instance after export") \
  P(pIgnoreRemoveFailures, bool, "Bool", "ignore_remove_failures", dflt(dFalse), "", "Whether to ignore failures while removing instances") \
  P(pZeroFreeSpace, bool, "Bool", "zero_free_space", dflt(dFalse), "", "Whether to zero the free space on the disks of the instance") \
  P(pJQueueNotifyWaitLock, bool, "Bool", "notify_waitlock", dflt(dFalse), "", "'OpTestJqueue' notify_waitlock") \
  P(pJQueueNotifyExec, bool, "Bool", "notify_exec", dflt(dFalse), "", "'OpTestJQueue' notify_exec") \
  P(pJQueueFail, bool, "Bool", "fail", dflt(dFalse), "JQueueFail", "'OpTestJQueue' fail attribute") \
  P(pDryRun, bool, "Bool", "dry_run", opt, "", "Run checks only, don't execute") \
  P(pMaintainNodeHealth, bool, "Bool", "maintain_node_health", opt, "", "Whether to automatically maintain node health") \
  P(pModifyEtcHosts, bool, "Bool", "modify_etc_hosts", opt, "", "") \
  P(pPreallocWipeDisks, bool, "Bool", "prealloc_wipe_disks", opt, "", "Whether to wipe disks before allocating them to instances") \
  P(pUseExternalMipScript, bool, "Bool", "use_external_mip_script", opt, "", "Whether to use an external master IP address setup script") \
  P(pMasterCapable, bool, "Bool", "master_capable", opt, "", "Whether node can become master or master candidate") \
  P(pVmCapable, bool, "Bool", "vm_capable", opt, "", "Whether node can host instances") \
  P(pMasterCandidate, bool, "Bool", "master_candidate", opt, "", "Whether the node should become a master candidate") \
  P(pOffline, bool, "Bool", "offline", opt, "", "Whether to mark the node or instance offline") \
  P(pDrained, bool, "Bool", "drained", opt, "", "Whether to mark the node as drained") \
  P(pPowered, bool, "Bool", "powered", opt, "", "Whether the node should be marked as powered") \
  P(pMigrationLive, bool, "Bool", "live", opt, "OldLiveMode", "Obsolete 'live' migration mode (do not use)") \
  P(pIgnoreSoftErrors, bool, "Bool", "ignore_soft_errors", opt, "", "Ignore soft mirdex errors") \
  P(pOptInstanceCommunication, bool, "Bool", "instance_communication", opt, "OptInstanceCommunication", "Enable or disable the communication mechanism for an instance") \
  P(pNoInstall, bool, "Bool", "no_install", opt, "", "Do not install the OS (will disable automatic start)") \
  P(pClusterFileStorageDir, std::string, "String", "file_storage_dir", opt, "ClusterFileStorageDir", "") \
  P(pClusterSharedFileStorageDir, std::string, "String", "shared_file_storage_dir", opt, "ClusterSharedFileStorageDir", "") \
  P(pClusterGlusterStorageDir, std::string, "String", "gluster_storage_dir", opt, "ClusterGlusterStorageDir", "") \
  P(pInstallImage, std::string, "String", "install_image", opt, "", "OS image for running OS scripts in a safe environment") \
  P(pInstanceCommunicationNetwork, std::string, "String", "instance_communication_network", opt, "", "") \
  P(pZeroingImage, std::string, "String", "zeroing_image", opt, "", "") \
  P(pVgName, std::string, "String", "vg_name", opt, "", "Volume group name") \
  P(pDrbdHelper, std::string, "String", "drbd_helper", opt, "", "DRBD helper program") \
  P(pDefaultIAllocator, std::string, "String", "default_iallocator", opt, "", "Default iallocator for cluster") \
  P(pMasterNetdev, std::string, "String", "master_netdev", opt, "", "Master network device") \
  P(pComment, std::string, "String", "comment", optNull, "", "Comment field") \
  P(pNetworkVlan, std::string, "String", "network_vlan", dflt(dEmptyString), "", "Network vlan when connecting to a group") \
  P(pSecondaryIp, NonEmptyString, "NonEmptyString", "secondary_ip", opt, "", "Secondary IP address") \
  P(pNodeGroup, NonEmptyString, "NonEmptyString", "group", opt, "", "Initial node group") \
  P(pMigrationTargetNode, NonEmptyString, "NonEmptyString", "target_node", opt, "", "Target node for instance migration/failover") \
  P(pMigrationTargetNodeUuid, NonEmptyString, "NonEmptyString", "target_node_uuid", opt, "", "Target node UUID for instance migration/failover") \
  P(pIallocator, NonEmptyString, "NonEmptyString", "iallocator", opt, "", "Iallocator for deciding the target node for shared-storage instances") \
  P(pRemoteNode, NonEmptyString, "NonEmptyString", "remote_node", opt, "", "New secondary node") \
  P(pRemoteNodeUuid, NonEmptyString, "NonEmptyString", "remote_node_uuid", opt, "", "New secondary node UUID") \
  P(pFileStorageDir, NonEmptyString, "NonEmptyString", "file_storage_dir", opt, "", "Directory for storing file-backed disks") \
  P(pInstOs, NonEmptyString, "NonEmptyString", "os_type", opt, "", "OS type for instance installation") \
  P(pPrimaryNode, NonEmptyString, "NonEmptyString", "pnode", opt, "", "Primary node for an instance") \
  P(pPrimaryNodeUuid, NonEmptyString, "NonEmptyString", "pnode_uuid", opt, "", "Primary node UUID for an instance") \
  P(pSecondaryNode, NonEmptyString, "NonEmptyString", "snode", opt, "", "Secondary node for an instance") \
  P(pSecondaryNodeUuid, NonEmptyString, "NonEmptyString", "snode_uuid", opt, "", "Secondary node UUID for an instance") \
  P(pSourceInstance, NonEmptyString, "NonEmptyString", "source_instance_name", opt, "", "Source instance name (remote import only)") \
  P(pSourceX509Ca, NonEmptyString, "NonEmptyString", "source_x509_ca", opt, "", "Source X509 CA in PEM format (remote import only)") \
  P(pSrcNode, NonEmptyString, "NonEmptyString", "src_node", opt, "", "Source node for import") \
  P(pSrcNodeUuid, NonEmptyString, "NonEmptyString", "src_node_uuid", opt, "", "Source node UUID for import") \
  P(pSrcPath, NonEmptyString, "NonEmptyString", "src_path", opt, "", "Source directory for import") \
  P(pOsNameChange, NonEmptyString, "NonEmptyString", "os_name", opt, "", "Change the instance's OS without reinstalling the instance") \
  P(pX509DestCA, NonEmptyString, "NonEmptyString", "destination_x509_ca", opt, "", "Destination X509 CA (remote export only)") \
  P(pIAllocatorOs, NonEmptyString, "NonEmptyString", "os", opt, "IAllocatorOs", "IAllocator os field") \
  P(pNetworkMacPrefix, NonEmptyString, "NonEmptyString", "mac_prefix", opt, "NetMacPrefix", "Network specific mac prefix (that overrides the cluster one)") \
  P(pDebugLevel, NonNegative<int64_t>, "NonNegative Int", "debug_level", opt, "", "Debug level") \
  P(pOpPriority, OpSubmitPriority, "OpSubmitPriority", "priority", dflt(OpSubmitPriority::OpPrioNormal), "", "Opcode priority. Note: python uses a separate constant, we're using the actual value we know it's the default") \
  P(pDependencies, std::vector<JobDependency>, "[JobDependency]", "depends", optNull, "", "Job dependencies") \
  P(pReason, ReasonTrail, "ReasonTrail", "reason", req, "", "Reason trail field") \
  P(pSkipChecks, ListSet<VerifyOptionalChecks>, "ListSet VerifyOptionalChecks", "skip_checks", dflt(dEmptyListSet), "", "Which checks to skip") \
  P(pIgnoreErrors, ListSet<CVErrorCode>, "ListSet CVErrorCode", "ignore_errors", dflt(dEmptyListSet), "", "List of error codes that should be treated as warnings") \
  P(pOptGroupName, NonEmptyString, "NonEmptyString", "group_name", opt, "OptGroupName", "Optional group name") \
  P(pGroupName, NonEmptyString, "NonEmptyString", "group_name", req, "", "Group name") \
  P(pInstances, std::vector<NonEmptyString>, "[NonEmptyString]", "instances", dflt(dEmptyList), "", "List of instances") \
  P(pOutputFields, std::vector<NonEmptyString>, "[NonEmptyString]", "output_fields", req, "", "Selected output fields") \
  P(pName, NonEmptyString, "NonEmptyString", "name", req, "", "A generic name") \
  P(pHvState, JSONObject, "JSObject JSValue", "hv_state", opt, "", "Set hypervisor states") \
  P(pDiskState, JSONObject, "JSObject JSValue", "disk_state", opt, "", "Set disk states") \
  P(pCompressionTools, std::vector<NonEmptyString>, "[NonEmptyString]", "compression_tools", opt, "", "List of enabled compression tools") \
  P(pEnabledHypervisors, std::vector<Hypervisor>, "[Hypervisor]", "enabled_hypervisors", opt, "", "List of enabled hypervisors") \
  P(pClusterHvParams, ObjectContainer, "GenericContainer String (JSObject JSValue)", "hvparams", opt, "ClusterHvParams", "Cluster-wide hypervisor parameters, hypervisor-dependent") \
  P(pClusterBeParams, JSONObject, "JSObject JSValue", "beparams", opt, "ClusterBeParams", "Cluster-wide backend parameter defaults") \
  P(pOsHvp, ObjectContainer, "GenericContainer String (JSObject JSValue)", "os_hvp", opt, "", "Cluster-wide per-OS hypervisor parameter defaults") \
  P(pClusterOsParams, ObjectContainer, "GenericContainer String (JSObject JSValue)", "osparams", opt, "ClusterOsParams", "Cluster-wide OS parameter defaults") \
  P(pClusterOsParamsPrivate, PrivateObjectContainer, "GenericContainer String (JSObject (Private JSValue))", "osparams_private_cluster", opt, "ClusterOsParamsPrivate", "Cluster-wide private OS parameter defaults") \
  P(pGroupDiskParams, DiskTemplateParams, "GenericContainer DiskTemplate (JSObject JSValue)", "diskparams", opt, "", "Disk templates' parameter defaults") \
  P(pCandidatePoolSize, Positive<int64_t>, "Positive Int", "candidate_pool_size", opt, "", "Master candidate pool size") \
  P(pMaxRunningJobs, Positive<int64_t>, "Positive Int", "max_running_jobs", opt, "", "Maximal number of jobs to run simultaneously") \
  P(pMaxTrackedJobs, Positive<int64_t>, "Positive Int", "max_tracked_jobs", opt, "", "Maximal number of jobs tracked in the job queue") \
  P(pUidPool, UidRanges, "[(Int, Int)]", "uid_pool", opt, "", "Set UID pool, must be list of lists describing UID ranges (two items, start and end inclusive)") \
  P(pAddUids, UidRanges, "[(Int, Int)]", "add_uids", opt, "", "Extend UID pool, must be list of lists describing UID ranges (two items, start and end inclusive)") \
  P(pRemoveUids, UidRanges, "[(Int, Int)]", "remove_uids", opt, "", "Shrink UID pool, must be list of lists describing UID ranges (two items, start and end inclusive) to be removed") \
  P(pNicParams, INicParams, "INicParams", "nicparams", opt, "", "Cluster-wide NIC parameter defaults") \
  P(pIpolicy, JSONObject, "JSObject JSValue", "ipolicy", opt, "", "Ipolicy specs") \
  P(pDefaultIAllocatorParams, JSONObject, "JSObject JSValue", "default_iallocator_params", opt, "", "Default iallocator parameters for cluster") \
  P(pMasterNetmask, NonNegative<int64_t>, "NonNegative Int", "master_netmask", opt, "", "Netmask of the master IP") \
  P(pReservedLvs, std::vector<NonEmptyString>, "[NonEmptyString]", "reserved_lvs", opt, "", "List of reserved LVs") \
  P(pHiddenOs, OsListChanges, "[(DdmSimple, NonEmptyString)]", "hidden_os", opt, "", "Modify list of hidden operating systems: each modification must have two items, the operation and the OS name; the operation can be add or remove") \
  P(pBlacklistedOs, OsListChanges, "[(DdmSimple, NonEmptyString)]", "blacklisted_os", opt, "", "Modify list of blacklisted operating systems: each modification must have two items, the operation and the OS name; the operation can be add or remove") \
  P(pEnabledDiskTemplates, std::vector<DiskTemplate>, "[DiskTemplate]", "enabled_disk_templates", opt, "", "List of enabled disk templates") \
  P(pEnabledUserShutdown, bool, "Bool", "enabled_user_shutdown", opt, "", "Whether user shutdown is enabled cluster wide") \
  P(pQueryWhat, QueryTypeOp, "QueryTypeOp", "what", req, "", "Resource(s) to query for") \
  P(pQueryFieldsFields, std::vector<NonEmptyString>, "[NonEmptyString]", "fields", opt, "QueryFieldsFields", "Requested fields; if not given, all are returned") \
  P(pQueryFields, std::vector<NonEmptyString>, "[NonEmptyString]", "fields", req, "", "Requested fields") \
  P(pQueryFilter, std::vector<JSValue>, "[JSValue]", "qfilter", opt, "", "Query filter") \
  P(pNodeNames, std::vector<NonEmptyString>, "[NonEmptyString]", "node_names", dflt(dEmptyList), "", "List of node names to run the OOB command against") \
  P(pNodeUuids, std::vector<NonEmptyString>, "[NonEmptyString]", "node_uuids", opt, "", "List of node UUIDs") \
  P(pOobCommand, OobCommand, "OobCommand", "command", req, "OobCommand", "OOB command to run") \
  P(pOobTimeout, int64_t, "Int", "timeout", dflt(oobTimeout), "OobTimeout", "Timeout before the OOB helper will be terminated") \
  P(pPowerDelay, double, "Double", "power_delay", dflt(oobPowerDelay), "", "Time in seconds to wait between powering on nodes") \
  P(pRequiredNodes, std::vector<NonEmptyString>, "[NonEmptyString]", "nodes", req, "ReqNodes", "Required list of node names") \
  P(pRequiredNodeUuids, std::vector<NonEmptyString>, "[NonEmptyString]", "node_uuids", opt, "ReqNodeUuids", "Required list of node UUIDs") \
  P(pRestrictedCommand, NonEmptyString, "NonEmptyString", "command", req, "RestrictedCommand", "Restricted command name") \
  P(pNodeName, NonEmptyString, "NonEmptyString", "node_name", req, "", "A required node name (for single-node LUs)") \
  P(pNodeUuid, NonEmptyString, "NonEmptyString", "node_uuid", opt, "", "A node UUID (for single-node LUs)") \
  P(pPrimaryIp, NonEmptyString, "NonEmptyString", "primary_ip", opt, "", "Primary IP address") \
  P(pNdParams, JSONObject, "JSObject JSValue", "ndparams", opt, "genericNdParams", "Node parameters") \
  P(pNames, std::vector<NonEmptyString>, "[NonEmptyString]", "names", dflt(dEmptyList), "", "List of names") \
  P(pNodes, std::vector<NonEmptyString>, "[NonEmptyString]", "nodes", dflt(dEmptyList), "", "List of nodes") \
  P(pStorageType, StorageType, "StorageType", "storage_type", req, "", "Storage type") \
  P(pOptStorageType, StorageType, "StorageType", "storage_type", opt, "OptStorageType", "Storage type") \
  P(pStorageName, NonEmptyString, "NonEmptyString", "name", opt, "StorageName", "Storage name") \
  P(pStorageChanges, JSONObject, "JSObject JSValue", "changes", req, "", "Requested storage changes") \
  P(pMigrationMode, MigrationMode, "MigrationMode", "mode", opt, "MigrationMode", "Migration type (live/non-live)") \
  P(pEvacMode, EvacMode, "EvacMode", "mode", req, "EvacMode", "Node evacuation mode") \
  P(pInstanceName, std::string, "String", "instance_name", req, "", "A required instance name (for single-instance LUs)") \
  P(pInstBeParams, JSONObject, "JSObject JSValue", "beparams", dflt(dEmptyObject), "InstBeParams", "Backend parameters for instance") \
  P(pInstDisks, std::vector<IDiskParams>, "[IDiskParams]", "disks", req, "instDisks", "List of instance disks") \
  P(pDiskTemplate, DiskTemplate, "DiskTemplate", "disk_template", req, "", "Disk template") \
  P(pExtParams, JSONObject, "JSObject JSValue", "ext_params", dflt(dEmptyObject), "InstExtParams", "List of ExtStorage parameters") \
  P(pFileDriver, FileDriver, "FileDriver", "file_driver", opt, "", "Driver for file-backed disks") \
  P(pInstHvParams, JSONObject, "JSObject JSValue", "hvparams", dflt(dEmptyObject), "InstHvParams", "Hypervisor parameters for instance, hypervisor-dependent") \
  P(pHypervisor, Hypervisor, "Hypervisor", "hypervisor", opt, "", "Selected hypervisor for an instance") \
  P(pInstCreateMode, InstCreateMode, "InstCreateMode", "mode", req, "InstCreateMode", "Instance creation mode") \
  P(pInstNics, std::vector<INicParams>, "[INicParams]", "nics", req, "", "List of NIC (network interface) definitions") \
  P(pInstOsParams, JSONObject, "JSObject JSValue", "osparams", dflt(dEmptyObject), "InstOsParams", "OS parameters for instance") \
  P(pInstOsParamsPrivate, PrivateParams, "JSObject (Private JSValue)", "osparams_private", opt, "", "Private OS parameters for instance") \
  P(pInstOsParamsSecret, SecretParams, "JSObject (Secret JSValue)", "osparams_secret", opt, "", "Secret OS parameters for instance") \
  P(pSourceHandshake, std::vector<JSValue>, "[JSValue]", "source_handshake", opt, "", "Signed handshake from source (remote import only)") \
  P(pSourceShutdownTimeout, NonNegative<int64_t>, "NonNegative Int", "source_shutdown_timeout", dflt(forceNonNeg(defaultShutdownTimeout)), "", "How long source instance was given to shut down (remote import only)") \
  P(pInstTags, std::vector<NonEmptyString>, "[NonEmptyString]", "tags", dflt(dEmptyList), "InstTags", "Instance tags") \
  P(pMultiAllocInstances, std::vector<JSValue>, "[JSValue]", "instances", dflt(dEmptyList), "InstMultiAlloc", "List of instance create opcodes describing the instances to allocate") \
  P(pInstanceUuid, NonEmptyString, "NonEmptyString", "instance_uuid", opt, "", "An instance UUID (for single-instance LUs)") \
  P(pTempOsParams, JSONObject, "JSObject JSValue", "osparams", opt, "TempOsParams", "Temporary OS parameters (currently only in reinstall, might be added to install as well)") \
  P(pTempOsParamsPrivate, PrivateParams, "JSObject (Private JSValue)", "osparams_private", opt, "", "Private OS parameters for instance reinstalls") \
  P(pTempOsParamsSecret, SecretParams, "JSObject (Secret JSValue)", "osparams_secret", opt, "", "Secret OS parameters for instance reinstalls") \
  P(pShutdownTimeout, NonNegative<int64_t>, "NonNegative Int", "shutdown_timeout", dflt(forceNonNeg(defaultShutdownTimeout)), "", "How long to wait for instance to shut down") \
  P(pShutdownTimeoutPrime, NonNegative<int64_t>, "NonNegative Int", "timeout", dflt(forceNonNeg(defaultShutdownTimeout)), "InstShutdownTimeout", "How long to wait for instance to shut down") \
  P(pNewName, NonEmptyString, "NonEmptyString", "new_name", req, "", "New group or instance name") \
  P(pTempHvParams, JSONObject, "JSObject JSValue", "hvparams", dflt(dEmptyObject), "TempHvParams", "Temporary hypervisor parameters, hypervisor-dependent") \
  P(pTempBeParams, JSONObject, "JSObject JSValue", "beparams", dflt(dEmptyObject), "TempBeParams", "Temporary backend parameters") \
  P(pRebootType, RebootType, "RebootType", "reboot_type", req, "", "How to reboot the instance") \
  P(pReplaceDisksMode, ReplaceDisksMode, "ReplaceDisksMode", "mode", req, "ReplaceDisksMode", "Replacement mode") \
  P(pReplaceDisksList, std::vector<DiskIndex>, "[DiskIndex]", "disks", dflt(dEmptyList), "ReplaceDisksList", "List of disk indices") \
  P(pMoveTargetNode, NonEmptyString, "NonEmptyString", "target_node", req, "MoveTargetNode", "Target node for instance move") \
  P(pMoveTargetNodeUuid, NonEmptyString, "NonEmptyString", "target_node_uuid", opt, "MoveTargetNodeUuid", "Target node UUID for instance move") \
  P(pMoveCompress, std::string, "String", "compress", dflt(iecNone), "", "Compression mode to use during instance moves") \
  P(pBackupCompress, std::string, "String", "compress", dflt(iecNone), "", "Compression mode to use for moves during backups/imports") \
  P(pRecreateDisksInfo, RecreateDisksInfo, "RecreateDisksInfo", "disks", dflt(dRecreateDisksAll), "RecreateDisksInfo", "Disk list for recreate disks") \
  P(pInstParamsNicChanges, SetParamsMods<INicParams>, "SetParamsMods INicParams", "nics", dflt(dSetParamsEmpty), "InstNicChanges", "List of NIC changes") \
  P(pInstParamsDiskChanges, SetParamsMods<IDiskParams>, "SetParamsMods IDiskParams", "disks", dflt(dSetParamsEmpty), "InstDiskChanges", "List of disk changes") \
  P(pRuntimeMem, Positive<int64_t>, "Positive Int", "runtime_mem", opt, "", "New runtime memory") \
  P(pOptDiskTemplate, DiskTemplate, "DiskTemplate", "disk_template", opt, "OptDiskTemplate", "Instance disk template") \
  P(pDiskIndex, DiskIndex, "DiskIndex", "disk", req, "DiskIndex", "Disk index for e.g. grow disk") \
  P(pDiskChgAmount, NonNegative<int64_t>, "NonNegative Int", "amount", req, "DiskChgAmount", "Disk amount to add or grow to") \
  P(pTargetGroups, std::vector<NonEmptyString>, "[NonEmptyString]", "target_groups", opt, "", "Destination group names or UUIDs (defaults to \"all but current group\")") \
  P(pNodeGroupAllocPolicy, AllocPolicy, "AllocPolicy", "alloc_policy", opt, "", "Instance allocation policy") \
  P(pGroupNodeParams, JSONObject, "JSObject JSValue", "ndparams", opt, "", "Default node parameters for group") \
  P(pExportMode, ExportMode, "ExportMode", "mode", req, "ExportMode", "Export mode") \
  P(pExportTargetNode, ExportTarget, "ExportTarget", "target_node", req, "ExportTarget", "Target node (depends on export mode)") \
  P(pExportTargetNodeUuid, NonEmptyString, "NonEmptyString", "target_node_uuid", opt, "ExportTargetNodeUuid", "Target node UUID (if local export)") \
  P(pX509KeyName, std::vector<JSValue>, "[JSValue]", "x509_key_name", opt, "", "Name of X509 key (remote export only)") \
  P(pHelperStartupTimeout, int64_t, "Int", "helper_startup_timeout", opt, "", "Startup timeout for the helper VM") \
  P(pHelperShutdownTimeout, int64_t, "Int", "helper_shutdown_timeout", opt, "", "Shutdown timeout for the helper VM") \
  P(pZeroingTimeoutFixed, int64_t, "Int", "zeroing_timeout_fixed", opt, "", "The fixed part of time to wait before declaring the zeroing operation to have failed") \
  P(pZeroingTimeoutPerMiB, double, "Double", "zeroing_timeout_per_mib", opt, "", "The variable part of time to wait before declaring the zeroing operation to have failed, dependent on total size of disks") \
  P(pTagsObject, TagKind, "TagKind", "kind", req, "", "Tag kind") \
  P(pTagsName, std::string, "String", "name", opt, "TagsGetName", "Name of object") \
  P(pTagsList, std::vector<std::string>, "[String]", "tags", req, "TagsList", "List of tag names") \
  P(pTagSearchPattern, NonEmptyString, "NonEmptyString", "pattern", req, "TagSearchPattern", "Search pattern (regular expression)") \
  P(pDelayDuration, double, "Double", "duration", req, "DelayDuration", "Duration parameter for 'OpTestDelay'") \
  P(pDelayOnNodes, std::vector<NonEmptyString>, "[NonEmptyString]", "on_nodes", dflt(dEmptyList), "DelayOnNodes", "on_nodes field for 'OpTestDelay'") \
  P(pDelayOnNodeUuids, std::vector<NonEmptyString>, "[NonEmptyString]", "on_node_uuids", opt, "DelayOnNodeUuids", "on_node_uuids field for 'OpTestDelay'") \
  P(pDelayRepeat, NonNegative<int64_t>, "NonNegative Int", "repeat", dflt(forceNonNeg(0)), "DelayRepeat", "Repeat parameter for OpTestDelay") \
  P(pDelayInterruptible, bool, "Bool", "interruptible", dflt(dFalse), "DelayInterruptible", "Allows socket-based interruption of a running OpTestDelay") \
  P(pJQueueLogMessages, std::vector<std::string>, "[String]", "log_messages", dflt(dEmptyList), "", "'OpTestJQueue' log_messages") \
  P(pTestDummyResult, JSValue, "JSValue", "result", req, "TestDummyResult", "'OpTestDummy' result field") \
  P(pTestDummyMessages, JSValue, "JSValue", "messages", req, "TestDummyMessages", "'OpTestDummy' messages field") \
  P(pTestDummyFail, JSValue, "JSValue", "fail", req, "TestDummyFail", "'OpTestDummy' fail field") \
  P(pTestDummySubmitJobs, JSValue, "JSValue", "submit_jobs", req, "TestDummySubmitJobs", "'OpTestDummy' submit_jobs field") \
  P(pIAllocatorDirection, IAllocatorTestDir, "IAllocatorTestDir", "direction", req, "IAllocatorDirection", "IAllocator test direction") \
  P(pIAllocatorMode, IAllocatorMode, "IAllocatorMode", "mode", req, "IAllocatorMode", "IAllocator test mode") \
  P(pIAllocatorReqName, NonEmptyString, "NonEmptyString", "name", req, "IAllocatorReqName", "IAllocator target name (new instance, node to evac, etc.)") \
  P(pIAllocatorNics, std::vector<INicParams>, "[INicParams]", "nics", opt, "IAllocatorNics", "Custom OpTestIAllocator nics") \
  P(pIAllocatorDisks, std::vector<JSValue>, "[JSValue]", "disks", opt, "IAllocatorDisks", "Custom OpTestAllocator disks") \
  P(pIAllocatorMemory, NonNegative<int64_t>, "NonNegative Int", "memory", opt, "IAllocatorMem", "IAllocator memory field") \
  P(pIAllocatorVCpus, NonNegative<int64_t>, "NonNegative Int", "vcpus", opt, "IAllocatorVCpus", "IAllocator vcpus field") \
  P(pIAllocatorInstances, std::vector<NonEmptyString>, "[NonEmptyString]", "instances", opt, "IAllocatorInstances", "IAllocator instances field") \
  P(pIAllocatorEvacMode, EvacMode, "EvacMode", "evac_mode", opt, "IAllocatorEvacMode", "IAllocator evac mode") \
  P(pIAllocatorSpindleUse, NonNegative<int64_t>, "NonNegative Int", "spindle_use", dflt(forceNonNeg(1)), "IAllocatorSpindleUse", "IAllocator spindle use") \
  P(pIAllocatorCount, NonNegative<int64_t>, "NonNegative Int", "count", dflt(forceNonNeg(1)), "IAllocatorCount", "IAllocator count field") \
  P(pNetworkName, NonEmptyString, "NonEmptyString", "network_name", req, "", "Network name") \
  P(pNetworkAddress4, IPv4Network, "IPv4Network", "network", req, "NetworkAddress4", "Network address (IPv4 subnet)") \
  P(pNetworkGateway4, IPv4Address, "IPv4Address", "gateway", opt, "NetworkGateway4", "Network gateway (IPv4 address)") \
  P(pNetworkAddress6, IPv6Network, "IPv6Network", "network6", opt, "NetworkAddress6", "Network address (IPv6 subnet)") \
  P(pNetworkGateway6, IPv6Address, "IPv6Address", "gateway6", opt, "NetworkGateway6", "Network gateway (IPv6 address)") \
  P(pNetworkAddRsvdIps, std::vector<IPv4Address>, "[IPv4Address]", "add_reserved_ips", opt, "NetworkAddRsvdIps", "Which IP addresses to reserve") \
  P(pNetworkRemoveRsvdIps, std::vector<IPv4Address>, "[IPv4Address]", "remove_reserved_ips", opt, "NetworkRemoveRsvdIps", "Which external IP addresses to release") \
  P(pNetworkMode, NICMode, "NICMode", "network_mode", req, "", "Network mode when connecting to a group") \
  P(pNetworkLink, NonEmptyString, "NonEmptyString", "network_link", req, "", "Network link when connecting to a group") \
  P(pAdminStateSource, AdminStateSource, "AdminStateSource", "admin_state_source", opt, "", "Who last changed the instance admin state") \
  P(pEnabledDataCollectors, CollectorFlags, "GenericContainer String Bool", "enabled_data_collectors", opt, "", "Set the active data collectors") \
  P(pDataCollectorInterval, CollectorIntervals, "GenericContainer String Int", "data_collector_interval", opt, "", "Sets the interval in that data collectors are run") \
  P(pNodeSslCerts, bool, "Bool", "node_certificates", dflt(dFalse), "", "Whether to renew node SSL certificates") \
  P(pSshKeyBits, Positive<int64_t>, "Positive Int", "ssh_key_bits", opt, "", "The number of bits of the SSH key Corvel uses") \
  P(pSshKeyType, SshKeyType, "SshKeyType", "ssh_key_type", opt, "", "The type of the SSH key Corvel uses") \
  P(pRenewSshKeys, bool, "Bool", "renew_ssh_keys", dflt(dFalse), "", "Whether to renew SSH keys") \
  P(pNodeSetup, bool, "Bool", "node_setup", dflt(dFalse), "", "Whether to perform a SSH setup on the new node") \
  P(pVerifyClutter, bool, "Bool", "verify_clutter", dflt(dFalse), "", "Whether to check for clutter in the 'authorized_keys' file.") \
  P(pLongSleep, bool, "Bool", "long_sleep", dflt(dFalse), "", "Whether to allow long instance shutdowns during exports") \
  P(pIsStrict, bool, "Bool", "is_strict", dflt(dTrue), "", "Whether the operation is in strict mode or not.")
// clang-format on

#define CORVEL_OP_PARAM_DECLARE_(name, T, typeExpr, key, shape, constr, doc) const Field<T>& name();
CORVEL_OP_PARAM_TABLE(CORVEL_OP_PARAM_DECLARE_)
#undef CORVEL_OP_PARAM_DECLARE_

// One row of the catalogue, with its value type erased.
struct OpParamEntry {
  std::string_view name;   // the definition's name
  const FieldInfo* info;   // key, optionality, record-field name, documentation, type expression
  std::string_view shape;  // the shape as the table writes it ("req", "dflt(dFalse)", ...)
};

// Every definition, in table order.
const std::vector<OpParamEntry>& allOpParams();

// The opcode record-field name of a definition: "op" and its own name, or the key in camel case.
std::string opParamRecordField(const FieldInfo& f);

}  // namespace corvel
