// The system's structured error: CorvelException with its ErrorCode classification, its text form,
// its user-facing texts and exit statuses, and its JSON wire form ([case name, [arguments]]).
// A CorvelException is an ordinary value carried by GenericResult, never thrown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/THH/Enum.hpp"

namespace corvel {

// Wire texts of the error codes (also part of the constants table).
inline constexpr std::string_view errorsEcodeResolver = "resolver_error";
inline constexpr std::string_view errorsEcodeNores = "insufficient_resources";
inline constexpr std::string_view errorsEcodeTempNores = "temp_insufficient_resources";
inline constexpr std::string_view errorsEcodeInval = "wrong_input";
inline constexpr std::string_view errorsEcodeState = "wrong_state";
inline constexpr std::string_view errorsEcodeNoent = "unknown_entity";
inline constexpr std::string_view errorsEcodeExists = "already_exists";
inline constexpr std::string_view errorsEcodeNotunique = "resource_not_unique";
inline constexpr std::string_view errorsEcodeFault = "internal_error";
inline constexpr std::string_view errorsEcodeEnviron = "environment_error";

#define CORVEL_ERROR_CODE_CASES(X)                                                              \
  X(ECodeResolver, errorsEcodeResolver) X(ECodeNoRes, errorsEcodeNores)                         \
  X(ECodeTempNoRes, errorsEcodeTempNores) X(ECodeInval, errorsEcodeInval)                       \
  X(ECodeState, errorsEcodeState) X(ECodeNoEnt, errorsEcodeNoent)                               \
  X(ECodeExists, errorsEcodeExists) X(ECodeNotUnique, errorsEcodeNotunique)                     \
  X(ECodeFault, errorsEcodeFault) X(ECodeEnviron, errorsEcodeEnviron)
CORVEL_DECLARE_ENUM_TEXT(ErrorCode, errorCode, CORVEL_ERROR_CODE_CASES)
CORVEL_ENUM_JSON(ErrorCode)

// The argument shapes of the exception cases; the wire reader checks the arity by them.
enum class ExcShape : int {
  None,         // no argument
  Text,         // message
  TextDetails,  // message, detail lines
  IntInt,       // two integers
  TextCode,     // message, error code
  TextIntText,  // text, integer, text
  TextText,     // two texts
  Hooks,        // list of (node, script, output)
};

// The 43 cases in declaration order, with their argument shapes.
#define CORVEL_EXCEPTION_CASES(X)                                                              \
  X(GenericError, Text) X(LockError, Text) X(PidFileLockError, Text) X(HypervisorError, Text)  \
  X(ProgrammerError, Text) X(BlockDeviceError, Text) X(ConfigurationError, Text)               \
  X(ConfigVerifyError, TextDetails) X(ConfigVersionMismatch, IntInt) X(ReservationError, Text) \
  X(RemoteError, Text) X(SignatureError, Text) X(ParameterError, Text)                         \
  X(ResultValidationError, Text) X(OpPrereqError, TextCode) X(OpExecError, Text)               \
  X(OpResultError, Text) X(OpCodeUnknown, Text) X(JobLost, Text) X(JobFileCorrupted, Text)     \
  X(ResolverError, TextIntText) X(HooksFailure, Text) X(HooksAbort, Hooks)                     \
  X(UnitParseError, Text) X(ParseError, Text) X(TypeEnforcementError, Text)                    \
  X(X509CertError, TextText) X(TagError, Text) X(CommandError, Text) X(StorageError, Text)     \
  X(InotifyError, Text) X(JobQueueError, Text) X(JobQueueDrainError, Text)                     \
  X(JobQueueFull, None) X(ConfdMagicError, Text) X(ConfdClientError, Text)                     \
  X(UdpDataSizeError, Text) X(NoCtypesError, Text) X(IPAddressError, Text) X(LuxiError, Text)  \
  X(QueryFilterParseError, Text) X(RapiTestResult, Text) X(FileStoragePathError, Text)

// The case of an exception; its raw value is the case name.
CORVEL_DECLARE_ENUM_NAMES(ExcKind, excKind, CORVEL_EXCEPTION_CASES)

// The argument shape of a case.
ExcShape excShape(ExcKind k);

// One hook script's result: node name, script name, output.
using HookResult = std::tuple<std::string, std::string, std::string>;

class CorvelException {
 public:
  using Kind = ExcKind;

