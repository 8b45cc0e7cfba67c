#include "Corvel/Types/Cluster.hpp"

#include "Corvel/THH/Registry.hpp"

namespace corvel {

bool diskTemplateMovable(DiskTemplate dt) {
  switch (dt) {
    case DiskTemplate::DTDiskless:
    case DiskTemplate::DTSharedFile:
    case DiskTemplate::DTRbd:
    case DiskTemplate::DTExt:
    case DiskTemplate::DTGluster:
      return true;
    case DiskTemplate::DTFile:
    case DiskTemplate::DTPlain:
    case DiskTemplate::DTBlock:
    case DiskTemplate::DTDrbd8:
      return false;
  }
  return false;
}

std::string PyValue<DiskTemplate>::showValue(DiskTemplate dt) { return showQuoted(diskTemplateToRaw(dt)); }
std::string PyValue<Hypervisor>::showValue(Hypervisor h) { return showQuoted(hypervisorToRaw(h)); }
std::string PyValue<VerifyOptionalChecks>::showValue(VerifyOptionalChecks c) { return verifyOptionalChecksToRaw(c); }
std::string PyValue<CVErrorCode>::showValue(CVErrorCode c) { return cVErrorCodeToRaw(c); }

StorageType diskTemplateToStorageType(DiskTemplate dt) {
  switch (dt) {
    case DiskTemplate::DTDiskless: return StorageType::StorageDiskless;
    case DiskTemplate::DTFile: return StorageType::StorageFile;
    case DiskTemplate::DTSharedFile: return StorageType::StorageSharedFile;
    case DiskTemplate::DTPlain: return StorageType::StorageLvmVg;
    case DiskTemplate::DTBlock: return StorageType::StorageBlock;
    case DiskTemplate::DTDrbd8: return StorageType::StorageLvmVg;
    case DiskTemplate::DTRbd: return StorageType::StorageRados;
    case DiskTemplate::DTExt: return StorageType::StorageExt;
    case DiskTemplate::DTGluster: return StorageType::StorageGluster;
  }
  return StorageType::StorageDiskless;
}

namespace {
bool hasFlag(StorageType t) { return t == StorageType::StorageLvmPv || t == StorageType::StorageLvmVg; }
}  // namespace

StorageUnit makeStorageUnit(StorageType t, std::string key, bool flag) {
  return StorageUnit(t, std::move(key), hasFlag(t) && flag);
}

std::optional<bool> StorageUnit::flag() const {
  if (hasFlag(type_)) return flag_;
  return std::nullopt;
}

StorageUnit SUFile(std::string key) { return makeStorageUnit(StorageType::StorageFile, std::move(key), false); }
StorageUnit SUSharedFile(std::string key) {
  return makeStorageUnit(StorageType::StorageSharedFile, std::move(key), false);
}
StorageUnit SUGluster(std::string key) {
  return makeStorageUnit(StorageType::StorageGluster, std::move(key), false);
}
StorageUnit SULvmPv(std::string key, bool flag) {
  return makeStorageUnit(StorageType::StorageLvmPv, std::move(key), flag);
}
StorageUnit SULvmVg(std::string key, bool flag) {
  return makeStorageUnit(StorageType::StorageLvmVg, std::move(key), flag);
}
StorageUnit SUDiskless(std::string key) {
  return makeStorageUnit(StorageType::StorageDiskless, std::move(key), false);
}
StorageUnit SUBlock(std::string key) { return makeStorageUnit(StorageType::StorageBlock, std::move(key), false); }
StorageUnit SURados(std::string key) { return makeStorageUnit(StorageType::StorageRados, std::move(key), false); }
StorageUnit SUExt(std::string key) { return makeStorageUnit(StorageType::StorageExt, std::move(key), false); }

StorageUnitRaw SURaw(StorageType type, std::string key) { return StorageUnitRaw{type, std::move(key)}; }

StorageUnit addParamsToStorageUnit(bool flag, const StorageUnitRaw& raw) {
  return makeStorageUnit(raw.storageType, raw.key, flag);
}

namespace {
std::string showTriple(StorageType type, const std::string& key, const std::string& params) {
  return "(" + showQuoted(storageTypeToRaw(type)) + "," + showQuoted(key) + "," + params + ")";
}
}  // namespace

std::string showStorageUnitTriple(StorageType type, const std::string& key, bool flag) {
  return showTriple(type, key, flag ? "[True]" : "[False]");
}

void ShowTraits<StorageUnit>::showsPrec(int /*prec*/, const StorageUnit& u, std::string& out) {
  // A tuple needs no parentheses of its own, whatever surrounds it.
  if (auto f = u.flag())
    out += showStorageUnitTriple(u.storageType(), u.key(), *f);
  else
    out += showTriple(u.storageType(), u.key(), "[]");
}

JSValue JSONTraits<StorageUnit>::show(const StorageUnit& u) {
  JSArray params;
  if (auto f = u.flag()) params.push_back(JSValue::boolean(*f));
  return JSValue::array(JSArray{JSValue::string(storageTypeToRaw(u.storageType())),
                                JSValue::string(u.key()), JSValue::array(std::move(params))});
}

Result<StorageUnit> JSONTraits<StorageUnit>::read(const JSValue&) { return Bad("Not implemented"); }

}  // namespace corvel

CORVEL_DECLARATIONS(TypesCluster) {
  r.enumeration<corvel::DiskTemplate>();
  r.enumeration<corvel::TagKind>();
  r.enumeration<corvel::AllocPolicy>();
  r.enumeration<corvel::InstanceStatus>();
  r.enumeration<corvel::MigrationMode>();
  r.enumeration<corvel::VerifyOptionalChecks>();
  r.enumeration<corvel::CVErrorCode>();
  r.enumeration<corvel::DdmSimple>();
  r.enumeration<corvel::DdmFull>();
  r.enumeration<corvel::Hypervisor>();
  r.enumeration<corvel::OobCommand>();
  r.enumeration<corvel::OobStatus>();
  r.enumeration<corvel::StorageType>();
}
