// A small cluster as the LUXI server answers the loader's queries, for whole-program tests of the
// roles that read a live cluster.
#pragma once

#include <string>
#include <vector>

#include "Corvel/JSON/Value.hpp"
#include "Corvel/Luxi.hpp"
#include "Files.hpp"
#include "LuxiServer.hpp"

namespace mirdex_test {

// One answer cell: the normal status and the value's JSON text.
inline std::string luxiCell(const std::string& v) { return "[0, " + v + "]"; }

// A node of group g1 with 32 GiB and 400 GiB, 8 CPUs, free memory and disk in MiB as given.
inline std::string cannedNodeRow(const std::string& name, const std::string& mfree, const std::string& dfree,
                                 bool offline = false) {
  const auto c = luxiCell;
  return "[" + c("\"" + name + "\"") + "," + c("32768") + "," + c("1024") + "," + c(mfree) + "," + c("409600") + "," +
         c(dfree) + "," + c("8") + "," + c("1") + "," + c(offline ? "true" : "false") + "," + c("false") + "," +
         c("true") + "," + c("2") + "," + c("\"uuid-g1\"") + "," + c("[]") + "," + c("false") + "," + c("0") + "," +
         c("2") + "," + c("1.0") + "]";
}

// A running instance with one CPU and one disk; the secondaries, tags and disk sizes are JSON lists.
inline std::string cannedInstanceRow(const std::string& name, const std::string& memory, const std::string& disk,
                                     const std::string& pnode, const std::string& snodes, const std::string& tags,
                                     const std::string& tmpl, const std::string& diskSizes) {
  const auto c = luxiCell;
  return "[" + c("\"" + name + "\"") + "," + c(memory) + "," + c(disk) + "," + c("1") + "," + c("\"running\"") + "," +
         c("\"" + pnode + "\"") + "," + c(snodes) + "," + c(tags) + "," + c("true") + "," + c("\"" + tmpl + "\"") +
         "," + c("1") + "," + c(diskSizes) + "," + c("[null]") + "," + c("false") + "]";
}

// A query answer of those rows.
inline std::string cannedAnswer(const std::vector<std::string>& rows) {
  std::string data;
  for (const auto& r : rows) data += (data.empty() ? "" : ",") + r;
  return "{\"fields\": [], \"data\": [" + data + "]}";
}

inline std::string cannedFixture(const std::string& name) {
  return readFile(std::string(MIRDEX_TEST_DATA) + "/remote/luxi/" + name);
}

// The groups answer of the shared fixture.
inline corvel::JSValue cannedGroups() { return corvel::parseJSON(cannedFixture("groups.json")).value(); }

// The cluster information of the shared fixture, with n1 as the master.
inline corvel::JSValue cannedInfo() {
  std::string text = cannedFixture("info.json");
  text.replace(text.find("node1.example.com"), 17, "n1");
  return corvel::parseJSON(text).value();
}

// Answers the cluster information and the node, instance and group queries with these answers.
inline void serveCannedCluster(LuxiTestServer& server, const std::string& nodes, const std::string& instances) {
  using namespace corvel;
  const JSValue n = parseJSON(nodes).value(), i = parseJSON(instances).value(), g = cannedGroups(), info = cannedInfo();
  server.answerOthers([=](const LuxiOp& op) -> std::optional<LuxiResult<JSValue>> {
    if (std::holds_alternative<luxi::QueryClusterInfo>(op)) return LuxiResult<JSValue>::ok(info);
    if (auto* q = std::get_if<luxi::Query>(&op)) {
      const std::string kind = encodeJSON(showJSON(q->argWhat));
      return LuxiResult<JSValue>::ok(kind == "\"node\"" ? n : kind == "\"instance\"" ? i : g);
    }
    return std::nullopt;
  });
}

}  // namespace mirdex_test
