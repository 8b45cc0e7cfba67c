#include <gtest/gtest.h>

#include "Corvel/JSON.hpp"

using namespace corvel;

namespace {

JSValue js(std::string_view text) {
  auto r = parseJSON(text);
  EXPECT_TRUE(r.isOk()) << text;
  return r.isOk() ? r.value() : JSValue();
}

// A small record whose reader recognises "name" and "uuid", or every key when open.
struct Item {
  std::string name;
  std::optional<std::string> uuid;
  bool open = false;
};

}  // namespace

template <>
struct corvel::DictObject<Item> {
  static JSObject toDict(const Item& i) {
    JSObject o{{"name", showJSON(i.name)}};
    if (i.uuid) o.emplace_back("uuid", showJSON(*i.uuid));
    return o;
  }
  static Result<std::pair<Item, UsedKeys>> fromDictWKeys(const JSObject& o) {
    auto name = fromObj<std::string>(o, "name");
    if (name.isBad()) return Bad(name.error());
    auto uuid = maybeFromObj<std::string>(o, "uuid");
    if (uuid.isBad()) return Bad(uuid.error());
    auto open = maybeFromObj<bool>(o, "open");
    bool isOpen = open.isOk() && open.value().value_or(false);
    Item it{name.value(), uuid.value(), isOpen};
    return Ok(std::make_pair(it, isOpen ? allUsedKeys() : mkUsedKeys({"name", "uuid"})));
  }
};

TEST(JSONRecords, SuperfluousKeysAreRefusedAfterTheFieldReaders) {
  JSValue extra = js(R"({"name":"n","uuid":"u","size":1,"extra":2,"size":3})");
  auto r = readJSONfromDict<Item>(extra);
  ASSERT_TRUE(r.isBad());
  EXPECT_EQ(r.error(),
            R"(Superfluous dictionary keys: ["extra","size"], but only ["name","uuid"] allowed.)");
  // fromDict keeps no key check.
  EXPECT_TRUE(fromDict<Item>(extra.asObject()).isOk());
  // A reader that recognises every key accepts anything.
  EXPECT_TRUE(readJSONfromDict<Item>(js(R"({"name":"n","open":true,"zzz":1})")).isOk());
  // The missing key is reported, not the unknown one.
  EXPECT_EQ(readJSONfromDict<Item>(js(R"({"uuid":"u","zzz":1})")).error(),
            R"(key 'name' not found, object contains only ["uuid","zzz"])");
  EXPECT_EQ(readJSONfromDict<Item>(js("[]")).error(), "Unable to read JSObject");
  EXPECT_EQ(readJSONfromDict<Item>(js(R"("x")")).error(), "Unable to read JSObject");
}

TEST(JSONRecords, ShowJSONtoDictKeepsPairs) {
  EXPECT_EQ(encodeJSON(showJSONtoDict(Item{"a", "b", false})), R"({"name":"a","uuid":"b"})");
}

TEST(JSONRecords, UsedKeysCombination) {
  auto ab = mkUsedKeys({"a", "b"});
  EXPECT_TRUE(allUsedKeys().combine(ab).isAll());
  EXPECT_TRUE(ab.combine(allUsedKeys()).isAll());
  EXPECT_EQ(ab.combine(UsedKeys()), ab);
  EXPECT_EQ(combineUsedKeys({}), UsedKeys());
  EXPECT_EQ(combineUsedKeys({mkUsedKeys({"b"}), mkUsedKeys({"a", "c"})}), mkUsedKeys({"a", "b", "c"}));
}

TEST(JSONRecords, ShownKeys) {
  EXPECT_EQ(showKeyList({"a\"b", "\xc3\xa9" "1", "\x0e" "H"}), R"(["a\"b","\233\&1","\SO\&H"])");
  EXPECT_EQ(showKeyList({}), "[]");
}

