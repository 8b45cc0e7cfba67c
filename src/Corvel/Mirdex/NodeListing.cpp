// The node table: display fields, headers and alignment, and the node's record text form.
#include "Corvel/Mirdex/Node.hpp"

namespace corvel::mirdex {

// The order here is the column order of a default listing. Each name must match the name of a
// kFields entry exactly; one that doesn't still compiles, and its column then shows the
// unknownField text in both header and cells.
const std::vector<std::string> defaultFields{"status", "name",  "tmem",  "nmem",  "imem",  "xmem",
                                             "fmem",   "umem",  "rmem",  "tdsk",  "fdsk",  "tcpu",
                                             "ucpu",   "pcnt",  "scnt",  "pfmem", "pfdsk", "rcpu",
                                             "cload",  "mload", "dload", "nload"};

namespace {

// One displayable column. The strings are bare pointers, so they must outlive the table, as
// literals do. The renderer is a plain function pointer, so a lambda used for it can't capture
// anything and must take all it shows from the node.
struct FieldDef {
  const char* name;
  const char* header;
  bool right;
  std::string (*render)(const Node&);
};

// Rounds toward negative infinity, where C++ division truncates toward zero. With a = -1536 and b
// = 1024 the quotient is -1 and the remainder -512; the signs differ, so the result drops to -2.
// Plain division would show a shortfall of -1 as 0. An exact division is left alone, and b must
// not be zero.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Tags come out in the map's sorted order, so equal counts give equal text: a counted twice and b
// once read "a=2,b=1". A node without counted tags gives an empty string. Testing the output for
// emptiness is enough to place the commas, since each entry writes at least its equals sign.
std::string ptagsText(const Node& n) {
  std::string out;
  for (const auto& [tag, count] : *n.pTags) {
    if (!out.empty()) out += ',';
    out += formatPrintf("%s=%d", tag, count);
  }
  return out;
}

// Offline wins over a failed N+1 check, so an offline node shows "-" whatever failN1 holds. Each
// case returns exactly one character, the blank included, which keeps the column's width steady.
std::string statusMark(const Node& n) {
  if (n.offline) return "-";
  if (n.failN1) return "*";
  return " ";
}

// Lookup goes by name, so the order of entries doesn't matter, but a repeated name would hide the
// later entry. "name" shows the alias and "fqdn" the full name, both under the header "Name".
// "fdsk" is floored to whole units of 1024 while "tdsk" is divided as a double: 1536 is 1 for the
// first and 1.5 before formatting for the second.
const FieldDef kFields[] = {
    {"amem", "a_mem", true, [](const Node& n) { return formatPrintf("%5d", availMem(n)); }},
    {"cload", "lCpu", true, [](const Node& n) { return formatPrintf("%5.3f", n.utilLoad.cpuWeight); }},
    {"dload", "lDsk", true, [](const Node& n) { return formatPrintf("%5.3f", n.utilLoad.dskWeight); }},
    {"fdsk", "f_dsk", true, [](const Node& n) { return formatPrintf("%5d", floorDiv(n.fDsk, 1024)); }},
    {"fmem", "f_mem", true, [](const Node& n) { return formatPrintf("%5d", n.fMem); }},
    {"fqdn", "Name", false, [](const Node& n) { return n.name; }},
    {"hi_spindles", "MaxSpindles", true, [](const Node& n) { return showDouble(n.hiSpindles); }},
    {"idx", "Index", true, [](const Node& n) { return formatPrintf("%4d", n.idx); }},
    {"imem", "i_mem", true, [](const Node& n) { return formatPrintf("%5d", n.iMem); }},
    {"inst_spindles", "InstSpindles", true, [](const Node& n) { return showDouble(n.instSpindles); }},
    {"mload", "lMem", true, [](const Node& n) { return formatPrintf("%5.3f", n.utilLoad.memWeight); }},
    {"name", "Name", false, [](const Node& n) { return n.alias; }},
    {"nload", "lNet", true, [](const Node& n) { return formatPrintf("%5.3f", n.utilLoad.netWeight); }},
    {"nmem", "n_mem", true, [](const Node& n) { return formatPrintf("%5d", n.nMem); }},
    {"pcnt", "pcnt", true, [](const Node& n) { return formatPrintf("%3d", static_cast<int64_t>(n.pList.size())); }},
    {"peermap", "PeerMap", false, [](const Node& n) { return show(n.peers); }},
    {"pfdsk", "p_fdsk", true, [](const Node& n) { return formatPrintf("%6.4f", n.pDsk); }},
    {"pfmem", "p_fmem", true, [](const Node& n) { return formatPrintf("%6.4f", n.pMem); }},
    {"plist", "primaries", true, [](const Node& n) { return show(n.pList); }},
    {"ptags", "PrimaryTags", false, ptagsText},
    {"rcpu", "r_cpu", true, [](const Node& n) { return formatPrintf("%5.2f", n.pCpu); }},
    {"rmem", "r_mem", true, [](const Node& n) { return formatPrintf("%5d", n.rMem); }},
    {"scnt", "scnt", true, [](const Node& n) { return formatPrintf("%3d", static_cast<int64_t>(n.sList.size())); }},
    {"slist", "secondaries", true, [](const Node& n) { return show(n.sList); }},
    {"spindle_count", "NodeSpindles", true, [](const Node& n) { return show(n.tSpindles); }},
    {"status", "F", false, statusMark},
    {"tcpu", "pcpu", true, [](const Node& n) { return formatPrintf("%4.0f", n.tCpu); }},
    {"tdsk", "t_dsk", true, [](const Node& n) { return formatPrintf("%5.0f", n.tDsk / 1024.0); }},
    {"tmem", "t_mem", true, [](const Node& n) { return formatPrintf("%5.0f", n.tMem); }},
    {"ucpu", "vcpu", true, [](const Node& n) { return formatPrintf("%4d", n.uCpu); }},
    {"umem", "u_mem", true, [](const Node& n) { return formatPrintf("%5d", unallocatedMem(n)); }},
    {"xmem", "x_mem", true, [](const Node& n) { return formatPrintf("%5d", n.xMem); }},
};

// Matches the whole name, case included, by a linear scan. The pointer refers to the static table,
// so callers may keep it; null means the name is unknown, and both callers test for it.
const FieldDef* lookupField(const std::string& name) {
  for (const auto& f : kFields)
    if (name == f.name) return &f;
  return nullptr;
}

}  // namespace

// An unknown field yields a placeholder cell instead of an error, so a mistyped name can't abort a
// listing or shift the cells after it.
std::string showField(const Node& n, const std::string& field) {
  const FieldDef* f = lookupField(field);
  return f ? f->render(n) : std::string(unknownField);
}

// The flag is true for a right-aligned column. An unknown field gets the same placeholder as its
// cells, left-aligned.
std::pair<std::string, bool> showHeader(const std::string& field) {
  const FieldDef* f = lookupField(field);
  if (!f) return {std::string(unknownField), false};
  return {f->header, f->right};
}

// Gives one cell per requested field, in request order with duplicates kept, so cells line up with
// headers built from the same field list.
std::vector<std::string> list(const std::vector<std::string>& fields, const Node& n) {
  std::vector<std::string> row;
  row.reserve(fields.size());
  for (const auto& f : fields) row.push_back(showField(n, f));
  return row;
}

// Only a leading "+" is special: "+", "ptags" gives the 22 defaults followed by ptags, and "+"
// alone gives just the defaults. Anywhere else "+" stays as an ordinary name and shows as unknown.
// Names are neither checked nor deduplicated here.
std::vector<std::string> expandFields(const std::vector<std::string>& names) {
  if (names.empty()) return defaultFields;
  if (names.front() == "+") {
    std::vector<std::string> out = defaultFields;
    out.insert(out.end(), names.begin() + 1, names.end());
    return out;
  }
  return names;
}

}  // namespace corvel::mirdex

