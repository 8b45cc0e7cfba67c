/*
 * Turns the answers of four daemon calls into the planning model, or into the first failure on the
 * way. loadData connects, lets runClusterQueries collect the raw answers, closes the connection
 * and only then hands them to parseData. Decoding goes groups, nodes, instances, cluster
 * information, because each stage needs the name index built by the one before. Cells are taken by
 * position, so the field lists sent with the queries and the positions used in the row readers
 * must change together.
 */
#include "Corvel/Constants/Jobs.hpp"
#include "Corvel/Mirdex/Backend/Luxi.hpp"

#include "Corvel/Luxi.hpp"
#include "Corvel/Mirdex/ExtLoader.hpp"
#include "Corvel/Show.hpp"

namespace corvel::mirdex::luxi {

// ---- answers --------------------------------------------------------------------------------------

Result<std::vector<QueryRow>> readQueryAnswer(const JSValue& answer) {
  if (!answer.isObject()) return Bad("Invalid input, expected dict entry but got " + show(answer));
  const JSValue* data = answer.lookup("data");
  if (!data) return Bad(buildNoKeyError(answer.asObject(), "data"));
  if (!data->isArray()) return Bad("Invalid query result, expected array but got " + show(*data));
  return readQueryRows(data->asArray());
}

// The output has one row per input row in the same order. parseData depends on this when it goes
// back from an object's index to its raw row.
Result<std::vector<QueryRow>> readQueryRows(const std::vector<JSValue>& rows) {
  std::vector<QueryRow> out;
  out.reserve(rows.size());
  for (const JSValue& row : rows) {
    if (!row.isArray()) return Bad("Invalid query row result, expected array but got " + show(row));
    auto cells = readQueryCells(row.asArray());
    if (cells.isBad()) return Bad(std::move(cells).error());
    out.push_back(std::move(cells).value());
  }
  return Ok(std::move(out));
}

Result<QueryRow> readQueryCells(const std::vector<JSValue>& cells) {
  QueryRow out;
  out.reserve(cells.size());
  for (const JSValue& cell : cells) {
    // The size is tested before the two parts are taken, so [0] and [1] below cannot run past the
    // end. A null value is still a valid second part here; whether it is acceptable is decided
    // when the cell is converted.
    if (!cell.isArray() || cell.asArray().size() != 2)
      return Bad("Invalid query field, expected (status, value) but got " + show(cell));
    out.push_back(QueryCell{cell.asArray()[0], cell.asArray()[1]});
  }
  return Ok(std::move(out));
}

std::string renderQueryRow(const QueryRow& row) {
  std::string out = "[";
  for (size_t i = 0; i < row.size(); ++i) {
    if (i) out += ",";
    out += "(" + show(row[i].status) + "," + show(row[i].value) + ")";
  }
  return out + "]";
}

// ---- objects --------------------------------------------------------------------------------------

namespace {

// Expands to several statements and declares two names, var and varR_, in the current scope. It
// therefore needs a braced block, and a name can be used once per scope. The expression is
// evaluated once, and a failure returns from the enclosing function, or from the enclosing lambda
// when used inside one.
#define CORVEL_TRY(var, expr)                       \
  auto var##R_ = (expr);                            \
  if (var##R_.isBad()) return Bad(var##R_.error()); \
  auto var = std::move(var##R_).value()

// Serves the name cells, which are read before there is an object name that annotateAttribute
// could put into its message.
template <class T>
Result<T> prefixed(const std::string& prefix, Result<T> r) {
  if (r.isOk()) return r;
  return Bad(prefix + r.error());
}

// The value of a live node's cell; a node that is not live has the default, its cell unread.
template <class T>
Result<T> readLiveCellValue(const std::string& node, bool live, T def, const std::string& attribute,
                            const QueryCell& cell) {
  // Returning before the cell is touched matters: a status other than normal would otherwise fail
  // the row, and with it the load, for a node that is known not to be live.
  if (!live) return Ok(std::move(def));
  return annotateAttribute("Node", node, attribute, readCellValue<T>(cell));
}

Result<std::pair<std::string, Group>> readGroupRow(const QueryRow& row) {
  // The exact size is checked first because all later accesses use plain indexing without a bounds
  // check.
  if (row.size() != 5) return Bad("Invalid group query result: " + renderQueryRow(row));
  // The name is the second cell but is read first, since the messages for the other attributes
  // quote it.
  CORVEL_TRY(name, prefixed("Parsing new group: ", readCellValue<std::string>(row[1])));
  // The pointer argument is never used; it only lets the compiler deduce T, so callers pass a
  // typed null pointer instead of an explicit template argument.
  auto attr = [&]<class T>(const std::string& attribute, const QueryCell& c, T*) {
    return annotateAttribute("Group", name, attribute, readCellValue<T>(c));
  };
  CORVEL_TRY(uuid, attr("uuid", row[0], static_cast<std::string*>(nullptr)));
  CORVEL_TRY(policy, attr("alloc_policy", row[2], static_cast<AllocPolicy*>(nullptr)));
  CORVEL_TRY(ipolicy, attr("ipolicy", row[3], static_cast<IPolicy*>(nullptr)));
  CORVEL_TRY(tags, attr("tags", row[4], static_cast<std::vector<std::string>*>(nullptr)));
  // The pair's key is the uuid, not the name, because node rows refer to their group by uuid and
  // are resolved through the index built from these keys.
  return Ok(std::make_pair(uuid, create(name, uuid, policy, {}, ipolicy, tags)));
}

Result<std::pair<std::string, Node>> readNodeRow(const NameIndex& groups, const QueryRow& row) {
  if (row.size() != 18) return Bad("Invalid node query result: " + renderQueryRow(row));
  CORVEL_TRY(name, prefixed("Parsing new node: ", readCellValue<std::string>(row[0])));
  // Here pos counts from 1, like the place in nodeQueryFields: "offline" is the 9th field and is
  // read from row[8]. The direct row[...] accesses further down count from 0, so the two forms
  // must not be mixed.
  auto attr = [&]<class T>(const std::string& attribute, size_t pos, T*) {
    return annotateAttribute("Node", name, attribute, readCellValue<T>(row[pos - 1]));
  };
  CORVEL_TRY(offline, attr("offline", 9, static_cast<bool*>(nullptr)));
  CORVEL_TRY(drained, attr("drained", 10, static_cast<bool*>(nullptr)));
  CORVEL_TRY(vmCapable, attr("vm_capable", 11, static_cast<bool*>(nullptr)));
  CORVEL_TRY(groupUuid, attr("group.uuid", 13, static_cast<std::string*>(nullptr)));
  CORVEL_TRY(groupIdx, lookupGroup(groups, name, groupUuid));
  CORVEL_TRY(tags, attr("tags", 14, static_cast<std::vector<std::string>*>(nullptr)));
  CORVEL_TRY(exclStorage, attr("exclusive_storage", 15, static_cast<bool*>(nullptr)));
  CORVEL_TRY(cpuSpeed, attr("cpu_speed", 18, static_cast<double*>(nullptr)));
  // Drained does not count here: a drained node that is online and VM capable still has its live
  // figures read, although modelOffline below marks it offline for planning.
  const bool live = !offline && vmCapable;
  int64_t tSpindles = 0;
  // With exclusive storage the total comes from the live cell "sptotal", and a node that is not
  // live gets 0. Otherwise it is the "ndp/spindle_count" cell, which is read even for a node that
  // is not live. Either cell can fail the row, unlike the free count, which falls back to 0.
  if (exclStorage) {
    CORVEL_TRY(v, readLiveCellValue<int64_t>(name, live, 0, "sptotal", row[15]));
    tSpindles = v;
  } else {
    CORVEL_TRY(v, attr("spindles", 12, static_cast<int64_t*>(nullptr)));
    tSpindles = v;
  }
  CORVEL_TRY(mTotal, readLiveCellValue<double>(name, live, 0.0, "mtotal", row[1]));
  CORVEL_TRY(mNode, readLiveCellValue<int64_t>(name, live, 0, "mnode", row[2]));
  CORVEL_TRY(mFree, readLiveCellValue<int64_t>(name, live, 0, "mfree", row[3]));
  CORVEL_TRY(cTotal, readLiveCellValue<double>(name, live, 0.0, "ctotal", row[6]));
  CORVEL_TRY(cNos, readLiveCellValue<int64_t>(name, live, 0, "cnos", row[7]));
  // Disk and free spindle figures are often unavailable on a live node; they never fail the read.
  const double dTotal = readLiveCellValue<double>(name, live, 0.0, "dtotal", row[4]).valueOr(0.0);
  const int64_t dFree = readLiveCellValue<int64_t>(name, live, 0, "dfree", row[5]).valueOr(0);
  const int64_t spFree = readLiveCellValue<int64_t>(name, live, 0, "spfree", row[16]).valueOr(0);
  // Wider than the negation of live: with offline false, vmCapable true and drained true, live is
  // true and modelOffline is true as well.
  const bool modelOffline = offline || !vmCapable || drained;
  Node node = create(name, mTotal, mNode, mFree, dTotal, dFree, cTotal, cNos, modelOffline, tSpindles, spFree,
                     groupIdx, exclStorage);
  return Ok(std::make_pair(name, setCpuSpeed(setNodeTags(node, std::move(tags)), cpuSpeed)));
}

Result<std::pair<std::string, Instance>> readInstanceRow(const NameIndex& nodes, const QueryRow& row) {
  if (row.empty()) return Bad("Invalid instance query result: []");
  if (row.size() != 14) return Bad("Invalid instance query result: " + renderQueryRow(row));
  CORVEL_TRY(name, prefixed("Parsing new instance: ", readCellValue<std::string>(row[0])));
  // As in readNodeRow, pos counts from 1, so "disk_usage" with 2 is row[1].
  auto attr = [&]<class T>(const std::string& attribute, size_t pos, T*) {
    return annotateAttribute("Instance", name, attribute, readCellValue<T>(row[pos - 1]));
  };
  CORVEL_TRY(diskUsage, attr("disk_usage", 2, static_cast<int64_t*>(nullptr)));
  CORVEL_TRY(mem, attr("be/memory", 3, static_cast<int64_t*>(nullptr)));
  CORVEL_TRY(vcpus, attr("be/vcpus", 4, static_cast<int64_t*>(nullptr)));
  CORVEL_TRY(pnode, attr("pnode", 6, static_cast<std::string*>(nullptr)));
  CORVEL_TRY(pidx, lookupNode(nodes, name, pnode));
  CORVEL_TRY(snodes, attr("snodes", 7, static_cast<std::vector<std::string>*>(nullptr)));
  int64_t sidx = noSecondary;
  if (!snodes.empty()) {
    CORVEL_TRY(s, lookupNode(nodes, name, snodes.front()));
    sidx = s;
  }
  CORVEL_TRY(status, attr("status", 5, static_cast<InstanceStatus*>(nullptr)));
  CORVEL_TRY(tags, attr("tags", 8, static_cast<std::vector<std::string>*>(nullptr)));
  CORVEL_TRY(autoBalance, attr("auto_balance", 9, static_cast<bool*>(nullptr)));
  CORVEL_TRY(diskTemplate, attr("disk_template", 10, static_cast<DiskTemplate*>(nullptr)));
  CORVEL_TRY(spindleUse, attr("be/spindle_use", 11, static_cast<int64_t*>(nullptr)));
  CORVEL_TRY(sizes, attr("disk.sizes", 12, static_cast<std::vector<int64_t>*>(nullptr)));
  // The spindle cell's status is checked before, and outside, the attribute's annotation.
  CORVEL_TRY(spindleStatus, fromJVal<ResultStatus>(row[12].status));
  // A failure from this check names neither the instance nor the attribute, whereas the conversion
  // on the next line does.
  CORVEL_TRY(spindleOk, checkRS(spindleStatus, row[12].value));
  CORVEL_TRY(spindles, annotateAttribute("Instance", name, "disk.spindles", arrayMaybeFromJVal<int64_t>(spindleOk)));
  CORVEL_TRY(forthcoming, attr("forthcoming", 14, static_cast<bool*>(nullptr)));
  std::vector<Disk> disks;
  // Sizes and spindles are paired by position up to the shorter list: three sizes with two spindle
  // entries give two disks. The instance's total disk usage is passed separately and is not
  // derived from this list.
  for (size_t i = 0; i < sizes.size() && i < spindles.size(); ++i) disks.push_back(Disk{sizes[i], spindles[i]});
  Instance inst = create(name, mem, diskUsage, std::move(disks), vcpus, status, tags, autoBalance, pidx, sidx,
                         diskTemplate, spindleUse, {}, forthcoming);
  return Ok(std::make_pair(name, std::move(inst)));
}

// Stops at the first row that fails and otherwise keeps the rows' order, so an object's place in
// the result equals its row's place in the answer.
template <class T, class F>
Result<std::vector<std::pair<std::string, T>>> readRows(const std::vector<QueryRow>& rows, F&& read) {
  std::vector<std::pair<std::string, T>> out;
  out.reserve(rows.size());
  for (const QueryRow& row : rows) {
    auto r = read(row);
    if (r.isBad()) return Bad(std::move(r).error());
    out.push_back(std::move(r).value());
  }
  return Ok(std::move(out));
}

}  // namespace

Result<std::vector<std::pair<std::string, Group>>> readGroupRows(const std::vector<QueryRow>& rows) {
  return readRows<Group>(rows, readGroupRow);
}

Result<std::vector<std::pair<std::string, Node>>> readNodeRows(const NameIndex& groups,
                                                                const std::vector<QueryRow>& rows) {
  return readRows<Node>(rows, [&](const QueryRow& r) { return readNodeRow(groups, r); });
}

Result<std::vector<std::pair<std::string, Instance>>> readInstanceRows(const NameIndex& nodes,
                                                                        const std::vector<QueryRow>& rows) {
  return readRows<Instance>(rows, [&](const QueryRow& r) { return readInstanceRow(nodes, r); });
}

// Takes the answer still wrapped, so a failed information call is reported only after the other
// three answers were decoded. Instances arrive as a list and get their indices here, while nodes
// and groups were indexed earlier for the lookups.
Result<ClusterData> readClusterInfo(const Result<JSValue>& answer, const NameIndex& nodeMap,
                                    const Container<Node>& nodes,
                                    const std::vector<std::pair<std::string, Instance>>& instances,
                                    const Container<Group>& groups) {
  if (answer.isBad()) return Bad(answer.error());
  if (!answer.value().isObject()) return Bad("Cannot parse cluster info, not a JSON record");
  const JSObject& o = answer.value().asObject();
  const std::string_view desc = "Parsing cluster info";
  CORVEL_TRY(tags, tryFromObj<std::vector<std::string>>(desc, o, "tags"));
  CORVEL_TRY(ipolicy, tryFromObj<IPolicy>(desc, o, "ipolicy"));
  CORVEL_TRY(master, tryFromObj<std::string>(desc, o, "master"));
  CORVEL_TRY(hv, tryFromObj<Hypervisor>(desc, o, "default_hypervisor"));
  CORVEL_TRY(withMaster, setMaster(nodeMap, nodes, master));
  // The default hypervisor is set on every node, since it is read once for the cluster and the
  // node rows carry none.
  auto finalNodes = withMaster.map([hv](const Node& n) { return setHypervisor(n, hv); });
  return Ok(ClusterData{groups, finalNodes, assignIndices(instances).second, tags, ipolicy});
}

// ---- loading --------------------------------------------------------------------------------------

const std::vector<std::string>& nodeQueryFields() {
  // The order is the contract with readNodeRow: "ndp/spindle_count" is 12th and is read at
  // position 12. Adding, removing or moving a field also means changing the size check of 18 and
  // the positions there. The error messages use their own labels, such as "spindles" for this
  // field. The list is built on the first call and the reference stays valid afterwards.
  static const std::vector<std::string> fields = {
      "name",    "mtotal",  "mnode",        "mfree", "dtotal",     "dfree",
      "ctotal",  "cnos",    "offline",      "drained", "vm_capable", "ndp/spindle_count",
      "group.uuid", "tags", "ndp/exclusive_storage", "sptotal", "spfree", "ndp/cpu_speed"};
  return fields;
}

const std::vector<std::string>& instanceQueryFields() {
  // Read by position in readInstanceRow, which insists on exactly 14 cells. "disk.spindles" is
  // 13th and is taken there as row[12], outside the helper that counts from 1.
  static const std::vector<std::string> fields = {
      "name",     "disk_usage",      "be/memory",     "be/vcpus",       "status",     "pnode",        "snodes",
      "tags",     "be/auto_balance", "disk_template", "be/spindle_use", "disk.sizes", "disk.spindles", "forthcoming"};
  return fields;
}

const std::vector<std::string>& groupQueryFields() {
  // readGroupRow expects these five in this order, with uuid before name.
  static const std::vector<std::string> fields = {"uuid", "name", "alloc_policy", "ipolicy", "tags"};
  return fields;
}

// Each call's failure is looked at just before its answer is decoded, so a bad group row is
// reported ahead of a failed node call. Testing all four answers up front would change which
// message the user sees.
Result<ClusterData> parseData(const ClusterAnswers& answers) {
  if (answers.groups.isBad()) return Bad(answers.groups.error());
  CORVEL_TRY(groupRows, readQueryAnswer(answers.groups.value()));
  CORVEL_TRY(groups, readGroupRows(groupRows));
  if (answers.nodes.isBad()) return Bad(answers.nodes.error());
  CORVEL_TRY(nodeRows, readQueryAnswer(answers.nodes.value()));
  auto [groupMap, groupContainer] = assignIndices(groups);
  CORVEL_TRY(nodes, readNodeRows(groupMap, nodeRows));
  if (answers.instances.isBad()) return Bad(answers.instances.error());
  CORVEL_TRY(instRows, readQueryAnswer(answers.instances.value()));
  auto [nodeMap, nodeContainer] = assignIndices(nodes);
  CORVEL_TRY(instances, readInstanceRows(nodeMap, instRows));
  CORVEL_TRY(cd, readClusterInfo(answers.info, nodeMap, nodeContainer, instances, groupContainer));
  // Finds the number as it stood in the raw answer for a figure of the finished model, so
  // checkFigures can work with the written form as well as the converted one. It uses the object's
  // index as the row number, which holds only while the readers keep row order and indices are
  // assigned in that order.
  auto written = [&](FigureOwner owner, int64_t index, std::string_view field) -> std::optional<JSNumber> {
    const auto k = static_cast<size_t>(index);
    switch (owner) {
      case FigureOwner::Node: {
        // Picks cell 1 (mtotal), 4 (dtotal) or, for any other field, 6 (ctotal). A cell that holds
        // no number, as may happen for a node that is not live, gives no written figure.
        const JSValue& v = nodeRows.at(k).at(field == figTotalMemory ? 1 : field == figTotalDisk ? 4 : 6).value;
        return v.isNumber() ? std::optional<JSNumber>(v.asNumber()) : std::nullopt;
      }
      case FigureOwner::GroupPolicy:
        return writtenNumber(groupRows.at(k).at(3).value, field);
      case FigureOwner::ClusterPolicy:
        // Taking the value is allowed here because readClusterInfo has already returned for a
        // failed answer.
        if (const JSValue* p = answers.info.value().lookup("ipolicy")) return writtenNumber(*p, field);
        return std::nullopt;
    }
    return std::nullopt;
  };
  return checkFigures("query socket", std::move(cd), written);
}

namespace {

LuxiOp queryOp(QueryTypeOp kind, const std::vector<std::string>& fields) {
  return LuxiOp(corvel::luxi::Query{ItemTypeOpCode(kind), fields, Filter<std::string>{}});
}

// One call's answer, or the transport failure that ended the exchange.
GenericResult<IOError, Result<JSValue>> call(const Client& c, const LuxiOp& op) {
  using R = GenericResult<IOError, Result<JSValue>>;
  auto r = callMethod(op, c);
  if (r.isBad()) return R::bad(r.error());
  // Two levels of failure stay apart: the outer one is the transport and ends the exchange, the
  // inner one is the daemon's error reply to this call and is left for parseData to report.
  return R::ok(errToResult(r.value()));
}

}  // namespace

// Only transport failures stop the sequence. After an error reply to the node query the other
// three calls are still made.
GenericResult<IOError, ClusterAnswers> runClusterQueries(const Client& client) {
  using R = GenericResult<IOError, ClusterAnswers>;
  CORVEL_TRY(nodes, call(client, queryOp(QueryTypeOp::QRNode, nodeQueryFields())));
  CORVEL_TRY(instances, call(client, queryOp(QueryTypeOp::QRInstance, instanceQueryFields())));
  CORVEL_TRY(info, call(client, LuxiOp(corvel::luxi::QueryClusterInfo{})));
  CORVEL_TRY(groups, call(client, queryOp(QueryTypeOp::QRGroup, groupQueryFields())));
  // The members are filled in their declared order, which differs from the call order above. All
  // four have the same type, so swapping two would compile and feed one reader another's rows.
  return R::ok(ClusterAnswers{groups, nodes, instances, info});
}

GenericResult<LoadFailure, ClusterData> loadData(const std::string& socketPath) {
  using R = GenericResult<LoadFailure, ClusterData>;
  auto client = getLuxiClient(socketPath);
  if (client.isBad()) return R::bad(LoadFailure{true, client.error().text()});
  auto answers = runClusterQueries(client.value());
  // Closed before the answers are tested, so the connection is released on the failure path too.
  // Decoding needs only the collected values.
  closeClient(client.value());
  if (answers.isBad()) return R::bad(LoadFailure{true, answers.error().text()});
  auto data = parseData(answers.value());
  // The flag false marks a failure in the answers, as opposed to true for connecting and calling
  // above.
  if (data.isBad()) return R::bad(LoadFailure{false, data.error()});
  return R::ok(std::move(data).value());
}

void registerBackend() {
  // The loader's table takes a plain text failure, so the transport flag is dropped here. Callers
  // that must tell the two kinds apart use loadData directly.
  remoteBackends().luxi = [](const std::string& path) -> Result<ClusterData> {
    auto r = loadData(path);
    if (r.isBad()) return Bad(r.error().message);
    return Ok(std::move(r).value());
  };
}

#undef CORVEL_TRY

}  // namespace corvel::mirdex::luxi
