/*
 * Checks the upload_file_single call in two halves. The first half works on values in memory: the
 * JSON forms of the call, the errors for bad fields and the accepted reply. The second half
 * creates real files in a temporary directory and lets prepareRpcCallUploadFile build the call
 * from them, using a table of user and group names made by the fixture. Nothing is sent to a node
 * here.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "../support/JsonText.hpp"
#include "../support/Nginx.hpp"
#include "Corvel/Rpc/Upload.hpp"

namespace corvel {
namespace {

using mirdex_test::json;

// Only the mode varies between samples. The access time is 1 second and 500000000000 picoseconds,
// which is 1.5 in JSON.
RpcCallUploadFile sample(std::optional<mode_t> mode) {
  return RpcCallUploadFile{"/f", packCompressed("hi"), mode, "root", "wheel", ClockTime{1, 500000000000},
                           ClockTime{2, 0}};
}

TEST(UploadCall, RowFormsAndBody) {
  RpcCallUploadFile c = sample(std::nullopt);
  EXPECT_EQ(rpcCallName(c), "upload_file_single");
  EXPECT_EQ(rpcCallTimeout(c), 900);
  EXPECT_FALSE(rpcCallAcceptOffline(c));
  // The object form leaves an absent mode out, but the positional body must send null for it, or
  // the owner and the fields after it would move up one place.
  EXPECT_EQ(encodeJSON(showJSON(c)),
            R"({"file_name":"/f","content":[0,"hi"],"uid":"root","gid":"wheel","atime":1.5,"mtime":2})");
  EXPECT_EQ(rpcCallData(c), R"(["/f",[0,"hi"],null,"root","wheel",1.5,2])");
  RpcCallUploadFile m = sample(420);
  EXPECT_EQ(rpcCallData(m), R"(["/f",[0,"hi"],420,"root","wheel",1.5,2])");
  for (const auto& call : {c, m}) {
    EXPECT_EQ(readJSON<RpcCallUploadFile>(showJSON(call)).value(), call);
    EXPECT_EQ(fromJSArray<RpcCallUploadFile>(json(rpcCallData(call)).asArray()).value(), call);
  }
}

TEST(UploadCall, Reading) {
  // The fields shared by most rows, without file_name and mode, so that a row can put its own
  // variants in front.
  const std::string rest = R"("content":[0,"x"],"uid":"u","gid":"g","atime":1,"mtime":2)";
  struct Case {
    std::string json;
    std::string expected;  // "mode N", "no mode", or the failure (prefix when ending in "*")
  };
  // A missing mode and a null one mean the same, and a fraction is dropped: 420.5 reads as 420.
  // The row without file_name also has a wrong content and uid, yet file_name is reported, so the
  // first field in order decides the message.
  const Case cases[] = {
      {R"({"file_name":"f",)" + rest + "}", "no mode"},
      {R"({"file_name":"f","mode":null,)" + rest + "}", "no mode"},
      {R"({"file_name":"f","mode":420.5,)" + rest + "}", "mode 420"},
      {R"({"file_name":"f","mode":4294967295,)" + rest + "}", "mode 4294967295"},
      // Out of range is refused rather than wrapped.
      {R"({"file_name":"f","mode":4294967296,)" + rest + "}", "Unable to read Integer"},
      {R"({"file_name":"f","mode":-1,)" + rest + "}", "Unable to read Integer"},
      {R"({"file_name":"f","mode":"644",)" + rest + "}", "Unable to read Integer"},
      {R"({"file_name":"f","content":[0,"x"],"uid":0,"gid":"g","atime":1,"mtime":2})",
       "Can't parse value for 'uid': Unable to read String"},
      {R"({"file_name":"f","content":[0,"x"],"uid":"u","gid":"g","atime":"x","mtime":2})", "Unable to read Double"},
      {R"({"file_name":"f","content":[2,""],"uid":"u","gid":"g","atime":1,"mtime":2})",
       "Can't parse value for 'content': Unknown RPC encoding type: 2"},
      {R"({"content":5,"uid":0,"gid":"g","atime":1,"mtime":2})", "key 'file_name' not found*"},
      {R"({"file_name":"f","extra":1,)" + rest + "}", "Superfluous dictionary keys: *"},
  };
  for (const auto& k : cases) {
    auto r = readJSON<RpcCallUploadFile>(json(k.json));
    std::string got = r.isBad() ? r.error()
                      : r.value().rpcCallUploadFileMode ? "mode " + show(static_cast<int64_t>(*r.value().rpcCallUploadFileMode))
                                                        : "no mode";
    if (k.expected.ends_with("*"))
      EXPECT_TRUE(got.starts_with(k.expected.substr(0, k.expected.size() - 1))) << got;
    else
      EXPECT_EQ(got, k.expected) << k.json;
  }
  // Six nulls would also fail by type, so the message shows that the number of arguments is
  // checked first.
  EXPECT_EQ(fromJSArray<RpcCallUploadFile>(JSArray(6, JSValue::null())).error(), "Expected 7 arguments, got 6");
  RpcCallUploadFile c = sample(std::nullopt);
  EXPECT_TRUE(rpcResultFill(c, JSValue::null()).isOk());
  // Only null is accepted as a reply payload, although the result type itself reads from an empty
  // object.
  EXPECT_EQ(rpcResultFill(c, JSValue::boolean(true)).error(), RpcError::jsonDecodeError("Expected JSNull, got true"));
  EXPECT_TRUE(readJSON<RpcResultUploadFile>(json("{}")).isOk());
  EXPECT_TRUE(readJSON<RpcResultUploadFile>(json(R"({"a":1})")).isBad());
}

class PrepareUpload : public testing::Test {
 protected:
  // The variable might be set in the caller's environment, and the file name expected below holds
  // only without a root directory.
  void SetUp() override { ::unsetenv("CORVEL_ROOTDIR"); }
  // The current user and group under the given names.
  static RuntimeEnts ents(bool user = true, bool group = true) {
    // Maps the IDs the test really runs under to "root", so the files it creates have known owners
    // whatever account is used. Passing false leaves one name out and provokes a failed lookup.
    RuntimeEnts e;
    if (user) e.reUidToUser[::getuid()] = "root";
    if (group) e.reGidToGroup[::getgid()] = "root";
    return e;
  }
  std::string file(const std::string& name, const std::string& content, mode_t mode) {
    std::string p = dir_ / name;
    mirdex_test::writeFile(p, content);
    ::chmod(p.c_str(), mode);
    // Set last, because writing the content would change the modification time again. Both times
    // get a fraction, 4.1 and 5.75 seconds, to show what becomes of it.
    timespec times[2] = {{4, 100000000}, {5, 750000000}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    return p;
  }
  mirdex_test::TempDir dir_;
};

TEST_F(PrepareUpload, BuildsTheCallFromTheFile) {
  std::string big(5000, 'z');
  std::string p = file("data", big, 0600);
  auto r = prepareRpcCallUploadFile(ents(), p);
  ASSERT_TRUE(r.isOk()) << r.error().message();
  const RpcCallUploadFile& c = r.value();
  EXPECT_EQ(c.rpcCallUploadFileFileName, p);  // no root directory set
  EXPECT_EQ(c.rpcCallUploadFileContent.getCompressed, big);
  // The mode is the whole st_mode, not only the permissions: 32768 for a regular file plus 384,
  // which is octal 600, makes 33152.
  EXPECT_EQ(c.rpcCallUploadFileMode, std::optional<mode_t>(33152));
  EXPECT_EQ(c.rpcCallUploadFileUid, "root");
  EXPECT_EQ(c.rpcCallUploadFileGid, "root");
  // The 4.1 seconds set on the file arrive as 4: fractions are cut off, not rounded, as 5.75
  // becoming 5 shows below.
  EXPECT_EQ(c.rpcCallUploadFileAtime, (ClockTime{4, 0}));
  EXPECT_EQ(c.rpcCallUploadFileMtime, (ClockTime{5, 0}));  // fraction dropped
  EXPECT_EQ(json(rpcCallData(c)).asArray().size(), 7u);
}

TEST_F(PrepareUpload, Failures) {
  // The quote in the name shows that the message gives the path in escaped form.
  std::string p = file("a\"b", "x", 0644);
  struct Case {
    RuntimeEnts ents;
    std::string path;
    std::string expected;
  };
  const std::string quoted = "\"" + dir_.path() + "/a\\\"b\"";
  // With only the group missing, the message names the group ID. With both missing it names the
  // user ID, so the user is looked up first.
  const Case cases[] = {
      {ents(true, false), p, "Uid/gid " + show(static_cast<uint64_t>(::getgid())) + " not found, probably file " + quoted +
                                 " isn't a Corvel file"},
      {ents(false, false), p, "Uid/gid " + show(static_cast<uint64_t>(::getuid())) + " not found, probably file " +
                                  quoted + " isn't a Corvel file"},
  };
  for (const auto& k : cases) {
    auto r = prepareRpcCallUploadFile(k.ents, k.path);
    ASSERT_TRUE(r.isBad());
    EXPECT_EQ(r.error().kind(), CorvelException::Kind::GenericError);
    EXPECT_EQ(r.error().message(), k.expected);
  }
  // A file that does not exist is reported as a GenericError as well, not thrown, and its message
  // must contain the path.
  auto missing = prepareRpcCallUploadFile(ents(), dir_ / "missing");
  ASSERT_TRUE(missing.isBad());
  EXPECT_EQ(missing.error().kind(), CorvelException::Kind::GenericError);
  EXPECT_NE(missing.error().message().find(dir_ / "missing"), std::string::npos) << missing.error().message();
  EXPECT_NE(missing.error().message().find("does not exist"), std::string::npos) << missing.error().message();
}

}  // namespace
}  // namespace corvel
