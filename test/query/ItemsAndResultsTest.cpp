/*
 * Pins the exact JSON and text forms of query item types, field definitions, result statuses,
 * entries and whole results. Most tests are tables: a case's JSON goes through parse, readJSON and
 * show inside outcome, and the single string that results is compared with the expected one. Other
 * checks run the opposite way, writing with showJSON or toJSArray and reading the result back.
 * Whole strings are compared, so a changed error wording, key order or rendering fails a case. The
 * tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Corvel/Constants/Jobs.hpp"
#include "Corvel/Query/Language.hpp"

#include "Helpers.hpp"

using namespace corvel;

namespace {

using querytest::parse;

// Folds success and failure into one string, so a table column can hold both kinds. The "ok "
// prefix keeps a rendered value from passing for an error message, and value() is reached only
// after isBad() has ruled a failure out. T appears only in the result of the read, so the caller
// must name it.
template <class T>
std::string outcome(std::string_view json) {
  auto r = readJSON<T>(parse(json));
  return r.isBad() ? r.error() : "ok " + show(r.value());
}

// The title is fixed to "T", which is why that letter turns up in the expected texts of the result
// tests.
FieldDefinition fdef(std::string name, FieldType kind, std::string doc = "d") {
  return FieldDefinition{std::move(name), "T", kind, std::move(doc)};
}
}  // namespace

// The expected lists are indexed by ordinal, so they must follow the declaration order of the
// enums: QRNode has ordinal 2 and is checked against the third entry, qrNode. A new enum value
// without an entry here makes at() throw std::out_of_range, which fails the test instead of
// reading past the list.
TEST(QueryItemTypeTest, KindTextsAreTheConstants) {
  const std::vector<std::string> opTexts = {qrCluster, qrInstance, qrNode, qrGroup, qrOs, qrExport, qrNetwork};
  const std::vector<std::string> luxiTexts = {qrLock, qrJob, qrFilter};
  const std::vector<std::string> kindTexts = {qftUnknown,     qftText, qftBool,      qftNumber,
                                              qftNumberFloat, qftUnit, qftTimestamp, qftOther};
  for (QueryTypeOp k : enumAll<QueryTypeOp>()) EXPECT_EQ(queryTypeOpToRaw(k), opTexts.at(enumFromEnum(k)));
  for (QueryTypeLuxi k : enumAll<QueryTypeLuxi>()) EXPECT_EQ(enumRawText(k), luxiTexts.at(enumFromEnum(k)));
  for (FieldType k : enumAll<FieldType>()) EXPECT_EQ(enumRawText(k), kindTexts.at(enumFromEnum(k)));
  // A status has a number as its raw form, not a text, hence enumRawInt and a list of ints.
  const std::vector<int> statuses = {rsNormal, rsUnknown, rsNodata, rsUnavail, rsOffline};
  for (ResultStatus s : enumAll<ResultStatus>()) EXPECT_EQ(enumRawInt(s), statuses.at(enumFromEnum(s)));
}

// An item type carries no tag in its JSON: the wrapped and the bare kind encode to the same
// string. The ItemType reader therefore has to tell the two families apart by the text alone. If
// one text belonged to both an op kind and a luxi kind, one of the two loops would get back the
// wrong side and fail.
TEST(QueryItemTypeTest, RoundTrips) {
  for (QueryTypeOp k : enumAll<QueryTypeOp>()) {
    EXPECT_EQ(readJSON<QueryTypeOp>(showJSON(k)).value(), k);
    EXPECT_EQ(readJSON<ItemType>(showJSON(ItemTypeOpCode(k))).value(), ItemTypeOpCode(k));
    EXPECT_EQ(encodeJSON(showJSON(ItemTypeOpCode(k))), encodeJSON(showJSON(k)));
  }
  for (QueryTypeLuxi k : enumAll<QueryTypeLuxi>()) {
    EXPECT_EQ(readJSON<QueryTypeLuxi>(showJSON(k)).value(), k);
    EXPECT_EQ(readJSON<ItemType>(showJSON(ItemTypeLuxi(k))).value(), ItemTypeLuxi(k));
  }
  EXPECT_EQ(encodeJSON(showJSON(ItemTypeOpCode(QueryTypeOp::QRNode))), "\"node\"");
  // Both kinds have ordinal 0, so this holds only if equality looks at the family as well as at
  // the ordinal.
  EXPECT_NE(ItemTypeLuxi(QueryTypeLuxi::QRLock), ItemTypeOpCode(QueryTypeOp::QRCluster));
  EXPECT_EQ(encodeJSON(showJSONs(std::vector<ItemType>{})), "[]");
}

// Sends the same input through three readers, because they differ in what they accept and in how
// they word a refusal. The enum readers separate a wrong JSON shape ("Can't parse value for") from
// a well-formed but unknown text ("Invalid string value"). The ItemType reader separates a string
// that matches neither family from input that is not a string at all.
TEST(QueryItemTypeTest, ReadersAndTheirMessages) {
  const std::string opBad = "Invalid string value for type QueryTypeOp: ";
  const std::string luxiBad = "Invalid string value for type QueryTypeLuxi: ";
  struct Case {
    std::string json, asOp, asLuxi, asItem;
  };
  // Matching is exact: a capital, a trailing space or a plural is refused. The enum readers take
  // an array of one-character strings as a string, so ["n","o","d","e"] reads as QRNode and [] as
  // the empty text, which then matches no kind. ItemType refuses both arrays. The last case shows
  // the quoting: the enum messages escape the quote and backslash inside the text, the ItemType
  // message prints them raw.
  const Case cases[] = {
      {"\"lock\"", opBad + "\"lock\"", "ok QRLock", "ok ItemTypeLuxi QRLock"},
      {"\"node\"", "ok QRNode", luxiBad + "\"node\"", "ok ItemTypeOpCode QRNode"},
      {"\"Node\"", opBad + "\"Node\"", luxiBad + "\"Node\"",
       "Can't parse value 'Node' as neither QueryTypeLuxi nor QueryTypeOp"},
      {"\"node \"", opBad + "\"node \"", luxiBad + "\"node \"",
       "Can't parse value 'node ' as neither QueryTypeLuxi nor QueryTypeOp"},
      {"\"nodes\"", opBad + "\"nodes\"", luxiBad + "\"nodes\"",
       "Can't parse value 'nodes' as neither QueryTypeLuxi nor QueryTypeOp"},
      {"\"extstorage\"", opBad + "\"extstorage\"", luxiBad + "\"extstorage\"",
       "Can't parse value 'extstorage' as neither QueryTypeLuxi nor QueryTypeOp"},
      {"[\"n\",\"o\",\"d\",\"e\"]", "ok QRNode", luxiBad + "\"node\"",
       "Invalid value '[\"n\", \"o\", \"d\", \"e\"]' for query type"},
      {"[]", opBad + "\"\"", luxiBad + "\"\"", "Invalid value '[]' for query type"},
      {"[\"no\"]", "Can't parse value for 'QueryTypeOp': Unable to read Char",
       "Can't parse value for 'QueryTypeLuxi': Unable to read Char", "Invalid value '[\"no\"]' for query type"},
      {"[5]", "Can't parse value for 'QueryTypeOp': Unable to read Char",
       "Can't parse value for 'QueryTypeLuxi': Unable to read Char", "Invalid value '[5]' for query type"},
      {"null", "Can't parse value for 'QueryTypeOp': Unable to read String",
       "Can't parse value for 'QueryTypeLuxi': Unable to read String", "Invalid value 'null' for query type"},
      {"true", "Can't parse value for 'QueryTypeOp': Unable to read String",
       "Can't parse value for 'QueryTypeLuxi': Unable to read String", "Invalid value 'true' for query type"},
      {"5", "Can't parse value for 'QueryTypeOp': Unable to read String",
       "Can't parse value for 'QueryTypeLuxi': Unable to read String", "Invalid value '5' for query type"},
      {"{}", "Can't parse value for 'QueryTypeOp': Unable to read String",
       "Can't parse value for 'QueryTypeLuxi': Unable to read String", "Invalid value '{}' for query type"},
      {"\"a\\\"b\\\\\"", opBad + "\"a\\\"b\\\\\"", luxiBad + "\"a\\\"b\\\\\"",
       "Can't parse value 'a\"b\\' as neither QueryTypeLuxi nor QueryTypeOp"},
  };
  // EXPECT_EQ carries on after a mismatch, so the streamed JSON is what identifies the failing
  // case.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome<QueryTypeOp>(c.json), c.asOp) << c.json;
    EXPECT_EQ(outcome<QueryTypeLuxi>(c.json), c.asLuxi) << c.json;
    EXPECT_EQ(outcome<ItemType>(c.json), c.asItem) << c.json;
  }
  // Reading a list stops at the first bad element: 5 is reported and "bad" is not mentioned. The
  // element's message comes through without a prefix or an index.
  EXPECT_EQ(readJSONs<ItemType>(parse("[\"node\", 5, \"bad\"]")).error(), "Invalid value '5' for query type");
  EXPECT_EQ(readJSONs<ItemType>(parse("\"node\"")).error(), "Unable to read list");
  EXPECT_EQ(readJSONs<QueryTypeOp>(parse("{}")).error(), "Unable to read list");
}

// The pairs are picked so that sorting by name would give the opposite answer for several of them:
// QRGroup comes before QRNode alphabetically but is declared later, and the same goes for QRJob
// against QRLock and RSNoData against RSUnknown.
TEST(QueryItemTypeTest, OrderFollowsDeclaration) {
  EXPECT_EQ(std::max(QueryTypeOp::QRNode, QueryTypeOp::QRGroup), QueryTypeOp::QRGroup);
  EXPECT_GT(QueryTypeLuxi::QRFilter, QueryTypeLuxi::QRLock);
  EXPECT_LT(QueryTypeLuxi::QRLock, QueryTypeLuxi::QRJob);
  EXPECT_LT(FieldType::QFTNumber, FieldType::QFTNumberFloat);
  EXPECT_LT(FieldType::QFTTimestamp, FieldType::QFTOther);
  EXPECT_LT(ResultStatus::RSUnknown, ResultStatus::RSNoData);
}

TEST(FieldDefinitionTest, FieldTypeReader) {
  for (FieldType k : enumAll<FieldType>()) EXPECT_EQ(readJSON<FieldType>(showJSON(k)).value(), k);
  // The raw text cannot be derived from the constructor name, as NumberFloat is written "float".
  EXPECT_EQ(encodeJSON(showJSON(FieldType::QFTNumberFloat)), "\"float\"");
  struct Case {
    std::string json, result;
  };
  // The rules match those of the other enum readers: case and trailing spaces count, an array of
  // single characters is a string, and an array holding "bo" fails on the character, not on the
  // list.
  const Case cases[] = {
      {"\"Bool\"", "Invalid string value for type FieldType: \"Bool\""},
      {"\"bool \"", "Invalid string value for type FieldType: \"bool \""},
      {"[\"b\",\"o\",\"o\",\"l\"]", "ok QFTBool"},
      {"[]", "Invalid string value for type FieldType: \"\""},
      {"3", "Can't parse value for 'FieldType': Unable to read String"},
      {"null", "Can't parse value for 'FieldType': Unable to read String"},
      {"false", "Can't parse value for 'FieldType': Unable to read String"},
      {"{}", "Can't parse value for 'FieldType': Unable to read String"},
      {"[\"bo\"]", "Can't parse value for 'FieldType': Unable to read Char"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<FieldType>(c.json), c.result) << c.json;
}

// The object form is written with its keys in field order: name, title, kind, doc. Reading takes
// the keys in any order, which the first case of the table shows.
TEST(FieldDefinitionTest, ObjectForm) {
  FieldDefinition d{"name", "Name", FieldType::QFTText, "The name"};
  EXPECT_EQ(encodeJSON(showJSON(d)), "{\"name\":\"name\",\"title\":\"Name\",\"kind\":\"text\",\"doc\":\"The name\"}");
  EXPECT_EQ(readJSON<FieldDefinition>(showJSON(d)).value(), d);
  EXPECT_NE(d, (FieldDefinition{"name", "Name", FieldType::QFTText, "Other"}));

  // The allowed keys are listed alphabetically, unlike the order in which they are written.
  const std::string allowed = ", but only [\"doc\",\"kind\",\"name\",\"title\"] allowed.";
  struct Case {
    std::string json, result;
  };
  // Fields are read one at a time in the order name, title, kind, doc, and the first problem ends
  // the read. With name 5 and no doc, the bad name is reported and the missing doc is not.
  // Superfluous keys are looked at only after that, and are reported sorted and without repeats:
  // x, a, x gives ["a","x"]. The "object contains only" list, in contrast, keeps input order and
  // repeats. A bad kind shows two nested prefixes when its JSON shape is wrong.
  const Case cases[] = {
      {R"({"doc":"d","kind":"bool","title":"T","name":"n"})",
       "ok FieldDefinition {fdefName = \"n\", fdefTitle = \"T\", fdefKind = QFTBool, fdefDoc = \"d\"}"},
      {R"({"name":"n","title":"T","kind":"bool","doc":"d","x":1,"a":2,"x":3})",
       "Superfluous dictionary keys: [\"a\",\"x\"]" + allowed},
      {"{}", "key 'name' not found, object contains only []"},
      {R"({"name":"n","kind":"bool"})", "key 'title' not found, object contains only [\"name\",\"kind\"]"},
      {R"({"name":5,"title":"T","kind":"bool"})", "Can't parse value for 'name': Unable to read String"},
      {R"({"name":null,"title":"T","kind":"bool","doc":""})", "Can't parse value for 'name': Unable to read String"},
      {R"({"name":["a","b"],"title":"","kind":"unit","doc":""})",
       "ok FieldDefinition {fdefName = \"ab\", fdefTitle = \"\", fdefKind = QFTUnit, fdefDoc = \"\"}"},
      {R"({"name":["ab"],"title":"","kind":"unit","doc":""})", "Can't parse value for 'name': Unable to read Char"},
      {R"({"name":"n","title":[1],"kind":"unit","doc":""})", "Can't parse value for 'title': Unable to read Char"},
      {R"({"name":"n","title":"T","kind":"unit","doc":true})", "Can't parse value for 'doc': Unable to read String"},
      {R"({"name":"n","title":"T","kind":7,"doc":""})",
       "Can't parse value for 'kind': Can't parse value for 'FieldType': Unable to read String"},
      {R"({"name":"n","title":"T","kind":"Text","doc":""})",
       "Can't parse value for 'kind': Invalid string value for type FieldType: \"Text\""},
      // A missing key is reported before a foreign one; a repeated key is read from its first pair.
      {R"({"name":"n","x":1})", "key 'title' not found, object contains only [\"name\",\"x\"]"},
      {R"({"name":"a","name":"b","title":"T","kind":"other","doc":""})",
       "ok FieldDefinition {fdefName = \"a\", fdefTitle = \"T\", fdefKind = QFTOther, fdefDoc = \"\"}"},
      {R"({"name":"a","name":"b"})", "key 'title' not found, object contains only [\"name\",\"name\"]"},
      {"[]", "Unable to read JSObject"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<FieldDefinition>(c.json), c.result) << c.json;
  // fromDict refuses no key.
  auto pairs = parse(R"({"name":"n","title":"T","kind":"bool","doc":"d","x":1})").asObject();
  // The same foreign key x that makes readJSON fail is ignored here.
  EXPECT_TRUE(fromDict<FieldDefinition>(pairs).isOk());
  auto withKeys = fromDictWKeys<FieldDefinition>(pairs);
  ASSERT_TRUE(withKeys.isOk());
  // The second part holds the keys the type knows, not those found in the input, so x is absent
  // from it.
  EXPECT_EQ(withKeys.value().second, mkUsedKeys({"doc", "kind", "name", "title"}));
  // One bad element fails the whole list, even though the first element reads well.
  EXPECT_EQ(readJSONs<FieldDefinition>(parse(R"([{"name":"n","title":"T","kind":"bool","doc":"d"},
                                                  {"name":"n","title":"T","kind":"bool"}])"))
                .error(),
            "key 'doc' not found, object contains only [\"name\",\"title\",\"kind\"]");
}

// The positional form drops the keys, so meaning rests on position alone and reordering the fields
// would change the format. The number of elements must be exactly four.
TEST(FieldDefinitionTest, PositionalForm) {
  FieldDefinition d{"n", "T", FieldType::QFTTimestamp, "d"};
  JSArray xs = toJSArray(d);
  EXPECT_EQ(encodeJSON(JSValue::array(xs)), "[\"n\",\"T\",\"timestamp\",\"d\"]");
  EXPECT_EQ(fromJSArray<FieldDefinition>(xs).value(), d);
  EXPECT_EQ(fromJSArray<FieldDefinition>(JSArray(xs.begin(), xs.begin() + 3)).error(), "Expected 4 arguments, got 3");
  EXPECT_EQ(fromJSArray<FieldDefinition>(JSArray{}).error(), "Expected 4 arguments, got 0");
  // Works on a copy so that xs keeps its valid kind. Index 2 is the kind, and the error still
  // names that field although the array holds no keys.
  JSArray badKind = xs;
  badKind[2] = JSValue::integer(1);
  EXPECT_EQ(fromJSArray<FieldDefinition>(badKind).error(),
            "Can't parse value for 'kind': Can't parse value for 'FieldType': Unable to read String");
}

// Covers the numeric status on its own, then the two-element array that pairs a status with an
// optional value.
TEST(QueryResultTest, ResultStatusAndEntries) {
  struct Case {
    std::string json, result;
  };
  const std::string invalid = "Invalid string value for type ResultStatus: ";
  // Fractions are rounded to the nearest integer, with ties going to the even one: 0.5 gives 0,
  // 1.5 and 2.5 both give 2, and 4.5 gives 4, still a status. 4.51 rounds to 5, and the message
  // shows the rounded number. The two large values mark the integer range: 2^64 does not fit and
  // fails as an Int, while -2^63 fits and fails only as a status.
  const Case statuses[] = {
      {"3", "ok RSUnavail"},
      {"5", invalid + "5"},
      {"-1", invalid + "-1"},
      {"\"1\"", "Can't parse value for 'ResultStatus': Unable to read Int"},
      {"1.5", "ok RSNoData"},
      {"0.5", "ok RSNormal"},
      {"2.5", "ok RSNoData"},
      {"4.4", "ok RSOffline"},
      {"4.5", "ok RSOffline"},
      {"4.51", invalid + "5"},
      {"18446744073709551616", "Can't parse value for 'ResultStatus': Unable to read Int"},
      {"-9223372036854775808", invalid + "-9223372036854775808"},
  };
  for (const auto& c : statuses) EXPECT_EQ(outcome<ResultStatus>(c.json), c.result) << c.json;
  for (ResultStatus s : enumAll<ResultStatus>()) EXPECT_EQ(readJSON<ResultStatus>(showJSON(s)).value(), s);
  EXPECT_EQ(encodeJSON(showJSONs(enumAll<ResultStatus>())), "[0,1,2,3,4]");

  // An entry must be an array of exactly two elements, so a lone status is refused instead of
  // being read as a missing value. The status error passes through without a prefix for the entry.
  const Case entries[] = {
      {"[0, null]", "ok ResultEntry {rentryStatus = RSNormal, rentryValue = Nothing}"},
      {"[2, [1]]", "ok ResultEntry {rentryStatus = RSNoData, rentryValue = Just (JSArray [JSRational False (1 % 1)])}"},
      {"[0]", "Unable to read Pair"},
      {"[0, 1, 2]", "Unable to read Pair"},
      {"{\"0\": 1}", "Unable to read Pair"},
      {"[\"0\", 1]", "Can't parse value for 'ResultStatus': Unable to read Int"},
      {"[9, 1]", invalid + "9"},
  };
  for (const auto& c : entries) EXPECT_EQ(outcome<ResultEntry>(c.json), c.result) << c.json;
  // A present null is written as null and reads back absent.
  ResultEntry withNull{ResultStatus::RSNormal, JSValue::null()};
  EXPECT_EQ(encodeJSON(showJSON(withNull)), "[0,null]");
  // The inequality is intended: an optional holding a JSON null differs from an empty optional,
  // and the JSON form cannot tell them apart.
  EXPECT_NE(readJSON<ResultEntry>(showJSON(withNull)).value(), withNull);
  EXPECT_NE((ResultEntry{ResultStatus::RSNoData, std::nullopt}),
            (ResultEntry{ResultStatus::RSNoData, JSValue::integer(1)}));
}

// An empty result still writes both keys, so a reader can rely on finding them.
TEST(QueryResultTest, ObjectAndPositionalForms) {
  QueryResult empty;
  EXPECT_EQ(encodeJSON(showJSON(empty)), "{\"fields\":[],\"data\":[]}");
  EXPECT_EQ(encodeJSON(JSValue::array(toJSArray(empty))), "[[],[]]");
  // The second row has one entry for two fields, so the round trips also cover rows shorter than
  // the field list.
  QueryResult r{{fdef("name", FieldType::QFTText), fdef("up", FieldType::QFTBool)},
                {{ResultEntry{ResultStatus::RSNormal, JSValue::string("n1")}, ResultEntry{ResultStatus::RSNoData, {}}},
                 {ResultEntry{ResultStatus::RSOffline, {}}}}};
  EXPECT_EQ(readJSON<QueryResult>(showJSON(r)).value(), r);
  EXPECT_EQ(fromJSArray<QueryResult>(toJSArray(r)).value(), r);
  // The elements are valid empty lists, which leaves the count as the only thing to refuse.
  EXPECT_EQ(fromJSArray<QueryResult>(JSArray(3, JSValue::array({}))).error(), "Expected 2 arguments, got 3");
  EXPECT_EQ(fromJSArray<QueryResult>(JSArray(1, JSValue::array({}))).error(), "Expected 2 arguments, got 1");

  const std::string field = R"({"name":"n","title":"T","kind":"bool","doc":"d"})";
  struct Case {
    std::string json, result;
  };
  // fields is read before data, and foreign keys are checked last: data 5 together with zz reports
  // data. An error deep inside a row gets the prefix for 'data' once, with no row or column. For a
  // repeated key the first pair counts, so the later fields value 5 is neither read nor reported
  // as superfluous.
  const Case cases[] = {
      {"[]", "Unable to read JSObject"},
      {"{}", "key 'fields' not found, object contains only []"},
      {R"({"fields":[]})", "key 'data' not found, object contains only [\"fields\"]"},
      {R"({"fields":{},"data":[]})", "Can't parse value for 'fields': Unable to read list"},
      {R"({"fields":[{}],"data":[]})", "Can't parse value for 'fields': key 'name' not found, object contains only []"},
      {R"({"fields":[],"data":{}})", "Can't parse value for 'data': Unable to read list"},
      {R"({"fields":[],"data":[5]})", "Can't parse value for 'data': Unable to read list"},
      {R"({"fields":[],"data":[[[9,1]]]})",
       "Can't parse value for 'data': Invalid string value for type ResultStatus: 9"},
      {R"({"fields":[],"data":[[[0]]]})", "Can't parse value for 'data': Unable to read Pair"},
      {R"({"fields":[],"data":[],"zz":1,"aa":2})",
       "Superfluous dictionary keys: [\"aa\",\"zz\"], but only [\"data\",\"fields\"] allowed."},
      {R"({"fields":[],"data":5,"zz":1})", "Can't parse value for 'data': Unable to read list"},
      {R"({"fields":[],"fields":5,"data":[]})", "ok QueryResult {qresFields = [], qresData = []}"},
      // Rows of any length are accepted.
      {R"({"fields":[)" + field + R"(],"data":[[],[[0,1],[1,null]]]})",
       "ok QueryResult {qresFields = [FieldDefinition {fdefName = \"n\", fdefTitle = \"T\", fdefKind = QFTBool, "
       "fdefDoc = \"d\"}], qresData = [[],[ResultEntry {rentryStatus = RSNormal, rentryValue = Just (JSRational "
       "False (1 % 1))},ResultEntry {rentryStatus = RSUnknown, rentryValue = Nothing}]]}"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<QueryResult>(c.json), c.result) << c.json;
  EXPECT_EQ(readJSONs<QueryResult>(parse("{}")).error(), "Unable to read list");
}

TEST(QueryResultTest, FieldsResult) {
  QueryFieldsResult r{{fdef("a", FieldType::QFTNumber)}};
  EXPECT_EQ(encodeJSON(showJSON(r)), R"({"fields":[{"name":"a","title":"T","kind":"number","doc":"d"}]})");
  EXPECT_EQ(readJSON<QueryFieldsResult>(showJSON(r)).value(), r);
  EXPECT_EQ(fromJSArray<QueryFieldsResult>(toJSArray(r)).value(), r);
  // Even with a single field the positional form keeps its outer array: the outer brackets are the
  // argument list, the inner ones the empty field list.
  EXPECT_EQ(encodeJSON(JSValue::array(toJSArray(QueryFieldsResult{}))), "[[]]");
  // The object form of a full query result is refused here because of its data key.
  EXPECT_EQ(outcome<QueryFieldsResult>(R"({"fields":[],"data":[]})"),
            "Superfluous dictionary keys: [\"data\"], but only [\"fields\"] allowed.");
  EXPECT_EQ(outcome<QueryFieldsResult>(R"({"fields":5})"), "Can't parse value for 'fields': Unable to read list");
  EXPECT_EQ(fromDictWKeys<QueryFieldsResult>(JSObject{{"fields", JSValue::array({})}}).value().second,
            mkUsedKeys({"fields"}));
}

// checkRS turns a status and a value into a Result: RSNormal hands the value back, and the other
// statuses give a fixed message.
TEST(QueryResultTest, CheckRS) {
  struct Case {
    ResultStatus status;
    std::string failure;  // empty: the value comes back
  };
  const Case cases[] = {
      {ResultStatus::RSNormal, ""},
      {ResultStatus::RSUnknown, "Unknown field"},
      {ResultStatus::RSNoData, "No data for a field"},
      {ResultStatus::RSUnavail, "Corvel reports unavailable data"},
      {ResultStatus::RSOffline, "Corvel reports resource as offline"},
  };
  // The value passed in is a JSON null, which shows that the status alone decides: a null under
  // RSNormal is a success. ASSERT_TRUE leaves the test before value() is called on a failed
  // result.
  for (const auto& c : cases) {
    Result<JSValue> r = checkRS(c.status, JSValue::null());
    if (c.failure.empty()) {
      ASSERT_TRUE(r.isOk());
      EXPECT_TRUE(r.value().isNull());
    } else {
      EXPECT_EQ(r.error(), c.failure);
    }
  }
  // The value's type is a template parameter, and an empty optional comes back as a success too.
  EXPECT_EQ(checkRS(ResultStatus::RSNormal, std::optional<int>()).value(), std::nullopt);
}

// Brace initialisation fills the records in declaration order, so moving a member would break
// these lines.
TEST(QueryRequestTest, RecordsHoldTheirParts) {
  Query q{ItemTypeOpCode(QueryTypeOp::QRNode), {"name", "mtotal"}, EmptyFilter()};
  EXPECT_EQ(q.queryItemType, ItemTypeOpCode(QueryTypeOp::QRNode));
  EXPECT_EQ(q.queryFieldNames.size(), 2u);
  EXPECT_EQ(q.queryFilter, EmptyFilter());
  QueryFields qf{ItemTypeLuxi(QueryTypeLuxi::QRJob), {}};
  EXPECT_EQ(qf.queryFieldsItemType, ItemTypeLuxi(QueryTypeLuxi::QRJob));
}
