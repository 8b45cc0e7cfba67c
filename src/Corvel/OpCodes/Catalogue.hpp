// The opcode catalogue: the 76 kinds in declaration order with their result types, documentation
// and descriptive keys, each kind's fields as parameter definitions of the parameter catalogue, and
// the record fields that the kinds share. Every opcode struct, its JSON form, its descriptor and its
// accessor are generated from these tables (OpCodes.hpp).
//
// A field is F(X, selector, (definition), member type); the selector is the definition's own
// record-field name or the key in camel case, the member holds std::optional of the value type for
// an optional definition; a definition may be wrapped in a writer of its own (OpCodes/Encode.cpp).
#pragma once

// clang-format off
// K(kind, result type, documentation, descriptive key), in declaration order; the table is cut in
// four parts so that the kinds can be defined in four translation units.
#define CORVEL_OPCODE_KINDS_0(K) \
  K(OpClusterPostInit, "Bool", "Post cluster initialization.", "") \
  K(OpClusterDestroy, "NonEmptyString", "Destroy the cluster.", "") \
  K(OpClusterQuery, "JSObject JSValue", "Query cluster information.", "") \
  K(OpClusterVerify, "JobIdListOnly", "Submits all jobs necessary to verify the cluster.", "") \
  K(OpClusterVerifyConfig, "Bool", "Verify the cluster config.", "") \
  K(OpClusterVerifyGroup, "Bool", "Run verify on a node group from the cluster.", "group_name") \
  K(OpClusterVerifyDisks, "JobIdListOnly", "Verify the cluster disks.", "") \
  K(OpGroupVerifyDisks, "(GenericContainer String String, [String], GenericContainer String [[String]])", "Verifies the status of all disks in a node group.", "group_name") \
  K(OpClusterRepairDiskSizes, "[(NonEmptyString, NonNegative Int, NonEmptyString, NonNegative Int)]", "Verify the disk sizes of the instances and fixes configuration\n  mismatches.", "") \
  K(OpClusterConfigQuery, "[JSValue]", "Query cluster configuration values.", "") \
  K(OpClusterRename, "NonEmptyString", "Rename the cluster.", "name") \
  K(OpClusterSetParams, "Either () JobIdListOnly", "Change the parameters of the cluster.", "") \
  K(OpClusterRedistConf, "()", "Force a full push of the cluster configuration.", "") \
  K(OpClusterActivateMasterIp, "()", "Activate the master IP on the master node.", "") \
  K(OpClusterDeactivateMasterIp, "()", "Deactivate the master IP on the master node.", "") \
  K(OpClusterRenewCrypto, "()", "Renews the cluster node's SSL client certificates.", "") \
  K(OpQuery, "QueryResponse", "Query for resources/items.", "what") \
  K(OpQueryFields, "QueryFieldsResponse", "Query for available resource/item fields.", "what") \
  K(OpOobCommand, "[[(QueryResultCode, JSValue)]]", "Interact with OOB.", "") \
  K(OpRestrictedCommand, "[(Bool, String)]", "Runs a restricted command on node(s).", "") \
  K(OpNodeRemove, "()", "Remove a node.", "node_name") \
  K(OpNodeAdd, "()", "Add a node to the cluster.", "node_name") \
  K(OpNodeQueryvols, "[JSValue]", "Get list of volumes on node.", "") \
  K(OpNodeQueryStorage, "[[JSValue]]", "Get information on storage for node(s).", "") \
  K(OpNodeModifyStorage, "()", "Modifies the properies of a storage unit", "node_name")

// These twelve kinds follow the 25 of the first part, and an entry's position is its place in the
// declaration order, so a new kind goes where that order wants it. The result type is a string
// literal: the compiler never compares it with the code that produces the result, so a change on
// one side has to be carried to the other by hand. The entries are joined by white space alone, so
// K itself must supply any separator or terminator it needs.
#define CORVEL_OPCODE_KINDS_1(K) \
  K(OpRepairNodeStorage, "()", "Repairs the volume group on a node.", "node_name") \
  K(OpNodeSetParams, "[(NonEmptyString, JSValue)]", "Change the parameters of a node.", "node_name") \
  K(OpNodePowercycle, "Maybe NonEmptyString", "Tries to powercycle a node.", "node_name") \
  K(OpNodeMigrate, "JobIdListOnly", "Migrate all instances from a node.", "node_name") \
  K(OpNodeEvacuate, "JobIdListOnly", "Evacuate instances off a number of nodes.", "node_name") \
  K(OpInstanceCreate, "[NonEmptyString]", "Create an instance.", "instance_name") \
  K(OpInstanceMultiAlloc, "InstanceMultiAllocResponse", "Allocates multiple instances.", "") \
  K(OpInstanceReinstall, "()", "Reinstall an instance's OS.", "instance_name") \
  K(OpInstanceRemove, "()", "Remove an instance.", "instance_name") \
  K(OpInstanceRename, "NonEmptyString", "Rename an instance.", "") \
  K(OpInstanceStartup, "()", "Startup an instance.", "instance_name") \
  K(OpInstanceShutdown, "()", "Shutdown an instance.", "instance_name")

// A kind belongs to exactly one of the four parts. Listed twice, it would be generated twice;
// listed in none, it would be missing from everything that walks the tables, even if its field
// list exists further down. A kind added here also needs a CORVEL_OP_FIELDS_ macro that ends in
// exactly the same name.
#define CORVEL_OPCODE_KINDS_2(K) \
  K(OpInstanceReboot, "()", "Reboot an instance.", "instance_name") \
  K(OpInstanceReplaceDisks, "()", "Replace the disks of an instance.", "instance_name") \
  K(OpInstanceFailover, "()", "Failover an instance.", "instance_name") \
  K(OpInstanceMigrate, "()", "Migrate an instance.", "instance_name") \
  K(OpInstanceMove, "()", "Move an instance.", "instance_name") \
  K(OpInstanceConsole, "JSObject JSValue", "Connect to an instance's console.", "instance_name") \
  K(OpInstanceActivateDisks, "[(NonEmptyString, NonEmptyString, Maybe NonEmptyString)]", "Activate an instance's disks.", "instance_name") \
  K(OpInstanceDeactivateDisks, "()", "Deactivate an instance's disks.", "instance_name") \
  K(OpInstanceRecreateDisks, "()", "Recreate an instance's disks.", "instance_name") \
  K(OpInstanceQueryData, "JSObject (JSObject JSValue)", "Compute the run-time status of instances.", "") \
  K(OpInstanceSetParams, "[(NonEmptyString, JSValue)]", "Change the parameters of an instance.", "instance_name") \
  K(OpInstanceGrowDisk, "()", "Grow a disk of an instance.", "instance_name") \
  K(OpInstanceChangeGroup, "JobIdListOnly", "Moves an instance to another node group.", "instance_name") \
  K(OpGroupAdd, "Either () JobIdListOnly", "Add a node group to the cluster.", "group_name") \
  K(OpGroupAssignNodes, "()", "Assign nodes to a node group.", "group_name")

// The cut between the parts is not by subject: OpGroupAdd and OpGroupAssignNodes close the part
// before, while the remaining group kinds open this one. Line breaks inside a documentation
// string, as in OpNetworkConnect, are part of the text together with the spaces after them, so
// re-indenting such a string changes the documentation that is generated from it.
#define CORVEL_OPCODE_KINDS_3(K) \
  K(OpGroupSetParams, "[(NonEmptyString, JSValue)]", "Change the parameters of a node group.", "group_name") \
  K(OpGroupRemove, "()", "Remove a node group from the cluster.", "group_name") \
  K(OpGroupRename, "NonEmptyString", "Rename a node group in the cluster.", "") \
  K(OpGroupEvacuate, "JobIdListOnly", "Evacuate a node group in the cluster.", "group_name") \
  K(OpOsDiagnose, "[[JSValue]]", "Compute the list of guest operating systems.", "") \
  K(OpExtStorageDiagnose, "[[JSValue]]", "Compute the list of external storage providers.", "") \
  K(OpBackupPrepare, "Maybe (JSObject JSValue)", "Prepares an instance export.", "instance_name") \
  K(OpBackupExport, "(Bool, [Bool])", "Export an instance.", "instance_name") \
  K(OpBackupRemove, "()", "Remove an instance's export.", "instance_name") \
  K(OpTagsGet, "[NonEmptyString]", "Returns the tags of the given object.", "name") \
  K(OpTagsSearch, "[(NonEmptyString, NonEmptyString)]", "Searches the tags in the cluster for a given pattern.", "pattern") \
  K(OpTagsSet, "()", "Add a list of tags on a given object.", "") \
  K(OpTagsDel, "()", "Remove a list of tags from a given object.", "") \
  K(OpTestDelay, "()", "Sleeps for a configured amount of time.", "duration") \
  K(OpTestAllocator, "String", "Allocator framework testing.", "iallocator") \
  K(OpTestJqueue, "Bool", "Utility opcode to test some aspects of the job queue.", "") \
  K(OpTestOsParams, "()", "Utility opcode to test secret os parameter transmission.", "") \
  K(OpTestDummy, "()", "Utility opcode used by unittests.", "") \
  K(OpNetworkAdd, "()", "Add an IP network to the cluster.", "network_name") \
  K(OpNetworkRemove, "()", "Remove an existing network from the cluster.", "network_name") \
  K(OpNetworkRename, "NonEmptyString", "Rename a network in the cluster.", "") \
  K(OpNetworkSetParams, "()", "Modify Network's parameters except for IPv4 subnet", "network_name") \
  K(OpNetworkConnect, "()", "Connect a Network to a specific Nodegroup with the defined netparams\n     (mode, link).", "network_name") \
  K(OpNetworkDisconnect, "()", "Disconnect a Network from a Nodegroup.", "network_name")

// The parts must be joined in this order, because together they give the declaration order: 25 +
// 12 + 15 + 24 = 76 kinds. Swapping two parts would still compile as a table but would move the
// kinds for whatever numbers them by position. When a kind is added, the total in the comment at
// the top of the tables changes too.
#define CORVEL_OPCODE_KINDS(K) CORVEL_OPCODE_KINDS_0(K) CORVEL_OPCODE_KINDS_1(K) CORVEL_OPCODE_KINDS_2(K) CORVEL_OPCODE_KINDS_3(K)

// A kind without fields still needs its list, defined as empty. The name of the list ends in the
// name of the kind, so code that walks the kinds can build it by token pasting; without the
// definition the pasted name would stay in the source as an unknown identifier. None of the
// accessors finds a field in such a kind, so a call such as opForce ends in the "No match in
// record selector" error.
#define CORVEL_OP_FIELDS_OpClusterPostInit(F, X)

#define CORVEL_OP_FIELDS_OpClusterDestroy(F, X)

#define CORVEL_OP_FIELDS_OpClusterQuery(F, X)

