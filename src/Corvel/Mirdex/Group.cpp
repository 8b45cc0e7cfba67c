/*
 * Builds node groups and derives changed ones: each setter copies the whole group, alters one
 * field of the copy and leaves its argument alone. `create` gives the index -1, which holds until
 * `setIdx` supplies one, and printing writes the fields in the order they are declared.
 */
#include "Corvel/Mirdex/Group.hpp"

namespace corvel::mirdex {

Group create(std::string name, std::string uuid, AllocPolicy allocPolicy, std::vector<std::string> networks,
             IPolicy iPolicy, std::vector<std::string> allTags) {
  return Group{std::move(name), std::move(uuid), -1,
               allocPolicy,     std::move(networks), std::move(iPolicy),
               std::move(allTags)};
}

Group setIdx(const Group& g, int64_t idx) {
  Group r = g;
  r.idx = idx;
  return r;
}

Group setUnallocable(const Group& g) {
  Group r = g;
  r.allocPolicy = AllocPolicy::AllocUnallocable;
  return r;
}

bool isAllocable(const Group& g) { return g.allocPolicy != AllocPolicy::AllocUnallocable; }

// The new name replaces the old one outright; `uuid`, which `nameOf` returns, stays as it was.
Group setAlias(const Group& g, const std::string& name) {
  Group r = g;
  r.name = name;
  return r;
}

}  // namespace corvel::mirdex

namespace corvel {

void ShowTraits<mirdex::Group>::showsPrec(int prec, const mirdex::Group& x, std::string& out) {
  RecordShow r(prec, "Group", out);
  r.field("name", x.name);
  r.field("uuid", x.uuid);
  r.field("idx", x.idx);
  r.field("allocPolicy", x.allocPolicy);
  r.field("networks", x.networks);
  r.field("iPolicy", x.iPolicy);
  r.field("allTags", x.allTags);
  r.done();
}

}  // namespace corvel