namespace corvel {

// The fields are written in the order of these calls, which differs from the declaration order in
// the structs. A member added to Node or NodeNums stays out of the text until it gets its own line
// here.
void ShowTraits<mirdex::Node>::showsPrec(int prec, const mirdex::Node& x, std::string& out) {
  RecordShow r(prec, "Node", out);
  r.field("name", x.name);
  r.field("alias", x.alias);
  r.field("tMem", x.tMem);
  r.field("nMem", x.nMem);
  r.field("iMem", x.iMem);
  r.field("fMem", x.fMem);
  r.field("fMemForth", x.fMemForth);
  r.field("xMem", x.xMem);
  r.field("tDsk", x.tDsk);
  r.field("fDsk", x.fDsk);
  r.field("fDskForth", x.fDskForth);
  r.field("tCpu", x.tCpu);
  r.field("tCpuSpeed", x.tCpuSpeed);
  r.field("nCpu", x.nCpu);
  r.field("uCpu", x.uCpu);
  r.field("uCpuForth", x.uCpuForth);
  r.field("tSpindles", x.tSpindles);
  r.field("fSpindles", x.fSpindles);
  r.field("fSpindlesForth", x.fSpindlesForth);
  r.field("pList", x.pList);
  r.field("pListForth", x.pListForth);
  r.field("sList", x.sList);
  r.field("sListForth", x.sListForth);
  r.field("idx", x.idx);
  r.field("peers", x.peers);
  r.field("failN1", x.failN1);
  r.field("failN1Forth", x.failN1Forth);
  r.field("rMem", x.rMem);
  r.field("rMemForth", x.rMemForth);
  r.field("pMem", x.pMem);
  r.field("pMemForth", x.pMemForth);
  r.field("pDsk", x.pDsk);
  r.field("pDskForth", x.pDskForth);
  r.field("pRem", x.pRem);
  r.field("pRemForth", x.pRemForth);
  r.field("pCpu", x.pCpu);
  r.field("pCpuForth", x.pCpuForth);
  r.field("mDsk", x.mDsk);
  r.field("loDsk", x.loDsk);
  r.field("hiCpu", x.hiCpu);
  r.field("hiSpindles", x.hiSpindles);
  r.field("instSpindles", x.instSpindles);
  r.field("instSpindlesForth", x.instSpindlesForth);
  r.field("offline", x.offline);
  r.field("isMaster", x.isMaster);
  r.field("nTags", x.nTags);
  r.field("utilPool", x.utilPool);
  r.field("utilLoad", x.utilLoad);
  r.field("utilLoadForth", x.utilLoadForth);
  // Prints the tag counts alone; the cached conflict number and tag bits are derived from them and
  // don't appear.
  r.field("pTags", x.pTags);
  r.field("group", x.group);
  r.field("iPolicy", x.iPolicy);
  r.field("exclStorage", x.exclStorage);
  r.field("migTags", x.migTags);
  r.field("rmigTags", x.rmigTags);
  r.field("locationTags", x.locationTags);
  r.field("locationScore", x.locationScore);
  r.field("instanceMap", x.instanceMap);
  r.field("hypervisor", x.hypervisor);
  r.done();
}

}  // namespace corvel
