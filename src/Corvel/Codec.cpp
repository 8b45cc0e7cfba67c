#include "Corvel/Codec.hpp"

#include <zlib.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "Corvel/Show.hpp"

namespace corvel {

namespace {
constexpr std::size_t compressChunk = 16368;
constexpr std::size_t decompressChunk = 32752;
const std::string component = "Zlib: zlib decompression: ";
}  // namespace

std::string compressZlib(std::string_view bytes) {
  z_stream zs{};
  if (deflateInit2(&zs, 3, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib: cannot initialise compression");
  std::string out;
  std::string buf(compressChunk, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  std::size_t remaining = bytes.size();
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0 && remaining > 0) {
      uInt take = static_cast<uInt>(std::min<std::size_t>(remaining, 1u << 30));
      zs.avail_in = take;
      remaining -= take;
    }
    zs.next_out = reinterpret_cast<Bytef*>(buf.data());
    zs.avail_out = static_cast<uInt>(buf.size());
    rc = deflate(&zs, remaining == 0 ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) {
      deflateEnd(&zs);
      throw std::runtime_error("zlib: compression failed");
    }
    out.append(buf.data(), buf.size() - zs.avail_out);
  }
  deflateEnd(&zs);
  return out;
}

Result<std::string> decompressZlib(std::string_view bytes) {
  return decompressZlib(bytes, std::numeric_limits<std::size_t>::max());
}

std::size_t maxCompressedSize(std::size_t maxSize) { return compressBound(maxSize); }

Result<std::string> decompressZlib(std::string_view bytes, std::size_t maxSize) {
  z_stream zs{};
  if (inflateInit2(&zs, 15) != Z_OK) throw std::runtime_error("zlib: cannot initialise decompression");
  std::string out;
  std::string buf(decompressChunk, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  std::size_t remaining = bytes.size();
  while (true) {
    if (zs.avail_in == 0 && remaining > 0) {
      uInt take = static_cast<uInt>(std::min<std::size_t>(remaining, 1u << 30));
      zs.avail_in = take;
      remaining -= take;
    }
    zs.next_out = reinterpret_cast<Bytef*>(buf.data());
    zs.avail_out = static_cast<uInt>(buf.size());
    int rc = inflate(&zs, Z_NO_FLUSH);
    std::size_t produced = buf.size() - zs.avail_out;
    if (produced > maxSize - out.size()) {
      inflateEnd(&zs);
      return Bad(component + "decompressed data exceeds the limit of " + show(static_cast<uint64_t>(maxSize)) +
                 " bytes");
    }
    out.append(buf.data(), produced);
    if (rc == Z_STREAM_END) {
      bool trailing = zs.avail_in > 0 || remaining > 0;
      inflateEnd(&zs);
      // Bytes after the stream are not data of this payload: accepting them would hide corruption.
      if (trailing) return Bad(component + "trailing data after the end of the compressed data stream");
      return Ok(std::move(out));
    }
    if (rc == Z_NEED_DICT) {
      inflateEnd(&zs);
      return Bad(component + "compressed data stream requires custom dictionary");
    }
    if (rc == Z_DATA_ERROR) {
      std::string msg = zs.msg ? zs.msg : "data error";
      inflateEnd(&zs);
      return Bad(component + "compressed data stream format error (" + msg + ")");
    }
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && remaining == 0) {
      inflateEnd(&zs);
      return Bad(component + "premature end of compressed data stream");
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      inflateEnd(&zs);
      throw std::runtime_error("zlib: decompression failed");
    }
  }
}

}  // namespace corvel
