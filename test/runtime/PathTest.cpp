#include "Corvel/Path.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <optional>

#include "Corvel/Runtime.hpp"

using namespace corvel;

namespace {
// Sets or unsets CORVEL_ROOTDIR for one test and restores it afterwards.
class RootDir {
 public:
  explicit RootDir(std::optional<std::string> value) {
    if (const char* old = std::getenv("CORVEL_ROOTDIR")) old_ = old;
    if (value)
      ::setenv("CORVEL_ROOTDIR", value->c_str(), 1);
    else
      ::unsetenv("CORVEL_ROOTDIR");
  }
  ~RootDir() {
    if (old_)
      ::setenv("CORVEL_ROOTDIR", old_->c_str(), 1);
    else
      ::unsetenv("CORVEL_ROOTDIR");
  }

 private:
  std::optional<std::string> old_;
};
}  // namespace

TEST(PathTest, LayoutUnderEachRootPrefix) {
  struct Case {
    std::optional<std::string> root;
    std::string prefix;  // what every env path starts with
  };
  const Case cases[] = {{std::nullopt, ""}, {"", ""}, {"/srv/vc1", "/srv/vc1"}, {"/srv/vc1/", "/srv/vc1/"}, {"vc1", "vc1"}};
  for (const auto& c : cases) {
    RootDir env(c.root);
    const std::string& p = c.prefix;
    SCOPED_TRACE(c.root.value_or("<unset>"));
    EXPECT_EQ(dataDir(), p + "/var/lib/corvel");
    EXPECT_EQ(runDir(), p + "/var/run/corvel");
    EXPECT_EQ(logDir(), p + "/var/log/corvel");
    EXPECT_EQ(clusterConfFile(), p + "/var/lib/corvel/config.data");
    EXPECT_EQ(confdHmacKey(), p + "/var/lib/corvel/hmac.key");
    EXPECT_EQ(lockStatusFile(), p + "/var/lib/corvel/locks.data");
    EXPECT_EQ(tempResStatusFile(), p + "/var/lib/corvel/tempres.data");
    EXPECT_EQ(watcherPauseFile(), p + "/var/lib/corvel/watcher.pause");
    EXPECT_EQ(nodedCertFile(), p + "/var/lib/corvel/server.pem");
    EXPECT_EQ(nodedClientCertFile(), p + "/var/lib/corvel/client.pem");
    EXPECT_EQ(queueDir(), p + "/var/lib/corvel/queue");
    EXPECT_EQ(jobQueueSerialFile(), p + "/var/lib/corvel/queue/serial");
    EXPECT_EQ(jobQueueLockFile(), p + "/var/lib/corvel/queue/lock");
    EXPECT_EQ(jobQueueDrainFile(), p + "/var/lib/corvel/queue/drain");
    EXPECT_EQ(socketDir(), p + "/var/run/corvel/socket");
    EXPECT_EQ(defaultQuerySocket(), p + "/var/run/corvel/socket/corvel-query");
    EXPECT_EQ(defaultWConfdSocket(), p + "/var/run/corvel/socket/corvel-wconfd");
    EXPECT_EQ(defaultMetadSocket(), p + "/var/run/corvel/socket/corvel-metad");
    EXPECT_EQ(livelockDir(), p + "/var/run/corvel/livelocks");
    EXPECT_EQ(luxidMessageDir(), p + "/var/run/corvel/luxidmessages");
    EXPECT_EQ(instanceReasonDir(), p + "/var/run/corvel/instance-reason");
    EXPECT_EQ(livelockFile("x"), p + "/var/run/corvel/livelocks/x");
    EXPECT_EQ(livelockFile(""), livelockDir());
    EXPECT_EQ(livelockFile("/tmp/x"), "/tmp/x");
    EXPECT_EQ(jqueueExecutorPy(), "/usr/share/corvel/3.1/corvel/jqueue/exec.py");
    EXPECT_EQ(jobQueueArchiveSubDir, "archive");
    EXPECT_EQ(daemonPidFile(CorvelNoded), p + "/var/run/corvel/corvel-noded.pid");
    EXPECT_EQ(daemonLogFile(CorvelMasterd), p + "/var/log/corvel/master-daemon.log");
  }
}

TEST(PathTest, PrefixIsReadAtEveryCall) {
  RootDir a(std::string("/srv/a"));
  std::string first = dataDir();
  ::setenv("CORVEL_ROOTDIR", "/srv/b", 1);
  EXPECT_EQ(first, "/srv/a/var/lib/corvel");
  EXPECT_EQ(dataDir(), "/srv/b/var/lib/corvel");
  ::unsetenv("CORVEL_ROOTDIR");
  EXPECT_EQ(dataDir(), "/var/lib/corvel");
}

TEST(PathTest, JoinRule) {
  struct Case {
    const char* path;
    const char* component;
    const char* expected;
  };
  const Case cases[] = {{"/a", "/b", "/b"}, {"", "b", "b"}, {"/a", "", "/a"}, {"/a/", "b", "/a/b"},
                        {"/a", "b", "/a/b"}, {"a//", "b", "a//b"}, {"", "", ""}};
  for (const auto& c : cases) EXPECT_EQ(pathJoin(c.path, c.component), c.expected) << c.path << " + " << c.component;
}

TEST(PathTest, InstanceReasonFileNeedsASingleComponent) {
  RootDir env(std::nullopt);
  EXPECT_EQ(getInstReasonFilename("inst1").value(), "/var/run/corvel/instance-reason/inst1");
  for (const char* bad : {"a/b", "..", ".", "", "/etc/passwd"}) EXPECT_TRUE(getInstReasonFilename(bad).isBad()) << bad;
}