// F is called once per field and receives X unchanged as its first argument, which lets the caller
// hand its own context, such as a name, through the list. The group is optional here, so its
// selector is OptGroupName and not GroupName: an accessor has one return type for all kinds, and
// opGroupName is declared for a plain NonEmptyString.
#define CORVEL_OP_FIELDS_OpClusterVerify(F, X) \
  F(X, DebugSimulateErrors, (pDebugSimulateErrors()), bool) \
  F(X, ErrorCodes, (pErrorCodes()), bool) \
  F(X, SkipChecks, (pSkipChecks()), ListSet<VerifyOptionalChecks>) \
  F(X, IgnoreErrors, (pIgnoreErrors()), ListSet<CVErrorCode>) \
  F(X, Verbose, (pVerbose()), bool) \
  F(X, OptGroupName, (pOptGroupName()), std::optional<NonEmptyString>) \
  F(X, VerifyClutter, (pVerifyClutter()), bool)

// This is a subset of the OpClusterVerify fields, without SkipChecks, VerifyClutter and a group.
// Code that handles the verify kinds together must look at the kind before it calls opSkipChecks
// or opVerifyClutter, since both throw for this one.
#define CORVEL_OP_FIELDS_OpClusterVerifyConfig(F, X) \
  F(X, DebugSimulateErrors, (pDebugSimulateErrors()), bool) \
  F(X, ErrorCodes, (pErrorCodes()), bool) \
  F(X, IgnoreErrors, (pIgnoreErrors()), ListSet<CVErrorCode>) \
  F(X, Verbose, (pVerbose()), bool)

// The same options as OpClusterVerify, but the group is mandatory and therefore stored under
// GroupName. To pass on the group of an OpClusterVerify, code has to read opOptGroupName there,
// deal with the absent case, and fill GroupName here.
#define CORVEL_OP_FIELDS_OpClusterVerifyGroup(F, X) \
  F(X, GroupName, (pGroupName()), NonEmptyString) \
  F(X, DebugSimulateErrors, (pDebugSimulateErrors()), bool) \
  F(X, ErrorCodes, (pErrorCodes()), bool) \
  F(X, SkipChecks, (pSkipChecks()), ListSet<VerifyOptionalChecks>) \
  F(X, IgnoreErrors, (pIgnoreErrors()), ListSet<CVErrorCode>) \
  F(X, Verbose, (pVerbose()), bool) \
  F(X, VerifyClutter, (pVerifyClutter()), bool)

// The optional group and the strict flag correspond to the two fields of OpGroupVerifyDisks, where
// the group is required. IsStrict has the same selector and type in both kinds, so opIsStrict
// reads either of them.
#define CORVEL_OP_FIELDS_OpClusterVerifyDisks(F, X) \
  F(X, OptGroupName, (pOptGroupName()), std::optional<NonEmptyString>) \
  F(X, IsStrict, (pIsStrict()), bool)

// The kinds table gives "group_name" as the descriptive key of this kind. GroupName is a plain
// member and not an optional one, so a description can rely on a group being present.
#define CORVEL_OP_FIELDS_OpGroupVerifyDisks(F, X) \
  F(X, GroupName, (pGroupName()), NonEmptyString) \
  F(X, IsStrict, (pIsStrict()), bool)

// Instances is a plain vector, so a list that was left out cannot be told from an empty one once
// the opcode is built. OpInstanceQueryData has the same selector with the same type, and a change
// of type here must be made there and in the accessor table as well.
#define CORVEL_OP_FIELDS_OpClusterRepairDiskSizes(F, X) \
  F(X, Instances, (pInstances()), std::vector<NonEmptyString>)

// OutputFields is shared with the node query kinds and the two diagnose kinds. Its elements are
// NonEmptyString, while the vector itself may be empty as far as its type goes.
#define CORVEL_OP_FIELDS_OpClusterConfigQuery(F, X) \
  F(X, OutputFields, (pOutputFields()), std::vector<NonEmptyString>)

// The new name is held under Name here, whereas the instance, group and network renames use
// NewName. A function that treats all renames alike must therefore call opName for this kind and
// opNewName for the others; the wrong one throws.
#define CORVEL_OP_FIELDS_OpClusterRename(F, X) \
  F(X, Name, (pName()), NonEmptyString)

// Force is the one field here that is not optional; the other 43 are, so an absent value stays
// distinct from a given one. MaintainNodeHealth, for instance, has three states: absent, false and
// true. Members typed std::optional<std::string> can also carry an empty string, which differs
// from absent, so code that tests a value for emptiness must first test whether it is there.
// Private OS parameters have a container type of their own and must not be moved into the plain
// ObjectContainer beside them.
#define CORVEL_OP_FIELDS_OpClusterSetParams(F, X) \
  F(X, Force, (pForce()), bool) \
  F(X, HvState, (pHvState()), std::optional<JSONObject>) \
  F(X, DiskState, (pDiskState()), std::optional<JSONObject>) \
  F(X, VgName, (pVgName()), std::optional<std::string>) \
  F(X, EnabledHypervisors, (pEnabledHypervisors()), std::optional<std::vector<Hypervisor>>) \
  F(X, ClusterHvParams, (pClusterHvParams()), std::optional<ObjectContainer>) \
  F(X, ClusterBeParams, (pClusterBeParams()), std::optional<JSONObject>) \
  F(X, OsHvp, (pOsHvp()), std::optional<ObjectContainer>) \
  F(X, ClusterOsParams, (pClusterOsParams()), std::optional<ObjectContainer>) \
  F(X, ClusterOsParamsPrivate, (pClusterOsParamsPrivate()), std::optional<PrivateObjectContainer>) \
  F(X, Diskparams, (pGroupDiskParams()), std::optional<DiskTemplateParams>) \
  F(X, CandidatePoolSize, (pCandidatePoolSize()), std::optional<Positive<int64_t>>) \
  F(X, MaxRunningJobs, (pMaxRunningJobs()), std::optional<Positive<int64_t>>) \
  F(X, MaxTrackedJobs, (pMaxTrackedJobs()), std::optional<Positive<int64_t>>) \
  F(X, UidPool, (pUidPool()), std::optional<UidRanges>) \
  F(X, AddUids, (pAddUids()), std::optional<UidRanges>) \
  F(X, RemoveUids, (pRemoveUids()), std::optional<UidRanges>) \
  F(X, MaintainNodeHealth, (pMaintainNodeHealth()), std::optional<bool>) \
  F(X, PreallocWipeDisks, (pPreallocWipeDisks()), std::optional<bool>) \
  F(X, Nicparams, (pNicParams()), std::optional<INicParams>) \
  F(X, genericNdParams, (withDoc("Cluster-wide node parameter defaults", pNdParams())), std::optional<JSONObject>) \
  F(X, Ipolicy, (withDoc("Cluster-wide ipolicy specs", pIpolicy())), std::optional<JSONObject>) \
  F(X, DrbdHelper, (pDrbdHelper()), std::optional<std::string>) \
  F(X, DefaultIallocator, (pDefaultIAllocator()), std::optional<std::string>) \
  F(X, DefaultIallocatorParams, (pDefaultIAllocatorParams()), std::optional<JSONObject>) \
  F(X, NetMacPrefix, (pNetworkMacPrefix()), std::optional<NonEmptyString>) \
  F(X, MasterNetdev, (pMasterNetdev()), std::optional<std::string>) \
  F(X, MasterNetmask, (pMasterNetmask()), std::optional<NonNegative<int64_t>>) \
  F(X, ReservedLvs, (pReservedLvs()), std::optional<std::vector<NonEmptyString>>) \
  F(X, HiddenOs, (pHiddenOs()), std::optional<OsListChanges>) \
  F(X, BlacklistedOs, (pBlacklistedOs()), std::optional<OsListChanges>) \
  F(X, UseExternalMipScript, (pUseExternalMipScript()), std::optional<bool>) \
  F(X, EnabledDiskTemplates, (pEnabledDiskTemplates()), std::optional<std::vector<DiskTemplate>>) \
  F(X, ModifyEtcHosts, (pModifyEtcHosts()), std::optional<bool>) \
  F(X, ClusterFileStorageDir, (pClusterFileStorageDir()), std::optional<std::string>) \
  F(X, ClusterSharedFileStorageDir, (pClusterSharedFileStorageDir()), std::optional<std::string>) \
  F(X, ClusterGlusterStorageDir, (pClusterGlusterStorageDir()), std::optional<std::string>) \
  F(X, InstallImage, (pInstallImage()), std::optional<std::string>) \
  F(X, InstanceCommunicationNetwork, (pInstanceCommunicationNetwork()), std::optional<std::string>) \
  F(X, ZeroingImage, (pZeroingImage()), std::optional<std::string>) \
  F(X, CompressionTools, (pCompressionTools()), std::optional<std::vector<NonEmptyString>>) \
  F(X, EnabledUserShutdown, (pEnabledUserShutdown()), std::optional<bool>) \
  F(X, EnabledDataCollectors, (pEnabledDataCollectors()), std::optional<CollectorFlags>) \
  F(X, DataCollectorInterval, (pDataCollectorInterval()), std::optional<CollectorIntervals>)

// The four cluster kinds from here to OpClusterRenewCrypto stand in the same order as in the kinds
// table. The order of these macros has no effect on the program, as each is found by name, but
// keeping them aligned makes a forgotten list easy to spot.
#define CORVEL_OP_FIELDS_OpClusterRedistConf(F, X)

#define CORVEL_OP_FIELDS_OpClusterActivateMasterIp(F, X)

#define CORVEL_OP_FIELDS_OpClusterDeactivateMasterIp(F, X)

// The selector NodeCertificates comes from the definition pNodeSslCerts, so the accessor is
// opNodeCertificates; a search for the definition's name will not find its readers. The two key
// settings are optional beside the plain RenewSshKeys flag, so a request can ask for new keys
// without naming a type or a size.
#define CORVEL_OP_FIELDS_OpClusterRenewCrypto(F, X) \
  F(X, NodeCertificates, (pNodeSslCerts()), bool) \
  F(X, RenewSshKeys, (pRenewSshKeys()), bool) \
  F(X, SshKeyType, (pSshKeyType()), std::optional<SshKeyType>) \
  F(X, SshKeyBits, (pSshKeyBits()), std::optional<Positive<int64_t>>) \
  F(X, Verbose, (pVerbose()), bool) \
  F(X, Debug, (pDebug()), bool)

// Fields is a required list here, so opFields returns a plain vector. The filter is an optional
// vector of raw JSON values: its type checks that it is a list but says nothing about its
// elements, which are left to the code that interprets the filter.
#define CORVEL_OP_FIELDS_OpQuery(F, X) \
  F(X, What, (pQueryWhat()), QueryTypeOp) \
  F(X, UseLocking, (pUseLocking()), bool) \
  F(X, Fields, (pQueryFields()), std::vector<NonEmptyString>) \
  F(X, Qfilter, (pQueryFilter()), std::optional<std::vector<JSValue>>)

