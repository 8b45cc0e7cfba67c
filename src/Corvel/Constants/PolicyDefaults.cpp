/*
 * Builds the default values of the backend, node, NIC and policy parameters as maps from key to
 * typed value, each once on first call. The typed_default helpers wrap every plain value with its
 * type, so the helper chosen should agree with the type map in Policy.cpp. Typed.hpp only declares
 * PyValueEx, which is why the literals header is needed here.
 */
#include "Corvel/Constants/Disk.hpp"
#include "Corvel/Constants/Literals.hpp"
#include "Corvel/Constants/Policy.hpp"

namespace corvel {

using namespace typed_default;

const TypedDefaults& becDefaults() {
  static const TypedDefaults v{
      {str(beMinmem), integer(128)},      {str(beMaxmem), integer(128)},
      {str(beVcpus), integer(1)},         {str(beAutoBalance), boolean(true)},
      {str(beAlwaysFailover), boolean(false)}, {str(beSpindleUse), integer(1)},
  };
  return v;
}

const TypedDefaults& ndcDefaults() {
  static const TypedDefaults v{
      {str(ndOobProgram), text("")},        {str(ndSpindleCount), integer(1)},
      {str(ndExclusiveStorage), boolean(false)}, {str(ndOvs), boolean(false)},
      {str(ndOvsName), text(defaultOvs)},   {str(ndOvsLink), text("")},
      {str(ndSshPort), integer(22)},        {str(ndCpuSpeed), real(1.0)},
  };
  return v;
}

const TypedDefaults& niccDefaults() {
  static const TypedDefaults v{
      {str(nicMode), text(nicModeBridged)},
      {str(nicLink), text(defaultBridge)},
      {str(nicVlan), text("")},
  };
  return v;
}

const TypedDefaults& ipolicyDefaults() {
  static const TypedDefaults v = [] {
    const TextList templates = toList(diskTemplates());
    // The braces make a list with one element, a map holding "min" and "max", so readers reach the
    // bounds through the list and not directly.
    const std::vector<std::map<std::string, Int64Map>> minmax{ispecsMinmaxDefaults()};
    const Int64Map stdSpec = ispecMap(mirdex::defStdISpec);
    return TypedDefaults{
        {str(ispecsMinmax), PyValueEx(minmax)},
        {str(ispecsStd), PyValueEx(stdSpec)},
        {str(ipolicyDts), PyValueEx(templates)},
        {str(ipolicyVcpuRatio), real(ipolicyDefaultsVcpuRatio)},
        {str(ipolicySpindleRatio), real(ipolicyDefaultsSpindleRatio)},
    };
  }();
  return v;
}

}  // namespace corvel
