/*
 * Builds the default parameters of each disk template, in one table for the template level and one
 * for the logical-disk level. Values and keys come from the constants in Disk.hpp, and small
 * helpers supply the non-empty entries that are equal at both levels. DRBD is the exception: its
 * two lists differ and are written out separately. Both tables are local statics, built on the
 * first call and then shared by const reference.
 */
#include "Corvel/Constants/Disk.hpp"
#include "Corvel/Constants/Literals.hpp"

namespace corvel {

using namespace typed_default;

namespace {

// Defaults that the template and the logical-disk level share for the non-DRBD templates.
TypedDefaults plainDefaults() { return {{str(ldpStripes), integer(lvmStripecount)}}; }
// Called once for each table, so an edit here changes both levels together.
TypedDefaults rbdDefaults() {
  return {{str(ldpPool), text(defaultRbdPool)}, {str(ldpAccess), text(diskKernelspace)}};
}
TypedDefaults extDefaults() { return {{str(ldpAccess), text(diskKernelspace)}}; }
TypedDefaults glusterDefaults() {
  // The connection keys are gluster's own, while "access" is the key it shares with rbd and ext.
  return {{str(glusterHost), text(glusterHostDefault)},
          {str(glusterVolume), text(glusterVolumeDefault)},
          {str(glusterPort), integer(glusterPortDefault)},
          {str(ldpAccess), text(diskKernelspace)}};
}

}  // namespace

// Covers all nine templates that have a dt word. Those without parameters map to empty defaults,
// so a lookup still succeeds for them.
const std::map<DiskTemplate, TypedDefaults>& diskDtDefaults() {
  static const std::map<DiskTemplate, TypedDefaults> v{
      {DiskTemplate::DTDiskless, {}},
      {DiskTemplate::DTFile, {}},
      {DiskTemplate::DTSharedFile, {}},
      {DiskTemplate::DTPlain, plainDefaults()},
      {DiskTemplate::DTBlock, {}},
      {DiskTemplate::DTDrbd8,
       {
           {str(drbdResyncRate), integer(classicDrbdSyncSpeed)},
           {str(drbdDataStripes), integer(lvmStripecount)},
           {str(drbdMetaStripes), integer(lvmStripecount)},
           {str(drbdDiskBarriers), text(drbdBarriers)},
           {str(drbdMetaBarriers), boolean(false)},
           {str(drbdDefaultMetavg), text(defaultVg)},
           {str(drbdDiskCustom), text(defaultDiskCustom)},
           {str(drbdNetCustom), text(defaultNetCustom)},
           {str(drbdProtocol), text(drbdDefaultNetProtocol)},
           {str(drbdDynamicResync), boolean(defaultDiskResync)},
           {str(drbdPlanAhead), integer(defaultPlanAhead)},
           {str(drbdFillTarget), integer(defaultFillTarget)},
           {str(drbdDelayTarget), integer(defaultDelayTarget)},
           {str(drbdMaxRate), integer(classicDrbdSyncSpeed)},
           {str(drbdMinRate), integer(defaultMinRate)},
       }},
      {DiskTemplate::DTRbd, rbdDefaults()},
      {DiskTemplate::DTExt, extDefaults()},
      {DiskTemplate::DTGluster, glusterDefaults()},
  };
  return v;
}

// Leaves out DTDiskless, for which at() would throw. In the DRBD entry, "disabled-barriers" has
// the same default as "disk-barriers" above, but "disable-meta-flush" follows the build setting,
// whereas "meta-barriers" starts as a fixed false. The two stripe counts have no counterpart here.
// A default that belongs to both levels must be edited in both lists.
const std::map<DiskTemplate, TypedDefaults>& diskLdDefaults() {
  static const std::map<DiskTemplate, TypedDefaults> v{
      {DiskTemplate::DTFile, {}},
      {DiskTemplate::DTSharedFile, {}},
      {DiskTemplate::DTPlain, plainDefaults()},
      {DiskTemplate::DTBlock, {}},
      {DiskTemplate::DTDrbd8,
       {
           {str(ldpResyncRate), integer(classicDrbdSyncSpeed)},
           {str(ldpBarriers), text(drbdBarriers)},
           {str(ldpNoMetaFlush), boolean(drbdNoMetaFlush)},
           {str(ldpDefaultMetavg), text(defaultVg)},
           {str(ldpDiskCustom), text(defaultDiskCustom)},
           {str(ldpNetCustom), text(defaultNetCustom)},
           {str(ldpProtocol), text(drbdDefaultNetProtocol)},
           {str(ldpDynamicResync), boolean(defaultDiskResync)},
           {str(ldpPlanAhead), integer(defaultPlanAhead)},
           {str(ldpFillTarget), integer(defaultFillTarget)},
           {str(ldpDelayTarget), integer(defaultDelayTarget)},
           {str(ldpMaxRate), integer(classicDrbdSyncSpeed)},
           {str(ldpMinRate), integer(defaultMinRate)},
       }},
      {DiskTemplate::DTRbd, rbdDefaults()},
      {DiskTemplate::DTExt, extDefaults()},
      {DiskTemplate::DTGluster, glusterDefaults()},
  };
  return v;
}

}  // namespace corvel
