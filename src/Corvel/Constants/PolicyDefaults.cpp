#include "Corvel/Constants/Disk.hpp"
#include "Corvel/Constants/Literals.hpp"
#include "Corvel/Constants/Policy.hpp"

namespace corvel {

namespace {

PyValueEx text(std::string_view s) { return PyValueEx(std::string(s)); }
PyValueEx integer(int x) { return PyValueEx(static_cast<int64_t>(x)); }
PyValueEx boolean(bool b) { return PyValueEx(b); }
PyValueEx real(double d) { return PyValueEx(d); }

Int64Map ispecMap(const mirdex::ISpec& s) {
  return {
      {str(ispecMemSize), s.iSpecMemorySize}, {str(ispecCpuCount), s.iSpecCpuCount},
      {str(ispecDiskSize), s.iSpecDiskSize},  {str(ispecDiskCount), s.iSpecDiskCount},
      {str(ispecNicCount), s.iSpecNicCount},  {str(ispecSpindleUse), s.iSpecSpindleUse},
  };
}

}  // namespace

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