TEST(JSONRecords, BranchOnField) {
  std::function<Result<std::string>(const JSValue&)> yes = [](const JSValue& v) {
    return Result<std::string>(Ok("T" + encodeJSON(v)));
  };
  std::function<Result<std::string>(const JSValue&)> no = [](const JSValue& v) {
    return Result<std::string>(Ok("F" + encodeJSON(v)));
  };
  struct Case {
    const char* input;
    const char* result;
  } cases[] = {
      {R"({"forthcoming":true,"a":1,"forthcoming":false})", R"(T{"a":1})"},
      {R"({"forthcoming":false,"a":1})", R"(F{"a":1})"},
      {R"({"forthcoming":null})", "F{}"},
      {R"({"forthcoming":"true"})", "F{}"},
      {R"({"forthcoming":1})", "F{}"},
      {R"({"a":1})", R"(F{"a":1})"},
  };
  for (const auto& c : cases) EXPECT_EQ(branchOnField("forthcoming", yes, no, js(c.input)).value(), c.result);
  EXPECT_EQ(branchOnField("forthcoming", yes, no, js("[]")).error(), "Need an object to branch on key forthcoming");
}

TEST(JSONRecords, AddField) {
  EXPECT_EQ(encodeJSON(addField({"k", JSValue::integer(9)}, js(R"({"a":1,"k":2,"k":3})"))),
            R"({"k":9,"a":1})");
  EXPECT_EQ(encodeJSON(addField({"k", JSValue::integer(9)}, js("[1]"))), "[1]");
}

TEST(JSONRecords, ByteStringKeys) {
  std::string text = "n\xc3\xa9";
  auto b = fromStringRepr<ByteString>(text);
  ASSERT_TRUE(b.isOk());
  EXPECT_EQ(b.value().bytes, text);
  EXPECT_EQ(toStringRepr(b.value()), text);
  EXPECT_EQ(toStringRepr(ByteString{"a\xff"}), "a\xEF\xBF\xBD");
}

TEST(JSONKeyReaders, OptionalAndMandatoryKeys) {
  JSObject o = js(R"({"a":1,"b":null,"s":"x","a":3})").asObject();
  EXPECT_EQ(maybeFromObj<int64_t>(o, "a").value(), std::optional<int64_t>(1));
  EXPECT_EQ(maybeFromObj<int64_t>(o, "b").value(), std::nullopt);
  EXPECT_EQ(maybeFromObj<int64_t>(o, "zz").value(), std::nullopt);
  EXPECT_EQ(maybeFromObj<int64_t>(o, "s").error(), "key 's': Unable to read Int");
  EXPECT_EQ(fromObj<std::string>(o, "b").error(), "key 'b': Unable to read String");
  EXPECT_EQ(fromObj<MaybeForJSON<std::string>>(o, "b").value(), MaybeForJSON<std::string>{});
  EXPECT_EQ(fromObjWithDefault<int64_t>(o, "b", 5).value(), 5);
  EXPECT_EQ(fromObjWithDefault<int64_t>(o, "zz", 5).value(), 5);
  EXPECT_EQ(fromObjWithDefault<int64_t>(o, "a", 5).value(), 1);
  EXPECT_TRUE(fromObjWithDefault<int64_t>(o, "s", 5).isBad());

  JSObject bab = js(R"({"b":1,"a\"'":2,"b":3})").asObject();
  EXPECT_EQ(fromObj<int64_t>(bab, "c").error(), R"(key 'c' not found, object contains only ["b","a\"'","b"])");
  EXPECT_EQ(fromObj<int64_t>(JSObject{}, "c'\"").error(), R"(key 'c'"' not found, object contains only [])");
  EXPECT_EQ(tryFromObj<int64_t>("node", bab, "c").error(),
            R"(node: key 'c' not found, object contains only ["b","a\"'","b"])");
  EXPECT_EQ(tryFromObj<bool>("node", bab, "b").error(), "node: key 'b': Unable to read Bool");
}

TEST(JSONKeyReaders, ArraysOfOptionalValues) {
  JSObject o = js(R"({"xs":[1,null,3],"bad":[1,true],"n":5})").asObject();
  auto xs = tryArrayMaybeFromObj<int64_t>("d", o, "xs");
  ASSERT_TRUE(xs.isOk());
  EXPECT_EQ(xs.value(), (std::vector<std::optional<int64_t>>{1, std::nullopt, 3}));
  EXPECT_EQ(tryArrayMaybeFromObj<int64_t>("d", o, "bad").error(),
            "d: Cannot convert value 'true', error: Unable to read Int");
  EXPECT_EQ(tryArrayMaybeFromObj<int64_t>("d", o, "n").error(), "d: Expecting array, got '5'");
  EXPECT_EQ(tryArrayMaybeFromObj<int64_t>("d", o, "q").error(),
            R"(d: key 'q' not found, object contains only ["xs","bad","n"])");
}

