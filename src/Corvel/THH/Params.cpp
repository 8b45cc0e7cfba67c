#include "Corvel/THH/Params.hpp"

namespace corvel {

ParamSetDecls makeParamSetDecls(const std::string& name, const std::string& prefix, std::vector<BoundParam> params) {
  std::vector<FieldSlot> filled, partial;
  ParamDecl link;
  for (BoundParam& b : params) {
    link.fields.push_back(b.filled.info.fieldName);
    filled.push_back(std::move(b.filled));
    partial.push_back(std::move(b.partial));
    link.slots.push_back(std::move(b.link));
  }
  return ParamSetDecls{RecordDecl("Filled" + name + "Params", prefix, std::move(filled), false),
                       RecordDecl("Partial" + name + "Params", prefix, std::move(partial), false), std::move(link)};
}

}  // namespace corvel
