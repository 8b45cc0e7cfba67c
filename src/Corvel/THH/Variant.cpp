#include "Corvel/THH/Variant.hpp"

namespace corvel {

ForthcomingDecl makeForthcomingDecl(const RecordDecl& real, const RecordDecl& forthcoming) {
  ForthcomingDecl d{&real, &forthcoming, {"forthcoming"}};
  d.keys.insert(d.keys.end(), real.keys().begin(), real.keys().end());
  return d;
}

namespace forthcoming_detail {

bool hasForthcomingPair(const JSObject& obj) {
  for (const auto& [k, v] : obj)
    if (k == "forthcoming" && v.isBool() && v.asBool()) return true;
  return false;
}

void showCase(int prec, const char* ctor, const RecordDecl& d, const void* rec, std::string& out) {
  if (prec >= 11) out.push_back('(');
  out.append(ctor);
  out.push_back(' ');
  d.showsPrec(11, rec, out);
  if (prec >= 11) out.push_back(')');
}

}  // namespace forthcoming_detail
}  // namespace corvel
