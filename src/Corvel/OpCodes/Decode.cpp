// The reader of opcodes and meta-opcodes. "OP_ID" selects the kind in the catalogue's declaration,
// whose fields read their keys in declaration order; nothing here knows a kind by name. Failures
// come in a fixed order: not an object, a common parameter (meta-opcodes), "OP_ID", the first
// failing parameter, keys nobody consumed.
#include <utility>

#include "Corvel/OpCodes.hpp"

namespace corvel {

namespace {

// The consumed-key check of readJSONfromDict without building the combined key set for every
// object: the set and the message are made only for an object that holds a key outside it.
bool onlyConsumedKeys(const JSObject& o, const UsedKeys& common, const UsedKeys& kind) {
  if (common.isAll() || kind.isAll()) return true;
  for (const auto& kv : o)
    if (!common.keys().count(kv.first) && !kind.keys().count(kv.first)) return false;
  return true;
}

Result<std::pair<OpCode, UsedKeys>> readOpCode(const JSObject& o) {
  OpCode op;
  UsedKeys used;
  if (auto err = sumDecl<OpCode>().fromDictWKeys(o, &op, used)) return Bad(std::move(*err));
  return Ok(std::pair<OpCode, UsedKeys>(std::move(op), std::move(used)));
}

}  // namespace

Result<std::pair<OpCode, UsedKeys>> DictObject<OpCode>::fromDictWKeys(const JSObject& o) { return readOpCode(o); }

Result<OpCode> JSONTraits<OpCode>::read(const JSValue& v) {
  if (!v.isObject()) return Bad("Unable to read JSObject");
  auto r = readOpCode(v.asObject());
  if (r.isBad()) return Bad(std::move(r).error());
  auto& [op, used] = r.value();
  if (!onlyConsumedKeys(v.asObject(), UsedKeys(), used)) return Bad(*superfluousKeysError(v.asObject(), used));
  return Ok(std::move(op));
}

Result<std::pair<MetaOpCode, UsedKeys>> DictObject<MetaOpCode>::fromDictWKeys(const JSObject& o) {
  auto params = recordFromDictWKeys<CommonOpParams>(o);
  if (params.isBad()) return Bad(std::move(params).error());
  auto op = readOpCode(o);
  if (op.isBad()) return Bad(std::move(op).error());
  auto [p, pUsed] = std::move(params).value();
  auto [c, cUsed] = std::move(op).value();
  return Ok(std::pair<MetaOpCode, UsedKeys>(MetaOpCode{std::move(p), std::move(c)}, pUsed.combine(cUsed)));
}

Result<MetaOpCode> JSONTraits<MetaOpCode>::read(const JSValue& v) {
  if (!v.isObject()) return Bad("Unable to read JSObject");
  const JSObject& o = v.asObject();
  const RecordDecl& common = recordDecl<CommonOpParams>();
  MetaOpCode m;
  if (auto err = common.readFields(o, &m.metaParams)) return Bad(std::move(*err));
  UsedKeys used;
  if (auto err = sumDecl<OpCode>().fromDictWKeys(o, &m.metaOpCode, used)) return Bad(std::move(*err));
  if (!onlyConsumedKeys(o, common.usedKeys(), used))
    return Bad(*superfluousKeysError(o, common.usedKeys().combine(used)));
  return Ok(std::move(m));
}

}  // namespace corvel
