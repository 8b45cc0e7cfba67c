#include "Corvel/Curl/Internal.hpp"

#include <array>
#include <cstddef>
#include <cstring>

namespace corvel {

namespace {
constexpr std::array<const char*, 84> curlCodeNames = {
    "CurlOK", "CurlUnspportedProtocol", "CurlFailedInit", "CurlUrlMalformat", "CurlUrlMalformatUser",
    "CurlCouldntResolveProxy", "CurlCouldntResolveHost", "CurlCouldntConnect", "CurlFtpWeirdServerReply",
    "CurlFtpAccessDenied", "CurlFtpUserPasswordIncorrect", "CurlFtpWeirdPassReply", "CurlFtpWeirdUserReply",
    "CurlFtpWeirdPASVReply", "CurlFtpWeird227Format", "CurlFtpCantGetHost", "CurlFtpCantReconnect",
    "CurlFtpCouldnSetBinary", "CurlPartialFile", "CurlFtpCouldntRetrFile", "CurlFtpWriteError",
    "CurlFtpQuoteError", "CurlHttpReturnedError", "CurlWriteError", "CurlMalformatError", "CurlFtpCouldnStorFile",
    "CurlReadError", "CurlOutOfMemory", "CurlOperationTimeout", "CurlFtpCouldntSetAscii", "CurlFtpPortFailed",
    "CurlFtpCouldntUseRest", "CurlFtpCouldntGetSize", "CurlHttpRangeError", "CurlHttpPostError",
    "CurlSSLConnectError", "CurlBadDownloadResume", "CurlFileCouldntReadFile", "CurlLDAPCannotBind",
    "CurlLDPAPSearchFailed", "CurlLibraryNotFound", "CurlFunctionNotFound", "CurlAbortedByCallback",
    "CurlBadFunctionArgument", "CurlBadCallingOrder", "CurlInterfaceFailed", "CurlBadPasswordEntered",
    "CurlTooManyRedirects", "CurlUnknownTelnetOption", "CurlTelnetOptionSyntax", "CurlObsolete",
    "CurlSSLPeerCertificate", "CurlGotNothing", "CurlSSLEngineNotFound", "CurlSSLEngineSetFailed", "CurlSendError",
    "CurlRecvError", "CurlShareInUse", "CurlSSLCertProblem", "CurlSSLCipher", "CurlSSLCACert",
    "CurlBadContentEncoding", "CurlLDAPInvalidUrl", "CurlFilesizeExceeded", "CurlFtpSSLFailed",
    "CurlSendFailRewind", "CurlSSLEngineInitFailed", "CurlLoginDenied", "CurlTFtpNotFound", "CurlTFtpPerm",
    "CurlTFtpDiskFull", "CurlTFtpIllegal", "CurlTFtpUnknownId", "CurlTFtpExists", "CurlTFtpNoSuchUser",
    "CurlConvFailed", "CurlConvReqd", "CurlSSLCACertBadFile", "CurlRemoveFileNotFound", "CurlSSH",
    "CurlSSLShutdownFailed", "CurlAgain", "CurlSSLCRLBadFile", "CurlSSLIssuerError"};

constexpr std::array<const char*, 8> mcodeNames = {
    "CurlmCallMultiPerform", "CurlmOK",           "CurlmBadHandle", "CurlmBadEasyHandle",
    "CurlmOutOfMemory",      "CurlmInternalError", "CurlmBadSocket", "CurlmUnknownOption"};

void showUnknown(int prec, const char* name, int32_t n, std::string& out) {
  if (prec >= 11) out.push_back('(');
  out.append(name);
  out.push_back(' ');
  showsPrec(11, static_cast<int64_t>(n), out);
  if (prec >= 11) out.push_back(')');
}
}  // namespace

std::string curlCodeName(CurlCode c) {
  auto n = static_cast<int32_t>(c);
  if (n >= 0 && static_cast<std::size_t>(n) < curlCodeNames.size()) return curlCodeNames[static_cast<std::size_t>(n)];
  return "CurlUnknown " + show(static_cast<int64_t>(n));
}

CurlMCode toMCode(int32_t raw) {
  if (raw >= -1 && raw <= 6) return {static_cast<CurlMCode::Kind>(raw + 1), 0};
  return {CurlMCode::Kind::CurlmUnknown, raw};
}

CurlMsgCode toMsgCode(int32_t raw) {
  if (raw == 0) return {CurlMsgCode::Kind::CurlMsgNone, 0};
  if (raw == 1) return {CurlMsgCode::Kind::CurlMsgDone, 0};
  return {CurlMsgCode::Kind::CurlMsgUnknown, raw};
}

int32_t fromMsgCode(const CurlMsgCode& c) {
  switch (c.kind) {
    case CurlMsgCode::Kind::CurlMsgNone: return 0;
    case CurlMsgCode::Kind::CurlMsgDone: return 1;
    case CurlMsgCode::Kind::CurlMsgUnknown: break;
  }
  return c.unknown;
}

CurlMsg readCurlMsg(const CURLMsg* record) {
  // Read as the 32-bit integer it is: libcurl may report kinds its enumeration does not name.
  int32_t kind = 0;
  std::memcpy(&kind, reinterpret_cast<const char*>(record) + offsetof(CURLMsg, msg), sizeof kind);
  return {toMsgCode(kind), record->easy_handle,
          CurlCode{static_cast<int32_t>(record->data.result)}};
}

void ShowTraits<CurlMCode>::showsPrec(int prec, const CurlMCode& c, std::string& out) {
  if (c.kind == CurlMCode::Kind::CurlmUnknown) return showUnknown(prec, "CurlmUnknown", c.unknown, out);
  out.append(mcodeNames[static_cast<std::size_t>(c.kind)]);
}

void ShowTraits<CurlMsgCode>::showsPrec(int prec, const CurlMsgCode& c, std::string& out) {
  switch (c.kind) {
    case CurlMsgCode::Kind::CurlMsgNone: out.append("CurlMsgNone"); return;
    case CurlMsgCode::Kind::CurlMsgDone: out.append("CurlMsgDone"); return;
    case CurlMsgCode::Kind::CurlMsgUnknown: break;
  }
  showUnknown(prec, "CurlMsgUnknown", c.unknown, out);
}

}  // namespace corvel
