/*
 * Checks the way a payload travels through a compressed RPC value. Packing wraps the bytes,
 * writing turns them into a pair of encoding number and text, and reading undoes both steps.
 * Encoding 0 stores each byte as one character; encoding 1, used from 4096 bytes on, stores Base64
 * text of a zlib stream. Base64 and the zlib limit are tested first on their own, because their
 * messages come through unchanged in front when a pair cannot be read. The last test reads with a
 * cap on the unpacked size.
 */
#include <gtest/gtest.h>

#include "Corvel/Rpc.hpp"
#include "Corvel/Utils/Base64.hpp"

namespace corvel {
namespace {

// Appends byte by byte so that a zero byte stays in the string; built from a plain C literal, the
// text would end there.
std::string bytesOf(std::initializer_list<int> xs) {
  std::string s;
  for (int x : xs) s.push_back(static_cast<char>(x));
  return s;
}

TEST(Base64, KnownTextsAndStrictRefusals) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // Traced for "f": 0x66 is 01100110, the first six bits are 25 (Z), the remaining 10 is filled up
  // to 100000, 32 (g), and two padding signs complete the group of four. The byte cases reach +
  // and /, the last two signs of the alphabet.
  const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                        {bytesOf({0, 255, 128}), "AP+A"}, {bytesOf({0xfb, 0xff}), "+/8="}};
  for (const auto& c : cases) {
    EXPECT_EQ(encodeBase64(c.bytes), c.text);
    auto back = decodeBase64(c.text);
    ASSERT_TRUE(back.isOk()) << c.text << ": " << back.error();
    EXPECT_EQ(back.value(), c.bytes);
  }
  // "Zh==" and "Zm9=" have the right shape, but their unused low bits are not zero: h is 100001,
  // where only the first two bits carry data. Refusing them leaves one accepted text for each byte
  // string.
  for (std::string bad : {"Zg=", "Zg", "Z===", "Zg==Zg==", "Zm9v\n", "Zm-v", "Zh==", "Zm9=", "=Zm9"})
    EXPECT_TRUE(decodeBase64(bad).isBad()) << bad;
}

// The limit is inclusive: 10000 bytes pass at 10000 and fail at 9999, with the limit named in the
// message.
TEST(ZlibLimit, StopsAtTheNamedLimit) {
  std::string z = compressZlib(std::string(10000, 'a'));
  EXPECT_EQ(decompressZlib(z, 10000).value(), std::string(10000, 'a'));
  auto over = decompressZlib(z, 9999);
  ASSERT_TRUE(over.isBad());
  EXPECT_TRUE(over.error().starts_with("Zlib: ")) << over.error();
  EXPECT_NE(over.error().find("9999"), std::string::npos) << over.error();
  // The unbounded form is unchanged.
  EXPECT_EQ(decompressZlib(z).value().size(), 10000u);
}

// Builds the pair directly as values, for inputs that are awkward to write as JSON text.
JSValue pair(JSValue a, JSValue b) { return JSValue::array({std::move(a), std::move(b)}); }

TEST(Compressed, WritesPlainBelowThresholdAndZlibFromIt) {
  struct Case {
    std::size_t size;
    int64_t encoding;
  };
  const Case cases[] = {{0, 0}, {1, 0}, {4095, 0}, {4096, 1}, {100000, 1}};
  for (const auto& c : cases) {
    std::string payload(c.size, 'x');
    // Every seventh byte gets a varying value, starting with 0 and going above 127 in the larger
    // payloads, so the round trip covers more than plain letters.
    for (std::size_t i = 0; i < payload.size(); i += 7) payload[i] = static_cast<char>(i % 256);
    JSValue v = showJSON(packCompressed(payload));
    ASSERT_TRUE(v.isArray());
    ASSERT_EQ(v.asArray().size(), 2u);
    EXPECT_EQ(v.asArray()[0], JSValue::integer(c.encoding)) << c.size;
    if (c.encoding == 1) {
      // Only the Base64 form is checked, since the exact compressed bytes may differ between zlib
      // versions. The round trip below proves the content.
      EXPECT_TRUE(decodeBase64(v.asArray()[1].asString()).isOk());
    }
    // Goes through real JSON text, so escaping and parsing are part of the round trip.
    auto back = readJSON<Compressed>(parseJSON(encodeJSON(v)).value());
    ASSERT_TRUE(back.isOk()) << back.error();
    EXPECT_EQ(back.value().getCompressed, payload) << c.size;
  }
  EXPECT_EQ(encodeJSON(showJSON(packCompressed(""))), "[0,\"\"]");
  // Byte 0 escaped by the writer, bytes above 127 one character each.
  EXPECT_EQ(encodeJSON(showJSON(packCompressed(bytesOf({0, 'a', 0xe9})))), "[0,\"\\u0000a\xc3\xa9\"]");
}

