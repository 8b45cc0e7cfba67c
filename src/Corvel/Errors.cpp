#include "Corvel/Errors.hpp"

#include "Corvel/THH/Registry.hpp"

#include <array>

#include "Corvel/JSON/Conv.hpp"
#include "Corvel/JSON/Value.hpp"
#include "Corvel/Show.hpp"

namespace corvel {

namespace {

constexpr std::array kShapes = {
#define CORVEL_EXC_SHAPE_(name, shape) ExcShape::shape,
    CORVEL_EXCEPTION_CASES(CORVEL_EXC_SHAPE_)
#undef CORVEL_EXC_SHAPE_
};
static_assert(kShapes.size() == 43, "CorvelException has 43 cases");

}  // namespace

ExcShape excShape(ExcKind k) { return kShapes[static_cast<std::size_t>(enumFromEnum(k))]; }

// ---- construction --------------------------------------------------------------------------------

CorvelException CorvelException::ConfigVerifyError(std::string msg, std::vector<std::string> details) {
  CorvelException e(Kind::ConfigVerifyError, std::move(msg));
  e.details_ = std::move(details);
  return e;
}

CorvelException CorvelException::ConfigVersionMismatch(int64_t a, int64_t b) {
  CorvelException e(Kind::ConfigVersionMismatch, std::string());
  e.int1_ = a;
  e.int2_ = b;
  return e;
}

CorvelException CorvelException::OpPrereqError(std::string msg, ErrorCode code) {
  CorvelException e(Kind::OpPrereqError, std::move(msg));
  e.code_ = code;
  return e;
}

CorvelException CorvelException::ResolverError(std::string host, int64_t n, std::string text) {
  CorvelException e(Kind::ResolverError, std::move(host));
  e.int1_ = n;
  e.text2_ = std::move(text);
  return e;
}

CorvelException CorvelException::X509CertError(std::string a, std::string b) {
  CorvelException e(Kind::X509CertError, std::move(a));
  e.text2_ = std::move(b);
  return e;
}

CorvelException CorvelException::HooksAbort(std::vector<HookResult> results) {
  CorvelException e(Kind::HooksAbort, std::string());
  e.hooks_ = std::move(results);
  return e;
}

CorvelException CorvelException::JobQueueFull() { return CorvelException(Kind::JobQueueFull, std::string()); }

CorvelException CorvelException::withMessage(Kind k, std::string msg) {
  if (excShape(k) != ExcShape::Text) {
    std::string what = "CorvelException::withMessage: ";
    what.append(enumName(k)).append(" does not carry a single message");
    throw ProgrammingError(what);
  }
  return CorvelException(k, std::move(msg));
}

CorvelException CorvelException::join(const CorvelException& a, const CorvelException& b) {
  CorvelException out = a.kind() == ExcKind::GenericError ? b : a;
  if (excShape(out.kind()) != ExcShape::None) out.text1_ = a.text1_ + b.text1_;
  return out;
}

std::string excName(const CorvelException& e) { return std::string(enumName(e.kind())); }

int errorExitCode(const CorvelException& e) {
  switch (e.kind()) {
    case ExcKind::ConfigurationError:
    case ExcKind::ConfigVerifyError:
      return 2;
    default:
      return 1;
  }
}

// ---- text form ------------------------------------------------------------------------------------

namespace {

void showArgInt(int64_t n, std::string& out) {
  if (n < 0) {
    out.append("(").append(showInt(n)).append(")");
  } else {
    out.append(showInt(n));
  }
}

void showTextList(const std::vector<std::string>& xs, std::string& out) {
  out.push_back('[');
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append(showQuoted(xs[i]));
  }
  out.push_back(']');
}

void showHookList(const std::vector<HookResult>& xs, std::string& out) {
  out.push_back('[');
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i > 0) out.push_back(',');
    const auto& [node, script, output] = xs[i];
    out.append("(").append(showQuoted(node)).append(",").append(showQuoted(script));
    out.append(",").append(showQuoted(output)).append(")");
  }
  out.push_back(']');
}

// The arguments, each after one blank, rendered as arguments.
void showArgs(const CorvelException& e, std::string& out) {
  switch (excShape(e.kind())) {
    case ExcShape::None:
      break;
    case ExcShape::Text:
      out.append(" ").append(showQuoted(e.message()));
      break;
    case ExcShape::TextDetails:
      out.append(" ").append(showQuoted(e.message())).append(" ");
      showTextList(e.details(), out);
      break;
    case ExcShape::IntInt:
      out.append(" ");
      showArgInt(e.int1(), out);
      out.append(" ");
      showArgInt(e.int2(), out);
      break;
    case ExcShape::TextCode:
      out.append(" ").append(showQuoted(e.message())).append(" ").append(enumName(e.code()));
      break;
    case ExcShape::TextIntText:
      out.append(" ").append(showQuoted(e.message())).append(" ");
      showArgInt(e.int1(), out);
      out.append(" ").append(showQuoted(e.text2()));
      break;
    case ExcShape::TextText:
      out.append(" ").append(showQuoted(e.message())).append(" ").append(showQuoted(e.text2()));
      break;
    case ExcShape::Hooks:
      out.append(" ");
      showHookList(e.hookResults(), out);
      break;
  }
}

}  // namespace