TEST(JSONKeyReaders, LoadJSArray) {
  EXPECT_EQ(loadJSArray("f", R"([{"a":1},{}])").value().size(), 2u);
  EXPECT_EQ(loadJSArray("f", "[{},1]").error(), "f: not an object");
  EXPECT_TRUE(loadJSArray("f", " []").isBad());
}

TEST(JSONValueReaders, FixedTexts) {
  EXPECT_EQ(readJSONWithDesc<int64_t>("memory", js("true")).error(), "Can't parse value for 'memory': Unable to read Int");
  EXPECT_EQ(readJSONWithDesc<int64_t>("", js("true")).error(), "Can't parse value for '': Unable to read Int");
  EXPECT_EQ(fromJResult<int64_t>("s", Result<int64_t>(Bad("e"))).error(), "s: e");
  EXPECT_EQ(fromJResult<int64_t>("", Result<int64_t>(Ok(int64_t{4}))).value(), 4);
  for (const char* v : {"1", "null", "[]"}) EXPECT_EQ(readEitherString(js(v)).error(), "Wrong JSON type");
  EXPECT_EQ(readEitherString(js(R"("")")).value(), "");
  EXPECT_EQ(fromJVal<double>(js("true")).error(), "Cannot convert value 'true', error: Unable to read Double");
  EXPECT_EQ(arrayMaybeFromJVal<int64_t>(js("[]")).value().size(), 0u);
  EXPECT_EQ(toArray(js("5")).error(), "Invalid input, expected array but got 5");
  EXPECT_EQ(toArray(js("{}")).error(), "Invalid input, expected array but got {}");
  EXPECT_EQ(asObjectList(js(R"([{},1,"x"])").asArray()).error(), "not an object");
  EXPECT_EQ(asObjectList({}).value().size(), 0u);
  EXPECT_EQ(asJSObject(js("1")).error(), "not an object");
  EXPECT_EQ(encodeJSON(optFieldsToObj({std::nullopt, optionalJSField("a", std::optional<int64_t>(1)),
                                       optionalJSField("x", std::optional<int64_t>()),
                                       optionalJSField("a", std::optional<int64_t>(2))})),
            R"({"a":1,"a":2})");
}

TEST(JSONValueReaders, ListElementsAndHeads) {
  std::vector<int64_t> two{10, 20};
  auto f = [](int64_t x) { return std::optional<int64_t>(x + 1); };
  struct Case {
    int64_t index;
    const char* json;
  } cases[] = {{-1, "null"}, {0, "11"}, {1, "21"}, {2, "null"}};
  for (const auto& c : cases) EXPECT_EQ(encodeJSON(getMaybeJsonElem(two, c.index, f)), c.json) << c.index;
  EXPECT_EQ(encodeJSON(getMaybeJsonElem(std::vector<int64_t>{}, 0, f)), "null");
  EXPECT_EQ(encodeJSON(jsonHead(std::vector<int64_t>{}, [](int64_t x) { return x; })), "null");
  EXPECT_EQ(encodeJSON(jsonHead(two, [](int64_t x) { return x; })), "10");
  EXPECT_EQ(encodeJSON(getMaybeJsonHead(std::vector<int64_t>{}, f)), "null");
}

