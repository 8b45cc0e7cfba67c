// The JSON form of declared enumerations (see CORVEL_ENUM_JSON): the raw value read through the
// shared readers of texts and checked integers.
#include "Corvel/JSON/Conv.hpp"
#include "Corvel/JSON/Value.hpp"
#include "Corvel/THH/Enum.hpp"

namespace corvel::enum_detail {

JSValue showRawText(std::string_view raw) { return JSValue::string(std::string(raw)); }

JSValue showRawInt(int64_t raw) { return JSValue::integer(raw); }

namespace {
template <class R>
Result<R> readRaw(std::string_view typeName, const JSValue& v) {
  Result<R> r = readJSON<R>(v);
  if (r.isOk()) return r;
  std::string msg = "Can't parse value for '";
  msg.append(typeName).append("': ").append(r.error());
  return Result<R>::bad(std::move(msg));
}
}  // namespace

Result<std::string> readRawText(std::string_view typeName, const JSValue& v) {
  return readRaw<std::string>(typeName, v);
}

Result<int64_t> readRawInt(std::string_view typeName, const JSValue& v) {
  return readRaw<int64_t>(typeName, v);
}

}  // namespace corvel::enum_detail