void showsPrecException(int prec, const CorvelException& e, std::string& out) {
  const bool hasArgs = excShape(e.kind()) != ExcShape::None;
  const bool paren = hasArgs && prec >= 11;
  if (paren) out.push_back('(');
  out.append(enumName(e.kind()));
  showArgs(e, out);
  if (paren) out.push_back(')');
}

// ---- user-facing texts -----------------------------------------------------------------------------

std::string formatError(const CorvelException& e) {
  const std::string& msg = e.message();
  switch (e.kind()) {
    case ExcKind::GenericError:
      return "Unhandled Corvel error: " + msg;
    case ExcKind::ConfigurationError:
      return "Corrupt configuration file: " + msg + "\nAborting.";
    case ExcKind::ConfigVerifyError: {
      std::string out = "Corrupt configuration file: " + msg + "\nAborting. Details:\n";
      for (const auto& d : e.details()) out.append(d).push_back('\n');
      return out;
    }
    case ExcKind::ParameterError:
      return "Failure: unknown/wrong parameter name '" + msg + "'";
    case ExcKind::OpPrereqError: {
      std::string out = "Failure: prerequisites not met for this operation:\nerror type: ";
      out.append(enumName(e.code())).append(", error details:\n").append(msg);
      return out;
    }
    case ExcKind::OpExecError:
      return "Failure: command execution error:\n" + msg;
    case ExcKind::JobLost:
      return "Error checking job status: " + msg;
    case ExcKind::ResolverError:
      return "Failure: can't resolve hostname " + msg;
    case ExcKind::HooksFailure:
      return "Failure: hooks general failure: " + msg;
    case ExcKind::HooksAbort: {
      std::string out = "Failure: hooks execution failed:\n";
      for (const auto& [node, script, output] : e.hookResults()) {
        out.append("  node: ").append(node).append(", script: ").append(script);
        if (output.empty()) {
          out.append(" (no output)");
        } else {
          out.append(", output: ").append(output);
        }
        out.push_back('\n');
      }
      return out;
    }
    case ExcKind::TypeEnforcementError:
      return "Parameter Error: " + msg;
    case ExcKind::TagError:
      return "Failure: invalid tag(s) given:\n" + msg;
    case ExcKind::JobQueueDrainError:
      return "Failure: the job queue is marked for drain and doesn't accept new requests";
    case ExcKind::JobQueueFull:
      return "Failure: the job queue is full and doesn't accept new job submissions until old jobs are "
             "archived";
    case ExcKind::QueryFilterParseError:
      return "Error while parsing query filter: " + msg;
    default: {
      std::string out = "Unhandled exception: ";
      showsPrecException(0, e, out);
      return out;
    }
  }
}

// ---- wire form ---------------------------------------------------------------------------------------

