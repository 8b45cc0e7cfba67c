// A network interface of a planning instance, as the cluster source reported it.
#pragma once

#include <optional>
#include <string>

#include "Corvel/Show.hpp"
#include "Corvel/THH/Enum.hpp"

namespace corvel::mirdex {

// How an interface is connected; unlike the configuration's NIC mode it has no pool case.
#define CORVEL_MIRDEX_NIC_MODE_CASES(X) X(Bridged, "Bridged") X(Routed, "Routed") X(OpenVSwitch, "OpenVSwitch")
CORVEL_DECLARE_ENUM_TEXT(Mode, mode, CORVEL_MIRDEX_NIC_MODE_CASES)

struct Nic {
  std::optional<std::string> mac;
  std::optional<std::string> ip;
  std::optional<Mode> mode;
  std::optional<std::string> link;
  std::optional<std::string> bridge;
  std::optional<std::string> network;
  friend bool operator==(const Nic&, const Nic&) = default;
};

Nic create(std::optional<std::string> mac, std::optional<std::string> ip, std::optional<Mode> mode,
           std::optional<std::string> link, std::optional<std::string> bridge,
           std::optional<std::string> network);

}  // namespace corvel::mirdex

namespace corvel {

template <>
struct ShowTraits<mirdex::Nic> {
  static void showsPrec(int prec, const mirdex::Nic& x, std::string& out);
};

}  // namespace corvel
