/*
 * Runs compressZlib and decompressZlib over whole strings and pins both the bytes and the error
 * texts they give. Good streams must come back unchanged. Streams that are cut, altered, extended
 * or built with a dictionary must fail, each with its own message. The dictionary stream is made
 * with zlib directly.
 */
#include "Corvel/Codec.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace corvel;

namespace {
const std::string premature = "Zlib: zlib decompression: premature end of compressed data stream";
bool startsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }
}  // namespace

TEST(CodecTest, EmptyInputGivesTheMinimalStream) {
  // 78 5E is the zlib header, 03 00 an empty final block, and the last four bytes the Adler-32
  // checksum of no data, which is 1. The length 8 is given because the literal holds NUL bytes.
  EXPECT_EQ(compressZlib(""), std::string("\x78\x5E\x03\x00\x00\x00\x00\x01", 8));
}

TEST(CodecTest, RoundTrip) {
  std::string big;
  // 251 is prime, so the bytes repeat only after 251 steps; i = 1 gives 7919 % 251 = 138. The
  // largest product, about 792 million, still fits an int.
  for (int i = 0; i < 100000; ++i) big += static_cast<char>((i * 7919) % 251);
  for (const std::string& in : {std::string(), std::string("hello"), std::string(70000, 'a'), big}) {
    std::string z = compressZlib(in);
    EXPECT_EQ(z.substr(0, 2), "\x78\x5E");
    auto back = decompressZlib(z);
    ASSERT_TRUE(back.isOk()) << back.error();
    EXPECT_EQ(back.value(), in);
  }
}

TEST(CodecTest, DamagedStreams) {
  std::string z = compressZlib("some payload that is long enough");
  EXPECT_EQ(decompressZlib("").error(), premature);
  for (std::size_t cut : {std::size_t{1}, z.size() / 2, z.size() - 1}) EXPECT_EQ(decompressZlib(z.substr(0, cut)).error(), premature);

  std::string badSum = z;
  // The stream ends with its checksum, so flipping the last bit leaves the compressed data intact
  // and only the sum wrong.
  badSum.back() = static_cast<char>(badSum.back() ^ 1);
  auto r = decompressZlib(badSum);
  ASSERT_TRUE(r.isBad());
  EXPECT_TRUE(startsWith(r.error(), "Zlib: zlib decompression: compressed data stream format error (")) << r.error();

  std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8);
  EXPECT_TRUE(startsWith(decompressZlib(gzip).error(), "Zlib: zlib decompression: compressed data stream format error ("));
}

TEST(CodecTest, TrailingInputIsAFailure) {
  std::string z = compressZlib("abc");
  auto extra = decompressZlib(z + "xyz");
  ASSERT_TRUE(extra.isBad());
  EXPECT_TRUE(startsWith(extra.error(), "Zlib: "));
  EXPECT_TRUE(decompressZlib(z + compressZlib("def")).isBad());
}

TEST(CodecTest, PresetDictionaryIsRefused) {
  z_stream zs{};
  ASSERT_EQ(deflateInit(&zs, 3), Z_OK);
  const char dict[] = "dictionary";
  // Must come after deflateInit and before the first deflate, so that the header announces the
  // dictionary. The size leaves out the closing NUL.
  deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(dict), sizeof dict - 1);
  std::string in = "dictionary text", out(256, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  // avail_out is the room left over, so the subtraction leaves just the bytes written.
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  EXPECT_EQ(decompressZlib(out).error(), "Zlib: zlib decompression: compressed data stream requires custom dictionary");
}