// The field list may be absent in this kind, so it cannot share the selector Fields with OpQuery.
// With one selector for both types, opField would compare the stored type with the type in the
// accessor table and throw "Accessor of another type" for one of the two kinds. There is no
// UseLocking here either, so opUseLocking must not be called for this kind.
#define CORVEL_OP_FIELDS_OpQueryFields(F, X) \
  F(X, What, (pQueryWhat()), QueryTypeOp) \
  F(X, QueryFieldsFields, (pQueryFieldsFields()), std::optional<std::vector<NonEmptyString>>)

// Names and UUIDs are separate lists with different types. NodeNames can only be empty or filled,
// while NodeUuids can be absent as well, so a reader of the UUIDs has to check the optional before
// the vector. In the OobCommand entry the first word is the selector and the last one the C++
// type; they are spelled alike but play different roles.
#define CORVEL_OP_FIELDS_OpOobCommand(F, X) \
  F(X, NodeNames, (pNodeNames()), std::vector<NonEmptyString>) \
  F(X, NodeUuids, (withDoc("List of node UUIDs to run the OOB command against", pNodeUuids())), std::optional<std::vector<NonEmptyString>>) \
  F(X, OobCommand, (pOobCommand()), OobCommand) \
  F(X, OobTimeout, (pOobTimeout()), int64_t) \
  F(X, IgnoreStatus, (pIgnoreStatus()), bool) \
  F(X, PowerDelay, (pPowerDelay()), double)

// ReqNodes and ReqNodeUuids have selectors of their own, apart from the NodeNames and NodeUuids of
// OpOobCommand. The words "at least one" are documentation handed to withDoc; the member type is
// an ordinary vector and would hold an empty list.
#define CORVEL_OP_FIELDS_OpRestrictedCommand(F, X) \
  F(X, UseLocking, (pUseLocking()), bool) \
  F(X, ReqNodes, (withDoc("Nodes on which the command should be run (at least one)", pRequiredNodes())), std::vector<NonEmptyString>) \
  F(X, ReqNodeUuids, (withDoc("Node UUIDs on which the command should be run (at least one)", pRequiredNodeUuids())), std::optional<std::vector<NonEmptyString>>) \
  F(X, RestrictedCommand, (pRestrictedCommand()), NonEmptyString)

// A node is named by NodeName and, where known, by NodeUuid. The name is mandatory and non-empty,
// the UUID is optional, and code that reads opNodeUuid must be ready for an absent value. The
// other kinds that act on one existing node repeat this pair with the same types.
#define CORVEL_OP_FIELDS_OpNodeRemove(F, X) \
  F(X, NodeName, (pNodeName()), NonEmptyString) \
  F(X, NodeUuid, (pNodeUuid()), std::optional<NonEmptyString>)

// There is no NodeUuid in this list, unlike the kinds that act on an existing node, so a helper
// that reads both parts of the pair would throw here. The selector genericNdParams starts in lower
// case and the accessor keeps it so: opgenericNdParams.
#define CORVEL_OP_FIELDS_OpNodeAdd(F, X) \
  F(X, NodeName, (pNodeName()), NonEmptyString) \
  F(X, HvState, (pHvState()), std::optional<JSONObject>) \
  F(X, DiskState, (pDiskState()), std::optional<JSONObject>) \
  F(X, PrimaryIp, (pPrimaryIp()), std::optional<NonEmptyString>) \
  F(X, SecondaryIp, (pSecondaryIp()), std::optional<NonEmptyString>) \
  F(X, Readd, (pReadd()), bool) \
  F(X, Group, (pNodeGroup()), std::optional<NonEmptyString>) \
  F(X, MasterCapable, (pMasterCapable()), std::optional<bool>) \
  F(X, VmCapable, (pVmCapable()), std::optional<bool>) \
  F(X, genericNdParams, (pNdParams()), std::optional<JSONObject>) \
  F(X, NodeSetup, (pNodeSetup()), bool)

// Nodes is a plain vector, and its documentation gives the empty list a meaning of its own: all
// nodes. Code that builds the list by filtering must not submit an empty result when it means "no
// nodes".
#define CORVEL_OP_FIELDS_OpNodeQueryvols(F, X) \
  F(X, OutputFields, (pOutputFields()), std::vector<NonEmptyString>) \
  F(X, Nodes, (withDoc("Empty list to query all nodes, node names otherwise", pNodes())), std::vector<NonEmptyString>)

// The storage type may be left out here, so it is OptStorageType, and opStorageType throws for
// this kind. StorageName is optional in all three kinds that have it and can keep one selector.
#define CORVEL_OP_FIELDS_OpNodeQueryStorage(F, X) \
  F(X, OutputFields, (pOutputFields()), std::vector<NonEmptyString>) \
  F(X, OptStorageType, (pOptStorageType()), std::optional<StorageType>) \
  F(X, Nodes, (withDoc("List of nodes", pNodes())), std::vector<NonEmptyString>) \
  F(X, StorageName, (pStorageName()), std::optional<NonEmptyString>)

// The storage type is required in this kind, hence the selector StorageType with the bare
// enumeration type; the two equal words in that entry are the selector and the type. Changes is an
// open JSON object, so its member type does not limit which keys it holds.
#define CORVEL_OP_FIELDS_OpNodeModifyStorage(F, X) \
  F(X, NodeName, (pNodeName()), NonEmptyString) \
  F(X, NodeUuid, (pNodeUuid()), std::optional<NonEmptyString>) \
  F(X, StorageType, (pStorageType()), StorageType) \
  F(X, StorageName, (pStorageName()), std::optional<NonEmptyString>) \
  F(X, Changes, (pStorageChanges()), JSONObject)

// The first four fields are those of OpNodeModifyStorage with the same types, so code that finds
// the storage unit can serve both kinds. IgnoreConsistency is shared with the instance failover
// and move kinds.
#define CORVEL_OP_FIELDS_OpRepairNodeStorage(F, X) \
  F(X, NodeName, (pNodeName()), NonEmptyString) \
  F(X, NodeUuid, (pNodeUuid()), std::optional<NonEmptyString>) \
  F(X, StorageType, (pStorageType()), StorageType) \
  F(X, StorageName, (pStorageName()), std::optional<NonEmptyString>) \
  F(X, IgnoreConsistency, (pIgnoreConsistency()), bool)

// The settings that can be changed are optional, so "not mentioned" and "set to false" stay apart:
// Offline absent is not the same as Offline false. Force and AutoPromote are plain flags that
// steer the operation and have no absent state. Turning one of the optional flags into a bool
// would lose that difference and break its accessor.
#define CORVEL_OP_FIELDS_OpNodeSetParams(F, X) \
  F(X, NodeName, (pNodeName()), NonEmptyString) \
  F(X, NodeUuid, (pNodeUuid()), std::optional<NonEmptyString>) \
  F(X, Force, (pForce()), bool) \
  F(X, HvState, (pHvState()), std::optional<JSONObject>) \
  F(X, DiskState, (pDiskState()), std::optional<JSONObject>) \
  F(X, MasterCandidate, (pMasterCandidate()), std::optional<bool>) \
  F(X, Offline, (withDoc("Whether to mark the node offline", pOffline())), std::optional<bool>) \
  F(X, Drained, (pDrained()), std::optional<bool>) \
  F(X, AutoPromote, (pAutoPromote()), bool) \
  F(X, MasterCapable, (pMasterCapable()), std::optional<bool>) \
  F(X, VmCapable, (pVmCapable()), std::optional<bool>) \
  F(X, SecondaryIp, (pSecondaryIp()), std::optional<NonEmptyString>) \
  F(X, genericNdParams, (pNdParams()), std::optional<JSONObject>) \
  F(X, Powered, (pPowered()), std::optional<bool>)

// Force sits next to the node pair as a plain bool with the same type as in all other kinds that
// carry it, so opForce needs no special case here.
#define CORVEL_OP_FIELDS_OpNodePowercycle(F, X) \
  F(X, NodeName, (pNodeName()), NonEmptyString) \
  F(X, NodeUuid, (pNodeUuid()), std::optional<NonEmptyString>) \
  F(X, Force, (pForce()), bool)

// OldLiveMode comes from the definition pMigrationLive and stands beside the newer-style
// MigrationMode. Both are optional and independent as far as the types go, so a reader has to
// decide what to do when both or neither are given. The same pair appears in OpInstanceMigrate and
// should be read the same way there.
#define CORVEL_OP_FIELDS_OpNodeMigrate(F, X) \
  F(X, NodeName, (pNodeName()), NonEmptyString) \
  F(X, NodeUuid, (pNodeUuid()), std::optional<NonEmptyString>) \
  F(X, MigrationMode, (pMigrationMode()), std::optional<MigrationMode>) \
  F(X, OldLiveMode, (pMigrationLive()), std::optional<bool>) \
  F(X, TargetNode, (pMigrationTargetNode()), std::optional<NonEmptyString>) \
  F(X, TargetNodeUuid, (pMigrationTargetNodeUuid()), std::optional<NonEmptyString>) \
  F(X, AllowRuntimeChanges, (pAllowRuntimeChgs()), bool) \
  F(X, IgnoreIpolicy, (pIgnoreIpolicy()), bool) \
  F(X, Iallocator, (pIallocator()), std::optional<NonEmptyString>)

// RemoteNode and Iallocator are both optional, and the types do not stop a request from giving
// both or neither; that choice is left to the code that runs the opcode. EvacMode is required
// here, which sets it apart from the optional IAllocatorEvacMode of OpTestAllocator.
#define CORVEL_OP_FIELDS_OpNodeEvacuate(F, X) \
  F(X, EarlyRelease, (pEarlyRelease()), bool) \
  F(X, NodeName, (pNodeName()), NonEmptyString) \
  F(X, NodeUuid, (pNodeUuid()), std::optional<NonEmptyString>) \
  F(X, RemoteNode, (pRemoteNode()), std::optional<NonEmptyString>) \
  F(X, RemoteNodeUuid, (pRemoteNodeUuid()), std::optional<NonEmptyString>) \
  F(X, Iallocator, (pIallocator()), std::optional<NonEmptyString>) \
  F(X, EvacMode, (pEvacMode()), EvacMode) \
  F(X, IgnoreSoftErrors, (pIgnoreSoftErrors()), std::optional<bool>)

