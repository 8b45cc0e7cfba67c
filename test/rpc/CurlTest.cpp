/*
 * Tests the layer over libcurl's multi interface from its small parts up to whole batches. Raw
 * codes and message records are first turned into typed values, then the write callback and
 * buffers are tried alone, and last execMultiCall runs requests. A batch gives one result per
 * request, holding a code and either the body or an error text. No server is needed: the requests
 * are refused locally or read a temporary file.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "../support/Files.hpp"
#include "Corvel/Curl/Multi.hpp"

namespace corvel {
namespace {

TEST(CurlInternal, MultiCodesAndMessageKinds) {
  struct Case {
    int32_t raw;
    std::string text;
  };
  // An unknown code keeps its number, and a negative one is shown in brackets.
  const Case mcodes[] = {{-1, "CurlmCallMultiPerform"}, {0, "CurlmOK"},       {1, "CurlmBadHandle"},
                         {2, "CurlmBadEasyHandle"},     {5, "CurlmBadSocket"}, {6, "CurlmUnknownOption"},
                         {7, "CurlmUnknown 7"},         {-2, "CurlmUnknown (-2)"}};
  for (const auto& c : mcodes) EXPECT_EQ(show(toMCode(c.raw)), c.text) << c.raw;
  // An unknown kind carrying 0 is not equal to the named value for 0, so callers can compare
  // against named values only if codes go through toMCode.
  EXPECT_NE(toMCode(0), (CurlMCode{CurlMCode::Kind::CurlmUnknown, 0}));
  EXPECT_EQ(toMCode(7), (CurlMCode{CurlMCode::Kind::CurlmUnknown, 7}));

  const Case kinds[] = {{0, "CurlMsgNone"}, {1, "CurlMsgDone"}, {2, "CurlMsgUnknown 2"}, {-5, "CurlMsgUnknown (-5)"}};
  for (const auto& c : kinds) {
    EXPECT_EQ(show(toMsgCode(c.raw)), c.text);
    // Converting back gives the same number even for unknown kinds, so nothing is lost.
    EXPECT_EQ(fromMsgCode(toMsgCode(c.raw)), c.raw);
  }
  EXPECT_NE(toMsgCode(1), (CurlMsgCode{CurlMsgCode::Kind::CurlMsgUnknown, 1}));
}

TEST(CurlInternal, TransferCodeNames) {
  struct Case {
    int32_t code;
    std::string name;
  };
  const Case cases[] = {{0, "CurlOK"},
                        {7, "CurlCouldntConnect"},
                        {22, "CurlHttpReturnedError"},
                        {28, "CurlOperationTimeout"},
                        {60, "CurlSSLCACert"},
                        {83, "CurlSSLIssuerError"},
                        {84, "CurlUnknown 84"}};
  // 83 is the last code here with a name; 84 falls through to the numbered form.
  for (const auto& c : cases) EXPECT_EQ(curlCodeName(CurlCode{c.code}), c.name);
}

TEST(CurlInternal, MessageRecordIsReadWhateverTheKind) {
  CURLMsg record{};
  int32_t kind = 5;
  // Copies the raw bytes into the field because 5 is not a value of its enum type, so a plain
  // assignment would not compile without a cast.
  std::memcpy(reinterpret_cast<char*>(&record) + offsetof(CURLMsg, msg), &kind, sizeof kind);
  // A marker address that is only compared; no transfer stands behind it.
  record.easy_handle = reinterpret_cast<CURL*>(0x1234);
  record.data.result = CURLE_OPERATION_TIMEDOUT;
  CurlMsg m = readCurlMsg(&record);
  EXPECT_EQ(m.cmMessage, toMsgCode(5));
  EXPECT_EQ(m.cmHandle, reinterpret_cast<CURL*>(0x1234));
  EXPECT_EQ(m.cmResult, CurlCode{28});
}

// The callback returns size times count, such as 2 * 2 = 4, because libcurl takes any other number
// as a failed write. An empty chunk is kept as an entry too. With the newest chunk in front, the
// body has to be joined from the back.
TEST(CurlMulti, WriteCallbackKeepsChunksNewestFirst) {
  BodyBuffer body;
  EXPECT_EQ(writeHandle(body, "ab", 1, 2), 2u);
  EXPECT_EQ(writeHandle(body, "", 1, 0), 0u);
  EXPECT_EQ(writeHandle(body, "cdef", 2, 2), 4u);
  ASSERT_EQ(body.size(), 3u);
  EXPECT_EQ(body[0], "cdef");
  EXPECT_EQ(body[1], "");
  EXPECT_EQ(body[2], "ab");
}

TEST(CurlMulti, BuffersAndBatchEdges) {
  char* buf = mallocErrorBuffer();
  EXPECT_EQ(std::string(buf), "");
  for (std::size_t i = 0; i < errorBufferSize; ++i) ASSERT_EQ(buf[i], '\0');
  // The buffer comes from malloc, so the caller releases it with free and not with delete.
  free(buf);

  auto none = execMultiCall({});
  ASSERT_TRUE(none.isOk());
  EXPECT_TRUE(none.value().empty());

  CURLM* multi = curl_multi_init();
  auto [msg, left] = curlMultiInfoRead(multi);
  EXPECT_FALSE(msg.has_value());
  EXPECT_EQ(left, 0);
  EasyHandle empty(nullptr);
  auto refused = curlMultiAddHandle(multi, empty);
  ASSERT_TRUE(refused.isBad());
  // The 2 is the code shown as CurlmBadEasyHandle in the first test.
  EXPECT_EQ(refused.error(), "Failed adding easy handle to multi handle: 2");
  curl_multi_cleanup(multi);
}

// A bad option ends its own request before any transfer, while the batch still succeeds and the
// other request gets its own result.
TEST(CurlMulti, RefusedOptionFailsOnlyThatRequest) {
  std::vector<std::pair<std::vector<EasyOption>, std::string>> requests = {
      {{{CURLOPT_SSLVERSION, 999L}}, "https://127.0.0.1:1/"},
      {{{CURLOPT_PROTOCOLS_STR, std::string("https")}}, "http://127.0.0.1:1/"}};
  auto r = execMultiCall(requests);
  ASSERT_TRUE(r.isOk()) << r.error();
  ASSERT_EQ(r.value().size(), 2u);
  // The code is optional, so its presence is asserted before the lines below dereference it.
  ASSERT_TRUE(r.value()[0].code.has_value());
  EXPECT_NE(*r.value()[0].code, curlOK);
  EXPECT_TRUE(r.value()[0].text.starts_with("setting CURLOPT_SSLVERSION failed: ")) << r.value()[0].text;
  // A plain-HTTP URL is refused by the protocol restriction, not sent.
  ASSERT_TRUE(r.value()[1].code.has_value());
  EXPECT_EQ(curlCodeName(*r.value()[1].code), "CurlUnspportedProtocol") << r.value()[1].text;
}

// A body arriving in several chunks is counted as a whole: one byte past the cap fails the
// request with the cap in its text, the cap itself passes.
TEST(CurlMulti, BodyBeyondTheCapFailsItsRequest) {
  // A file URL sends the body through the same callback without a server. The directory object
  // must outlive the requests, which read from it.
  mirdex_test::TempDir dir;
  const std::string content(40000, 'x');
  mirdex_test::writeFile(dir / "body", content);
  const std::vector<std::pair<std::vector<EasyOption>, std::string>> requests = {{{}, "file://" + (dir / "body")}};
  // 40000 bytes fit a cap of 40000 but not one of 39999, so the cap is inclusive.
  struct Case {
    std::size_t cap;
    bool fits;
  } cases[] = {{39999, false}, {40000, true}, {100, false}};
  for (const auto& c : cases) {
    auto r = execMultiCall(requests, nullptr, c.cap);
    ASSERT_TRUE(r.isOk()) << r.error();
    ASSERT_EQ(r.value().size(), 1u);
    const CurlResult& res = r.value()[0];
    if (c.fits) {
      EXPECT_EQ(res.code, curlOK) << c.cap;
      EXPECT_EQ(res.text, content) << c.cap;
    } else {
      // libcurl reports a write error when the callback refuses data; the text says why, in place
      // of the partial body.
      EXPECT_EQ(res.code, CurlCode{CURLE_WRITE_ERROR}) << c.cap;
      EXPECT_EQ(res.text, "reply larger than " + std::to_string(c.cap) + " bytes");
    }
  }
}

}  // namespace
}  // namespace corvel