TEST(JSONContainers, ReadWriteAndFailures) {
  struct Case {
    const char* input;
    const char* written;  // nullptr: the read fails with `error`
    const char* error;
  } cases[] = {
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})", nullptr},
      {R"({"a":1,"a":2})", R"({"a":2})", nullptr},
      {"{}", "{}", nullptr},
      {R"({"a":1,"a":true})", nullptr, "key 'a': Unable to read Int"},
      {"[1]", nullptr, "Failed to load container, expected object but got [1]"},
      {"null", nullptr, "Failed to load container, expected object but got null"},
  };
  for (const auto& c : cases) {
    auto r = readJSON<Container<int64_t>>(js(c.input));
    if (c.written) {
      ASSERT_TRUE(r.isOk()) << c.input;
      EXPECT_EQ(encodeJSON(showJSON(r.value())), c.written);
    } else {
      ASSERT_TRUE(r.isBad()) << c.input;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  EXPECT_EQ(readJSON<std::vector<Container<int64_t>>>(js("[{},1]")).error(),
            "Failed to load container, expected object but got 1");
  EXPECT_EQ(readJSON<std::vector<Container<int64_t>>>(js("{}")).error(), "Unable to read list");
  EXPECT_TRUE(maybeParseMap<int64_t>(js("{}")).has_value());
  EXPECT_FALSE(maybeParseMap<int64_t>(js(R"({"a":true})")).has_value());
  EXPECT_FALSE(maybeParseMap<int64_t>(js(R"("x")")).has_value());
}

TEST(JSONContainers, FailingMemberNameIsEchoedEscaped) {
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {R"({"ok":1,"a\nb":true})", R"(key 'a\u000ab': Unable to read Int)"},
      {R"({"\u001b[2J":"x"})", R"(key '\u001b[2J': Unable to read Int)"},
      {R"({"\u0000\u001f\u007f":null})", R"(key '\u0000\u001f\u007f': Unable to read Int)"},
      {R"({"tab\there":[]})", R"(key 'tab\u0009here': Unable to read Int)"},
      // Quotes, backslashes, spaces and non-ASCII letters are no control characters.
      {R"({"caf\u00e9 \"q\" \\ ' ~":{}})", "key 'caf\xc3\xa9 \"q\" \\ ' ~': Unable to read Int"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readJSON<Container<int64_t>>(js(c.input)).error(), c.error) << c.input;
    EXPECT_EQ((readJSON<GenericContainer<ByteString, int64_t>>(js(c.input)).error()), c.error) << c.input;
  }
  // Each level of nested containers escapes its own member name.
  EXPECT_EQ(readJSON<Container<Container<int64_t>>>(js(R"({"out\u0001":{"in\u0002":"x"}})")).error(),
            R"(key 'out\u0001': key 'in\u0002': Unable to read Int)");
}

TEST(JSONContainers, Operations) {
  auto c = containerFromList<std::string, int64_t>({{"k", 1}, {"k", 2}, {"a", 0}});
  EXPECT_EQ(c.fromContainer.size(), 2u);
  EXPECT_EQ(c.fromContainer.at("k"), 2);
  Result<int64_t> missing = Bad("no such key");
  EXPECT_EQ(lookupContainer(missing, std::string("zz"), c).error(), "no such key");
  EXPECT_EQ(lookupContainer(missing, std::string("k"), c).value(), 2);
  auto l = alterContainerL<std::string, int64_t>("zz");
  auto lk = alterContainerL<std::string, int64_t>("k");
  EXPECT_EQ(l.replace(c, std::nullopt), c);
  EXPECT_EQ(l.replace(c, 7).fromContainer.at("zz"), 7);
  EXPECT_EQ(l.view(c), std::nullopt);
  EXPECT_EQ(lk.modify(c, [](const std::optional<int64_t>& v) { return v ? std::optional<int64_t>(*v * 10) : v; })
                .fromContainer.at("k"),
            20);
  EXPECT_EQ(lk.replace(c, std::nullopt).fromContainer.count("k"), 0u);
  EXPECT_EQ(show(c), R"(GenericContainer {fromContainer = fromList [("a",0),("k",2)]})");
  EXPECT_EQ(show(std::optional<Container<int64_t>>(emptyContainer<std::string, int64_t>())),
            "Just (GenericContainer {fromContainer = fromList []})");
}

TEST(JSONWrappers, MaybeForJSONAndTuple5) {
  EXPECT_EQ(encodeJSON(showJSON(MaybeForJSON<std::string>{})), "null");
  EXPECT_EQ(encodeJSON(showJSON(MaybeForJSON<std::string>{"x"})), R"("x")");
  EXPECT_EQ(readJSON<MaybeForJSON<std::string>>(js("1")).error(), "Unable to read String");
  EXPECT_EQ(readJSON<MaybeForJSON<JSValue>>(showJSON(MaybeForJSON<JSValue>{JSValue::null()})).value(),
            MaybeForJSON<JSValue>{});

  using T5 = Tuple5<int64_t, int64_t, int64_t, int64_t, int64_t>;
  EXPECT_EQ(encodeJSON(showJSON(T5{{1, 2, 3, 4, 5}})), "[1,2,3,4,5]");
  for (const char* bad : {"[1,2,3,4]", "[1,2,3,4,5,6]", "{}", "null"})
    EXPECT_EQ(readJSON<T5>(js(bad)).error(), "Unable to read Tuple5") << bad;
  using Mixed = Tuple5<int64_t, std::string, int64_t, bool, int64_t>;
  EXPECT_EQ(readJSON<Mixed>(js(R"([1,2,3,4,5])")).error(), "Unable to read String");
}

