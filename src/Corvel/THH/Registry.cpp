/*
 * Builds the entries of a registry one after another and turns a refused declaration into a line
 * of text instead of stopping there. checkDeclarations calls the build functions that the header's
 * templates stored; those for enumerations and request constants come back here for the two table
 * checks. Entries added by type are named through declTypeName.
 */
#include "Corvel/THH/Registry.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <set>

namespace corvel {

std::string declTypeName(const std::type_info& t) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so std::free must release it; when it fails,
  // the mangled name is returned instead.
  std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(t.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(t.name());
}

namespace registry_detail {
void checkEnumTable(std::string_view typeName, const std::vector<std::pair<int, std::string_view>>& cases) {
  const std::string type(typeName);
  if (type.empty()) refuseDeclaration("An enumeration needs a type name.");
  if (cases.empty()) refuseDeclaration("Enumeration " + type + " has no cases.");
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [index, name] = cases[i];
    // The operations step through the cases by index, so the table must list them in order.
    if (index != static_cast<int>(i))
      refuseDeclaration("Enumeration " + type + ": case " + std::string(name) + " is listed out of order.");
    if (!names.insert(name).second)
      refuseDeclaration("Enumeration " + type + ": case " + std::string(name) + " is declared twice.");
  }
}
void checkLuxiReqConstants(const std::vector<std::pair<std::string_view, std::string_view>>& calls) {
  for (const auto& [call, constant] : calls)
    if (call != constant)
      refuseDeclaration("The request constant of " + std::string(call) + " holds " + showQuoted(constant) + ".");
}
}  // namespace registry_detail

std::vector<std::string> checkDeclarations(const DeclRegistry& r) {
  std::vector<std::string> refusals;
  for (const DeclRegistry::Entry& e : r.entries()) {
    try {
      // The try sits inside the loop, so a throw ends only this entry and the later ones are still
      // built.
      e.build();
    } catch (const std::exception& ex) {
      refusals.push_back(e.kind + " " + e.name + ": " + ex.what());
    }
  }
  return refusals;
}

}  // namespace corvel
