// A LUXI server of the project answering one connection with canned query answers from the
// fixtures, for the tests of the query-socket backend and of the scanner.
#pragma once

#include <mutex>
#include <thread>

#include "Corvel/Constants/Jobs.hpp"

#include "../support/Nginx.hpp"
#include "Corvel/Logging/WriterLog.hpp"
#include "Corvel/Luxi.hpp"
#include "Corvel/Mirdex/Backend/Luxi.hpp"
#include "Corvel/Mirdex/ExtLoader.hpp"

namespace corvel::mirdex::luxi::canned {

using Call = std::pair<std::string, JSValue>;

inline std::string fixture(const std::string& name) {
  return mirdex_test::readFile(std::string(MIRDEX_TEST_DATA) + "/remote/luxi/" + name);
}

// A LUXI server answering one connection from the fixtures; it can hang up after the node query.
class CannedServer {
 public:
  CannedServer(const std::string& path, bool closeAfterNodes) : closeAfterNodes_(closeAfterNodes) {
    auto server = connectServer(ServerConfig{FilePermissions{std::nullopt, std::nullopt, 0600}, ConnectConfig{5, 5}},
                                false, path);
    if (server.isBad()) throw std::runtime_error(server.error().text());
    server_ = server.value();
    thread_ = std::thread([this] {
      auto client = acceptClient(server_);
      if (client.isOk()) runWriterLog([&] { clientLoop(handler(), client.value()); });
    });
  }
  ~CannedServer() {
    thread_.join();
    (void)closeServer(server_);
  }
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  Handler<Call, JSValue> handler() {
    Handler<Call, JSValue> h;
    h.hParse = [](const JSValue& method, const JSValue& args) -> Result<Call> {
      if (!method.isString()) return Bad(std::string("method is not a text"));
      return Ok(Call{method.asString(), args});
    };
    h.hInputLogShort = [](const Call& c) { return c.first; };
    h.hInputLogLong = [](const Call& c) { return c.first; };
    h.hExec = [this](const Call& c) -> std::pair<bool, GenericResult<CorvelException, JSValue>> {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(c);
      }
      std::string file = "info.json";
      bool keep = true;
      if (c.first == "Query") {
        const std::string kind = c.second.asArray()[0].asString();
        file = kind == "node" ? "nodes.json" : kind == "instance" ? "instances.json" : "groups.json";
        keep = !(closeAfterNodes_ && kind == "node");
      }
      return {keep, GenericResult<CorvelException, JSValue>::ok(parseJSON(fixture(file)).value())};
    };
    return h;
  }

  bool closeAfterNodes_;
  Server server_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace corvel::mirdex::luxi::canned