// One of the two longest lists, with 44 fields. It serves several ways of creating an instance,
// chosen by InstCreateMode, so fields such as the Source and Src groups are optional and can be
// absent in a valid request. SourceShutdownTimeout is an exception: it is a plain number and has a
// value in every opcode. The three sets of OS parameters differ in type (JSONObject,
// PrivateParams, SecretParams), and a value must not be copied from the stricter ones into the
// plain one, which would drop the marking its type carries.
#define CORVEL_OP_FIELDS_OpInstanceCreate(F, X) \
  F(X, InstanceName, (pInstanceName()), std::string) \
  F(X, ForceVariant, (pForceVariant()), bool) \
  F(X, WaitForSync, (pWaitForSync()), bool) \
  F(X, NameCheck, (pNameCheck()), bool) \
  F(X, IgnoreIpolicy, (pIgnoreIpolicy()), bool) \
  F(X, OpportunisticLocking, (pOpportunisticLocking()), bool) \
  F(X, InstBeParams, (pInstBeParams()), JSONObject) \
  F(X, instDisks, (pInstDisks()), std::vector<IDiskParams>) \
  F(X, OptDiskTemplate, (pOptDiskTemplate()), std::optional<DiskTemplate>) \
  F(X, OptGroupName, (pOptGroupName()), std::optional<NonEmptyString>) \
  F(X, FileDriver, (pFileDriver()), std::optional<FileDriver>) \
  F(X, FileStorageDir, (pFileStorageDir()), std::optional<NonEmptyString>) \
  F(X, InstHvParams, (pInstHvParams()), JSONObject) \
  F(X, Hypervisor, (pHypervisor()), std::optional<Hypervisor>) \
  F(X, Iallocator, (pIallocator()), std::optional<NonEmptyString>) \
  F(X, IdentifyDefaults, (pResetDefaults()), bool) \
  F(X, IpCheck, (pIpCheck()), bool) \
  F(X, ConflictsCheck, (pIpConflictsCheck()), bool) \
  F(X, InstCreateMode, (pInstCreateMode()), InstCreateMode) \
  F(X, Nics, (pInstNics()), std::vector<INicParams>) \
  F(X, NoInstall, (pNoInstall()), std::optional<bool>) \
  F(X, InstOsParams, (pInstOsParams()), JSONObject) \
  F(X, OsparamsPrivate, (pInstOsParamsPrivate()), std::optional<PrivateParams>) \
  F(X, OsparamsSecret, (pInstOsParamsSecret()), std::optional<SecretParams>) \
  F(X, OsType, (pInstOs()), std::optional<NonEmptyString>) \
  F(X, Pnode, (pPrimaryNode()), std::optional<NonEmptyString>) \
  F(X, PnodeUuid, (pPrimaryNodeUuid()), std::optional<NonEmptyString>) \
  F(X, Snode, (pSecondaryNode()), std::optional<NonEmptyString>) \
  F(X, SnodeUuid, (pSecondaryNodeUuid()), std::optional<NonEmptyString>) \
  F(X, SourceHandshake, (pSourceHandshake()), std::optional<std::vector<JSValue>>) \
  F(X, SourceInstanceName, (pSourceInstance()), std::optional<NonEmptyString>) \
  F(X, SourceShutdownTimeout, (pSourceShutdownTimeout()), NonNegative<int64_t>) \
  F(X, SourceX509Ca, (pSourceX509Ca()), std::optional<NonEmptyString>) \
  F(X, SrcNode, (pSrcNode()), std::optional<NonEmptyString>) \
  F(X, SrcNodeUuid, (pSrcNodeUuid()), std::optional<NonEmptyString>) \
  F(X, SrcPath, (pSrcPath()), std::optional<NonEmptyString>) \
  F(X, Compress, (pBackupCompress()), std::string) \
  F(X, Start, (pStartInstance()), bool) \
  F(X, Forthcoming, (pForthcoming()), bool) \
  F(X, Commit, (pCommit()), bool) \
  F(X, InstTags, (pInstTags()), std::vector<NonEmptyString>) \
  F(X, InstanceCommunication, (pInstanceCommunication()), bool) \
  F(X, HelperStartupTimeout, (pHelperStartupTimeout()), std::optional<int64_t>) \
  F(X, HelperShutdownTimeout, (pHelperShutdownTimeout()), std::optional<int64_t>)

// Each request stays a raw JSON value, so OS parameters nested in it do not get the PrivateParams
// or SecretParams types that the same values have in OpInstanceCreate. The definition is therefore
// wrapped in redactingInstanceRequests, which gives the list a writer of its own. Replacing the
// wrapper by the bare pMultiAllocInstances would change how those requests are written out.
#define CORVEL_OP_FIELDS_OpInstanceMultiAlloc(F, X) \
  F(X, OpportunisticLocking, (pOpportunisticLocking()), bool) \
  F(X, Iallocator, (pIallocator()), std::optional<NonEmptyString>) \
  F(X, InstMultiAlloc, (redactingInstanceRequests(pMultiAllocInstances())), std::vector<JSValue>)

// The private and secret parameters use the selectors of OpInstanceCreate but other definitions,
// pTempOsParamsPrivate and pTempOsParamsSecret. That works because the member types agree. The
// public ones do not agree, an optional object here and a plain one there, and so have the
// separate selector TempOsParams.
#define CORVEL_OP_FIELDS_OpInstanceReinstall(F, X) \
  F(X, InstanceName, (pInstanceName()), std::string) \
  F(X, InstanceUuid, (pInstanceUuid()), std::optional<NonEmptyString>) \
  F(X, ForceVariant, (pForceVariant()), bool) \
  F(X, OsType, (pInstOs()), std::optional<NonEmptyString>) \
  F(X, TempOsParams, (pTempOsParams()), std::optional<JSONObject>) \
  F(X, OsparamsPrivate, (pTempOsParamsPrivate()), std::optional<PrivateParams>) \
  F(X, OsparamsSecret, (pTempOsParamsSecret()), std::optional<SecretParams>)

// InstanceName is a std::string in the instance kinds, while NodeName and GroupName are
// NonEmptyString. An empty instance name is thus not excluded by the member type, and code that
// needs a name must check for itself. Changing the type in one kind alone would make
// opInstanceName throw for that kind.
#define CORVEL_OP_FIELDS_OpInstanceRemove(F, X) \
  F(X, InstanceName, (pInstanceName()), std::string) \
  F(X, InstanceUuid, (pInstanceUuid()), std::optional<NonEmptyString>) \
  F(X, ShutdownTimeout, (pShutdownTimeout()), NonNegative<int64_t>) \
  F(X, IgnoreFailures, (pIgnoreFailures()), bool)

// InstanceName identifies the existing instance and NewName holds the name it shall get. Their
// types differ: opInstanceName returns a std::string, opNewName a NonEmptyString, so a helper that
// takes both needs a conversion.
#define CORVEL_OP_FIELDS_OpInstanceRename(F, X) \
  F(X, InstanceName, (pInstanceName()), std::string) \
  F(X, InstanceUuid, (pInstanceUuid()), std::optional<NonEmptyString>) \
  F(X, NewName, (withDoc("New instance name", pNewName())), NonEmptyString) \
  F(X, NameCheck, (pNameCheck()), bool) \
  F(X, IpCheck, (pIpCheck()), bool)

// The temporary hypervisor and backend parameters are plain objects and not optional ones:
// "nothing to override" is an empty object, and readers can loop over it without a check. Their
// selectors differ from InstHvParams and InstBeParams, so the two sorts cannot be mixed up through
// an accessor.
#define CORVEL_OP_FIELDS_OpInstanceStartup(F, X) \
  F(X, InstanceName, (pInstanceName()), std::string) \
  F(X, InstanceUuid, (pInstanceUuid()), std::optional<NonEmptyString>) \
  F(X, Force, (pForce()), bool) \
  F(X, IgnoreOfflineNodes, (pIgnoreOfflineNodes()), bool) \
  F(X, TempHvParams, (pTempHvParams()), JSONObject) \
  F(X, TempBeParams, (pTempBeParams()), JSONObject) \
  F(X, NoRemember, (pNoRemember()), bool) \
  F(X, StartupPaused, (pStartupPaused()), bool) \
  F(X, ShutdownTimeout, (pShutdownTimeout()), NonNegative<int64_t>)

// The timeout comes from pShutdownTimeoutPrime and is stored as InstShutdownTimeout, although its
// type equals that of ShutdownTimeout in the other kinds. Calling opShutdownTimeout on this kind
// therefore throws "No match in record selector"; code that collects timeouts from several kinds
// has to treat this one separately.
#define CORVEL_OP_FIELDS_OpInstanceShutdown(F, X) \
  F(X, InstanceName, (pInstanceName()), std::string) \
  F(X, InstanceUuid, (pInstanceUuid()), std::optional<NonEmptyString>) \
  F(X, Force, (pForce()), bool) \
  F(X, IgnoreOfflineNodes, (pIgnoreOfflineNodes()), bool) \
  F(X, InstShutdownTimeout, (pShutdownTimeoutPrime()), NonNegative<int64_t>) \
  F(X, NoRemember, (pNoRemember()), bool) \
  F(X, AdminStateSource, (pAdminStateSource()), std::optional<AdminStateSource>)

// RebootType is required, so the reader can switch over it directly. Here the timeout does have
// the common selector ShutdownTimeout, in contrast to OpInstanceShutdown.
#define CORVEL_OP_FIELDS_OpInstanceReboot(F, X) \
  F(X, InstanceName, (pInstanceName()), std::string) \
  F(X, InstanceUuid, (pInstanceUuid()), std::optional<NonEmptyString>) \
  F(X, ShutdownTimeout, (pShutdownTimeout()), NonNegative<int64_t>) \
  F(X, IgnoreSecondaries, (pIgnoreSecondaries()), bool) \
  F(X, RebootType, (pRebootType()), RebootType)

// ReplaceDisksList is a plain vector of DiskIndex: it may be empty, and the type does not rule out
// repeated indices. How the mode, the list, the remote node and the allocator fit together is not
// expressed by the types, so any combination can be stored in the opcode.
#define CORVEL_OP_FIELDS_OpInstanceReplaceDisks(F, X) \
  F(X, InstanceName, (pInstanceName()), std::string) \
  F(X, InstanceUuid, (pInstanceUuid()), std::optional<NonEmptyString>) \
  F(X, EarlyRelease, (pEarlyRelease()), bool) \
  F(X, IgnoreIpolicy, (pIgnoreIpolicy()), bool) \
  F(X, ReplaceDisksMode, (pReplaceDisksMode()), ReplaceDisksMode) \
  F(X, ReplaceDisksList, (pReplaceDisksList()), std::vector<DiskIndex>) \
  F(X, RemoteNode, (pRemoteNode()), std::optional<NonEmptyString>) \
  F(X, RemoteNodeUuid, (pRemoteNodeUuid()), std::optional<NonEmptyString>) \
  F(X, Iallocator, (pIallocator()), std::optional<NonEmptyString>)

// The target node is optional and shares its selector and its definition with both migrate kinds.
// Compared with OpInstanceMigrate, this kind has ShutdownTimeout and IgnoreConsistency but no
// migration mode, so code that turns one into the other has to supply or drop those fields.
#define CORVEL_OP_FIELDS_OpInstanceFailover(F, X) \
  F(X, InstanceName, (pInstanceName()), std::string) \
  F(X, InstanceUuid, (pInstanceUuid()), std::optional<NonEmptyString>) \
  F(X, ShutdownTimeout, (pShutdownTimeout()), NonNegative<int64_t>) \
  F(X, IgnoreConsistency, (pIgnoreConsistency()), bool) \
  F(X, TargetNode, (pMigrationTargetNode()), std::optional<NonEmptyString>) \
  F(X, TargetNodeUuid, (pMigrationTargetNodeUuid()), std::optional<NonEmptyString>) \
  F(X, IgnoreIpolicy, (pIgnoreIpolicy()), bool) \
  F(X, MigrationCleanup, (pMigrationCleanup()), bool) \
  F(X, Iallocator, (pIallocator()), std::optional<NonEmptyString>)

