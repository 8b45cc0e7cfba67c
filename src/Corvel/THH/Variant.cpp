/*
 * Checks and assembles the declaration of a two-variant object, and holds the flag search and text
 * form that the header's templates share for every object type.
 */
#include "Corvel/THH/Variant.hpp"

namespace corvel {

ForthcomingDecl makeForthcomingDecl(const RecordDecl& real, const RecordDecl& forthcoming, std::string_view p,
                                    std::string_view C) {
  std::string want(p);
  // Only an ASCII lower-case first letter changes: disk wants Disk, while _disk stays _disk. The
  // empty test guards want[0].
  if (!want.empty() && want[0] >= 'a' && want[0] <= 'z') want[0] = static_cast<char>(want[0] - 'a' + 'A');
  if (C != want)
    refuseDeclaration("Object prefix " + std::string(p) + ": the record prefixes take " + want + ", not " +
                      std::string(C));
  ForthcomingDecl d{&real, &forthcoming, {"forthcoming"}};
  d.keys.insert(d.keys.end(), real.keys().begin(), real.keys().end());
  return d;
}

namespace forthcoming_detail {

bool hasForthcomingPair(const JSObject& obj) {
  // A false pair does not end the search: false followed by true still gives true. isBool comes
  // first, so a string "true" does not count.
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
