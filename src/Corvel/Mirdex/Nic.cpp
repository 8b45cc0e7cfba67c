/*
 * Builds an interface record from optional parts and prints it as a named record; the printed
 * fields are listed by hand, so a member added to the struct shows up only once it gets a line
 * here.
 */
#include "Corvel/Mirdex/Nic.hpp"

namespace corvel::mirdex {

Nic create(std::optional<std::string> mac, std::optional<std::string> ip, std::optional<Mode> mode,
           std::optional<std::string> link, std::optional<std::string> bridge,
           std::optional<std::string> network) {
  return Nic{std::move(mac), std::move(ip), mode, std::move(link), std::move(bridge), std::move(network)};
}

}  // namespace corvel::mirdex

namespace corvel {

void ShowTraits<mirdex::Nic>::showsPrec(int prec, const mirdex::Nic& x, std::string& out) {
  RecordShow r(prec, "Nic", out);
  r.field("mac", x.mac);
  r.field("ip", x.ip);
  r.field("mode", x.mode);
  r.field("link", x.link);
  r.field("bridge", x.bridge);
  r.field("network", x.network);
  r.done();
}

}  // namespace corvel