// This kind has AllowFailover but no ShutdownTimeout or IgnoreConsistency, both of which
// OpInstanceFailover carries. A fallback from one to the other cannot read these two values from
// this opcode and must take them from somewhere else. AllowRuntimeChanges comes from
// pAllowRuntimeChgs, and the accessor follows the selector: opAllowRuntimeChanges.
#define CORVEL_OP_FIELDS_OpInstanceMigrate(F, X) \
  F(X, InstanceName, (pInstanceName()), std::string) \
  F(X, InstanceUuid, (pInstanceUuid()), std::optional<NonEmptyString>) \
  F(X, MigrationMode, (pMigrationMode()), std::optional<MigrationMode>) \
  F(X, OldLiveMode, (pMigrationLive()), std::optional<bool>) \
  F(X, TargetNode, (pMigrationTargetNode()), std::optional<NonEmptyString>) \
  F(X, TargetNodeUuid, (pMigrationTargetNodeUuid()), std::optional<NonEmptyString>) \
  F(X, AllowRuntimeChanges, (pAllowRuntimeChgs()), bool) \
  F(X, IgnoreIpolicy, (pIgnoreIpolicy()), bool) \
  F(X, MigrationCleanup, (pMigrationCleanup()), bool) \
  F(X, Iallocator, (pIallocator()), std::optional<NonEmptyString>) \
  F(X, AllowFailover, (pAllowFailover()), bool) \
  F(X, IgnoreHvversions, (pIgnoreHVVersions()), bool)

// The target is mandatory for a move, so it has the selector MoveTargetNode with a plain type,
// apart from the optional TargetNode of migration and failover. Compress shares its selector with
// the create and export kinds but comes from pMoveCompress instead of pBackupCompress; the shared
// accessor works because each of them yields a std::string.
#define CORVEL_OP_FIELDS_OpInstanceMove(F, X) \
  F(X, InstanceName, (pInstanceName()), std::string) \
  F(X, InstanceUuid, (pInstanceUuid()), std::optional<NonEmptyString>) \
  F(X, ShutdownTimeout, (pShutdownTimeout()), NonNegative<int64_t>) \
  F(X, IgnoreIpolicy, (pIgnoreIpolicy()), bool) \
  F(X, MoveTargetNode, (pMoveTargetNode()), NonEmptyString) \
  F(X, MoveTargetNodeUuid, (pMoveTargetNodeUuid()), std::optional<NonEmptyString>) \
  F(X, Compress, (pMoveCompress()), std::string) \
  F(X, IgnoreConsistency, (pIgnoreConsistency()), bool)

// The pair of instance name and optional UUID is the whole request. Both members also exist in the
// other kinds that act on one existing instance, so a lookup written with opInstanceName and
// opInstanceUuid works here unchanged.
#define CORVEL_OP_FIELDS_OpInstanceConsole(F, X) \
  F(X, InstanceName, (pInstanceName()), std::string) \
  F(X, InstanceUuid, (pInstanceUuid()), std::optional<NonEmptyString>)

// WaitForSync is taken from pWaitForSyncFalse here and from pWaitForSync in the create,
// set-parameters and grow kinds. Selector and type are the same, so opWaitForSync serves all four,
// but the definitions are distinct and must not be swapped for the sake of uniformity: the one
// used decides how the field is read from JSON.
#define CORVEL_OP_FIELDS_OpInstanceActivateDisks(F, X) \
  F(X, InstanceName, (pInstanceName()), std::string) \
  F(X, InstanceUuid, (pInstanceUuid()), std::optional<NonEmptyString>) \
  F(X, IgnoreSize, (pIgnoreDiskSize()), bool) \
  F(X, WaitForSync, (pWaitForSyncFalse()), bool)

// This kind has Force where OpInstanceActivateDisks has IgnoreSize and WaitForSync. Apart from the
// instance pair, the two kinds share no field, so options cannot be carried from one to the other.
#define CORVEL_OP_FIELDS_OpInstanceDeactivateDisks(F, X) \
  F(X, InstanceName, (pInstanceName()), std::string) \
  F(X, InstanceUuid, (pInstanceUuid()), std::optional<NonEmptyString>) \
  F(X, Force, (pForce()), bool)

// Nodes and NodeUuids reuse common definitions, and withDoc gives them texts about relocation that
// apply to this kind. According to these texts an empty node list means no relocation here, while
// the same selector in OpNodeQueryvols uses the empty list for "all nodes"; generic code must not
// give an empty opNodes result one fixed meaning.
#define CORVEL_OP_FIELDS_OpInstanceRecreateDisks(F, X) \
  F(X, InstanceName, (pInstanceName()), std::string) \
  F(X, InstanceUuid, (pInstanceUuid()), std::optional<NonEmptyString>) \
  F(X, RecreateDisksInfo, (pRecreateDisksInfo()), RecreateDisksInfo) \
  F(X, Nodes, (withDoc("New instance nodes, if relocation is desired", pNodes())), std::vector<NonEmptyString>) \
  F(X, NodeUuids, (withDoc("New instance node UUIDs, if relocation is desired", pNodeUuids())), std::optional<std::vector<NonEmptyString>>) \
  F(X, Iallocator, (pIallocator()), std::optional<NonEmptyString>)

// Instances is the same field as in OpClusterRepairDiskSizes. Static and UseLocking are
// independent bools, so all four combinations can be stored and the reader has to be prepared for
// each.
#define CORVEL_OP_FIELDS_OpInstanceQueryData(F, X) \
  F(X, UseLocking, (pUseLocking()), bool) \
  F(X, Instances, (pInstances()), std::vector<NonEmptyString>) \
  F(X, Static, (pStatic()), bool)

// Two styles of "no change" meet in this list. Optional members such as RuntimeMem are absent,
// while the plain objects such as InstBeParams and InstHvParams can only be empty. Network cards
// and disks come as SetParamsMods and not as the vectors of OpInstanceCreate, so they have their
// own selectors, InstNicChanges and InstDiskChanges. There is no OsparamsSecret here, so
// opOsparamsSecret throws although opOsparamsPrivate works. OptInstanceCommunication is likewise
// the optional counterpart of the plain flag used at creation.
#define CORVEL_OP_FIELDS_OpInstanceSetParams(F, X) \
  F(X, InstanceName, (pInstanceName()), std::string) \
  F(X, InstanceUuid, (pInstanceUuid()), std::optional<NonEmptyString>) \
  F(X, Force, (pForce()), bool) \
  F(X, ForceVariant, (pForceVariant()), bool) \
  F(X, IgnoreIpolicy, (pIgnoreIpolicy()), bool) \
  F(X, InstNicChanges, (pInstParamsNicChanges()), SetParamsMods<INicParams>) \
  F(X, InstDiskChanges, (pInstParamsDiskChanges()), SetParamsMods<IDiskParams>) \
  F(X, InstBeParams, (pInstBeParams()), JSONObject) \
  F(X, RuntimeMem, (pRuntimeMem()), std::optional<Positive<int64_t>>) \
  F(X, InstHvParams, (pInstHvParams()), JSONObject) \
  F(X, OptDiskTemplate, (pOptDiskTemplate()), std::optional<DiskTemplate>) \
  F(X, InstExtParams, (pExtParams()), JSONObject) \
  F(X, FileDriver, (pFileDriver()), std::optional<FileDriver>) \
  F(X, FileStorageDir, (pFileStorageDir()), std::optional<NonEmptyString>) \
  F(X, Pnode, (pPrimaryNode()), std::optional<NonEmptyString>) \
  F(X, PnodeUuid, (pPrimaryNodeUuid()), std::optional<NonEmptyString>) \
  F(X, RemoteNode, (withDoc("Secondary node (used when changing disk template)", pRemoteNode())), std::optional<NonEmptyString>) \
  F(X, RemoteNodeUuid, (withDoc("Secondary node UUID (used when changing disk template)", pRemoteNodeUuid())), std::optional<NonEmptyString>) \
  F(X, Iallocator, (pIallocator()), std::optional<NonEmptyString>) \
  F(X, OsName, (pOsNameChange()), std::optional<NonEmptyString>) \
  F(X, InstOsParams, (pInstOsParams()), JSONObject) \
  F(X, OsparamsPrivate, (pInstOsParamsPrivate()), std::optional<PrivateParams>) \
  F(X, WaitForSync, (pWaitForSync()), bool) \
  F(X, Offline, (withDoc("Whether to mark the instance as offline", pOffline())), std::optional<bool>) \
  F(X, ConflictsCheck, (pIpConflictsCheck()), bool) \
  F(X, Hotplug, (pHotplug()), bool) \
  F(X, OptInstanceCommunication, (pOptInstanceCommunication()), std::optional<bool>)

// DiskChgAmount is a NonNegative number, and DiskChkAbsolute tells how to read it, so the amount
// must not be used without looking at the flag. For a disk of 10 units and an amount of 4, a
// relative change would lead to 14, while an absolute one would name 4 as the size. The flag's
// accessor is opDiskChkAbsolute, after the selector and not after the definition pDiskChgAbsolute.
#define CORVEL_OP_FIELDS_OpInstanceGrowDisk(F, X) \
  F(X, InstanceName, (pInstanceName()), std::string) \
  F(X, InstanceUuid, (pInstanceUuid()), std::optional<NonEmptyString>) \
  F(X, WaitForSync, (pWaitForSync()), bool) \
  F(X, DiskIndex, (pDiskIndex()), DiskIndex) \
  F(X, DiskChgAmount, (pDiskChgAmount()), NonNegative<int64_t>) \
  F(X, DiskChkAbsolute, (pDiskChgAbsolute()), bool) \
  F(X, IgnoreIpolicy, (pIgnoreIpolicy()), bool)

// TargetGroups is an optional vector, so absent and empty are two different inputs, and a reader
// has to decide on both. The same selector and type are used by OpGroupEvacuate.
#define CORVEL_OP_FIELDS_OpInstanceChangeGroup(F, X) \
  F(X, InstanceName, (pInstanceName()), std::string) \
  F(X, InstanceUuid, (pInstanceUuid()), std::optional<NonEmptyString>) \
  F(X, EarlyRelease, (pEarlyRelease()), bool) \
  F(X, Iallocator, (pIallocator()), std::optional<NonEmptyString>) \
  F(X, TargetGroups, (pTargetGroups()), std::optional<std::vector<NonEmptyString>>)

