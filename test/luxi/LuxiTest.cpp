#include <gtest/gtest.h>

#include "../support/JsonText.hpp"
#include "../utils/TempDir.hpp"
#include "Corvel/Logging/WriterLog.hpp"
#include "Corvel/Luxi.hpp"

using namespace corvel;
using corvel::testing::TempDir;

namespace {
using mirdex_test::json;
}  // namespace

TEST(LuxiTest, SubmissionAnswers) {
  struct Case {
    std::string answer;
    std::vector<int64_t> ids;  // when ok
    std::string error;         // the LuxiError message otherwise
  };
  const Case cases[] = {
      {"[[true,12],[true,\"13\"]]", {12, 13}, ""},
      {"[]", {}, ""},
      {"[[true,12],[false,\"r\"]]", {}, "r"},
      {"[[false,\"first\"],[true,3]]", {}, "first"},
      {"[[true,12,0]]", {}, "Unknown result from the master daemon: [true, 12, 0]"},
      {"[5]", {}, "Unknown result from the master daemon: 5"},
      {"[[]]", {}, "Unknown result from the master daemon: []"},
      {"[[\"true\",1]]", {}, "Unknown result from the master daemon: [\"true\", 1]"},
      {"[[false,7]]", {}, "Unknown result from the master daemon: [false, 7]"},
      {"[[true,-1]]", {}, "Invalid value for job ID ' -1'"},
      {"{\"a\":1}", {}, "Cannot parse response from Corvel: Ok (JSObject (JSONObject {fromJSObject = [(\"a\",JSRational False (1 % 1))]}))"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.answer);
    auto r = readSubmitManyJobsAnswer(json(tc.answer));
    if (tc.error.empty()) {
      ASSERT_TRUE(r.isOk()) << show(r.error());
      std::vector<int64_t> got;
      for (const JobId& j : r.value()) got.push_back(j.fromJobId);
      EXPECT_EQ(got, tc.ids);
    } else {
      ASSERT_TRUE(r.isBad());
      EXPECT_EQ(r.error(), CorvelException::LuxiError(tc.error));
    }
  }
}

TEST(LuxiTest, RefusalAfterAcceptedJobsWarnsWithTheirIds) {
  auto [r, log] = runWriterLog([] { return readSubmitManyJobsAnswer(json("[[true,12],[true,14],[false,\"r\"]]")); });
  ASSERT_TRUE(r.isBad());
  EXPECT_EQ(r.error(), CorvelException::LuxiError("r"));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], (LoggedMessage{Priority::WARNING, "A job was refused after these jobs were accepted: 12,14"}));
  auto [first, quiet] = runWriterLog([] { return readSubmitManyJobsAnswer(json("[[false,\"r\"]]")); });
  EXPECT_TRUE(quiet.empty());
}

TEST(LuxiTest, StatusAnswers) {
  struct Case {
    std::string answer;
    std::vector<JobStatus> statuses;
    std::string error;
  };
  const Case cases[] = {
      {"[[\"running\"],[\"success\"]]", {JobStatus::JOB_STATUS_RUNNING, JobStatus::JOB_STATUS_SUCCESS}, ""},
      {"[[\"error\",\"success\"]]", {JobStatus::JOB_STATUS_ERROR}, ""},
      {"[]", {}, ""},
      {"[[]]", {}, "Missing job status field"},
      {"[null]", {}, "Unable to read list"},
      {"{}", {}, "Unable to read list"},
      {"[[\"error\",\"bogus\"]]", {}, "Invalid string value for type JobStatus: \"bogus\""},
      {"[[1]]", {}, "Can't parse value for 'JobStatus': Unable to read String"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.answer);
    auto r = readJobsStatusAnswer(json(tc.answer));
    if (tc.error.empty()) {
      ASSERT_TRUE(r.isOk()) << show(r.error());
      EXPECT_EQ(r.value(), tc.statuses);
    } else {
      ASSERT_TRUE(r.isBad());
      EXPECT_EQ(r.error(), CorvelException::LuxiError(tc.error));
    }
  }
}

TEST(LuxiTest, ConfigurationsAndCallNames) {
  EXPECT_EQ(luxiClientConfig(), (ConnectConfig{180, 180}));
  const ServerConfig& s = luxiConnectConfig();
  EXPECT_EQ(s.connPermissions, (FilePermissions{CorvelLuxid, ExtraGroup(DaemonsGroup), 0660}));
  EXPECT_EQ(s.connConfig, luxiClientConfig());
  const auto& calls = allLuxiCalls();
  ASSERT_EQ(calls.size(), 25u);
  EXPECT_EQ(calls.front(), "ArchiveJob");
  EXPECT_EQ(calls.back(), "WaitForJobChange");
  EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end()));
}

TEST(LuxiTest, ClientAndServerOnASocketFile) {
  TempDir dir;
  std::string path = dir.path() + "/query.sock";
  auto server = getLuxiServer(false, path);
  ASSERT_TRUE(server.isOk()) << server.error().text();
  EXPECT_EQ(server.value().serverConfig, (ConnectConfig{180, 180, kServerMaxMsgSize}));
  auto client = getLuxiClient(path);
  ASSERT_TRUE(client.isOk());
  EXPECT_EQ(client.value().clientConfig, luxiClientConfig());
  EXPECT_EQ(client.value().rsocket, client.value().wsocket);
  auto accepted = acceptClient(server.value());
  ASSERT_TRUE(accepted.isOk());
  ASSERT_TRUE(sendMsg(client.value(), buildCall(std::string("QueryJobs"), json("[[1,2],[\"status\"]]"))).isOk());
  EXPECT_EQ(recvMsg(accepted.value()).value(), "{\"method\":\"QueryJobs\",\"args\":[[1,2],[\"status\"]]}");
  closeClient(client.value());
  closeClient(accepted.value());
  EXPECT_TRUE(closeServer(server.value()).isOk());
}