TEST(Compressed, TextGoesAsUtf8Bytes) {
  Compressed c = toCompressed("\xc3\xa9");  // one character, two bytes
  EXPECT_EQ(c.getCompressed.size(), 2u);
  // The threshold counts bytes: 2048 two-byte characters are compressed.
  std::string text;
  for (int i = 0; i < 2048; ++i) text += "\xc3\xa9";
  // 2048 characters of two bytes make 4096 bytes, just enough for encoding 1; counting characters
  // would have given 0.
  EXPECT_EQ(showJSON(toCompressed(text)).asArray()[0], JSValue::integer(1));
  EXPECT_EQ(toCompressed("abc"), packCompressed("abc"));
  EXPECT_EQ(show(packCompressed("a\"")), "Compressed {getCompressed = \"a\\\"\"}");
}

TEST(Compressed, ReadingFailures) {
  std::string notZlib = encodeBase64("not a zlib stream");
  struct Case {
    std::string json;
    std::string prefix;
  };
  // The order of checks shows in the messages: first the shape of the pair, then the encoding
  // number, then the text. ["x",5] is wrong in both halves and reports the number. The last case
  // has a character that does not fit in one byte.
  const Case cases[] = {
      {"[1]", "Unable to read Pair"},
      {"[0,\"a\",1]", "Unable to read Pair"},
      {"{}", "Unable to read Pair"},
      {"[\"0\",\"a\"]", "Unable to read Int"},
      {"[0,5]", "readJSON{Lazy.ByteString}: unable to parse string value"},
      {"[\"x\",5]", "Unable to read Int"},
      {"[2,\"\"]", "Unknown RPC encoding type: 2"},
      {"[1,\"Zg=\"]", "Base64: "},
      {"[1,\"" + notZlib + "\"]", "Zlib: "},
      {"[0,\"\xe2\x82\xac\"]", "Compressed payload holds a character above U+00FF"},
  };
  for (const auto& c : cases) {
    auto r = readJSON<Compressed>(parseJSON(c.json).value());
    ASSERT_TRUE(r.isBad()) << c.json;
    EXPECT_TRUE(r.error().starts_with(c.prefix)) << c.json << " -> " << r.error();
  }
  EXPECT_EQ(readJSON<Compressed>(parseJSON("[2,\"\"]").value()).error(), "Unknown RPC encoding type: 2");
  // 0.4 rounds to encoding 0.
  auto r = readJSON<Compressed>(pair(JSValue::dbl(0.4), JSValue::string("ab")));
  ASSERT_TRUE(r.isOk());
  EXPECT_EQ(r.value().getCompressed, "ab");
  // Lists: the first failing element decides.
  EXPECT_EQ(readJSON<std::vector<Compressed>>(parseJSON("{}").value()).error(), "Unable to read list");
  // Elements 3 and 4 are both unknown encodings; the error names 3 because it comes first.
  EXPECT_EQ(readJSON<std::vector<Compressed>>(parseJSON("[[0,\"a\"],[3,\"\"],[4,\"\"]]").value()).error(),
            "Unknown RPC encoding type: 3");
  EXPECT_EQ(encodeJSON(showJSON(std::vector<Compressed>{packCompressed("a"), packCompressed("b")})),
            "[[0,\"a\"],[0,\"b\"]]");
}

TEST(Compressed, SmallBombFailsAtTheLimit) {
  // 1 MiB of zeros compresses to about a kilobyte.
  JSValue bomb = showJSON(packCompressed(std::string(std::size_t{1} << 20, '\0')));
  auto r = readCompressed(bomb, 4096);
  ASSERT_TRUE(r.isBad());
  EXPECT_TRUE(r.error().starts_with("Zlib: ")) << r.error();
  EXPECT_NE(r.error().find("4096"), std::string::npos);
  // Text longer than any stream for the limit is refused before decoding.
  auto tooLong = readCompressed(pair(JSValue::integer(1), JSValue::string(std::string(8000, '!'))), 4096);
  // The text is not valid Base64, yet the error begins with "Zlib: ", which shows that the length
  // is checked before any decoding.
  ASSERT_TRUE(tooLong.isBad());
  EXPECT_TRUE(tooLong.error().starts_with("Zlib: ")) << tooLong.error();
  EXPECT_TRUE(readCompressed(bomb).isOk());
}

}  // namespace
}  // namespace corvel