// Node parameters are called Ndparams in the group kinds and come from pGroupNodeParams; the
// cluster and node kinds call theirs genericNdParams. Both are optional JSON objects, but each
// accessor throws for the kinds of the other family. Diskparams, in contrast, shares one
// definition with OpClusterSetParams.
#define CORVEL_OP_FIELDS_OpGroupAdd(F, X) \
  F(X, GroupName, (pGroupName()), NonEmptyString) \
  F(X, AllocPolicy, (pNodeGroupAllocPolicy()), std::optional<AllocPolicy>) \
  F(X, Ndparams, (pGroupNodeParams()), std::optional<JSONObject>) \
  F(X, Diskparams, (pGroupDiskParams()), std::optional<DiskTemplateParams>) \
  F(X, HvState, (pHvState()), std::optional<JSONObject>) \
  F(X, DiskState, (pDiskState()), std::optional<JSONObject>) \
  F(X, Ipolicy, (withDoc("Group-wide ipolicy specs", pIpolicy())), std::optional<JSONObject>)

// The node lists are the fields of OpRestrictedCommand with other documentation. Giving the text
// through withDoc keeps the shared definition unchanged, so the description shown for one kind
// does not leak into the other.
#define CORVEL_OP_FIELDS_OpGroupAssignNodes(F, X) \
  F(X, GroupName, (pGroupName()), NonEmptyString) \
  F(X, Force, (pForce()), bool) \
  F(X, ReqNodes, (withDoc("List of nodes to assign", pRequiredNodes())), std::vector<NonEmptyString>) \
  F(X, ReqNodeUuids, (withDoc("List of node UUIDs to assign", pRequiredNodeUuids())), std::optional<std::vector<NonEmptyString>>)

// The same seven fields as OpGroupAdd, with equal definitions and types, so code that checks group
// parameters can take either kind. A field added to one of the lists usually raises the question
// whether the other needs it too.
#define CORVEL_OP_FIELDS_OpGroupSetParams(F, X) \
  F(X, GroupName, (pGroupName()), NonEmptyString) \
  F(X, AllocPolicy, (pNodeGroupAllocPolicy()), std::optional<AllocPolicy>) \
  F(X, Ndparams, (pGroupNodeParams()), std::optional<JSONObject>) \
  F(X, Diskparams, (pGroupDiskParams()), std::optional<DiskTemplateParams>) \
  F(X, HvState, (pHvState()), std::optional<JSONObject>) \
  F(X, DiskState, (pDiskState()), std::optional<JSONObject>) \
  F(X, Ipolicy, (withDoc("Group-wide ipolicy specs", pIpolicy())), std::optional<JSONObject>)

// GroupName is the only field, so there is no Force to read: opForce throws here, although it
// works for OpNetworkRemove.
#define CORVEL_OP_FIELDS_OpGroupRemove(F, X) \
  F(X, GroupName, (pGroupName()), NonEmptyString)

// GroupName is the present name and NewName the future one. Both are NonEmptyString, so the
// compiler will not notice if they are swapped in a call; take care to read them by accessor and
// not by position.
#define CORVEL_OP_FIELDS_OpGroupRename(F, X) \
  F(X, GroupName, (pGroupName()), NonEmptyString) \
  F(X, NewName, (withDoc("New group name", pNewName())), NonEmptyString)

// Sequential and ForceFailover occur in this kind alone. The allocator and the target groups are
// both optional and have the same types as in OpInstanceChangeGroup, which lets the two kinds
// share the code that resolves them.
#define CORVEL_OP_FIELDS_OpGroupEvacuate(F, X) \
  F(X, GroupName, (pGroupName()), NonEmptyString) \
  F(X, EarlyRelease, (pEarlyRelease()), bool) \
  F(X, Iallocator, (pIallocator()), std::optional<NonEmptyString>) \
  F(X, TargetGroups, (pTargetGroups()), std::optional<std::vector<NonEmptyString>>) \
  F(X, Sequential, (pSequential()), bool) \
  F(X, ForceFailover, (pForceFailover()), bool)

// Names and OutputFields are both vectors of NonEmptyString and easily confused: the first picks
// the operating systems, the second the columns of the answer. The kinds table gives the result as
// a list of lists of JSON values.
#define CORVEL_OP_FIELDS_OpOsDiagnose(F, X) \
  F(X, OutputFields, (pOutputFields()), std::vector<NonEmptyString>) \
  F(X, Names, (withDoc("Which operating systems to diagnose", pNames())), std::vector<NonEmptyString>)

// The member list equals that of OpOsDiagnose, and only the documentation of Names differs. The
// accessors therefore work for both kinds, but a caller still has to look at the kind to know what
// the names refer to.
#define CORVEL_OP_FIELDS_OpExtStorageDiagnose(F, X) \
  F(X, OutputFields, (pOutputFields()), std::vector<NonEmptyString>) \
  F(X, Names, (withDoc("Which ExtStorage Provider to diagnose", pNames())), std::vector<NonEmptyString>)

// ExportMode uses the definition as it is, without the default that OpBackupExport adds around it.
// The member type is the plain enumeration in both kinds, so opExportMode reads either.
#define CORVEL_OP_FIELDS_OpBackupPrepare(F, X) \
  F(X, InstanceName, (pInstanceName()), std::string) \
  F(X, InstanceUuid, (pInstanceUuid()), std::optional<NonEmptyString>) \
  F(X, ExportMode, (pExportMode()), ExportMode)

// defaultField wraps pExportMode so that ExportModeLocal is the value when none is given; the
// member can then be a plain ExportMode and needs no check. The default belongs to this kind, as
// the wrapper leaves the use in OpBackupPrepare alone. ZeroingTimeoutFixed is an optional whole
// number and ZeroingTimeoutPerMib an optional floating-point one, so a sum of the two has to be
// computed in double, and only after testing that each is present.
#define CORVEL_OP_FIELDS_OpBackupExport(F, X) \
  F(X, InstanceName, (pInstanceName()), std::string) \
  F(X, InstanceUuid, (pInstanceUuid()), std::optional<NonEmptyString>) \
  F(X, Compress, (pBackupCompress()), std::string) \
  F(X, ShutdownTimeout, (pShutdownTimeout()), NonNegative<int64_t>) \
  F(X, ExportTarget, (pExportTargetNode()), ExportTarget) \
  F(X, ExportTargetNodeUuid, (pExportTargetNodeUuid()), std::optional<NonEmptyString>) \
  F(X, Shutdown, (pShutdownInstance()), bool) \
  F(X, RemoveInstance, (pRemoveInstance()), bool) \
  F(X, IgnoreRemoveFailures, (pIgnoreRemoveFailures()), bool) \
  F(X, ExportMode, (defaultField(ExportMode::ExportModeLocal, pExportMode())), ExportMode) \
  F(X, X509KeyName, (pX509KeyName()), std::optional<std::vector<JSValue>>) \
  F(X, DestinationX509Ca, (pX509DestCA()), std::optional<NonEmptyString>) \
  F(X, ZeroFreeSpace, (pZeroFreeSpace()), bool) \
  F(X, ZeroingTimeoutFixed, (pZeroingTimeoutFixed()), std::optional<int64_t>) \
  F(X, ZeroingTimeoutPerMib, (pZeroingTimeoutPerMiB()), std::optional<double>) \
  F(X, LongSleep, (pLongSleep()), bool)

// The same two fields as OpInstanceConsole. Since the field lists are alike, the kind is what
// tells the two requests apart, so code must not infer the operation from the fields it finds.
#define CORVEL_OP_FIELDS_OpBackupRemove(F, X) \
  F(X, InstanceName, (pInstanceName()), std::string) \
  F(X, InstanceUuid, (pInstanceUuid()), std::optional<NonEmptyString>)

// The name is optional beside the required Kind, so a reader must be ready for an object kind
// without a name. The kinds table still gives "name" as the descriptive key, and a description
// built from it has to cope with the absent case. opTagsGetName returns a reference into the
// opcode itself, so the result must not be kept longer than the opcode lives.
#define CORVEL_OP_FIELDS_OpTagsGet(F, X) \
  F(X, Kind, (pTagsObject()), TagKind) \
  F(X, UseLocking, (pUseLocking()), bool) \
  F(X, TagsGetName, (withDoc("Name of object to retrieve tags from", pTagsName())), std::optional<std::string>)

// The pattern is a NonEmptyString and the single input. There is no Kind to narrow the search, so
// opKind throws for this member of the tag family.
#define CORVEL_OP_FIELDS_OpTagsSearch(F, X) \
  F(X, TagSearchPattern, (pTagSearchPattern()), NonEmptyString)

// The object's name has the selector TagsGetName here too, although tags are added: the definition
// pTagsName is shared by three kinds, and withDoc supplies the text that fits each. The tags are
// std::string and not NonEmptyString, so the element type does not keep out an empty tag.
#define CORVEL_OP_FIELDS_OpTagsSet(F, X) \
  F(X, Kind, (pTagsObject()), TagKind) \
  F(X, TagsList, (pTagsList()), std::vector<std::string>) \
  F(X, TagsGetName, (withDoc("Name of object where tag(s) should be added", pTagsName())), std::optional<std::string>)

// Members and types match OpTagsSet exactly, so one function can read the request for both kinds.
// What differs is the meaning, and a wrong kind would remove tags instead of adding them without
// any type error.
#define CORVEL_OP_FIELDS_OpTagsDel(F, X) \
  F(X, Kind, (pTagsObject()), TagKind) \
  F(X, TagsList, (pTagsList()), std::vector<std::string>) \
  F(X, TagsGetName, (withDoc("Name of object where tag(s) should be deleted", pTagsName())), std::optional<std::string>)

// The kinds table uses "duration" as the descriptive key, while the selector is DelayDuration;
// keys and selectors are separate names and cannot be exchanged in a lookup. The duration is a
// double and may hold fractions. DelayRepeat is NonNegative, so zero is a legal value and must not
// be used as a divisor.
#define CORVEL_OP_FIELDS_OpTestDelay(F, X) \
  F(X, DelayDuration, (pDelayDuration()), double) \
  F(X, DelayOnMaster, (pDelayOnMaster()), bool) \
  F(X, DelayOnNodes, (pDelayOnNodes()), std::vector<NonEmptyString>) \
  F(X, DelayOnNodeUuids, (pDelayOnNodeUuids()), std::optional<std::vector<NonEmptyString>>) \
  F(X, DelayRepeat, (pDelayRepeat()), NonNegative<int64_t>) \
  F(X, DelayInterruptible, (pDelayInterruptible()), bool) \
  F(X, DelayNoLocks, (pDelayNoLocks()), bool)

