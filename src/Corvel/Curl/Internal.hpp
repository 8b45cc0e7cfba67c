// Value types of libcurl's multi interface: return codes, message kinds and completion messages,
// the transfer result code with its names, and the typed easy options that requests carry.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Show.hpp"

namespace corvel {

// One libcurl easy option with its typed value (a list of texts is an slist option; null clears a
// text option, dropping a default libcurl was built with).
struct EasyOption {
  using Value = std::variant<long, std::string, std::vector<std::string>, std::nullptr_t>;
  CURLoption option;
  Value value;
  friend bool operator==(const EasyOption&, const EasyOption&) = default;
};

// libcurl's result code of one transfer, 0 being success; any number is representable.
enum class CurlCode : int32_t {};
inline constexpr CurlCode curlOK{0};

// "CurlOK", "CurlCouldntConnect", ...; numbers without a name read "CurlUnknown " and the number.
std::string curlCodeName(CurlCode c);

// The return value of a multi function.
struct CurlMCode {
  enum class Kind {
    CurlmCallMultiPerform,
    CurlmOK,
    CurlmBadHandle,
    CurlmBadEasyHandle,
    CurlmOutOfMemory,
    CurlmInternalError,
    CurlmBadSocket,
    CurlmUnknownOption,
    CurlmUnknown
  };
  Kind kind = Kind::CurlmOK;
  int32_t unknown = 0;  // the number, for CurlmUnknown only
  friend bool operator==(const CurlMCode&, const CurlMCode&) = default;
};
CurlMCode toMCode(int32_t raw);

// The kind of a message read from a multi handle.
struct CurlMsgCode {
  enum class Kind { CurlMsgNone, CurlMsgDone, CurlMsgUnknown };
  Kind kind = Kind::CurlMsgNone;
  int32_t unknown = 0;  // the number, for CurlMsgUnknown only
  friend bool operator==(const CurlMsgCode&, const CurlMsgCode&) = default;
};
CurlMsgCode toMsgCode(int32_t raw);
int32_t fromMsgCode(const CurlMsgCode& c);

// A copy of one libcurl message record; the handle only identifies the request.
struct CurlMsg {
  CurlMsgCode cmMessage;
  CURL* cmHandle = nullptr;
  CurlCode cmResult = curlOK;
  friend bool operator==(const CurlMsg&, const CurlMsg&) = default;
};
// Reads the three fields of libcurl's record at once, whatever the kind.
CurlMsg readCurlMsg(const CURLMsg* record);

template <>
struct ShowTraits<CurlMCode> {
  static void showsPrec(int prec, const CurlMCode& c, std::string& out);
};
template <>
struct ShowTraits<CurlMsgCode> {
  static void showsPrec(int prec, const CurlMsgCode& c, std::string& out);
};

}  // namespace corvel