TEST(JSONWrappers, TimeAsDouble) {
  const int64_t T = 1700000000;
  struct Write {
    ClockTime t;
    const char* json;
  } writes[] = {
      {{T, 500000000000}, "1.7000000005e9"},
      {{0, 1}, "1.0e-12"},
      {{-2, 500000000000}, "-1.5"},
      {{1, 1500000000000}, "2.5"},
      {{0, 0}, "0"},
  };
  for (const auto& w : writes) EXPECT_EQ(encodeJSON(showJSON(TimeAsDoubleJSON{w.t})), w.json);

  struct Read {
    const char* json;
    ClockTime t;
  } reads[] = {
      {"-1.5", {-2, 500000000000}},
      {"-0.25", {-1, 750000000000}},
      {"0.1", {0, 100000000000}},
      {"1234.5678", {1234, 567800000000}},
      {"0.0000000000005", {0, 0}},
      {"0.0000000000015", {0, 2}},
      {"0.0000000000025", {0, 2}},
      {"1700000000", {T, 0}},
      {"1700000001", {T, 1000000000000 - (65536 + 4096)}},
  };
  for (const auto& r : reads) {
    auto got = readJSON<TimeAsDoubleJSON>(js(r.json));
    ASSERT_TRUE(got.isOk()) << r.json;
    EXPECT_EQ(got.value().unTimeAsDoubleJSON, r.t) << r.json;
  }
  for (const char* bad : {R"("12")", "null", "1e300"})
    EXPECT_EQ(readJSON<TimeAsDoubleJSON>(js(bad)).error(), "Unable to read Double") << bad;
  EXPECT_EQ(readJSON<std::vector<TimeAsDoubleJSON>>(js("{}")).error(), "Unable to read list");
  EXPECT_TRUE(readJSON<std::vector<TimeAsDoubleJSON>>(js("[]")).value().empty());
}

TEST(JSONNested, AccessByKeys) {
  struct Case {
    std::vector<std::string> keys;
    const char* input;
    const char* result;  // JSON text, or the failure
    bool ok;
  } cases[] = {
      {{"a", "b"}, R"({"a":{"b":1}})", "1", true},
      {{"a", "b"}, R"({"a":5})", "Cannot access non-object with key 'b'", false},
      {{"a", "b"}, R"({"a":[1]})", "Cannot access non-object with key 'b'", false},
      {{"x"}, R"({"a":1})", R"(valFromObj: Could not find key: "x")", false},
      {{}, "[1,2]", "[1,2]", true},
      {{"a"}, R"({"a":1,"a":2})", "1", true},
      {{"q\"\\\n"}, "{}", R"(valFromObj: Could not find key: "q\"\\\n")", false},
  };
  for (const auto& c : cases) {
    auto r = nestedAccessByKey(c.keys, js(c.input));
    ASSERT_EQ(r.isOk(), c.ok) << c.input;
    EXPECT_EQ(r.isOk() ? encodeJSON(r.value()) : r.error(), c.result);
  }
  EXPECT_EQ(encodeJSON(nestedAccessByKeyDotted("a.b", js(R"({"a":{"b":2}})")).value()), "2");
  EXPECT_EQ(nestedAccessByKeyDotted("", js(R"({"a":1})")).error(), R"(valFromObj: Could not find key: "")");
  EXPECT_EQ(encodeJSON(nestedAccessByKeyDotted("a.", js(R"({"a":{"":3}})")).value()), "3");
  EXPECT_EQ(encodeJSON(nestedAccessByKeyDotted(".", js(R"({"":{"":4}})")).value()), "4");
}
