/*
 * Turns parameter values into JSON and display text and reads them back, with checks that hold a
 * value to its range or shape. Where a read has several outcomes, it looks at the kind of JSON
 * value, then tries typed reads in turn and keeps the first that succeeds; failures travel back as
 * Bad results. Record conversions come from the field lists in the header, except that disk
 * records are filtered for repeated keys on the way out.
 */
#include "Corvel/OpParams/Types.hpp"

#include <set>

#include "Corvel/Constants.hpp"
#include "Corvel/Utils.hpp"

namespace corvel {

NonNegative<int64_t> forceNonNeg(NonNegConst n) {
  auto r = mkNonNegative<int64_t>(n.value);
  // NonNegConst has already turned negatives away at compile time, so a Bad here is a programming
  // error, not bad input.
  if (r.isBad()) throw ProgrammingError(r.error());
  return std::move(r).value();
}

Result<DiskIndex> mkDiskIndex(int64_t n) {
  // The upper bound is exclusive: maxDisks - 1 is the last index accepted, and maxDisks itself
  // fails.
  if (n < 0 || n >= maxDisks)
    return Bad("Invalid value for disk index '" + showInt(n) + "', required between 0 and " + showInt(maxDisks));
  return Ok(DiskIndex(n));
}

Result<DiskIndex> JSONTraits<DiskIndex>::read(const JSValue& v) {
  return readJSON<int64_t>(v).andThen([](int64_t n) { return mkDiskIndex(n); });
}

// ---- records ---------------------------------------------------------------------------------------

CORVEL_DEFINE_RECORD_SERIALISATION(INicParams, inic, CORVEL_INIC_PARAMS_FIELDS)
CORVEL_DEFINE_RECORD_SERIALISATION(IDiskParams, idisk, CORVEL_IDISK_PARAMS_FIELDS)

Result<int64_t> readDiskSize(const JSObject&, const JSValue& v) {
  if (v.isNumber()) return readJSON<int64_t>(v);
  if (v.isString()) return parseUnitAssumeBinary(v.asString());
  return Bad("A numerical field has to be a number or a string.");
}

JSObject iDiskParamsToDict(const IDiskParams& d) {
  JSObject all = recordToDict(d);
  JSObject out;
  out.reserve(all.size());
  std::set<std::string> seen;
  // The first pair for a key wins, so declared fields must come first from recordToDict:
  // size=1024, x=1, size=2048 leaves size=1024, x=1. The set copies the key before the pair is
  // moved.
  for (auto& kv : all)
    if (seen.insert(kv.first).second) out.push_back(std::move(kv));
  return out;
}

// ---- modification lists ----------------------------------------------------------------------------

JSValue JSONTraits<DdmOldChanges>::show(const DdmOldChanges& c) {
  return c.isIndex() ? showJSON(c.oldIndex()) : showJSON(c.oldMod());
}

Result<DdmOldChanges> JSONTraits<DdmOldChanges>::read(const JSValue& v) {
  if (v.isNumber()) {
    auto n = readJSON<int64_t>(v);
    // A negative number such as -1 is not an error yet; it falls through to the DdmSimple read,
    // and the message below covers both failures.
    if (n.isOk() && n.value() >= 0) return Ok(DdmOldChanges::index(mkNonNegative<int64_t>(n.value()).value()));
  }
  auto m = readJSON<DdmSimple>(v);
  if (m.isOk()) return Ok(DdmOldChanges::mod(m.value()));
  return Bad("Can't parse value '" + encodeJSONPretty(v) + "' as either index or modification");
}

void ShowTraits<DdmOldChanges>::showsPrec(int prec, const DdmOldChanges& c, std::string& out) {
  if (c.isIndex())
    showCon(prec, out, "DdmOldIndex", c.oldIndex());
  else
    showCon(prec, out, "DdmOldMod", c.oldMod());
}

// ---- disk recreation selector ----------------------------------------------------------------------

JSValue JSONTraits<RecreateDisksInfo>::show(const RecreateDisksInfo& r) {
  switch (r.kind()) {
    case RecreateDisksInfo::Case::All: return JSValue::array({});
    case RecreateDisksInfo::Case::Indices: return showJSON(r.diskIndices().value());
    case RecreateDisksInfo::Case::Params: return showJSON(r.diskParams().value());
  }
  return JSValue::array({});
}

Result<RecreateDisksInfo> JSONTraits<RecreateDisksInfo>::read(const JSValue& v) {
  if (v.isArray()) {
    // This must precede the typed reads: an empty array would parse as an empty index list, which
    // NonEmpty cannot hold.
    if (v.asArray().empty()) return Ok(RecreateDisksInfo());
    // The whole list must fit one form. In [0, -1] the -1 sinks the index read, and its range
    // message gives way to the general one below.
    if (auto idx = readJSON<std::vector<DiskIndex>>(v); idx.isOk())
      return Ok(RecreateDisksInfo::indices(NonEmpty<DiskIndex>::check(std::move(idx).value()).value()));
    using Item = RecreateDisksInfo::ParamItem;
    if (auto ps = readJSON<std::vector<Item>>(v); ps.isOk())
      return Ok(RecreateDisksInfo::params(NonEmpty<Item>::check(std::move(ps).value()).value()));
  }
  return Bad(
      "Can't parse disk information as either list of disk indices or list of disk parameters; value "
      "received:" +
      encodeJSONPretty(v));
}

void ShowTraits<RecreateDisksInfo>::showsPrec(int prec, const RecreateDisksInfo& r, std::string& out) {
  switch (r.kind()) {
    case RecreateDisksInfo::Case::All: out.append("RecreateDisksAll"); return;
    case RecreateDisksInfo::Case::Indices: showCon(prec, out, "RecreateDisksIndices", r.diskIndices()); return;
    case RecreateDisksInfo::Case::Params: showCon(prec, out, "RecreateDisksParams", r.diskParams()); return;
  }
}

// ---- export target ---------------------------------------------------------------------------------

JSValue JSONTraits<ExportTarget>::show(const ExportTarget& t) {
  return t.isLocal() ? showJSON(t.localNode()) : JSValue::array(t.remoteDest());
}

Result<ExportTarget> JSONTraits<ExportTarget>::read(const JSValue& v) {
  if (v.isString()) return mkNonEmpty(v.asString()).map([](NonEmptyString s) { return ExportTarget::local(std::move(s)); });
  // The elements are taken uninspected, so even an empty array is a remote target.
  if (v.isArray()) return Ok(ExportTarget::remote(v.asArray()));
  return Bad("Invalid value received for 'target_node': " + encodeJSONPretty(v));
}

void ShowTraits<ExportTarget>::showsPrec(int prec, const ExportTarget& t, std::string& out) {
  if (t.isLocal())
    showCon(prec, out, "ExportTargetLocal", t.localNode());
  else
    showCon(prec, out, "ExportTargetRemote", t.remoteDest());
}

}  // namespace corvel
