#include "Corvel/THH/Params.hpp"

namespace corvel {

ParamSetDecls makeParamSetDecls(const std::string& filledName, const std::string& partialName, const std::string& prefix,
                                std::vector<BoundParam> params) {
  std::vector<FieldSlot> filled, partial;
  ParamDecl link;
  for (BoundParam& b : params) {
    link.fields.push_back(b.filled.info.fieldName);
    filled.push_back(std::move(b.filled));
    partial.push_back(std::move(b.partial));
    link.slots.push_back(std::move(b.link));
  }
  return ParamSetDecls{RecordDecl(filledName, prefix, std::move(filled), false),
                       RecordDecl(partialName, prefix, std::move(partial), false), std::move(link)};
}

}  // namespace corvel
