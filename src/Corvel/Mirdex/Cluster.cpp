#include "Corvel/Mirdex/Cluster.hpp"

namespace corvel::mirdex {

Result<int64_t> instanceGroup(const Container<Node>& nodes, const Instance& inst) {
  int64_t pgroup = find(inst.pNode, nodes).group;
  int64_t sgroup = inst.sNode == noSecondary ? pgroup : find(inst.sNode, nodes).group;
  if (pgroup != sgroup)
    return Bad("Instance placed accross two node groups, primary " + showInt(pgroup) + ", secondary " +
               showInt(sgroup));
  return Ok(pgroup);
}

}  // namespace corvel::mirdex

namespace corvel {

void ShowTraits<mirdex::AllocDetails>::showsPrec(int prec, const mirdex::AllocDetails& x, std::string& out) {
  if (prec >= 11) out += '(';
  out += "AllocDetails ";
  corvel::showsPrec(11, x.adNodeCount, out);
  out += ' ';
  corvel::showsPrec(11, x.adGroupName, out);
  if (prec >= 11) out += ')';
}

}  // namespace corvel
