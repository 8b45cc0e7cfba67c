#include "Corvel/JQueue/Objects.hpp"

#include "Corvel/JQueue/Lens.hpp"
#include "Corvel/OpCodes.hpp"
#include "Corvel/THH/Registry.hpp"

namespace corvel {

namespace {

const std::string kSecretKey = "osparams_secret";

// A null holds no secret and stays as it is.
JSValue redactedValue(const JSValue& v) {
  if (v.isNull()) return v;
  if (!v.isObject()) return JSValue::string(redacted);
  JSObject out;
  out.reserve(v.asObject().size());
  for (const auto& [k, x] : v.asObject()) out.emplace_back(k, JSValue::string(redacted));
  return JSValue::object(std::move(out));
}

// Every pair with the key is redacted, not only the first one a reader would look at.
JSValue redactSecrets(JSValue v) {
  if (!v.isObject()) return v;
  const JSObject& o = v.asObject();
  bool hasSecret = false;
  for (const auto& p : o) hasSecret = hasSecret || p.first == kSecretKey;
  if (!hasSecret) return v;
  JSObject out = o;
  for (auto& [k, x] : out)
    if (k == kSecretKey) x = redactedValue(x);
  return JSValue::object(std::move(out));
}

// The three opcode timestamps and the job's three: absent or null is absent, absence is null.
Field<Timestamp> timestampField(std::string key) { return optionalNullSerField(simpleField<Timestamp>(std::move(key))); }

// Kept as its low 32 bits, as stored files have always been read; the failure names no key.
Field<int32_t> processIdField() {
  auto read = [](const JSObject&, const JSValue& v) -> Result<int32_t> {
    auto n = readJSONInteger(v);
    if (n.isBad()) return Bad(std::move(n).error());
    return Ok(static_cast<int32_t>(static_cast<uint32_t>(n.value())));
  };
  return optionalField(customField<int32_t>(read, nullptr, {}, simpleField<int32_t>("process_id")));
}

}  // namespace

InputOpCode ValidOpCode(MetaOpCode m) { return ValidOpCode(std::make_shared<const MetaOpCode>(std::move(m))); }

InputOpCode ValidOpCode(std::shared_ptr<const MetaOpCode> m) {
  InputOpCode i;
  i.meta_ = std::move(m);
  return i;
}

InputOpCode InvalidOpCode(JSValue v) {
  InputOpCode i;
  i.raw_ = redactSecrets(std::move(v));
  return i;
}

bool operator==(const InputOpCode& a, const InputOpCode& b) {
  if (a.isValid() != b.isValid()) return false;
  if (!a.isValid()) return a.raw_ == b.raw_;
  return a.meta_ == b.meta_ || *a.meta_ == *b.meta_;
}

JSValue JSONTraits<InputOpCode>::show(const InputOpCode& i) {
  if (i.isValid()) return showJSON(*i.metaOpCode());
  return i.invalidValue();
}

Result<InputOpCode> JSONTraits<InputOpCode>::read(const JSValue& v) {
  auto m = readJSON<MetaOpCode>(v);
  if (m.isOk()) return Ok(ValidOpCode(std::move(m).value()));
  return Ok(InvalidOpCode(v));
}

void ShowTraits<InputOpCode>::showsPrec(int prec, const InputOpCode& i, std::string& out) {
  if (i.isValid())
    showCon(prec, out, "ValidOpCode", *i.metaOpCode());
  else
    showCon(prec, out, "InvalidOpCode", i.invalidValue());
}

JSValue JSONTraits<LogEntry>::show(const LogEntry& e) {
  // Built in place: an initializer list would copy the content once more.
  JSArray a;
  a.reserve(4);
  a.push_back(JSValue::integer(e.serial));
  a.push_back(showJSON(e.time));
  a.push_back(showJSON(e.type));
  a.push_back(e.content);
  return JSValue::array(std::move(a));
}

Result<LogEntry> JSONTraits<LogEntry>::read(const JSValue& v) {
  if (!v.isArray() || v.asArray().size() != 4) return Bad("Unable to read 4 tuple");
  const JSArray& xs = v.asArray();
  auto serial = readJSON<int64_t>(xs[0]);
  if (serial.isBad()) return Bad(std::move(serial).error());
  auto time = readJSON<Timestamp>(xs[1]);
  if (time.isBad()) return Bad(std::move(time).error());
  auto type = readJSON<ELogType>(xs[2]);
  if (type.isBad()) return Bad(std::move(type).error());
  return Ok(LogEntry{serial.value(), time.value(), type.value(), xs[3]});
}

void ShowTraits<LogEntry>::showsPrec(int, const LogEntry& e, std::string& out) {
  out.push_back('(');
  corvel::showsPrec(0, e.serial, out);
  out.push_back(',');
  corvel::showsPrec(0, e.time, out);
  out.push_back(',');
  corvel::showsPrec(0, e.type, out);
  out.push_back(',');
  corvel::showsPrec(0, e.content, out);
  out.push_back(')');
}

GenericResult<InputOpCode, MetaOpCode> ValidOpCodeFocus::match(const InputOpCode& i) const {
  using R = GenericResult<InputOpCode, MetaOpCode>;
  if (!i.isValid()) return R::bad(i);
  return R::ok(*i.metaOpCode());
}

InputOpCode ValidOpCodeFocus::build(MetaOpCode m) const { return ValidOpCode(std::move(m)); }

std::optional<MetaOpCode> ValidOpCodeFocus::view(const InputOpCode& i) const {
  if (!i.isValid()) return std::nullopt;
  return *i.metaOpCode();
}

InputOpCode ValidOpCodeFocus::modify(const InputOpCode& i,
                                     const std::function<MetaOpCode(const MetaOpCode&)>& g) const {
  if (!i.isValid()) return i;
  return ValidOpCode(g(*i.metaOpCode()));
}

InputOpCode ValidOpCodeFocus::replace(const InputOpCode& i, MetaOpCode m) const {
  if (!i.isValid()) return i;
  return ValidOpCode(std::move(m));
}

CORVEL_DEFINE_RECORD(QueuedOpCode, qo, CORVEL_QUEUED_OPCODE_FIELDS)
CORVEL_DEFINE_RECORD(QueuedJob, qj, CORVEL_QUEUED_JOB_FIELDS)

}  // namespace corvel

CORVEL_DECLARATIONS(JQueueObjects) {
  r.record<corvel::QueuedOpCode>();
  r.record<corvel::QueuedJob>();
}