namespace {

JSValue textJS(const std::string& s) { return JSValue::string(s); }

JSValue textListJS(const std::vector<std::string>& xs) {
  JSArray a;
  a.reserve(xs.size());
  for (const auto& x : xs) a.push_back(textJS(x));
  return JSValue::array(std::move(a));
}

JSValue hooksJS(const std::vector<HookResult>& xs) {
  JSArray a;
  a.reserve(xs.size());
  for (const auto& [node, script, output] : xs)
    a.push_back(JSValue::array(JSArray{textJS(node), textJS(script), textJS(output)}));
  return JSValue::array(std::move(a));
}

// The arguments array of the case, in declaration order.
JSArray argsJS(const CorvelException& e) {
  switch (excShape(e.kind())) {
    case ExcShape::None:
      return {};
    case ExcShape::Text:
      return {textJS(e.message())};
    case ExcShape::TextDetails:
      return {textJS(e.message()), textListJS(e.details())};
    case ExcShape::IntInt:
      return {JSValue::integer(e.int1()), JSValue::integer(e.int2())};
    case ExcShape::TextCode:
      return {textJS(e.message()), showJSON(e.code())};
    case ExcShape::TextIntText:
      return {textJS(e.message()), JSValue::integer(e.int1()), textJS(e.text2())};
    case ExcShape::TextText:
      return {textJS(e.message()), textJS(e.text2())};
    case ExcShape::Hooks:
      return {hooksJS(e.hookResults())};
  }
  return {};
}

template <class T>
using R = Result<T>;

// The fixed elements of an argument array of exactly n elements, or the arity failure.
R<const JSArray*> exactly(const JSValue& args, std::size_t n, const char* failure) {
  if (!args.isArray() || args.asArray().size() != n) return R<const JSArray*>::bad(failure);
  return R<const JSArray*>::ok(&args.asArray());
}

// A one-field case reads a list of its field's type and then needs exactly one element.
template <class T, class ReadOne>
R<T> readSingle(ExcKind k, const JSValue& args, ReadOne readOne) {
  if (!args.isArray()) return R<T>::bad("Unable to read list");
  std::vector<T> xs;
  for (const auto& x : args.asArray()) {
    R<T> r = readOne(x);
    if (r.isBad()) return R<T>::bad(r.error());
    xs.push_back(std::move(r).value());
  }
  if (xs.size() != 1) {
    std::string msg = "Invalid arguments for exception ";
    msg.append(enumName(k)).append(": expected exactly one, got ").append(showInt(static_cast<int64_t>(xs.size())));
    return R<T>::bad(std::move(msg));
  }
  return R<T>::ok(std::move(xs.front()));
}

using ExcR = R<CorvelException>;

template <class T>
bool failed(const R<T>& r, ExcR& out) {
  if (r.isOk()) return false;
  out = ExcR::bad(r.error());
  return true;
}

ExcR readArgs(ExcKind k, const JSValue& args) {
  ExcR fail = ExcR::bad("");
  switch (excShape(k)) {
    case ExcShape::None:
      if (!args.isArray() || !args.asArray().empty()) return ExcR::bad("Unable to read ()");
      return ExcR::ok(CorvelException::JobQueueFull());
    case ExcShape::Text: {
      auto m = readSingle<std::string>(k, args, [](const JSValue& x) { return readJSON<std::string>(x); });
      if (failed(m, fail)) return fail;
      return ExcR::ok(CorvelException::withMessage(k, std::move(m).value()));
    }
    case ExcShape::Hooks: {
      auto h = readSingle<std::vector<HookResult>>(
          k, args, [](const JSValue& x) { return readJSON<std::vector<HookResult>>(x); });
      if (failed(h, fail)) return fail;
      return ExcR::ok(CorvelException::HooksAbort(std::move(h).value()));
    }
    case ExcShape::TextIntText: {
      auto t = exactly(args, 3, "Unable to read Triple");
      if (failed(t, fail)) return fail;
      const JSArray& a = *t.value();
      auto host = readJSON<std::string>(a[0]);
      if (failed(host, fail)) return fail;
      auto n = readJSON<int64_t>(a[1]);
      if (failed(n, fail)) return fail;
      auto text = readJSON<std::string>(a[2]);
      if (failed(text, fail)) return fail;
      return ExcR::ok(CorvelException::ResolverError(host.value(), n.value(), text.value()));
    }
    default:
      break;
  }
  // The four two-field cases.
  auto p = exactly(args, 2, "Unable to read Pair");
  if (failed(p, fail)) return fail;
  const JSArray& a = *p.value();
  switch (excShape(k)) {
    case ExcShape::TextDetails: {
      auto msg = readJSON<std::string>(a[0]);
      if (failed(msg, fail)) return fail;
      auto details = readJSON<std::vector<std::string>>(a[1]);
      if (failed(details, fail)) return fail;
      return ExcR::ok(CorvelException::ConfigVerifyError(msg.value(), details.value()));
    }
    case ExcShape::IntInt: {
      auto x = readJSON<int64_t>(a[0]);
      if (failed(x, fail)) return fail;
      auto y = readJSON<int64_t>(a[1]);
      if (failed(y, fail)) return fail;
      return ExcR::ok(CorvelException::ConfigVersionMismatch(x.value(), y.value()));
    }
    case ExcShape::TextCode: {
      auto msg = readJSON<std::string>(a[0]);
      if (failed(msg, fail)) return fail;
      auto code = readJSON<ErrorCode>(a[1]);
      if (failed(code, fail)) return fail;
      return ExcR::ok(CorvelException::OpPrereqError(msg.value(), code.value()));
    }
    case ExcShape::TextText: {
      auto x = readJSON<std::string>(a[0]);
      if (failed(x, fail)) return fail;
      auto y = readJSON<std::string>(a[1]);
      if (failed(y, fail)) return fail;
      return ExcR::ok(CorvelException::X509CertError(x.value(), y.value()));
    }
    default:
      break;
  }
  throw ProgrammingError("CorvelException: argument shape without a reader");
}

}  // namespace

JSValue saveCorvelException(const CorvelException& e) {
  return JSValue::array(JSArray{JSValue::string(excName(e)), JSValue::array(argsJS(e))});
}

Result<CorvelException> loadCorvelException(const JSValue& v) {
  if (!v.isArray() || v.asArray().size() != 2 || !v.asArray()[0].isString()) {
    std::string msg = "Invalid exception: expected '(string, [args])'       but got ";
    msg.append(encodeJSONPretty(v)).append("'");
    return ExcR::bad(std::move(msg));
  }
  const std::string& name = v.asArray()[0].asString();
  Result<ExcKind> kind = excKindFromRaw(name);
  if (kind.isBad()) return ExcR::bad("Unknown exception '" + name + "'");
  return readArgs(kind.value(), v.asArray()[1]);
}

JSValue JSONTraits<CorvelException, void>::show(const CorvelException& e) { return saveCorvelException(e); }

Result<CorvelException> JSONTraits<CorvelException, void>::read(const JSValue& v) {
  return loadCorvelException(v);
}

}  // namespace corvel

CORVEL_DECLARATIONS(Errors) {
  r.enumeration<corvel::ErrorCode>();
  r.enumeration<corvel::ExcKind>();
}