  // One factory per case, named after it, taking the case's arguments in order.
#define CORVEL_EXC_TEXT_FACTORY_(name, shape) CORVEL_EXC_FACTORY_##shape(name)
#define CORVEL_EXC_FACTORY_Text(name) \
  static CorvelException name(std::string msg) { return CorvelException(Kind::name, std::move(msg)); }
#define CORVEL_EXC_FACTORY_None(name)
#define CORVEL_EXC_FACTORY_TextDetails(name)
#define CORVEL_EXC_FACTORY_IntInt(name)
#define CORVEL_EXC_FACTORY_TextCode(name)
#define CORVEL_EXC_FACTORY_TextIntText(name)
#define CORVEL_EXC_FACTORY_TextText(name)
#define CORVEL_EXC_FACTORY_Hooks(name)
  CORVEL_EXCEPTION_CASES(CORVEL_EXC_TEXT_FACTORY_)
#undef CORVEL_EXC_TEXT_FACTORY_
#undef CORVEL_EXC_FACTORY_Text
#undef CORVEL_EXC_FACTORY_None
#undef CORVEL_EXC_FACTORY_TextDetails
#undef CORVEL_EXC_FACTORY_IntInt
#undef CORVEL_EXC_FACTORY_TextCode
#undef CORVEL_EXC_FACTORY_TextIntText
#undef CORVEL_EXC_FACTORY_TextText
#undef CORVEL_EXC_FACTORY_Hooks

  static CorvelException ConfigVerifyError(std::string msg, std::vector<std::string> details);
  static CorvelException ConfigVersionMismatch(int64_t a, int64_t b);
  static CorvelException OpPrereqError(std::string msg, ErrorCode code);
  static CorvelException ResolverError(std::string host, int64_t n, std::string text);
  static CorvelException X509CertError(std::string a, std::string b);
  static CorvelException HooksAbort(std::vector<HookResult> results);
  static CorvelException JobQueueFull();

  // A case of shape Text with the message; a programming error for the other shapes.
  static CorvelException withMessage(Kind k, std::string msg);

  // The Error interface: a bare message becomes a GenericError.
  static CorvelException strMsg(std::string msg) { return GenericError(std::move(msg)); }
  // Two failures as one (choice, annotateError): the case and arguments of a, or of b when a is
  // a bare GenericError (a prefix built by strMsg), with a's message followed by b's. A case
  // without a message (JobQueueFull) stays as it is.
  static CorvelException join(const CorvelException& a, const CorvelException& b);

  Kind kind() const { return kind_; }
  // First text argument: the message, the host name of ResolverError, the first text of
  // X509CertError; empty for the cases without one.
  const std::string& message() const { return text1_; }
  // Second text: the last argument of ResolverError and X509CertError.
  const std::string& text2() const { return text2_; }
  // Integers: both of ConfigVersionMismatch; the first is ResolverError's number.
  int64_t int1() const { return int1_; }
  int64_t int2() const { return int2_; }
  ErrorCode code() const { return code_; }
  const std::vector<std::string>& details() const { return details_; }
  const std::vector<HookResult>& hookResults() const { return hooks_; }

  // Same case and pairwise equal arguments (unused members stay at their defaults).
  friend bool operator==(const CorvelException&, const CorvelException&) = default;

 private:
  CorvelException(Kind k, std::string text1) : kind_(k), text1_(std::move(text1)) {}
  Kind kind_;
  std::string text1_;
  std::string text2_;
  int64_t int1_ = 0;
  int64_t int2_ = 0;
  ErrorCode code_ = ErrorCode::ECodeResolver;
  std::vector<std::string> details_;
  std::vector<HookResult> hooks_;
};

// CorvelException as a failure type of the result operations (failError, choice, annotateError,
// toErrorStr).
template <>
struct ErrorTraits<CorvelException> {
  static CorvelException strMsg(std::string t) { return CorvelException::strMsg(std::move(t)); }
  static CorvelException join(const CorvelException& a, const CorvelException& b) { return CorvelException::join(a, b); }
};

// The case name, e.g. "OpPrereqError".
std::string excName(const CorvelException& e);

// The user-facing text of an exception.
std::string formatError(const CorvelException& e);

// 2 for ConfigurationError and ConfigVerifyError, 1 for every other case.
int errorExitCode(const CorvelException& e);

// Turns a failure holding an exception into a failure holding its formatError text.
template <class T>
Result<T> errToResult(const GenericResult<CorvelException, T>& r) {
  if (r.isOk()) return Result<T>::ok(r.value());
  return Result<T>::bad(formatError(r.error()));
}

// An absent value fails with GenericError msg.
template <class T>
GenericResult<CorvelException, T> maybeToError(std::string msg, std::optional<T> v) {
  if (!v) return GenericResult<CorvelException, T>::bad(CorvelException::GenericError(std::move(msg)));
  return GenericResult<CorvelException, T>::ok(std::move(*v));
}

// Text form at a context level: parenthesised at 11 or more, except for JobQueueFull.
void showsPrecException(int prec, const CorvelException& e, std::string& out);

template <class T, class>
struct ShowTraits;
template <>
struct ShowTraits<CorvelException, void> {
  static void showsPrec(int prec, const CorvelException& e, std::string& out) {
    showsPrecException(prec, e, out);
  }
};

// The wire form: [case name, [arguments in declaration order]].
JSValue saveCorvelException(const CorvelException& e);
// Reads the wire form; the failure texts are fixed (shape, unknown name, argument readers).
Result<CorvelException> loadCorvelException(const JSValue& v);

template <>
struct JSONTraits<CorvelException, void> {
  static JSValue show(const CorvelException& e);
  static Result<CorvelException> read(const JSValue& v);
};

}  // namespace corvel
