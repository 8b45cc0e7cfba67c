/*
 * Checks the rules that field, parameter and record declarations must keep, and the attributes
 * that the field combinators set. A broken rule shows as a ProgrammingError when the declaration
 * is built, which the refusal helper turns into text to compare. Fields are bound to members of
 * small structs, or come from macro tables whose declaration is built when forthcomingDecl is
 * called. A wrong table therefore compiles, and its mistake appears only at that call.
 */
#include <gtest/gtest.h>

#include "Corvel/JSON/Value.hpp"

#include "Corvel/THH/OpCodeDecl.hpp"
#include "Corvel/THH/Params.hpp"
#include "Corvel/THH/Variant.hpp"

namespace corvel::decltest {

// A declaration is refused when it is built, with the message naming the field by its key.
std::string refusal(const std::function<void()>& build) {
  // Only ProgrammingError becomes text. Any other exception leaves the helper and fails the
  // running test.
  try {
    build();
  } catch (const ProgrammingError& e) {
    return e.what();
  }
  return "accepted";
}

// One member for each kind of field: required, optional and catch-all. The names are the record
// prefix followed by the selector, as in r and Rest.
struct R {
  int64_t rA = 0;
  std::optional<int64_t> rB;
  RestArguments rRest;
};
// bindParam takes two members for one parameter: the plain value and an optional counterpart.
struct P {
  int64_t pA = 0;
  std::optional<int64_t> pAP;
};

TEST(Declaration, Refusals) {
  auto a = [] { return simpleField<int64_t>("a"); };
  // Default and optional exclude each other in either wrapping order, and a catch-all field counts
  // as optional here. Most rows fail while a single field is bound; the position of the catch-all
  // field can be judged only by RecordDecl, which sees the whole list. In the last row the key b_c
  // calls for the selector BC, so A is refused.
  struct Case {
    std::function<void()> build;
    const char* message;
  } cases[] = {
      {[&] { bindField(&R::rB, "r", "B", defaultField(1, optionalField(simpleField<int64_t>("b")))); },
       "Field b: A field can't be optional and have a default value at the same time."},
      {[&] { bindField(&R::rB, "r", "B", optionalNullSerField(defaultField(1, simpleField<int64_t>("b")))); },
       "Field b: A field can't be optional and have a default value at the same time."},
      {[&] { bindField(&R::rRest, "r", "Rest", defaultField(RestArguments{}, andRestArguments("rest"))); },
       "Field rest: A field can't be optional and have a default value at the same time."},
      {[&] {
         RecordDecl("R", "r", {bindField(&R::rRest, "r", "Rest", andRestArguments("rest")), bindField(&R::rA, "r", "A", a())});
       },
       "Objects may have only one AndRestArguments field, and it must be the last one."},
      {[&] {
         RecordDecl("R", "r", {bindField(&R::rRest, "r", "Rest", andRestArguments("rest")),
                               bindField(&R::rRest, "r", "Rest", andRestArguments("rest"))});
       },
       "Objects may have only one AndRestArguments field, and it must be the last one."},
      {[&] { bindParam(&P::pA, &P::pAP, "p", "CpuSpeed", optionalField(defaultField(1, simpleField<int64_t>("cpu_speed")))); },
       "Optional field cpu_speed used in parameter declaration"},
      {[&] { bindParam(&P::pA, &P::pAP, "p", "A", defaultField(1, a())); }, "Default field a used in parameter declaration"},
      // The member must match the optionality, and the selector the key.
      {[&] { bindField(&R::rA, "r", "A", optionalField(a())); }, "Field a: an optional field needs a std::optional member."},
      {[&] { bindField(&R::rB, "r", "B", simpleField<int64_t>("b")); },
       "Field b: a required field cannot have a std::optional member."},
      {[&] { bindField(&R::rA, "r", "A", simpleField<int64_t>("b_c")); }, "Field b_c: selector A should be BC"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.build), c.message);

  // The counterpart to the refused record above: the same two fields pass once the catch-all field
  // is last.
  EXPECT_EQ(refusal([&] {
              RecordDecl("R", "r", {bindField(&R::rA, "r", "A", a()), bindField(&R::rRest, "r", "Rest", andRestArguments("rest"))});
            }),
            "accepted");
  EXPECT_EQ(refusal([&] { bindParam(&P::pA, &P::pAP, "p", "A", a()); }), "accepted");
}

// "size" is loosened in forthcoming objects, so declaring it SAME is refused.
#define WRONG_FLAG_FIELDS(F, X) F(X, Size, (simpleField<int64_t>("size")), SAME, int64_t)
CORVEL_DECLARE_FORTHCOMING(Thing, thing, Thing, WRONG_FLAG_FIELDS)
CORVEL_DEFINE_FORTHCOMING(Thing, thing, Thing, WRONG_FLAG_FIELDS)

TEST(Declaration, ForthcomingFlagMustMatchTheField) {
  // The forthcoming form makes size optional, while SAME leaves its member a plain int64_t, so the
  // general check of member against optionality answers.
  EXPECT_EQ(refusal([] { forthcomingDecl<Thing>(); }), "Field size: an optional field needs a std::optional member.");
}

// An existing struct serialised from a table; that alone does not place the catch-all field.
struct Loose {
  RestArguments looseRest;
  int64_t looseA = 0;
};
// Rest stands before A, an order that RecordDecl refuses. The table order is also the order of
// writing.
#define LOOSE_FIELDS(F, X)                                   \
  F(X, Rest, (andRestArguments("rest")), RestArguments)      \
  F(X, A, (simpleField<int64_t>("a")), int64_t)
CORVEL_DECLARE_RECORD_SERIALISATION(Loose)
CORVEL_DEFINE_RECORD_SERIALISATION(Loose, loose, LOOSE_FIELDS)

// The object prefix must be the accessor prefix with an upper-case first letter.
#define PREFIX_FIELDS(F, X) F(X, Size, (simpleField<int64_t>("size")), LOOSE, int64_t)
CORVEL_DECLARE_FORTHCOMING(Part, part, Parts, PREFIX_FIELDS)
CORVEL_DEFINE_FORTHCOMING(Part, part, Parts, PREFIX_FIELDS)

TEST(Declaration, SerialisationAloneAndObjectPrefixes) {
  // No field claims the key b, so it lands in looseRest.
  auto r = loadLoose(parseJSON(R"({"a":1,"b":2})").value());
  ASSERT_TRUE(r.isOk()) << r.error();
  EXPECT_EQ(r.value().looseA, 1);
  // The extra key is written first because Rest leads the table, although the input had a first.
  EXPECT_EQ(encodeJSON(saveLoose(r.value())), R"({"b":2,"a":1})");
  // The macro accepts the mismatched pair part and Parts; the refusal comes when the declaration
  // is built.
  EXPECT_EQ(refusal([] { forthcomingDecl<Part>(); }), "Object prefix part: the record prefixes take Part, not Parts");
}

TEST(Declaration, FieldAttributes) {
  auto f = simpleField<std::string>("name");
  EXPECT_EQ(fieldSelectorName(f), "Name");
  EXPECT_EQ(fieldLocalName(f), "name");
  EXPECT_EQ(f.fieldIsOptional, OptionalType::NotOptional);
  EXPECT_TRUE(f.fieldSerializeDefault);

  // A catch-all field counts as present in forthcoming objects from the start, and makeOptional
  // leaves its kind as it is.
  auto rest = andRestArguments("opaque");
  EXPECT_EQ(rest.fieldIsOptional, OptionalType::AndRestArguments);
  EXPECT_TRUE(rest.fieldPresentInForthcoming);
  EXPECT_EQ(makeOptional(rest).fieldIsOptional, OptionalType::AndRestArguments);

  // The outer wrapper sets the default, 1 here and 2 below, but the flag against writing defaults
  // stays once it is set: a later defaultField does not turn it back on.
  auto nd = notSerializeDefaultField(1, defaultField(2, simpleField<int64_t>("x")));
  EXPECT_EQ(nd.fieldDefault, 1);
  EXPECT_FALSE(nd.fieldSerializeDefault);
  auto dn = defaultField(2, notSerializeDefaultField(1, simpleField<int64_t>("x")));
  EXPECT_EQ(dn.fieldDefault, 2);
  EXPECT_FALSE(dn.fieldSerializeDefault);

  // Extra keys are replaced and not merged, so the outer y displaces a and b. The converters can
  // be null because only the keys are looked at.
  auto c = customField<int64_t>(nullptr, nullptr, {"y"}, customField<int64_t>(nullptr, nullptr, {"a", "b"}, simpleField<int64_t>("x")));
  EXPECT_EQ(c.fieldExtraKeys, (std::vector<std::string>{"y"}));
  EXPECT_EQ(fieldKeys({&c, &f}), (std::vector<std::string>{"x", "y", "name"}));

  // The new name replaces the selector derived from the key, and the local name follows it with
  // its first letter in lower case. Without a rename, a dash in the key becomes an underscore.
  auto live = renameField("OldLiveMode", simpleField<bool>("live"));
  EXPECT_EQ(fieldSelectorName(live), "OldLiveMode");
  EXPECT_EQ(fieldLocalName(live), "oldLiveMode");
  EXPECT_EQ(fieldLocalName(simpleField<int64_t>("disk-template")), "disk_template");

  // Only a plain required field is loosened. One with a default, or one marked as present in
  // forthcoming objects, stays NotOptional.
  EXPECT_EQ(makeOptional(simpleField<int64_t>("size")).fieldIsOptional, OptionalType::OptionalOmitNull);
  EXPECT_EQ(makeOptional(defaultField(0, simpleField<int64_t>("size"))).fieldIsOptional, OptionalType::NotOptional);
  EXPECT_EQ(makeOptional(presentInForthcoming(simpleField<int64_t>("uuid"))).fieldIsOptional, OptionalType::NotOptional);
  EXPECT_EQ(fieldValueType(optionalField(simpleField<std::string>("g", "NonEmptyString"))), "Maybe (NonEmptyString)");
  EXPECT_EQ(fieldValueType(defaultField(false, simpleField<bool>("d", "Bool"))), "Bool");
  EXPECT_EQ(fieldSelectorBase(simpleField<int64_t>("oob_program")), "OobProgram");
  EXPECT_EQ(show(std::vector<OptionalType>{OptionalType::NotOptional, OptionalType::AndRestArguments}),
            "[NotOptional,AndRestArguments]");

  // Dashes and underscores both split words, and empty pieces vanish, so x__y gives XY. Only the
  // first letter of a piece is raised and the rest is kept: ABC_def gives ABCDef.
  struct Case {
    const char* key;
    const char* camel;
  } keys[] = {{"instance_name", "InstanceName"}, {"memory-size", "MemorySize"}, {"x__y", "XY"}, {"_a", "A"},
              {"a_", "A"},                       {"ABC_def", "ABCDef"},        {"", ""},       {"iallocator", "Iallocator"}};
  for (const auto& k : keys) EXPECT_EQ(keyCamelCase(k.key), k.camel) << k.key;
}

}  // namespace corvel::decltest
