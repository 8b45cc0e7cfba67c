// The query-socket backend: the cluster read from the master daemon with three queries (nodes,
// instances, node groups) and the cluster information over one LUXI connection, and the readers
// that turn the answers' rows of (status, value) cells into the planning model.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/JSON.hpp"
#include "Corvel/Mirdex/Loader.hpp"
#include "Corvel/Query/Language.hpp"
#include "Corvel/Utils/IoError.hpp"

namespace corvel {
struct Client;  // an open LUXI connection (Corvel/UDSServer)
}  // namespace corvel

namespace corvel::mirdex::luxi {

// ---- answers --------------------------------------------------------------------------------------

// One cell of an answer row, both parts unconverted.
struct QueryCell {
  JSValue status;
  JSValue value;
};
using QueryRow = std::vector<QueryCell>;

Result<std::vector<QueryRow>> readQueryAnswer(const JSValue& answer);
Result<std::vector<QueryRow>> readQueryRows(const std::vector<JSValue>& rows);
Result<QueryRow> readQueryCells(const std::vector<JSValue>& cells);

// The cell's value when its status is normal; otherwise the status's failure.
template <class T>
Result<T> readCellValue(const JSValue& status, const JSValue& value) {
  auto st = fromJVal<ResultStatus>(status);
  if (st.isBad()) return Bad(std::move(st).error());
  if (st.value() != ResultStatus::RSNormal) return Bad(resultStatusFailure(st.value()));
  return fromJVal<T>(value);
}
template <class T>
Result<T> readCellValue(const QueryCell& c) {
  return readCellValue<T>(c.status, c.value);
}

// A failure prefixed with "<kind> '<name>', error while reading attribute '<attribute>': ".
template <class T>
Result<T> annotateAttribute(const std::string& kind, const std::string& name, const std::string& attribute,
                            Result<T> r) {
  if (r.isOk()) return r;
  return Bad(kind + " '" + name + "', error while reading attribute '" + attribute + "': " + r.error());
}

// "[(status,value),...]" with both parts in their diagnostic text form.
std::string renderQueryRow(const QueryRow& row);

// ---- objects --------------------------------------------------------------------------------------

Result<std::vector<std::pair<std::string, Group>>> readGroupRows(const std::vector<QueryRow>& rows);
Result<std::vector<std::pair<std::string, Node>>> readNodeRows(const NameIndex& groups,
                                                                const std::vector<QueryRow>& rows);
Result<std::vector<std::pair<std::string, Instance>>> readInstanceRows(const NameIndex& nodes,
                                                                        const std::vector<QueryRow>& rows);
Result<ClusterData> readClusterInfo(const Result<JSValue>& answer, const NameIndex& nodeMap,
                                    const Container<Node>& nodes,
                                    const std::vector<std::pair<std::string, Instance>>& instances,
                                    const Container<Group>& groups);

// ---- loading --------------------------------------------------------------------------------------

// The fields asked for, in the order the readers take the cells.
const std::vector<std::string>& nodeQueryFields();
const std::vector<std::string>& instanceQueryFields();
const std::vector<std::string>& groupQueryFields();

// The four answers, each the call's result or its failure text.
struct ClusterAnswers {
  Result<JSValue> groups;
  Result<JSValue> nodes;
  Result<JSValue> instances;
  Result<JSValue> info;
};

// Decodes the answers; the first failure in the order groups, nodes, instances, cluster
// information is the result.
Result<ClusterData> parseData(const ClusterAnswers& answers);

// Why a load failed: the transport (no socket, refused, time-out, connection closed by the daemon)
// or the answers.
struct LoadFailure {
  bool transport = false;
  std::string message;
  friend bool operator==(const LoadFailure&, const LoadFailure&) = default;
};

// The four answers over an open connection, in the call order nodes, instances, cluster
// information, groups; a transport failure stops the calls at once.
GenericResult<IOError, ClusterAnswers> runClusterQueries(const Client& client);

// Connects to the socket, makes the four calls, closes the connection and decodes.
GenericResult<LoadFailure, ClusterData> loadData(const std::string& socketPath);

// Puts this backend into the loader's table of remote sources; both kinds of failure become the
// loader's failure text.
void registerBackend();

}  // namespace corvel::mirdex::luxi
