// The list of every declaration of the system, so that all of them are built (and their checks run)
// by one test instead of at their first use in production.
//
// A module lists its declarations in one registration function, defined at global scope in any of
// its .cpp files:
//
//   CORVEL_DECLARATIONS(Types) {
//     r.enumeration<corvel::DiskTemplate>();
//     r.record<corvel::mirdex::ISpec>();
//     r.params<corvel::PartialNDParams>();
//     r.forthcoming<corvel::Disk>();
//     r.opCodes<corvel::OpCode>();
//     r.luxiCalls<corvel::LuxiOp>();
//   }
//
// and adds one line naming it to the module list in Corvel/Declarations.cpp.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "Corvel/THH/Enum.hpp"
#include "Corvel/THH/OpCodeDecl.hpp"
#include "Corvel/THH/Params.hpp"
#include "Corvel/THH/Record.hpp"
#include "Corvel/THH/Variant.hpp"

namespace corvel {

// The readable name of a C++ type ("corvel::mirdex::ISpec").
std::string declTypeName(const std::type_info& t);

namespace registry_detail {
// Refuses an enumeration whose table is empty, repeats a case name or lists its cases out of order.
void checkEnumTable(std::string_view typeName, const std::vector<std::pair<int, std::string_view>>& cases);
// Refuses a request constant that holds another text than its call name.
void checkLuxiReqConstants(const std::vector<std::pair<std::string_view, std::string_view>>& calls);
}  // namespace registry_detail

class DeclRegistry {
 public:
  struct Entry {
    std::string kind;  // "record", "parameter set", "forthcoming object", "enumeration", "opcodes", "LUXI calls"
    std::string name;
    std::function<void()> build;  // throws ProgrammingError when the declaration is refused
  };

  template <DeclaredRecord R>
  void record() {
    add<R>("record", [] { recordDecl<R>(); });
  }

  // P is the partial record of a parameter set; its filled record comes with it.
  template <DeclaredPartialParams P>
  void params() {
    add<P>("parameter set", [] {
      paramDecl<P>();
      recordDecl<P>();
      recordDecl<typename P::Filled>();
    });
  }

  template <DeclaredForthcoming N>
  void forthcoming() {
    add<N>("forthcoming object", [] { forthcomingDecl<N>(); });
  }

  template <DeclaredEnum E>
  void enumeration() {
    add<E>("enumeration", [] {
      std::vector<std::pair<int, std::string_view>> cases;
      for (const auto& c : EnumTraits<E>::cases) cases.emplace_back(enumFromEnum(c.value), c.name);
      registry_detail::checkEnumTable(EnumTraits<E>::typeName, cases);
    });
  }

  // An opcode type: its cases, their metadata and the descriptor table of the scripting side.
  template <DeclaredSum S>
  void opCodes() {
    add<S>("opcodes", [] {
      sumDecl<S>();
      pyClasses<S>();
      genOpLowerStrip<S>("");
    });
  }

  // A call type; declared with CORVEL_DECLARE_LUXI, also the request constants of its calls.
  template <DeclaredSum S>
  void luxiCalls() {
    add<S>("LUXI calls", [] {
      sumDecl<S>();
      if constexpr (requires(const S* p) { corvelLuxiReqConstants(p); })
        registry_detail::checkLuxiReqConstants(corvelLuxiReqConstants(static_cast<const S*>(nullptr)));
    });
  }

  // Anything else with a check of its own (a table cross-checked against the constants).
  void check(std::string kind, std::string name, std::function<void()> build) {
    entries_.push_back(Entry{std::move(kind), std::move(name), std::move(build)});
  }

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  template <class T>
  void add(std::string kind, std::function<void()> build) {
    entries_.push_back(Entry{std::move(kind), declTypeName(typeid(T)), std::move(build)});
  }
  std::vector<Entry> entries_;
};

// Builds every entry; each refusal as "<kind> <name>: <message>", none when all are sound.
std::vector<std::string> checkDeclarations(const DeclRegistry& r);

}  // namespace corvel

// The registration function of a module's declarations; at global scope, followed by its body,
// which adds to the registry `r`.
#define CORVEL_DECLARATIONS(Module)                                           \
  namespace corvel::declarations {                                            \
  void register##Module(::corvel::DeclRegistry& r);                          \
  }                                                                           \
  void ::corvel::declarations::register##Module([[maybe_unused]] ::corvel::DeclRegistry& r)