// Which fields matter depends on IAllocatorMode, so inputs that belong to certain modes are
// optional and have to be tested before use. IAllocatorReqName, InstTags, IAllocatorSpindleUse and
// IAllocatorCount are plain and have a value in every mode. IAllocatorEvacMode is optional and
// thus separate from the required EvacMode of OpNodeEvacuate, and IAllocatorDisks holds raw JSON,
// not the IDiskParams used when an instance is created.
#define CORVEL_OP_FIELDS_OpTestAllocator(F, X) \
  F(X, IAllocatorDirection, (pIAllocatorDirection()), IAllocatorTestDir) \
  F(X, IAllocatorMode, (pIAllocatorMode()), IAllocatorMode) \
  F(X, IAllocatorReqName, (pIAllocatorReqName()), NonEmptyString) \
  F(X, IAllocatorNics, (pIAllocatorNics()), std::optional<std::vector<INicParams>>) \
  F(X, IAllocatorDisks, (pIAllocatorDisks()), std::optional<std::vector<JSValue>>) \
  F(X, Hypervisor, (pHypervisor()), std::optional<Hypervisor>) \
  F(X, Iallocator, (pIallocator()), std::optional<NonEmptyString>) \
  F(X, InstTags, (pInstTags()), std::vector<NonEmptyString>) \
  F(X, IAllocatorMem, (pIAllocatorMemory()), std::optional<NonNegative<int64_t>>) \
  F(X, IAllocatorVCpus, (pIAllocatorVCpus()), std::optional<NonNegative<int64_t>>) \
  F(X, IAllocatorOs, (pIAllocatorOs()), std::optional<NonEmptyString>) \
  F(X, OptDiskTemplate, (pOptDiskTemplate()), std::optional<DiskTemplate>) \
  F(X, IAllocatorInstances, (pIAllocatorInstances()), std::optional<std::vector<NonEmptyString>>) \
  F(X, IAllocatorEvacMode, (pIAllocatorEvacMode()), std::optional<EvacMode>) \
  F(X, TargetGroups, (pTargetGroups()), std::optional<std::vector<NonEmptyString>>) \
  F(X, IAllocatorSpindleUse, (pIAllocatorSpindleUse()), NonNegative<int64_t>) \
  F(X, IAllocatorCount, (pIAllocatorCount()), NonNegative<int64_t>) \
  F(X, OptGroupName, (pOptGroupName()), std::optional<NonEmptyString>)

// The three flags are independent of each other and of LogMessages, whose elements may be empty
// strings as far as their type goes. JQueueFail is a plain bool; the similar TestDummyFail of
// OpTestDummy is a JSValue and cannot be tested in the same way.
#define CORVEL_OP_FIELDS_OpTestJqueue(F, X) \
  F(X, NotifyWaitlock, (pJQueueNotifyWaitLock()), bool) \
  F(X, NotifyExec, (pJQueueNotifyExec()), bool) \
  F(X, LogMessages, (pJQueueLogMessages()), std::vector<std::string>) \
  F(X, JQueueFail, (pJQueueFail()), bool)

// The single field has the SecretParams type and the definition used in OpInstanceCreate, so a
// test with this kind takes the same path for secret values. A plain object in its place would
// make the opcode useless for that purpose, and opOsparamsSecret would throw because of the
// changed type.
#define CORVEL_OP_FIELDS_OpTestOsParams(F, X) \
  F(X, OsparamsSecret, (pInstOsParamsSecret()), std::optional<SecretParams>)

// All four fields are JSValue, so a test can put any JSON there, including null or a value of an
// unexpected sort. The types give no guarantee, and a reader has to check what each value holds
// before it is used as a flag, a list or a text.
#define CORVEL_OP_FIELDS_OpTestDummy(F, X) \
  F(X, TestDummyResult, (pTestDummyResult()), JSValue) \
  F(X, TestDummyMessages, (pTestDummyMessages()), JSValue) \
  F(X, TestDummyFail, (pTestDummyFail()), JSValue) \
  F(X, TestDummySubmitJobs, (pTestDummySubmitJobs()), JSValue)

// The IPv4 network is the one required address; the gateway and the IPv6 fields are optional. The
// types do not tie them together: an IPv6 gateway can be given without an IPv6 network, and no
// type checks that a gateway lies inside its network. The tags reuse InstTags with another text,
// so their accessor is opInstTags here as well.
#define CORVEL_OP_FIELDS_OpNetworkAdd(F, X) \
  F(X, NetworkName, (pNetworkName()), NonEmptyString) \
  F(X, NetworkAddress4, (pNetworkAddress4()), IPv4Network) \
  F(X, NetworkGateway4, (pNetworkGateway4()), std::optional<IPv4Address>) \
  F(X, NetworkAddress6, (pNetworkAddress6()), std::optional<IPv6Network>) \
  F(X, NetworkGateway6, (pNetworkGateway6()), std::optional<IPv6Address>) \
  F(X, NetMacPrefix, (pNetworkMacPrefix()), std::optional<NonEmptyString>) \
  F(X, NetworkAddRsvdIps, (pNetworkAddRsvdIps()), std::optional<std::vector<IPv4Address>>) \
  F(X, ConflictsCheck, (pIpConflictsCheck()), bool) \
  F(X, InstTags, (withDoc("Network tags", pInstTags())), std::vector<NonEmptyString>)

// Force is present here but not in OpGroupRemove. The network is given by name alone, without the
// optional UUID that accompanies node and instance names.
#define CORVEL_OP_FIELDS_OpNetworkRemove(F, X) \
  F(X, NetworkName, (pNetworkName()), NonEmptyString) \
  F(X, Force, (pForce()), bool)

// This has the shape of OpGroupRename, with NetworkName in place of GroupName. opNewName works for
// both, but the present name needs the accessor that belongs to the kind.
#define CORVEL_OP_FIELDS_OpNetworkRename(F, X) \
  F(X, NetworkName, (pNetworkName()), NonEmptyString) \
  F(X, NewName, (withDoc("New network name", pNewName())), NonEmptyString)

// NetworkAddress4 is left out on purpose of the kind, which is documented as changing everything
// but the IPv4 subnet; opNetworkAddress4 throws here. Reserved addresses are given as two separate
// lists, one to add and one to remove, and the types allow the same address in both, so the result
// can depend on the order in which they are applied.
#define CORVEL_OP_FIELDS_OpNetworkSetParams(F, X) \
  F(X, NetworkName, (pNetworkName()), NonEmptyString) \
  F(X, NetworkGateway4, (pNetworkGateway4()), std::optional<IPv4Address>) \
  F(X, NetworkAddress6, (pNetworkAddress6()), std::optional<IPv6Network>) \
  F(X, NetworkGateway6, (pNetworkGateway6()), std::optional<IPv6Address>) \
  F(X, NetMacPrefix, (pNetworkMacPrefix()), std::optional<NonEmptyString>) \
  F(X, NetworkAddRsvdIps, (withDoc("Which external IP addresses to reserve", pNetworkAddRsvdIps())), std::optional<std::vector<IPv4Address>>) \
  F(X, NetworkRemoveRsvdIps, (pNetworkRemoveRsvdIps()), std::optional<std::vector<IPv4Address>>)

// Group and network are both required NonEmptyStrings, so exchanging them would compile without a
// message. NetworkVlan is a std::string and can be empty, whereas NetworkLink cannot, which is why
// code that joins the two must allow for a missing second part.
#define CORVEL_OP_FIELDS_OpNetworkConnect(F, X) \
  F(X, GroupName, (pGroupName()), NonEmptyString) \
  F(X, NetworkName, (pNetworkName()), NonEmptyString) \
  F(X, NetworkMode, (pNetworkMode()), NICMode) \
  F(X, NetworkLink, (pNetworkLink()), NonEmptyString) \
  F(X, NetworkVlan, (pNetworkVlan()), std::string) \
  F(X, ConflictsCheck, (pIpConflictsCheck()), bool)

// The group and network pair is repeated from OpNetworkConnect, without mode, link, VLAN and the
// conflict check. Code that undoes a connection can copy these two fields, but the others cannot
// be recovered from this opcode if the connection has to be made again.
#define CORVEL_OP_FIELDS_OpNetworkDisconnect(F, X) \
  F(X, GroupName, (pGroupName()), NonEmptyString) \
  F(X, NetworkName, (pNetworkName()), NonEmptyString)

