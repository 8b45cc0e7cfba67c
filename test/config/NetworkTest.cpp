/*
 * Checks IPv4 addresses and networks, the IP family enumeration, the master network parameters and
 * the network record. Most cases are tables that send a text through a reader and compare either
 * the canonical form or the exact error. Arithmetic, enumeration steps and printing are tested on
 * values built directly, some of which the readers would refuse. The address and family rules
 * checked first return in the later record tests, where errors gain the name of the field.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Corvel/JSON/Value.hpp"
#include "../support/JsonRoundTrip.hpp"
#include "Corvel/Objects/Network.hpp"

namespace corvel {
namespace {

using jsontest::Case;
using jsontest::parse;
using jsontest::roundTrip;

// showsPrec appends to a string it is given; returning that string lets a check fit in one
// expression.
template <class T>
std::string showPrec(int prec, const T& x) {
  std::string out;
  showsPrec(prec, x, out);
  return out;
}

TEST(Ip4, AddressTexts) {
  // Each octet is read as a number in its own right, so leading zeros stay decimal, and
  // hexadecimal, octal, parentheses and leading spaces are accepted: 010, 0x0A, 0o12 and (10) are
  // all 10. Anything left after the number is an error, even a space. A wrong count of parts, as
  // with a trailing dot, gives the message about the whole address.
  const Case cases[] = {
      {"010.001.000.009", "10.1.0.9"},
      {"1. 2.3.4", "1.2.3.4"},
      {"010.0x0A.0o12.(10)", "10.10.10.10"},
      {"255.255.255.255", "255.255.255.255"},
      {".1.2.3", "first octect: cannot parse string ''"},
      {"1.2.3.4x", "fourth octet: leftover characters when parsing '4x': 'x'"},
      {"1 .2.3.4", "first octect: leftover characters when parsing '1 ': ' '"},
      {"1.2.3.256", "fourth octet: cannot parse string '256'"},
      {"1.-1.3.4", "second octet: cannot parse string '-1'"},
      {"1.2.3", "Can't parse IPv4 address from string 1.2.3"},
      {"1.2.3.4.", "Can't parse IPv4 address from string 1.2.3.4."},
      {"", "Can't parse IPv4 address from string "},
  };
  for (const auto& c : cases) {
    auto r = readIp4Address(c.input);
    // The result and the error share one expected column, so a case that wrongly succeeds or fails
    // shows up as a different text.
    EXPECT_EQ(r.isOk() ? ip4AddressText(r.value()) : r.error(), c.expected) << c.input;
  }
}

TEST(Ip4, NetworkTexts) {
  // The address is parsed before the netmask, so 1.2.3.x/99 reports the octet. The netmask must
  // first fit in 0 to 255 and then be at most 32, which is why 33 and 256 give different messages.
  const Case cases[] = {
      {"10.0.0.0/0", "10.0.0.0/0"},
      {"10.0.0.5/32", "10.0.0.5/32"},
      {"10.0.0.0/33", "Invalid netmask 33 from string 10.0.0.0/33"},
      {"10.0.0.0/256", "parsing netmask: cannot parse string '256'"},
      {"10.0.0.0/300", "parsing netmask: cannot parse string '300'"},
      {"10.0.0.0/", "parsing netmask: cannot parse string ''"},
      {"10.0.0.0", "Can't parse IPv4 network from string 10.0.0.0"},
      {"10.0.0.0/24/1", "Can't parse IPv4 network from string 10.0.0.0/24/1"},
      {"10.0.0/24", "Can't parse IPv4 address from string 10.0.0"},
      {"1.2.3.x/99", "fourth octet: cannot parse string 'x'"},
  };
  for (const auto& c : cases) {
    auto r = readIp4Network(c.input);
    EXPECT_EQ(r.isOk() ? ip4NetworkText(r.value()) : r.error(), c.expected) << c.input;
  }
  // mkIp4Network doesn't check the netmask; the limit lies in the text reader. So a network with
  // netmask 40 can be built and written, but its text can't be read back.
  Ip4Network direct = mkIp4Network(mkIp4Address(1, 2, 3, 4), 40);
  EXPECT_EQ(ip4NetworkText(direct), "1.2.3.4/40");
  EXPECT_EQ(readIp4Network(ip4NetworkText(direct)).error(), "Invalid netmask 40 from string 1.2.3.4/40");
}

TEST(Ip4, Numbers) {
  const __int128 two32 = __int128{1} << 32;
  const struct {
    __int128 n;
    std::string address;
  } cases[] = {
      {-1, "255.255.255.255"}, {-256, "255.255.255.0"}, {two32, "0.0.0.0"},
      {two32 + 1, "0.0.0.1"},  {(192LL << 24) + (168 << 16) + 1, "192.168.0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ip4AddressText(ip4AddressFromNumber(c.n)), c.address);
  // The largest address is 2^32 - 1, too big for a signed 32-bit integer, hence the 64-bit
  // arithmetic.
  EXPECT_EQ(ip4AddressToNumber(mkIp4Address(255, 255, 255, 255)), (int64_t{1} << 32) - 1);
  EXPECT_EQ(ip4AddressToNumber(mkIp4Address(10, 0, 0, 1)), (int64_t{10} << 24) + 1);
  EXPECT_EQ(nextIp4Address(mkIp4Address(255, 255, 255, 255)), mkIp4Address(0, 0, 0, 0));
  // Adding one carries across octets: both 255s turn to 0 and the second octet rises to 1.
  EXPECT_EQ(nextIp4Address(mkIp4Address(10, 0, 255, 255)), mkIp4Address(10, 1, 0, 0));
  EXPECT_LT(mkIp4Address(10, 0, 0, 2), mkIp4Address(10, 0, 0, 10));
  EXPECT_LT(mkIp4Address(9, 255, 255, 255), mkIp4Address(10, 0, 0, 0));
  EXPECT_EQ(show(std::vector<Ip4Address>{mkIp4Address(10, 0, 0, 1), mkIp4Address(10, 0, 0, 2)}),
            "[10.0.0.1,10.0.0.2]");
}

TEST(Ip4, JSON) {
  EXPECT_EQ(roundTrip<Ip4Address>(R"("010.1.2.3")"), R"("10.1.2.3")");
  // The host part stays as given; the address isn't masked down to 10.0.0.0.
  EXPECT_EQ(roundTrip<Ip4Network>(R"("10.0.0.5/24")"), R"("10.0.0.5/24")");
  // Just the start and end of this message are checked, which leaves open how the value in the
  // middle is printed.
  EXPECT_NE(roundTrip<Ip4Address>("5").find("Invalid JSON value "), std::string::npos);
  EXPECT_TRUE(roundTrip<Ip4Address>("5").ends_with(" for an IPv4 address"));
  EXPECT_TRUE(roundTrip<Ip4Network>("null").ends_with(" for an IPv4 network"));
  EXPECT_EQ(roundTrip<std::vector<Ip4Address>>(R"(["1.2.3.4","1.2.3"])"),
            "Can't parse IPv4 address from string 1.2.3");
  EXPECT_EQ(roundTrip<std::vector<Ip4Address>>("{}"), "Unable to read list");
}

TEST(IpFamily, Reading) {
  // The number is rounded, halves to even, before it is looked up, so 1.5 and 2.5 both mean 2, 9.5
  // means 10, and 3.5 fails as 4. The error therefore shows the rounded number, not the input.
  const Case cases[] = {
      {"2", "2"},
      {"2.5", "2"},
      {"1.5", "2"},
      {"9.5", "10"},
      {"10", "10"},
      {"3.5", "Invalid string value for type IpFamily: 4"},
      {"-2", "Invalid string value for type IpFamily: -2"},
      {"0", "Invalid string value for type IpFamily: 0"},
      {R"("2")", "Can't parse value for 'IpFamily': Unable to read Int"},
      {"null", "Can't parse value for 'IpFamily': Unable to read Int"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundTrip<IpFamily>(c.input), c.expected) << c.input;
  EXPECT_EQ(roundTrip<std::vector<IpFamily>>(R"([2,"x",5])"), "Can't parse value for 'IpFamily': Unable to read Int");
  // The protocol version and the raw number are separate: for IpFamilyV6 they are 6 and 10, and
  // JSON carries the raw one.
  EXPECT_EQ(ipFamilyToVersion(IpFamily::IpFamilyV6), 6);
  EXPECT_EQ(ipFamilyToRaw(IpFamily::IpFamilyV6), 10);
}

TEST(IpFamily, EnumerationErrors) {
  // Runs the function and returns the exception's text. If nothing is thrown it returns a fixed
  // text, so the comparison fails instead of passing unnoticed.
  auto message = [](auto f) {
    try {
      f();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // The argument is a position in the enumeration, 0 or 1, not the raw number, so 2 is out of
  // range here although JSON accepts it.
  EXPECT_EQ(message([] { enumToEnum<IpFamily>(2); }),
            "toEnum{IpFamily}: tag (2) is outside of enumeration's range (0,1)");
  EXPECT_EQ(message([] { enumToEnum<IpFamily>(-1); }),
            "toEnum{IpFamily}: tag (-1) is outside of enumeration's range (0,1)");
  EXPECT_EQ(message([] { enumSucc(IpFamily::IpFamilyV6); }),
            "succ{IpFamily}: tried to take `succ' of last tag in enumeration");
  EXPECT_EQ(message([] { enumPred(IpFamily::IpFamilyV4); }),
            "pred{IpFamily}: tried to take `pred' of first tag in enumeration");
  EXPECT_EQ(enumSucc(IpFamily::IpFamilyV4), IpFamily::IpFamilyV6);
}

TEST(MasterNetworkParameters, Forms) {
  const std::string full = R"({"uuid":"u","ip":"10.0.0.1","netmask":24,"netdev":"eth0","ip_family":2})";
  // A string may also come as a list of one-character strings, so ["f","e"] reads as "fe" while
  // ["ab"] fails on its element. The missing-key message lists keys in input order, while the
  // message for an extra key lists the allowed ones alphabetically.
  const Case cases[] = {
      {full, full},
      {R"({"uuid":"u","ip":["f","e"],"netmask":24.5,"netdev":"e","ip_family":10})",
       R"({"uuid":"u","ip":"fe","netmask":24,"netdev":"e","ip_family":10})"},
      {R"({"uuid":"u","ip":"1","netdev":"e","ip_family":2})",
       R"(key 'netmask' not found, object contains only ["uuid","ip","netdev","ip_family"])"},
      {R"({"netmask":1})", R"(key 'uuid' not found, object contains only ["netmask"])"},
      {R"({"uuid":"u","ip":"1","netmask":"24","netdev":"e","ip_family":2})",
       "Can't parse value for 'netmask': Unable to read Int"},
      {R"({"uuid":"u","ip":["ab"],"netmask":1,"netdev":"e","ip_family":2})",
       "Can't parse value for 'ip': Unable to read Char"},
      {R"({"uuid":"u","ip":1,"netmask":1,"netdev":"e","ip_family":2})",
       "Can't parse value for 'ip': Unable to read String"},
      {R"({"uuid":"u","ip":"1","netmask":1,"netdev":"e","ip_family":4})",
       "Can't parse value for 'ip_family': Invalid string value for type IpFamily: 4"},
      {R"({"uuid":"u","ip":"1","netmask":1,"netdev":"e","ip_family":2,"x":1})",
       R"(Superfluous dictionary keys: ["x"], but only ["ip","ip_family","netdev","netmask","uuid"] allowed.)"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundTrip<MasterNetworkParameters>(c.input), c.expected) << c.input;
  // A netmask of -1 is kept when the record is built directly. As a field value it prints without
  // parentheses.
  MasterNetworkParameters p{"u", "::1", -1, "eth0", IpFamily::IpFamilyV6};
  EXPECT_EQ(showPrec(11, p),
            R"((MasterNetworkParameters {masterNetworkParametersUuid = "u", masterNetworkParametersIp = "::1", )"
            R"(masterNetworkParametersNetmask = -1, masterNetworkParametersNetdev = "eth0", )"
            R"(masterNetworkParametersIpFamily = IpFamilyV6}))");
  EXPECT_EQ(encodeJSON(JSValue::array(toJSArray(p))), R"(["u","::1",-1,"eth0",10])");
}

TEST(Network, Forms) {
  // Every case that includes this fragment has serial number 3.5, which rounds to 4. It has no
  // comma at either end, so the cases supply their own.
  const std::string base = R"("network":"10.0.0.5/24","uuid":"n1","serial_no":3.5)";
  // Absent optional fields are left out of the output, whereas absent times and tags are written
  // as 0 and an empty list. An empty reservation string stays present and distinct from a missing
  // one. Repeated tags merge into one. Errors name their field, except for a bad ctime, whose
  // message comes without a prefix.
  const Case cases[] = {
      {"{\"name\":\"net\"," + base + "}",
       R"({"name":"net","network":"10.0.0.5/24","uuid":"n1","ctime":0,"mtime":0,"serial_no":4,"tags":[]})"},
      {R"({"name":"n","reservations":"0110","ext_reservations":"","gateway":"10.0.0.1","tags":["a","a"],)" + base +
           "}",
       R"({"name":"n","network":"10.0.0.5/24","gateway":"10.0.0.1","reservations":"0110","ext_reservations":"",)"
       R"("uuid":"n1","ctime":0,"mtime":0,"serial_no":4,"tags":["a"]})"},
      {"{\"name\":\"\"," + base + "}", "Can't parse value for 'name': Received empty value for non-empty list"},
      {"{\"name\":[]," + base + "}", "Can't parse value for 'name': Received empty value for non-empty list"},
      {"{\"name\":5," + base + "}", "Can't parse value for 'name': Unable to read String"},
      {"{\"name\":\"n\",\"reservations\":\"012\"," + base + "}",
       "Can't parse value for 'reservations': Neither '0' nor '1': '2'"},
      {"{\"name\":\"n\",\"reservations\":5," + base + "}", "Can't parse value for 'reservations': Wrong JSON type"},
      {R"({"name":"n","network":"10.0.0.0/24","uuid":["a"],"serial_no":1})",
       "Can't parse value for 'uuid': readJSON{ByteString}: unable to parse string value"},
      {"{\"name\":\"n\",\"ctime\":\"1\"," + base + "}", "Unable to read Double"},
      {"{\"name\":\"n\",\"tags\":\"a\"," + base + "}",
       "Can't parse value for 'tags': readJSON{Set}: unable to parse array value"},
      {R"({"network":"10.0.0/24","serial_no":1})", R"(key 'name' not found, object contains only ["network","serial_no"])"},
      {R"({"name":"n","network":"10.0.0/24","serial_no":1})",
       "Can't parse value for 'network': Can't parse IPv4 address from string 10.0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundTrip<Network>(c.input), c.expected) << c.input;
  // fromDict lets the extra key pass, in contrast to the strict object reader.
  auto loose = fromDict<Network>(parse("{\"name\":\"n\",\"extra\":1," + base + "}").asObject());
  ASSERT_TRUE(loose.isOk());
  EXPECT_EQ(uuidOf(loose.value()), "n1");
  // The network has no reservations, so value_or supplies an empty pool, which prints nothing
  // after the equals sign. Precedence 11 adds the outer parentheses.
  EXPECT_EQ(showPrec(11, AddressPool{loose.value().networkReservations.value_or(AddressPool{})}),
            "(AddressPool {apReservations = })");
}

}  // namespace
}  // namespace corvel
