/*
 * Checks enumerations, range-checked numbers, non-empty values, address texts and the redacting
 * wrappers by building or reading values, comparing them, showing them and writing them as JSON.
 * Reading a checked value takes two steps, first the underlying JSON type and then the type's own
 * rule, and the error text reveals which step refused. show gives the display text and showJSON
 * the transmitted one; for Private only the display text is redacted. The closing namespace holds
 * no tests: its assertions check at compile time which records satisfy the metadata concepts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Corvel/JSON/Conv.hpp"
#include "Corvel/Types.hpp"
#include "TestUtil.hpp"

namespace corvel {
namespace {

using test::failure;
using test::J;

TEST(NodeEnums, RolesTimeoutsAndStatuses) {
  EXPECT_EQ(roleDescription(NodeRole::NRCandidate), "master candidate");
  EXPECT_EQ(roleDescription(NodeRole::NROffline), "offline");
  EXPECT_EQ(nodeRoleToRaw(NodeRole::NRMaster), "M");
  // Seconds are the raw form; the ordinal is the position.
  EXPECT_EQ(rpcTimeoutToRaw(RpcTimeout::OneDay), 86400);
  // The position is separate from the seconds: Slow sits at 3 and has the raw form 3600.
  EXPECT_EQ(enumFromEnum(RpcTimeout::OneDay), 5);
  EXPECT_EQ(enumFromEnum(RpcTimeout::Slow), 3);
  EXPECT_EQ(rpcTimeoutFromRaw(3600), Result<RpcTimeout>::ok(RpcTimeout::Slow));
  EXPECT_EQ(Urgent, 60);
  EXPECT_EQ(OneDay, 86400);
  EXPECT_EQ(DiskStatusFaulty, 4);
  // A raw number must match exactly: 61 is not taken as the nearby 60, and the sign of -60 is not
  // dropped.
  for (int64_t bad : {61, -60, 0})
    EXPECT_EQ(failure(rpcTimeoutFromRaw(bad)), "Invalid string value for type RpcTimeout: " + showInt(bad));
  EXPECT_EQ(failure(localDiskStatusFromRaw(-1)), "Invalid string value for type LocalDiskStatus: -1");
  EXPECT_EQ(failure(localDiskStatusFromRaw(5)), "Invalid string value for type LocalDiskStatus: 5");
  EXPECT_EQ(localDiskStatusName(LocalDiskStatus::DiskStatusSync), "syncing");
  EXPECT_EQ(enumRangeFrom(RpcTimeout::Fast).toVector(),
            (std::vector<RpcTimeout>{RpcTimeout::Fast, RpcTimeout::Normal, RpcTimeout::Slow,
                                     RpcTimeout::FourHours, RpcTimeout::OneDay}));
  EXPECT_GT(RpcTimeout::OneDay, RpcTimeout::Urgent);
  EXPECT_LT(VType::VTypeString, VType::VTypeBool);
}

TEST(NodeEnums, ReadingAndDisplay) {
  EXPECT_EQ(failure(nodeRoleFromRaw("master")), R"(Invalid string value for type NodeRole: "master")");
  EXPECT_EQ(failure(adminStateFromRaw("")), R"(Invalid string value for type AdminState: "")");
  // A text may also come as a list of one-character strings, so ["r","w"] joins to "rw", while the
  // two characters in ["rw"] are too many for one element.
  EXPECT_EQ(failure(readJSON<DiskMode>(J(R"(["rw"])"))), "Can't parse value for 'DiskMode': Unable to read Char");
  EXPECT_EQ(readJSON<DiskMode>(J(R"(["r","w"])")), Result<DiskMode>::ok(DiskMode::DiskRdWr));
  EXPECT_EQ(vTypeFromRaw("size"), Result<VType>::ok(VType::VTypeSize));
  EXPECT_EQ(storageFieldFromRaw("size"), Result<StorageField>::ok(StorageField::SFSize));
  // Reading stops at the 3, which is not a string, so the unknown name "bogus" after it is not
  // reported.
  EXPECT_EQ(failure(readJSONs<StorageField>(J(R"(["free",3,"bogus"])"))),
            "Can't parse value for 'StorageField': Unable to read String");
  EXPECT_EQ(show(std::vector<SshKeyType>{SshKeyType::RSA, SshKeyType::ECDSA}), "[RSA,ECDSA]");
  std::string s = "x";
  // showsPrec appends, so the "x" stays in front, and a constructor without fields gets no
  // parentheses even at precedence 11.
  showsPrec(11, HotplugAction::HAMod, s);
  EXPECT_EQ(s, "xHAMod");
  EXPECT_EQ(enumRangeFromThen(VType::VTypeString, VType::VTypeBool).toVector(),
            (std::vector<VType>{VType::VTypeString, VType::VTypeBool, VType::VTypeInt}));
  EXPECT_EQ(enumRangeFromThenTo(NodeRole::NRMaster, NodeRole::NRCandidate, NodeRole::NRDrained).toVector(),
            (std::vector<NodeRole>{NodeRole::NRMaster, NodeRole::NRCandidate, NodeRole::NRRegular,
                                   NodeRole::NRDrained}));
  EXPECT_TRUE(enumRangeFromThenTo(StorageField::SFName, StorageField::SFFree, StorageField::SFUsed).empty());
  EXPECT_TRUE(enumRangeFromThen(BlockDriver::BlockDrvManual, BlockDriver::BlockDrvManual).unbounded());
}

TEST(CheckedNumbers, ChecksAndMessages) {
  EXPECT_EQ(fromNonNegative(mkNonNegative<int64_t>(0).value()), 0);
  EXPECT_EQ(failure(mkNonNegative<int64_t>(-1)), "Invalid value for non-negative type '-1'");
  EXPECT_EQ(failure(mkPositive<int64_t>(0)), "Invalid value for positive type '0'");
  EXPECT_EQ(failure(mkNegative<int64_t>(0)), "Invalid value for negative type '0'");
  EXPECT_EQ(failure(mkNegative<int64_t>(5)), "Invalid value for negative type '5'");
  EXPECT_TRUE(mkPositive<int64_t>(INT64_MAX).isOk());
  EXPECT_TRUE(mkNegative<int64_t>(INT64_MIN).isOk());
  EXPECT_LT(mkPositive<int64_t>(2).value(), mkPositive<int64_t>(10).value());

  struct Row {
    std::string json, expected;
  };
  // Numbers are rounded to the nearest integer, halves to even, before the sign is checked: 2.5
  // becomes 2, and 0.5 becomes 0, which is the value the message quotes. A number inside a text is
  // not accepted.
  const Row positives[] = {
      {"2.5", "Positive {fromPositive = 2}"},
      {"0.5", "Invalid value for positive type '0'"},
      {R"("5")", "Unable to read Int"},
      {"null", "Unable to read Int"},
      {"1e30", "Unable to read Int"},
  };
  for (const Row& r : positives) {
    auto got = readJSON<Positive<int64_t>>(J(r.json));
    EXPECT_EQ(got.isOk() ? show(got.value()) : got.error(), r.expected) << r.json;
  }
  // Rounding first can also let a value in: -0.4 becomes 0 and passes, while 1.5 becomes 2 and
  // fails as a Negative.
  EXPECT_EQ(readJSON<NonNegative<int64_t>>(J("-0.4")).value(), mkNonNegative<int64_t>(0).value());
  EXPECT_EQ(failure(readJSON<Negative<int64_t>>(J("1.5"))), "Invalid value for negative type '2'");
  EXPECT_EQ(failure(readJSONs<NonNegative<int64_t>>(J("[3,-1,-2]"))), "Invalid value for non-negative type '-1'");
  EXPECT_EQ(failure(readJSONs<NonNegative<int64_t>>(J("3"))), "Unable to read list");
  EXPECT_EQ(encodeJSON(showJSON(mkNonNegative<int64_t>(7).value())), "7");

  std::string s;
  showsPrec(11, mkNonNegative<int64_t>(5).value(), s);
  EXPECT_EQ(s, "(NonNegative {fromNonNegative = 5})");
  EXPECT_EQ(show(mkNegative<int64_t>(-3).value()), "Negative {fromNegative = -3}");
  EXPECT_EQ(show(std::vector<Positive<int64_t>>{mkPositive<int64_t>(1).value(), mkPositive<int64_t>(2).value()}),
            "[Positive {fromPositive = 1},Positive {fromPositive = 2}]");
}

TEST(NonEmpty, TextsAndLists) {
  EXPECT_EQ(failure(mkNonEmpty(std::string())), "Received empty value for non-empty list");
  EXPECT_EQ(failure(mkNonEmpty(std::vector<int64_t>{})), "Received empty value for non-empty list");
  struct Row {
    std::string json, expected;
  };
  // An empty list reads as an empty text and only then fails the non-empty rule, so "" and [] give
  // the same message; 5 fails earlier, because it is not text at all.
  const Row texts[] = {
      {R"("")", "Received empty value for non-empty list"},
      {"[]", "Received empty value for non-empty list"},
      {R"(["a","b"])", R"(NonEmpty {fromNonEmpty = "ab"})"},
      {R"(["ab"])", "Unable to read Char"},
      {"5", "Unable to read String"},
      {R"("a\"b")", R"(NonEmpty {fromNonEmpty = "a\"b"})"},
  };
  for (const Row& r : texts) {
    auto got = readJSON<NonEmptyString>(J(r.json));
    EXPECT_EQ(got.isOk() ? show(got.value()) : got.error(), r.expected) << r.json;
  }
  EXPECT_EQ(encodeJSON(showJSON(mkNonEmpty("vg").value())), R"("vg")");
  EXPECT_EQ(failure(readJSON<NonEmpty<int64_t>>(J("{}"))), "Unable to read list");
  // The inner [] is a well-formed list of integers; it is the rule on its length that fails the
  // whole outer list.
  EXPECT_EQ(failure(readJSONs<NonEmpty<int64_t>>(J("[[1],[]]"))), "Received empty value for non-empty list");
  EXPECT_EQ(show(mkNonEmpty(std::vector<int64_t>{1, 2}).value()), "NonEmpty {fromNonEmpty = [1,2]}");
  // The argument is taken by value so that it can be moved on. It must not be empty, since value()
  // is called without checking the Result.
  auto ne = [](std::vector<int64_t> xs) { return mkNonEmpty(std::move(xs)).value(); };
  // Order goes element by element: a prefix comes before the longer list, and {1, 2, 3} comes
  // before {2} because 1 < 2 settles it at the first element.
  EXPECT_LT(ne({1, 2}), ne({1, 2, 3}));
  EXPECT_LT(ne({1, 2, 3}), ne({2}));
  EXPECT_EQ(fromNonEmpty(ne({4, 5})), (std::vector<int64_t>{4, 5}));
}

TEST(Addresses, UncheckedTextsOrderedAsText) {
  // In a text comparison '1' sorts before '9', so the address ending in 10 comes before the one
  // ending in 9. Padding with zeros likewise makes a different value.
  EXPECT_LT(IPv4Address{"192.0.2.10"}, IPv4Address{"192.0.2.9"});
  EXPECT_NE(IPv4Address{"10.0.0.1"}, IPv4Address{"010.000.000.001"});
  // Address syntax is not checked: plain words pass, and so does the empty text that [] reads as.
  EXPECT_EQ(readJSON<IPv4Address>(J(R"("not an address")")), Result<IPv4Address>::ok(IPv4Address{"not an address"}));
  EXPECT_EQ(readJSON<IPv6Network>(J("[]")), Result<IPv6Network>::ok(IPv6Network{""}));
  EXPECT_EQ(failure(readJSON<IPv4Network>(J(R"(["10"])"))), "Unable to read Char");
  EXPECT_EQ(failure(readJSON<IPv4Network>(J("3"))), "Unable to read String");
  EXPECT_EQ(failure(readJSONs<IPv4Address>(J(R"(["a",3])"))), "Unable to read String");
  EXPECT_EQ(failure(readJSONs<IPv4Address>(J(R"("a")"))), "Unable to read list");
  EXPECT_EQ(encodeJSON(showJSON(mkIPv6Address("::1").value())), R"("::1")");
  EXPECT_EQ(show(IPv4Address{"a\"b"}), R"(IPv4Address {fromIPv4Address = "a\"b"})");
  std::string s;
  showsPrec(11, IPv6Network{"::/0"}, s);
  EXPECT_EQ(s, R"((IPv6Network {fromIPv6Network = "::/0"}))");
}

TEST(PrivateAndSecret, NeverShownSecretNeverWritten) {
  const Private<int64_t> p(5);
  const Secret<int64_t> sec(5);
  EXPECT_EQ(show(p), "<redacted>");
  EXPECT_EQ(show(sec), "<redacted>");
  std::string s;
  showsPrec(11, sec, s);
  EXPECT_EQ(s, "<redacted>");
  // Private hides its value from show but writes it to JSON, so it can be read back. Secret writes
  // the marker text in place of the value, so writing one and reading it back loses the value.
  EXPECT_EQ(encodeJSON(showJSON(p)), "5");
  EXPECT_EQ(encodeJSON(showJSON(sec)), R"("<redacted>")");
  EXPECT_EQ(show(std::vector<Private<int64_t>>(3, p)), "[<redacted>,<redacted>,<redacted>]");
  EXPECT_EQ(encodeJSON(showJSONs(std::vector<Secret<int64_t>>(2, sec))), R"(["<redacted>","<redacted>"])");
  EXPECT_EQ(encodeJSON(showJSONs(std::vector<Secret<int64_t>>{})), "[]");
  // The marker has no special meaning when read: for a text it becomes the secret itself, and for
  // an integer it fails.
  EXPECT_EQ(getSecret(readJSON<Secret<std::string>>(J(R"("<redacted>")")).value()), "<redacted>");
  EXPECT_EQ(failure(readJSON<Secret<int64_t>>(J(R"("<redacted>")"))), "Unable to read Int");
  EXPECT_EQ(getSecret(readJSON<Secret<int64_t>>(J("5")).value()), 5);
  EXPECT_EQ(failure(readJSONs<Private<int64_t>>(J("{}"))), "Unable to read list");
  EXPECT_EQ(failure(readJSONs<Private<int64_t>>(J(R"([1,"x"])"))), "Unable to read Int");
  // Equality and order look through to the wrapped values.
  EXPECT_NE(Secret<int64_t>(1), Secret<int64_t>(2));
  EXPECT_LT(Secret<int64_t>(1), Secret<int64_t>(2));
  EXPECT_EQ(getPrivate(p.map([](int64_t x) { return x + 1; })), 6);
  // The product 5 * 3 stays wrapped until getSecret takes it out.
  EXPECT_EQ(getSecret(combine([](int64_t a, int64_t b) { return a * b; }, sec, Secret<int64_t>(3))), 15);
  // The value operations keep the wrapper kind and reveal nothing.
  const Private<std::string> replaced = p.replace(std::string("x"));
  EXPECT_EQ(getPrivate(replaced), "x");
  const Private<std::function<int64_t(int64_t)>> twice([](int64_t x) { return 2 * x; });
  EXPECT_EQ(getPrivate(apply(twice, p)), 10);
  EXPECT_EQ(getPrivate(keepFirst(p, replaced)), 5);
  EXPECT_EQ(getPrivate(keepSecond(p, replaced)), "x");
  // The function returns a Secret itself, and andThen hands that back without a second wrapper.
  EXPECT_EQ(getSecret(sec.andThen([](int64_t x) { return Secret<int64_t>(x - 1); })), 4);
  EXPECT_EQ(show(sec.map([](int64_t x) { return x + 1; })), "<redacted>");
}

TEST(PrivateAndSecret, JSONObjects) {
  // The key "a" appears twice: the pairs are kept as a list in their given order, so neither the
  // duplicate nor its position is lost.
  const std::vector<std::pair<std::string, int64_t>> kvs = {{"a", 1}, {"b", 2}, {"a", 3}};
  EXPECT_EQ(encodeJSON(JSValue::object(showSecretJSObject(kvs))),
            R"({"a":"<redacted>","b":"<redacted>","a":"<redacted>"})");
  EXPECT_TRUE(showSecretJSObject(std::vector<std::pair<std::string, int64_t>>{}).empty());
  const PrivateJSObject priv = showPrivateJSObject(kvs);
  EXPECT_EQ(encodeJSON(showJSON(priv)), R"({"a":1,"b":2,"a":3})");
  EXPECT_EQ(encodeJSON(JSValue::object(revealValInJSObject(priv))), R"({"a":1,"b":2,"a":3})");
  // The plain writing of the same pairs gives the same object; reading keeps every pair.
  EXPECT_EQ(showJSON(priv), JSValue::object(JSObject{{"a", showJSON(int64_t{1})},
                                                     {"b", showJSON(int64_t{2})},
                                                     {"a", showJSON(int64_t{3})}}));
  // The round trip works because Private values are written in clear; the same pairs written by
  // showSecretJSObject would carry just the marker.
  EXPECT_EQ(readJSON<PrivateJSObject>(showJSON(priv)), Result<PrivateJSObject>::ok(priv));
  EXPECT_EQ(failure(readJSON<PrivateJSObject>(J("[]"))), "Unable to read JSObject");
  EXPECT_EQ(show(priv), R"(JSObject {fromJSObject = [("a",<redacted>),("b",<redacted>),("a",<redacted>)]})");
}

}  // namespace
}  // namespace corvel

namespace corvel::metadata_test {

// A record that answers every metadata question, and one that answers only its UUID.
struct FullRecord {
  TagSet tags;
  int64_t serial;
  bool forthcoming;
  std::string uuid;
  ClockTime ctime, mtime;
};
// These are free functions in the record's own namespace, where argument-dependent lookup can find
// them from a concept defined elsewhere.
const TagSet& tagsOf(const FullRecord& r) { return r.tags; }
int64_t serialOf(const FullRecord& r) { return r.serial; }
bool isForthcoming(const FullRecord& r) { return r.forthcoming; }
std::string uuidOf(const FullRecord& r) { return r.uuid; }
// One time is returned by reference and the other by value; TimeStampObject accepts both forms.
const ClockTime& cTimeOf(const FullRecord& r) { return r.ctime; }
ClockTime mTimeOf(const FullRecord& r) { return r.mtime; }

struct UuidOnly {
  std::string uuid;
};
std::string uuidOf(const UuidOnly& r) { return r.uuid; }

// An assertion that does not hold stops the build, so nothing here has to run.
static_assert(TagsObject<FullRecord> && SerialNoObject<FullRecord> && ForthcomingObject<FullRecord> &&
              UuidObject<FullRecord> && TimeStampObject<FullRecord>);
static_assert(UuidObject<UuidOnly> && !TagsObject<UuidOnly> && !SerialNoObject<UuidOnly> &&
              !ForthcomingObject<UuidOnly> && !TimeStampObject<UuidOnly>);

// Answers of the wrong type do not make a record one of these objects.
struct WrongAnswers {};
// Convertibility is not enough: bool would convert to int64_t, yet a serialOf that returns bool
// does not satisfy SerialNoObject. A plain std::set of strings does not pass for a TagSet either.
double cTimeOf(const WrongAnswers&) { return 0; }
double mTimeOf(const WrongAnswers&) { return 0; }
bool serialOf(const WrongAnswers&) { return false; }
int uuidOf(const WrongAnswers&) { return 0; }
std::set<std::string> tagsOf(const WrongAnswers&) { return {}; }
static_assert(!TimeStampObject<WrongAnswers> && !SerialNoObject<WrongAnswers> && !UuidObject<WrongAnswers> &&
              !TagsObject<WrongAnswers>);

}  // namespace corvel::metadata_test