// A(accessor, member type): every record field of the catalogue, once.
#define CORVEL_OPCODE_ACCESSORS(A) \
  A(opDebugSimulateErrors, bool) \
  A(opErrorCodes, bool) \
  A(opSkipChecks, ListSet<VerifyOptionalChecks>) \
  A(opIgnoreErrors, ListSet<CVErrorCode>) \
  A(opVerbose, bool) \
  A(opOptGroupName, std::optional<NonEmptyString>) \
  A(opVerifyClutter, bool) \
  A(opGroupName, NonEmptyString) \
  A(opIsStrict, bool) \
  A(opInstances, std::vector<NonEmptyString>) \
  A(opOutputFields, std::vector<NonEmptyString>) \
  A(opName, NonEmptyString) \
  A(opForce, bool) \
  A(opHvState, std::optional<JSONObject>) \
  A(opDiskState, std::optional<JSONObject>) \
  A(opVgName, std::optional<std::string>) \
  A(opEnabledHypervisors, std::optional<std::vector<Hypervisor>>) \
  A(opClusterHvParams, std::optional<ObjectContainer>) \
  A(opClusterBeParams, std::optional<JSONObject>) \
  A(opOsHvp, std::optional<ObjectContainer>) \
  A(opClusterOsParams, std::optional<ObjectContainer>) \
  A(opClusterOsParamsPrivate, std::optional<PrivateObjectContainer>) \
  A(opDiskparams, std::optional<DiskTemplateParams>) \
  A(opCandidatePoolSize, std::optional<Positive<int64_t>>) \
  A(opMaxRunningJobs, std::optional<Positive<int64_t>>) \
  A(opMaxTrackedJobs, std::optional<Positive<int64_t>>) \
  A(opUidPool, std::optional<UidRanges>) \
  A(opAddUids, std::optional<UidRanges>) \
  A(opRemoveUids, std::optional<UidRanges>) \
  A(opMaintainNodeHealth, std::optional<bool>) \
  A(opPreallocWipeDisks, std::optional<bool>) \
  A(opNicparams, std::optional<INicParams>) \
  A(opgenericNdParams, std::optional<JSONObject>) \
  A(opIpolicy, std::optional<JSONObject>) \
  A(opDrbdHelper, std::optional<std::string>) \
  A(opDefaultIallocator, std::optional<std::string>) \
  A(opDefaultIallocatorParams, std::optional<JSONObject>) \
  A(opNetMacPrefix, std::optional<NonEmptyString>) \
  A(opMasterNetdev, std::optional<std::string>) \
  A(opMasterNetmask, std::optional<NonNegative<int64_t>>) \
  A(opReservedLvs, std::optional<std::vector<NonEmptyString>>) \
  A(opHiddenOs, std::optional<OsListChanges>) \
  A(opBlacklistedOs, std::optional<OsListChanges>) \
  A(opUseExternalMipScript, std::optional<bool>) \
  A(opEnabledDiskTemplates, std::optional<std::vector<DiskTemplate>>) \
  A(opModifyEtcHosts, std::optional<bool>) \
  A(opClusterFileStorageDir, std::optional<std::string>) \
  A(opClusterSharedFileStorageDir, std::optional<std::string>) \
  A(opClusterGlusterStorageDir, std::optional<std::string>) \
  A(opInstallImage, std::optional<std::string>) \
  A(opInstanceCommunicationNetwork, std::optional<std::string>) \
  A(opZeroingImage, std::optional<std::string>) \
  A(opCompressionTools, std::optional<std::vector<NonEmptyString>>) \
  A(opEnabledUserShutdown, std::optional<bool>) \
  A(opEnabledDataCollectors, std::optional<CollectorFlags>) \
  A(opDataCollectorInterval, std::optional<CollectorIntervals>) \
  A(opNodeCertificates, bool) \
  A(opRenewSshKeys, bool) \
  A(opSshKeyType, std::optional<SshKeyType>) \
  A(opSshKeyBits, std::optional<Positive<int64_t>>) \
  A(opDebug, bool) \
  A(opWhat, QueryTypeOp) \
  A(opUseLocking, bool) \
  A(opFields, std::vector<NonEmptyString>) \
  A(opQfilter, std::optional<std::vector<JSValue>>) \
  A(opQueryFieldsFields, std::optional<std::vector<NonEmptyString>>) \
  A(opNodeNames, std::vector<NonEmptyString>) \
  A(opNodeUuids, std::optional<std::vector<NonEmptyString>>) \
  A(opOobCommand, OobCommand) \
  A(opOobTimeout, int64_t) \
  A(opIgnoreStatus, bool) \
  A(opPowerDelay, double) \
  A(opReqNodes, std::vector<NonEmptyString>) \
  A(opReqNodeUuids, std::optional<std::vector<NonEmptyString>>) \
  A(opRestrictedCommand, NonEmptyString) \
  A(opNodeName, NonEmptyString) \
  A(opNodeUuid, std::optional<NonEmptyString>) \
  A(opPrimaryIp, std::optional<NonEmptyString>) \
  A(opSecondaryIp, std::optional<NonEmptyString>) \
  A(opReadd, bool) \
  A(opGroup, std::optional<NonEmptyString>) \
  A(opMasterCapable, std::optional<bool>) \
  A(opVmCapable, std::optional<bool>) \
  A(opNodeSetup, bool) \
  A(opNodes, std::vector<NonEmptyString>) \
  A(opOptStorageType, std::optional<StorageType>) \
  A(opStorageName, std::optional<NonEmptyString>) \
  A(opStorageType, StorageType) \
  A(opChanges, JSONObject) \
  A(opIgnoreConsistency, bool) \
  A(opMasterCandidate, std::optional<bool>) \
  A(opOffline, std::optional<bool>) \
  A(opDrained, std::optional<bool>) \
  A(opAutoPromote, bool) \
  A(opPowered, std::optional<bool>) \
  A(opMigrationMode, std::optional<MigrationMode>) \
  A(opOldLiveMode, std::optional<bool>) \
  A(opTargetNode, std::optional<NonEmptyString>) \
  A(opTargetNodeUuid, std::optional<NonEmptyString>) \
  A(opAllowRuntimeChanges, bool) \
  A(opIgnoreIpolicy, bool) \
  A(opIallocator, std::optional<NonEmptyString>) \
  A(opEarlyRelease, bool) \
  A(opRemoteNode, std::optional<NonEmptyString>) \
  A(opRemoteNodeUuid, std::optional<NonEmptyString>) \
  A(opEvacMode, EvacMode) \
  A(opIgnoreSoftErrors, std::optional<bool>) \
  A(opInstanceName, std::string) \
  A(opForceVariant, bool) \
  A(opWaitForSync, bool) \
  A(opNameCheck, bool) \
  A(opOpportunisticLocking, bool) \
  A(opInstBeParams, JSONObject) \
  A(opinstDisks, std::vector<IDiskParams>) \
  A(opOptDiskTemplate, std::optional<DiskTemplate>) \
  A(opFileDriver, std::optional<FileDriver>) \
  A(opFileStorageDir, std::optional<NonEmptyString>) \
  A(opInstHvParams, JSONObject) \
  A(opHypervisor, std::optional<Hypervisor>) \
  A(opIdentifyDefaults, bool) \
  A(opIpCheck, bool) \
  A(opConflictsCheck, bool) \
  A(opInstCreateMode, InstCreateMode) \
  A(opNics, std::vector<INicParams>) \
  A(opNoInstall, std::optional<bool>) \
  A(opInstOsParams, JSONObject) \
  A(opOsparamsPrivate, std::optional<PrivateParams>) \
  A(opOsparamsSecret, std::optional<SecretParams>) \
  A(opOsType, std::optional<NonEmptyString>) \
  A(opPnode, std::optional<NonEmptyString>) \
  A(opPnodeUuid, std::optional<NonEmptyString>) \
  A(opSnode, std::optional<NonEmptyString>) \
  A(opSnodeUuid, std::optional<NonEmptyString>) \
  A(opSourceHandshake, std::optional<std::vector<JSValue>>) \
  A(opSourceInstanceName, std::optional<NonEmptyString>) \
  A(opSourceShutdownTimeout, NonNegative<int64_t>) \
  A(opSourceX509Ca, std::optional<NonEmptyString>) \
  A(opSrcNode, std::optional<NonEmptyString>) \
  A(opSrcNodeUuid, std::optional<NonEmptyString>) \
  A(opSrcPath, std::optional<NonEmptyString>) \
  A(opCompress, std::string) \
  A(opStart, bool) \
  A(opForthcoming, bool) \
  A(opCommit, bool) \
  A(opInstTags, std::vector<NonEmptyString>) \
  A(opInstanceCommunication, bool) \
  A(opHelperStartupTimeout, std::optional<int64_t>) \
  A(opHelperShutdownTimeout, std::optional<int64_t>) \
  A(opInstMultiAlloc, std::vector<JSValue>) \
  A(opInstanceUuid, std::optional<NonEmptyString>) \
  A(opTempOsParams, std::optional<JSONObject>) \
  A(opShutdownTimeout, NonNegative<int64_t>) \
  A(opIgnoreFailures, bool) \
  A(opNewName, NonEmptyString) \
  A(opIgnoreOfflineNodes, bool) \
  A(opTempHvParams, JSONObject) \
  A(opTempBeParams, JSONObject) \
  A(opNoRemember, bool) \
  A(opStartupPaused, bool) \
  A(opInstShutdownTimeout, NonNegative<int64_t>) \
  A(opAdminStateSource, std::optional<AdminStateSource>) \
  A(opIgnoreSecondaries, bool) \
  A(opRebootType, RebootType) \
  A(opReplaceDisksMode, ReplaceDisksMode) \
  A(opReplaceDisksList, std::vector<DiskIndex>) \
  A(opMigrationCleanup, bool) \
  A(opAllowFailover, bool) \
  A(opIgnoreHvversions, bool) \
  A(opMoveTargetNode, NonEmptyString) \
  A(opMoveTargetNodeUuid, std::optional<NonEmptyString>) \
  A(opIgnoreSize, bool) \
  A(opRecreateDisksInfo, RecreateDisksInfo) \
  A(opStatic, bool) \
  A(opInstNicChanges, SetParamsMods<INicParams>) \
  A(opInstDiskChanges, SetParamsMods<IDiskParams>) \
  A(opRuntimeMem, std::optional<Positive<int64_t>>) \
  A(opInstExtParams, JSONObject) \
  A(opOsName, std::optional<NonEmptyString>) \
  A(opHotplug, bool) \
  A(opOptInstanceCommunication, std::optional<bool>) \
  A(opDiskIndex, DiskIndex) \
  A(opDiskChgAmount, NonNegative<int64_t>) \
  A(opDiskChkAbsolute, bool) \
  A(opTargetGroups, std::optional<std::vector<NonEmptyString>>) \
  A(opAllocPolicy, std::optional<AllocPolicy>) \
  A(opNdparams, std::optional<JSONObject>) \
  A(opSequential, bool) \
  A(opForceFailover, bool) \
  A(opNames, std::vector<NonEmptyString>) \
  A(opExportMode, ExportMode) \
  A(opExportTarget, ExportTarget) \
  A(opExportTargetNodeUuid, std::optional<NonEmptyString>) \
  A(opShutdown, bool) \
  A(opRemoveInstance, bool) \
  A(opIgnoreRemoveFailures, bool) \
  A(opX509KeyName, std::optional<std::vector<JSValue>>) \
  A(opDestinationX509Ca, std::optional<NonEmptyString>) \
  A(opZeroFreeSpace, bool) \
  A(opZeroingTimeoutFixed, std::optional<int64_t>) \
  A(opZeroingTimeoutPerMib, std::optional<double>) \
  A(opLongSleep, bool) \
  A(opKind, TagKind) \
  A(opTagsGetName, std::optional<std::string>) \
  A(opTagSearchPattern, NonEmptyString) \
  A(opTagsList, std::vector<std::string>) \
  A(opDelayDuration, double) \
  A(opDelayOnMaster, bool) \
  A(opDelayOnNodes, std::vector<NonEmptyString>) \
  A(opDelayOnNodeUuids, std::optional<std::vector<NonEmptyString>>) \
  A(opDelayRepeat, NonNegative<int64_t>) \
  A(opDelayInterruptible, bool) \
  A(opDelayNoLocks, bool) \
  A(opIAllocatorDirection, IAllocatorTestDir) \
  A(opIAllocatorMode, IAllocatorMode) \
  A(opIAllocatorReqName, NonEmptyString) \
  A(opIAllocatorNics, std::optional<std::vector<INicParams>>) \
  A(opIAllocatorDisks, std::optional<std::vector<JSValue>>) \
  A(opIAllocatorMem, std::optional<NonNegative<int64_t>>) \
  A(opIAllocatorVCpus, std::optional<NonNegative<int64_t>>) \
  A(opIAllocatorOs, std::optional<NonEmptyString>) \
  A(opIAllocatorInstances, std::optional<std::vector<NonEmptyString>>) \
  A(opIAllocatorEvacMode, std::optional<EvacMode>) \
  A(opIAllocatorSpindleUse, NonNegative<int64_t>) \
  A(opIAllocatorCount, NonNegative<int64_t>) \
  A(opNotifyWaitlock, bool) \
  A(opNotifyExec, bool) \
  A(opLogMessages, std::vector<std::string>) \
  A(opJQueueFail, bool) \
  A(opTestDummyResult, JSValue) \
  A(opTestDummyMessages, JSValue) \
  A(opTestDummyFail, JSValue) \
  A(opTestDummySubmitJobs, JSValue) \
  A(opNetworkName, NonEmptyString) \
  A(opNetworkAddress4, IPv4Network) \
  A(opNetworkGateway4, std::optional<IPv4Address>) \
  A(opNetworkAddress6, std::optional<IPv6Network>) \
  A(opNetworkGateway6, std::optional<IPv6Address>) \
  A(opNetworkAddRsvdIps, std::optional<std::vector<IPv4Address>>) \
  A(opNetworkRemoveRsvdIps, std::optional<std::vector<IPv4Address>>) \
  A(opNetworkMode, NICMode) \
  A(opNetworkLink, NonEmptyString) \
  A(opNetworkVlan, std::string)
// clang-format on
