#include "Corvel/OpCodes/Literals.hpp"

#include "Corvel/BasicTypes.hpp"

namespace corvel {

std::string PyValue<IDiskParams>::showValue(const IDiskParams&) {
  throw ProgrammingError("OpCodes.showValue(IDiskParams): unhandled case");
}

std::string PyValue<IDiskParams>::showValueList(const std::vector<IDiskParams>& xs) {
  if (!xs.empty()) showValue(xs.front());
  return "[]";
}

std::string PyValue<INicParams>::showValue(const INicParams&) {
  throw ProgrammingError("instance PyValue INicParams: not implemented");
}

std::string PyValue<INicParams>::showValueList(const std::vector<INicParams>& xs) {
  if (!xs.empty()) showValue(xs.front());
  return "[]";
}

void refuseSetParamsModsLiteral() { throw ProgrammingError("OpCodes.showValue(SetParamsMods): unhandled case"); }

std::string PyValue<RecreateDisksInfo>::showValue(const RecreateDisksInfo& r) {
  switch (r.kind()) {
    case RecreateDisksInfo::Case::All: return "[]";
    case RecreateDisksInfo::Case::Indices: return showValueList(r.diskIndices().value());
    case RecreateDisksInfo::Case::Params: return showValueList(r.diskParams().value());
  }
  return "[]";
}

}  // namespace corvel
