/*
 * Supplies the shared vocabulary of disk templates, storage types and disk parameters as read-only
 * lists, sets and maps of text. A table is built on the first call that needs it, kept in a
 * function-local static and handed out by const reference, so the reference stays good until
 * static destruction and concurrent first calls are safe. Derived tables call the functions they
 * build on, which settles the initialization order; those calls must never form a cycle. Some
 * tables are computed from enum cases or map keys and follow changes there, while the handwritten
 * ones must be extended by hand.
 */
#include "Corvel/Constants/Disk.hpp"

namespace corvel {

namespace {


}  // namespace

// Written out by hand in a deliberate sequence, so a template added to the enum shows up in
// diskTemplates but not here.
const TextList& diskTemplatePreference() {
  static const TextList v{str(dtBlock), str(dtDiskless), str(dtDrbd8), str(dtExt),    str(dtFile),
                          str(dtPlain), str(dtRbd),      str(dtSharedFile), str(dtGluster)};
  return v;
}

const TextList& defaultEnabledDiskTemplates() {
  static const TextList v{str(dtDrbd8), str(dtPlain)};
  return v;
}

const TextSet& diskTemplates() {
  static const TextSet v = enumTextSet<DiskTemplate>();
  return v;
}

const TextMap& mapDiskTemplateStorageType() {
  static const TextMap v = [] {
    TextMap m;
    // Walking the enum's cases gives every template an entry, so a lookup by a valid template text
    // cannot miss.
    for (const auto& c : EnumTraits<DiskTemplate>::cases)
      m[std::string(c.rawText)] = str(enumRawText(diskTemplateToStorageType(c.value)));
    return m;
  }();
  return v;
}

const TextSet& dtsDrbd() {
  static const TextSet v = textSet({dtDrbd8});
  return v;
}
// Returns the very set of dtsDrbd, so a template added there also counts as internally mirrored
// and enters dtsMirrored.
const TextSet& dtsIntMirror() { return dtsDrbd(); }
const TextSet& dtsExtMirror() {
  static const TextSet v = textSet({dtDiskless, dtBlock, dtExt, dtSharedFile, dtRbd, dtGluster});
  return v;
}
// The union holds seven templates: DRBD from the internal side and six from the external one.
// Plain and file are in neither, so they count as unmirrored.
const TextSet& dtsMirrored() {
  static const TextSet v = union_(dtsIntMirror(), dtsExtMirror());
  return v;
}
const TextSet& dtsNotLvm() {
  static const TextSet v =
      textSet({dtSharedFile, dtDiskless, dtBlock, dtExt, dtFile, dtRbd, dtGluster});
  return v;
}
// Whatever is not listed as LVM-free counts as LVM-based, so a new template errs that way.
const TextSet& dtsLvm() {
  // Of the nine templates in diskTemplatePreference, dtsNotLvm removes seven, which leaves plain
  // and DRBD.
  static const TextSet v = difference(diskTemplates(), dtsNotLvm());
  return v;
}
const TextSet& dtsFilebased() {
  static const TextSet v = textSet({dtSharedFile, dtFile, dtGluster});
  return v;
}
// Narrower than dtsFilebased: Gluster is file-based but absent here, so the two sets are not
// interchangeable.
const TextSet& dtsInstanceDependentPath() {
  static const TextSet v = textSet({dtSharedFile, dtFile});
  return v;
}
const TextSet& dtsExclStorage() {
  static const TextSet v = textSet({dtPlain});
  return v;
}
// Shares one object with dtsExclStorage; editing that set changes the valid types as well.
const TextSet& dsValidTypes() { return dtsExclStorage(); }
const TextSet& dtsMayAdopt() {
  static const TextSet v = textSet({dtBlock, dtPlain});
  return v;
}
// Keep this a subset of dtsMayAdopt, or a template would require adoption without permitting it.
const TextSet& dtsMustAdopt() {
  static const TextSet v = textSet({dtBlock});
  return v;
}
// Leaves out block and diskless.
const TextSet& dtsGrowable() {
  static const TextSet v =
      textSet({dtSharedFile, dtDrbd8, dtPlain, dtExt, dtFile, dtRbd, dtGluster});
  return v;
}
const TextSet& dtsBlock() {
  static const TextSet v = textSet({dtPlain, dtDrbd8, dtBlock, dtRbd, dtExt});
  return v;
}
const TextSet& dtsNoFreeSpaceCheck() {
  static const TextSet v = textSet({dtExt, dtSharedFile, dtFile, dtRbd, dtGluster});
  return v;
}
const TextSet& dtsSnapshotCapable() {
  static const TextSet v = textSet({dtPlain, dtDrbd8, dtExt});
  return v;
}
const TextSet& dtsCopyable() {
  static const TextSet v = textSet({dtPlain, dtFile});
  return v;
}
// Not symmetric with dtsNotConvertibleFrom: block is barred as a target but not as a source,
// diskless is barred both ways.
const TextSet& dtsNotConvertibleTo() {
  static const TextSet v = textSet({dtDiskless, dtBlock});
  return v;
}
const TextSet& dtsNotConvertibleFrom() {
  static const TextSet v = textSet({dtDiskless});
  return v;
}
const TextSet& dtsHaveAccess() {
  static const TextSet v = textSet({dtRbd, dtGluster, dtExt});
  return v;
}

const TextSet& storageTypes() {
  static const TextSet v = enumTextSet<StorageType>();
  return v;
}
const TextSet& stsReport() {
  static const TextSet v = textSet({stFile, stLvmPv, stLvmVg});
  return v;
}
// Extends stsReport by shared file and Gluster, five types in all, so a type added to stsReport is
// included here automatically.
const TextSet& stsReportNodeStorage() {
  static const TextSet v = union_(stsReport(), textSet({stSharedFile, stGluster}));
  return v;
}

const TextSet& validStorageFields() {
  static const TextSet v = enumTextSet<StorageField>();
  return v;
}
// Keyed by storage type. A type without modifiable fields has no key at all rather than an empty
// set, so look it up with find; at() would throw for it.
const std::map<std::string, TextSet>& modifiableStorageFields() {
  static const std::map<std::string, TextSet> v{{str(stLvmPv), textSet({sfAllocatable})}};
  return v;
}
// As in modifiableStorageFields, a storage type that supports no operation is simply missing from
// the map.
const std::map<std::string, TextSet>& validStorageOperations() {
  static const std::map<std::string, TextSet> v{{str(stLvmVg), textSet({soFixConsistency})}};
  return v;
}

const std::map<int, std::string>& ldsNames() {
  static const std::map<int, std::string> v = [] {
    std::map<int, std::string> m;
    // Keys are the enum's raw numbers; if two cases shared a number, the later one would overwrite
    // the earlier name.
    for (const auto& c : EnumTraits<LocalDiskStatus>::cases)
      m[static_cast<int>(c.rawInt)] = localDiskStatusName(c.value);
    return m;
  }();
  return v;
}

// Each element is one complete allowed combination, so test the whole option set for membership,
// not its single options. The three disk options give seven non-empty combinations, and the "none"
// option stands only by itself, which makes eight. For example, flush with drain is found in
// whichever order it was given, while "none" with flush is not.
const FrozenSet<TextSet>& drbdValidBarrierOpt() {
  static const FrozenSet<TextSet> v = mkSet(std::vector<TextSet>{
      textSet({drbdBNone}),
      textSet({drbdBDiskBarriers}),
      textSet({drbdBDiskDrain}),
      textSet({drbdBDiskFlush}),
      textSet({drbdBDiskDrain, drbdBDiskFlush}),
      textSet({drbdBDiskBarriers, drbdBDiskDrain}),
      textSet({drbdBDiskBarriers, drbdBDiskFlush}),
      textSet({drbdBDiskBarriers, drbdBDiskFlush, drbdBDiskDrain}),
  });
  return v;
}

// The value type of each template-level parameter. diskDtParameters takes its names from these
// keys, so a parameter added here becomes a known name without a second edit.
const VTypeMap& diskDtTypes() {
  static const VTypeMap v{
      {str(drbdResyncRate), VType::VTypeInt},      {str(drbdDataStripes), VType::VTypeInt},
      {str(drbdMetaStripes), VType::VTypeInt},     {str(drbdDiskBarriers), VType::VTypeString},
      {str(drbdMetaBarriers), VType::VTypeBool},   {str(drbdDefaultMetavg), VType::VTypeString},
      {str(drbdDiskCustom), VType::VTypeString},   {str(drbdNetCustom), VType::VTypeString},
      {str(drbdProtocol), VType::VTypeString},     {str(drbdDynamicResync), VType::VTypeBool},
      {str(drbdPlanAhead), VType::VTypeInt},       {str(drbdFillTarget), VType::VTypeInt},
      {str(drbdDelayTarget), VType::VTypeInt},     {str(drbdMaxRate), VType::VTypeInt},
      {str(drbdMinRate), VType::VTypeInt},         {str(lvStripes), VType::VTypeInt},
      {str(rbdAccess), VType::VTypeString},        {str(rbdPool), VType::VTypeString},
      {str(glusterHost), VType::VTypeString},      {str(glusterVolume), VType::VTypeString},
      {str(glusterPort), VType::VTypeInt},
  };
  return v;
}
const TextSet& diskDtParameters() {
  static const TextSet v = keySet(diskDtTypes());
  return v;
}

// A separate key space from diskDtTypes, and not a one-to-one match: data and meta stripes are two
// entries there, while a single stripes entry stands here, and the Gluster host, volume and port
// have no entry.
const VTypeMap& diskLdTypes() {
  static const VTypeMap v{
      {str(ldpResyncRate), VType::VTypeInt},     {str(ldpStripes), VType::VTypeInt},
      {str(ldpBarriers), VType::VTypeString},    {str(ldpNoMetaFlush), VType::VTypeBool},
      {str(ldpDefaultMetavg), VType::VTypeString}, {str(ldpDiskCustom), VType::VTypeString},
      {str(ldpNetCustom), VType::VTypeString},   {str(ldpProtocol), VType::VTypeString},
      {str(ldpDynamicResync), VType::VTypeBool}, {str(ldpPlanAhead), VType::VTypeInt},
      {str(ldpFillTarget), VType::VTypeInt},     {str(ldpDelayTarget), VType::VTypeInt},
      {str(ldpMaxRate), VType::VTypeInt},        {str(ldpMinRate), VType::VTypeInt},
      {str(ldpPool), VType::VTypeString},        {str(ldpAccess), VType::VTypeString},
  };
  return v;
}
const TextSet& diskLdParameters() {
  static const TextSet v = keySet(diskLdTypes());
  return v;
}

// Size has the dedicated size type, whereas spindles is a plain integer.
const VTypeMap& idiskParamsTypes() {
  static const VTypeMap v{
      {str(idiskSize), VType::VTypeSize},         {str(idiskSpindles), VType::VTypeInt},
      {str(idiskMode), VType::VTypeString},       {str(idiskAdopt), VType::VTypeString},
      {str(idiskVg), VType::VTypeString},         {str(idiskMetavg), VType::VTypeString},
      {str(idiskProvider), VType::VTypeString},   {str(idiskAccess), VType::VTypeString},
      {str(idiskName), VType::VTypeMaybeString},  {str(idiskType), VType::VTypeString},
  };
  return v;
}
const TextSet& idiskParams() {
  static const TextSet v = keySet(idiskParamsTypes());
  return v;
}
// Only mode and name are listed; both also occur in idiskParamsTypes, and modifiableIdiskParams
// follows these keys.
const VTypeMap& modifiableIdiskParamsTypes() {
  static const VTypeMap v{{str(idiskMode), VType::VTypeString},
                          {str(idiskName), VType::VTypeString}};
  return v;
}
const TextSet& modifiableIdiskParams() {
  static const TextSet v = keySet(modifiableIdiskParamsTypes());
  return v;
}

// This and the three sets below come straight from their enums, so a new enum case is accepted
// wherever they are used for checking.
const TextSet& fileDriver() {
  static const TextSet v = enumTextSet<FileDriver>();
  return v;
}
const TextSet& diskAccessSet() {
  static const TextSet v = enumTextSet<DiskMode>();
  return v;
}
const TextSet& diskValidAccessModes() {
  static const TextSet v = enumTextSet<DiskAccessMode>();
  return v;
}
const TextSet& replaceModes() {
  static const TextSet v = enumTextSet<ReplaceDisksMode>();
  return v;
}

}  // namespace corvel
