#include <gtest/gtest.h>

#include "Corvel/Declarations.hpp"

namespace corvel::regtest {

// Every declaration of the system builds; a refusal names the declaration and its fault.
TEST(Registry, EveryDeclarationBuilds) {
  const DeclRegistry all = allDeclarations();
  EXPECT_GT(all.entries().size(), 50u);
  EXPECT_EQ(checkDeclarations(all), std::vector<std::string>{});
}

// Faults that compile and used to surface only at the first conversion.
#define TYPO_FIELDS(F, X) F(X, MemSize, (simpleField<int64_t>("memory-size")), int64_t)
CORVEL_DECLARE_RECORD(Typo, typo, TYPO_FIELDS)
CORVEL_DEFINE_RECORD(Typo, typo, TYPO_FIELDS)

#define MISPLACED_LOOSE_FIELDS(F, X) F(X, Name, (optionalField(simpleField<std::string>("name"))), std::string)
struct Loose {
  std::string looseName;
};
CORVEL_DECLARE_RECORD_SERIALISATION(Loose)
CORVEL_DEFINE_RECORD_SERIALISATION(Loose, loose, MISPLACED_LOOSE_FIELDS)

#define EARLY_REST_FIELDS(F, X)                                                                         \
  F(X, Rest, (andRestArguments("rest")), RestArguments)                                            \
  F(X, Size, (simpleField<int64_t>("size")), int64_t)
CORVEL_DECLARE_RECORD(EarlyRest, early, EARLY_REST_FIELDS)
CORVEL_DEFINE_RECORD(EarlyRest, early, EARLY_REST_FIELDS)

#define SOUND_FIELDS(F, X) F(X, Size, (simpleField<int64_t>("size")), int64_t)
CORVEL_DECLARE_RECORD(Sound, sound, SOUND_FIELDS)
CORVEL_DEFINE_RECORD(Sound, sound, SOUND_FIELDS)

#define OP_FIELDS(F, X) F(X, Force, (defaultField(false, simpleField<bool>("force", "Bool"))), bool)
#define OP_NAME_FIELDS(F, X) F(X, GroupName, (simpleField<std::string>("group_name", "String")), std::string)
CORVEL_DECLARE_RECORD(OpRegA, op, OP_FIELDS)
CORVEL_DECLARE_RECORD(OpRegB, op, OP_NAME_FIELDS)
CORVEL_DEFINE_OPCODE_RECORD(OpRegA, OP_FIELDS)
CORVEL_DEFINE_OPCODE_RECORD(OpRegB, OP_NAME_FIELDS)
// A default without a literal of the scripting side shows only in the descriptor table.
CORVEL_DECLARE_RECORD(OpRegPlain, op, OP_FIELDS)
CORVEL_DEFINE_RECORD(OpRegPlain, op, OP_FIELDS)

struct Swapped : std::variant<OpRegA, OpRegB> {
  using variant::variant;
};
const SumDecl& corvelSumDecl(const Swapped*) {
  static const SumDecl d = makeOpCodeDecl<Swapped>({{"OpRegB", "()", "", "group_name"}, {"OpRegA", "()", "", ""}});
  return d;
}
struct NoLiteral : std::variant<OpRegPlain> {
  using variant::variant;
};
const SumDecl& corvelSumDecl(const NoLiteral*) {
  static const SumDecl d = makeOpCodeDecl<NoLiteral>({{"OpRegPlain", "()", "", ""}});
  return d;
}

TEST(Registry, RefusalsNameTheDeclaration) {
  DeclRegistry r;
  r.record<Sound>();
  r.record<Typo>();
  r.record<Loose>();
  r.record<EarlyRest>();
  r.opCodes<Swapped>();
  r.opCodes<NoLiteral>();
  r.check("table", "Sizes", [] { throw ProgrammingError("sizes disagree"); });
  EXPECT_EQ(checkDeclarations(r),
            (std::vector<std::string>{
                "record corvel::regtest::Typo: Field memory-size: selector MemSize should be MemorySize",
                "record corvel::regtest::Loose: Field name: an optional field needs a std::optional member.",
                "record corvel::regtest::EarlyRest: Objects may have only one AndRestArguments field, and it must be "
                "the last one.",
                "opcodes corvel::regtest::Swapped: The opcode declaration describes \"OpRegB\" in the place of OpRegA.",
                "opcodes corvel::regtest::NoLiteral: Field force: its default has no literal for the scripting side "
                "(define the case with CORVEL_DEFINE_OPCODE_RECORD, over a type with PyValue).",
                "table Sizes: sizes disagree",
            }));
}

TEST(Registry, EnumerationTables) {
  using registry_detail::checkEnumTable;
  struct Case {
    std::vector<std::pair<int, std::string_view>> cases;
    const char* refusal;
  } cases[] = {
      {{{0, "A"}, {1, "B"}}, ""},
      {{}, "Enumeration E has no cases."},
      {{{0, "A"}, {1, "A"}}, "Enumeration E: case A is declared twice."},
      {{{0, "A"}, {2, "B"}}, "Enumeration E: case B is listed out of order."},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      checkEnumTable("E", c.cases);
    } catch (const ProgrammingError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.refusal);
  }
}

}  // namespace corvel::regtest
