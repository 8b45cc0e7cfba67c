/*
 * Checks the failure type CorvelException from four sides: its JSON wire form, its printed form,
 * the message and exit code shown to a user, and how the result operations carry it. A builder of
 * one sample per kind feeds the round-trip and exit-code tests, so those two follow the
 * enumeration as it grows. The rest are tables of a value and its exact expected text, compared in
 * a loop, with two small helpers that turn either outcome, a value or a failure, into one
 * comparable string. The tests share no state and can run in any order.
 */
#include "Corvel/Errors.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "Corvel/JSON/Conv.hpp"
#include "Corvel/Show.hpp"

namespace corvel {
namespace {

using CE = CorvelException;

// One value of every case, with texts that need escaping on the way.
std::vector<CE> everyCase() {
  // The literal is split after the bytes of é because a hex escape takes in every hex digit that
  // follows, so an unsplit "\xa91" would be a single out-of-range escape. The text mixes a quote,
  // a backslash, a newline, a tab and two- and three-byte UTF-8 characters.
  const std::string odd = "q\"b\\s\nt\tu\xc3\xa9" "1 \xe2\x82\xac";
  std::vector<CE> out;
  // The switch goes by shape, not by kind, so a new kind with one text is covered without a change
  // here. The other shapes build one fixed kind, which suits a table where each of them belongs to
  // a single kind.
  for (ExcKind k : enumAll<ExcKind>()) {
    switch (excShape(k)) {
      case ExcShape::Text:
        // The kind's name is added to the text, so two one-text kinds differ in their payload as
        // well as in their kind.
        out.push_back(CE::withMessage(k, odd + std::string(enumName(k))));
        break;
      case ExcShape::None:
        out.push_back(CE::JobQueueFull());
        break;
      case ExcShape::TextDetails:
        // The empty detail in the middle must survive as an element of its own, neither dropped
        // nor joined to its neighbours.
        out.push_back(CE::ConfigVerifyError(odd, {"a", "", odd}));
        break;
      case ExcShape::IntInt:
        // INT64_MAX has no exact double, so a conversion through floating point on the way would
        // change it and break the round trip.
        out.push_back(CE::ConfigVersionMismatch(-1, INT64_MAX));
        break;
      case ExcShape::TextCode:
        out.push_back(CE::OpPrereqError(odd, ErrorCode::ECodeTempNoRes));
        break;
      case ExcShape::TextIntText:
        // INT64_MIN is the other end of the range: its magnitude does not fit in int64_t, so a
        // reader that parses the digits first and negates afterwards would overflow.
        out.push_back(CE::ResolverError("host", INT64_MIN, odd));
        break;
      case ExcShape::TextText:
        out.push_back(CE::X509CertError(odd, ""));
        break;
      case ExcShape::Hooks:
        // Two entries, the second with empty output, check that the list keeps its length and
        // order and that an empty text stays distinct from a missing one.
        out.push_back(CE::HooksAbort({{"n1", "s1", odd}, {"n2", "s2", ""}}));
        break;
    }
  }
  return out;
}

// Pins the order of the enumeration as well as its size: indices 0, 22, 33 and 42 are looked up by
// position, so inserting or moving a kind shows up here even when the total is corrected.
TEST(ErrorsTest, CaseTable) {
  auto all = enumAll<ExcKind>();
  ASSERT_EQ(all.size(), 43u);
  EXPECT_EQ(enumName(all[0]), "GenericError");
  EXPECT_EQ(enumName(all[22]), "HooksAbort");
  EXPECT_EQ(enumName(all[33]), "JobQueueFull");
  EXPECT_EQ(enumName(all[42]), "FileStoragePathError");
  int oneText = 0;
  for (auto k : all) oneText += excShape(k) == ExcShape::Text;
  // Of the 43 kinds, 36 carry one text. The 7 left over match the 7 other shapes that everyCase()
  // handles, one kind for each.
  EXPECT_EQ(oneText, 36);
}

// Each sample is read back twice, once from the JSON value in memory and once after encoding to
// text and parsing. The second pass is what exercises string escaping and number printing, which
// the first never reaches.
TEST(ErrorsTest, WireRoundTripOfEveryCase) {
  auto all = everyCase();
  for (const auto& e : all) {
    JSValue j = showJSON(e);
    auto back = readJSON<CE>(j);
    // A fatal assertion, because the next line takes the value, which a failed read does not have.
    ASSERT_TRUE(back.isOk()) << show(e) << ": " << back.error();
    EXPECT_EQ(back.value(), e) << show(e);
    // Through the text of the wire as well.
    auto reparsed = parseJSON(encodeJSON(j));
    ASSERT_TRUE(reparsed.isOk());
    EXPECT_EQ(readJSON<CE>(reparsed.value()).value(), e);
  }
  // The list functions are separate entry points, so they get the whole sample at once and then
  // the empty list, which must come back empty and not as a failure.
  auto list = readJSONs<CE>(showJSONs(all));
  ASSERT_TRUE(list.isOk());
  EXPECT_EQ(list.value(), all);
  EXPECT_EQ(readJSONs<CE>(showJSONs(std::vector<CE>{})).value(), std::vector<CE>{});
}

// Fixes the exact bytes sent: a two-element array of the name and an argument array. A lone
// argument is still wrapped, so HooksAbort with no entries gives [[]], one argument that is an
// empty list, while JobQueueFull gives [], no argument at all.
TEST(ErrorsTest, WireForm) {
  struct Case {
    CE e;
    const char* json;
  } cases[] = {
      {CE::GenericError("msg"), R"(["GenericError",["msg"]])"},
      {CE::JobQueueFull(), R"(["JobQueueFull",[]])"},
      {CE::ConfigVersionMismatch(1, 2), R"(["ConfigVersionMismatch",[1,2]])"},
      {CE::ConfigVerifyError("msg", {"a", "b"}), R"(["ConfigVerifyError",["msg",["a","b"]]])"},
      {CE::OpPrereqError("m", ErrorCode::ECodeInval), R"(["OpPrereqError",["m","wrong_input"]])"},
      {CE::ResolverError("h", -3, "t"), R"(["ResolverError",["h",-3,"t"]])"},
      {CE::X509CertError("a", "b"), R"(["X509CertError",["a","b"]])"},
      {CE::HooksAbort({{"n", "s", "o"}, {"m", "t", ""}}), R"(["HooksAbort",[[["n","s","o"],["m","t",""]]]])"},
      {CE::HooksAbort({}), R"(["HooksAbort",[[]]])"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeJSON(saveCorvelException(c.e)), c.json);
}

// Folds success and failure into one string so that a single table can expect either. Input that
// is not JSON gets a prefix of its own, so a typing slip in a table row is not mistaken for a
// refusal by the reader.
std::string readText(const std::string& json) {
  auto v = parseJSON(json);
  if (v.isBad()) return "bad test input: " + v.error();
  auto r = loadCorvelException(v.value());
  return r.isOk() ? show(r.value()) : r.error();
}

// The rows follow the order of the checks: outer shape first, then the name, then the arguments.
// ["NoSuchError",7] shows it, since the unknown name is reported although 7 is not an argument
// list either.
TEST(ErrorsTest, WireReading) {
  // The run of spaces before "but got" is part of the message and is compared exactly. The prefix
  // ends before the offending value, and each row adds that value and the closing quote.
  const std::string invalid = "Invalid exception: expected '(string, [args])'       but got ";
  struct Case {
    std::string json;
    std::string want;  // text form of the value read, or the failure text
  } cases[] = {
      {R"(["GenericError",["x"]])", R"(GenericError "x")"},
      {R"(["GenericError",[["a","b"]]])", R"(GenericError "ab")"},
      {R"(["JobQueueFull",[]])", "JobQueueFull"},
      {R"(["ConfigVersionMismatch",[2.5,3.5]])", "ConfigVersionMismatch 2 4"},
      {R"(["ConfigVerifyError",["m",[]]])", R"(ConfigVerifyError "m" [])"},
      {R"(["OpPrereqError",["m",["w","r","o","n","g","_","s","t","a","t","e"]]])",
       R"(OpPrereqError "m" ECodeState)"},
      // shape
      {R"([])", invalid + "[]'"},
      {R"(["GenericError"])", invalid + R"(["GenericError"]')"},
      {R"(["GenericError",["x"],1])", invalid + R"(["GenericError", ["x"], 1]')"},
      {R"([42,[]])", invalid + "[42, []]'"},
      {R"("GenericError")", invalid + R"("GenericError"')"},
      {R"({"GenericError":["x"]})", invalid + R"({"GenericError": ["x"]}')"},
      // names
      {R"(["genericerror",["x"]])", "Unknown exception 'genericerror'"},
      {R"(["NoSuchError",7])", "Unknown exception 'NoSuchError'"},
      // arguments
      {R"(["GenericError","x"])", "Unable to read list"},
      {R"(["GenericError",[1]])", "Unable to read String"},
      {R"(["GenericError",[["ab"]]])", "Unable to read Char"},
      {R"(["GenericError",[]])", "Invalid arguments for exception GenericError: expected exactly one, got 0"},
      {R"(["LuxiError",["a","b"]])", "Invalid arguments for exception LuxiError: expected exactly one, got 2"},
      {R"(["JobQueueFull",[1]])", "Unable to read ()"},
      {R"(["JobQueueFull",null])", "Unable to read ()"},
      {R"(["ConfigVersionMismatch",[1]])", "Unable to read Pair"},
      {R"(["ConfigVersionMismatch",[1,2,3]])", "Unable to read Pair"},
      {R"(["ConfigVersionMismatch",["1",2]])", "Unable to read Int"},
      {R"(["ConfigVersionMismatch",[1,"2"]])", "Unable to read Int"},
      {R"(["ConfigVerifyError",["m","d"]])", "Unable to read list"},
      {R"(["ConfigVerifyError",["m",[1]]])", "Unable to read String"},
      {R"(["ResolverError",["h",1]])", "Unable to read Triple"},
      {R"(["ResolverError",["h","1","t"]])", "Unable to read Int"},
      {R"(["OpPrereqError",["m"]])", "Unable to read Pair"},
      {R"(["OpPrereqError",["m","wrong"]])", R"(Invalid string value for type ErrorCode: "wrong")"},
      {R"(["OpPrereqError",["m",""]])", R"(Invalid string value for type ErrorCode: "")"},
      {R"(["OpPrereqError",["m",3]])", "Can't parse value for 'ErrorCode': Unable to read String"},
      {R"(["OpPrereqError",["m",["wr"]]])", "Can't parse value for 'ErrorCode': Unable to read Char"},
      {R"(["X509CertError",["a",1]])", "Unable to read String"},
      {R"(["HooksAbort",[[["n","s"]]]])", "Unable to read Triple"},
      {R"(["HooksAbort",["x"]])", "Unable to read list"},
      {R"(["HooksAbort",[]])", "Invalid arguments for exception HooksAbort: expected exactly one, got 0"},
  };
  // Some accepted rows are less obvious. The halves 2.5 and 3.5 read as 2 and 4, rounding to the
  // even neighbour. A list of one-character strings reads as a string, so ["a","b"] gives "ab",
  // while ["ab"] in the same place fails because its element is not a single character.
  for (const auto& c : cases) EXPECT_EQ(readText(c.json), c.want) << c.json;
}

// The second and third elements are both bad, with different messages. The expected text belongs
// to the second, so reading reports the first failure in list order and drops the good element
// before it.
TEST(ErrorsTest, ListReading) {
  auto v = parseJSON(R"([["GenericError",["a"]],["GenericError",[]],["LockError",[1]]])").value();
  EXPECT_EQ(readJSONs<CE>(v).error(), "Invalid arguments for exception GenericError: expected exactly one, got 0");
  // An object where a list is expected fails before an element is looked at, so the message is the
  // same for exceptions and for error codes.
  EXPECT_EQ(readJSONs<CE>(parseJSON("{}").value()).error(), "Unable to read list");
  EXPECT_EQ(readJSONs<ErrorCode>(parseJSON("{}").value()).error(), "Unable to read list");
  EXPECT_EQ(show(readJSONs<ErrorCode>(parseJSON(R"(["wrong_input","unknown_entity"])").value()).value()),
            "[ECodeInval,ECodeNoEnt]");
}

// The printed form follows Haskell's show. At precedence 11, that of a function argument, a value
// with fields gets parentheses and one without fields does not. Negative numbers are wrapped when
// they are fields, as in (-1). Non-ASCII characters print as decimal code points: é is \233, and
// before a digit the empty escape \& is put in, since \2331 would read as another character.
TEST(ErrorsTest, TextForm) {
  struct Case {
    CE e;
    int prec;
    const char* want;
  } cases[] = {
      {CE::GenericError("abc"), 0, R"(GenericError "abc")"},
      {CE::GenericError("abc"), 11, R"((GenericError "abc"))"},
      {CE::GenericError(""), 0, R"(GenericError "")"},
      {CE::JobQueueFull(), 0, "JobQueueFull"},
      {CE::JobQueueFull(), 11, "JobQueueFull"},
      {CE::GenericError("q\"b\\n\nt\t"), 0, R"(GenericError "q\"b\\n\nt\t")"},
      {CE::GenericError("\xc3\xa9" "1"), 0, R"(GenericError "\233\&1")"},
      {CE::GenericError("\xc3\xa9x"), 0, R"(GenericError "\233x")"},
      {CE::GenericError("x\xc3\xa9"), 0, R"(GenericError "x\233")"},
      {CE::ConfigVersionMismatch(-1, 3), 0, "ConfigVersionMismatch (-1) 3"},
      {CE::ConfigVerifyError("m", {}), 0, R"(ConfigVerifyError "m" [])"},
      {CE::ConfigVerifyError("m", {"a", "b"}), 0, R"(ConfigVerifyError "m" ["a","b"])"},
      {CE::HooksAbort({}), 0, "HooksAbort []"},
      {CE::HooksAbort({{"a", "b", ""}}), 0, R"(HooksAbort [("a","b","")])"},
      {CE::OpPrereqError("m", ErrorCode::ECodeInval), 0, R"(OpPrereqError "m" ECodeInval)"},
      {CE::ResolverError("h", -2, "t"), 11, R"((ResolverError "h" (-2) "t"))"},
      {CE::X509CertError("a", "b"), 0, R"(X509CertError "a" "b")"},
  };
  for (const auto& c : cases) {
    // A fresh string for each row, since the result is written into an argument and must hold this
    // row's text alone.
    std::string out;
    showsPrec(c.prec, c.e, out);
    EXPECT_EQ(out, c.want);
  }
  // List elements print without parentheses even when they have fields, and the separator is a
  // comma with no space.
  EXPECT_EQ(show(std::vector<CE>{CE::GenericError("a"), CE::JobQueueFull()}), R"([GenericError "a",JobQueueFull])");
  EXPECT_EQ(show(std::vector<ErrorCode>{ErrorCode::ECodeInval, ErrorCode::ECodeState}), "[ECodeInval,ECodeState]");
}

// Equality needs both the same kind and the same payload. Several pairs differ in one of these
// alone: the same text under two kinds, the same text with two codes, and a hook list that is a
// prefix of the other.
TEST(ErrorsTest, Equality) {
  EXPECT_EQ(CE::GenericError("a"), CE::GenericError("a"));
  EXPECT_NE(CE::GenericError("a"), CE::GenericError("b"));
  EXPECT_NE(CE::GenericError("a"), CE::LockError("a"));
  EXPECT_NE(CE::GenericError(""), CE::JobQueueFull());
  EXPECT_EQ(CE::JobQueueFull(), CE::JobQueueFull());
  EXPECT_NE(CE::OpPrereqError("m", ErrorCode::ECodeInval), CE::OpPrereqError("m", ErrorCode::ECodeState));
  EXPECT_NE(CE::HooksAbort({{"a", "b", "c"}}), CE::HooksAbort({{"a", "b", "c"}, {"a", "b", "c"}}));
  EXPECT_NE(CE::ConfigVersionMismatch(0, 0), CE::ResolverError("", 0, ""));
}

// Kinds with a message of their own come first, and the last four rows show the fallback, which
// prints the value as show() does, escapes included. Some messages leave fields out on purpose:
// ResolverError names just the host, and JobQueueDrainError ignores its text.
TEST(ErrorsTest, FormatError) {
  struct Case {
    CE e;
    const char* want;
  } cases[] = {
      {CE::GenericError(""), "Unhandled Corvel error: "},
      {CE::GenericError("boom"), "Unhandled Corvel error: boom"},
      {CE::ConfigurationError("bad"), "Corrupt configuration file: bad\nAborting."},
      {CE::ConfigVerifyError("m", {}), "Corrupt configuration file: m\nAborting. Details:\n"},
      {CE::ConfigVerifyError("m", {"d1", "d2"}), "Corrupt configuration file: m\nAborting. Details:\nd1\nd2\n"},
      {CE::ParameterError("p"), "Failure: unknown/wrong parameter name 'p'"},
      {CE::OpPrereqError("no such", ErrorCode::ECodeInval),
       "Failure: prerequisites not met for this operation:\nerror type: ECodeInval, error details:\nno such"},
      {CE::OpExecError("x"), "Failure: command execution error:\nx"},
      {CE::JobLost("j"), "Error checking job status: j"},
      {CE::ResolverError("host1", 5, "secret"), "Failure: can't resolve hostname host1"},
      {CE::HooksFailure("h"), "Failure: hooks general failure: h"},
      {CE::HooksAbort({}), "Failure: hooks execution failed:\n"},
      {CE::HooksAbort({{"n1", "s1", ""}, {"n2", "s2", "out\nmore"}}),
       "Failure: hooks execution failed:\n  node: n1, script: s1 (no output)\n"
       "  node: n2, script: s2, output: out\nmore\n"},
      {CE::TypeEnforcementError("t"), "Parameter Error: t"},
      {CE::TagError("t"), "Failure: invalid tag(s) given:\nt"},
      {CE::JobQueueDrainError("ignored"),
       "Failure: the job queue is marked for drain and doesn't accept new requests"},
      {CE::JobQueueFull(),
       "Failure: the job queue is full and doesn't accept new job submissions until old jobs are archived"},
      {CE::QueryFilterParseError("q"), "Error while parsing query filter: q"},
      {CE::LockError("m\"x"), "Unhandled exception: LockError \"m\\\"x\""},
      {CE::ConfigVersionMismatch(-1, 3), "Unhandled exception: ConfigVersionMismatch (-1) 3"},
      {CE::X509CertError("a", "b"), "Unhandled exception: X509CertError \"a\" \"b\""},
      {CE::LuxiError("l"), "Unhandled exception: LuxiError \"l\""},
  };
  for (const auto& c : cases) EXPECT_EQ(formatError(c.e), c.want) << show(c.e);
}

TEST(ErrorsTest, ExitCodesNamesAndResults) {
  for (const auto& e : everyCase()) {
    // The two configuration failures exit with 2 and the rest with 1. Running over everyCase()
    // means that a newly added kind is expected to give 1 unless it is named here.
    bool config = e.kind() == ExcKind::ConfigurationError || e.kind() == ExcKind::ConfigVerifyError;
    EXPECT_EQ(errorExitCode(e), config ? 2 : 1) << show(e);
  }
  EXPECT_EQ(excName(CE::JobQueueFull()), "JobQueueFull");
  EXPECT_EQ(excName(CE::OpPrereqError("x", ErrorCode::ECodeFault)), "OpPrereqError");

  GenericResult<CE, int> ok = Ok(3);
  EXPECT_EQ(errToResult(ok).value(), 3);
  GenericResult<CE, int> full = Bad(CE::JobQueueFull());
  // The structured failure is flattened to the user's message, so after this step its kind can no
  // longer be recovered.
  EXPECT_EQ(errToResult(full).error(), formatError(CE::JobQueueFull()));

  // An absent value becomes a GenericError carrying the given text, and a present one passes
  // through with the text unused.
  auto missing = maybeToError<int>("not there", std::nullopt);
  ASSERT_TRUE(missing.isBad());
  EXPECT_EQ(missing.error(), CE::GenericError("not there"));
  EXPECT_EQ(formatError(missing.error()), "Unhandled Corvel error: not there");
  EXPECT_EQ(maybeToError<int>("m", 4).value(), 4);

  EXPECT_EQ(CE::strMsg(""), CE::GenericError(""));
  EXPECT_EQ(show(CE::strMsg("")), R"(GenericError "")");
  // withMessage() takes kinds of the one-text shape. JobQueueFull has no field to hold the text,
  // so the call throws and does not drop the text silently.
  EXPECT_THROW(CE::withMessage(ExcKind::JobQueueFull, "x"), ProgrammingError);
}

// The result operations work with CorvelException failures: texts become GenericError, and joined
// failures keep the structured case.
TEST(ErrorsTest, ResultOperationsOverExceptions) {
  using R = GenericResult<CE, int>;
  // The extra parentheses keep the comma between the template arguments from being taken by the
  // macro as a separator of its own arguments.
  EXPECT_EQ((failError<int, CE>("boom")).error(), CE::GenericError("boom"));
  EXPECT_EQ(toErrorStr<CE>(Result<int>::bad("bad text")).error(), CE::GenericError("bad text"));
  EXPECT_EQ(toErrorStr<CE>(Result<int>::ok(2)).value(), 2);
  struct Case {
    R got;
    CE want;
  } cases[] = {
      {choice(R(Bad(CE::GenericError("a"))), R(Bad(CE::GenericError("b")))), CE::GenericError("a; b")},
      {choice(R(Bad(CE::OpPrereqError("a", ErrorCode::ECodeInval))), R(Bad(CE::GenericError("b")))),
       CE::OpPrereqError("a; b", ErrorCode::ECodeInval)},
      {choice(R(Bad(CE::GenericError("a"))), R(Bad(CE::LockError("b")))), CE::LockError("a; b")},
      {choice(R(Bad(CE::JobQueueFull())), R(Bad(CE::GenericError("b")))), CE::JobQueueFull()},
      {choice(R(Bad(CE::GenericError("a"))), emptyResult<int, CE>()),
       CE::GenericError("a; zero Result when used as empty")},
      {annotateError("owner", R(Bad(CE::OpPrereqError("m", ErrorCode::ECodeState)))),
       CE::OpPrereqError("owner: m", ErrorCode::ECodeState)},
      {annotateError("owner", R(Bad(CE::GenericError("m")))), CE::GenericError("owner: m")},
  };
  // choice() of two failures joins the texts with "; " and keeps the more specific kind, whichever
  // side it is on: GenericError "a" with LockError "b" gives LockError "a; b". JobQueueFull has no
  // text to extend, so it comes back unchanged and the other text is lost.
  for (const auto& c : cases) EXPECT_EQ(c.got.error(), c.want) << show(c.want);
  EXPECT_EQ(choice(R(Bad(CE::GenericError("a"))), R(Ok(1))).value(), 1);
  EXPECT_EQ(annotateError("owner", R(Ok(5))).value(), 5);
}

// Returns the message of a ProgrammingError, or a fixed marker when nothing was thrown, so a
// missing failure shows up as a text mismatch. Another exception type is not caught and fails the
// test by itself.
std::string fatalText(const std::function<void()>& f) {
  try {
    f();
  } catch (const ProgrammingError& e) {
    return e.what();
  }
  return "(no failure)";
}

// Error codes are numbered 0 to 9 in declaration order, and comparison follows that order.
// Stepping past either end, or converting 10 or -1, must throw and not wrap round or clamp, and
// the message states the valid range.
TEST(ErrorsTest, ErrorCodeEnumeration) {
  using EC = ErrorCode;
  EXPECT_LT(EC::ECodeResolver, EC::ECodeNoRes);
  EXPECT_EQ(enumMaxBound<EC>(), EC::ECodeEnviron);
  EXPECT_EQ(enumFromEnum(EC::ECodeEnviron), 9);
  EXPECT_EQ(enumToEnum<EC>(5), EC::ECodeNoEnt);
  EXPECT_EQ(enumSucc(EC::ECodeFault), EC::ECodeEnviron);
  EXPECT_EQ(fatalText([] { enumSucc(EC::ECodeEnviron); }),
            "succ{ErrorCode}: tried to take `succ' of last tag in enumeration");
  EXPECT_EQ(fatalText([] { enumPred(EC::ECodeResolver); }),
            "pred{ErrorCode}: tried to take `pred' of first tag in enumeration");
  EXPECT_EQ(fatalText([] { enumToEnum<EC>(10); }),
            "toEnum{ErrorCode}: tag (10) is outside of enumeration's range (0,9)");
  EXPECT_EQ(fatalText([] { enumToEnum<EC>(-1); }),
            "toEnum{ErrorCode}: tag (-1) is outside of enumeration's range (0,9)");
  EXPECT_EQ(encodeJSON(showJSON(EC::ECodeTempNoRes)), "\"temp_insufficient_resources\"");
  EXPECT_EQ(encodeJSON(showJSONs(std::vector<EC>{})), "[]");
  EXPECT_EQ(readJSON<EC>(JSValue::string("wrong_input")).value(), EC::ECodeInval);
  // Listed in tag order, so index i must match code i. Reordering the enumeration without this
  // table, or the reverse, fails in the loop below.
  const char* wires[] = {"resolver_error", "insufficient_resources", "temp_insufficient_resources",
                         "wrong_input",    "wrong_state",            "unknown_entity",
                         "already_exists", "resource_not_unique",    "internal_error",
                         "environment_error"};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(errorCodeToRaw(enumToEnum<EC>(i)), wires[i]);
}

}  // namespace
}  // namespace corvel
