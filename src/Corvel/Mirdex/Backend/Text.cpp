#include "Corvel/Mirdex/Backend/Text.hpp"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "Corvel/Utils.hpp"

namespace corvel::mirdex::text {

namespace {

std::string joinWith(char sep, const std::vector<std::string>& xs) {
  std::string out;
  for (size_t i = 0; i < xs.size(); ++i) {
    if (i) out.push_back(sep);
    out += xs[i];
  }
  return out;
}

const char* yesNo(bool b) { return b ? "Y" : "N"; }

}  // namespace

// ---- writer -------------------------------------------------------------------------------------

std::string serializeGroup(const Group& g) {
  return g.name + "|" + g.uuid + "|" + allocPolicyToRaw(g.allocPolicy) + "|" + joinWith(',', g.allTags) + "|" +
         joinWith(',', g.networks);
}

std::string serializeNode(const Container<Group>& groups, const Node& n) {
  char flag = n.offline ? 'Y' : (n.isMaster ? 'M' : 'N');
  std::string out = n.name;
  auto field = [&](const std::string& s) {
    out.push_back('|');
    out += s;
  };
  field(showFFloat(0, n.tMem));
  field(showInt(n.nMem));
  field(showInt(n.fMem));
  field(showFFloat(0, n.tDsk));
  field(showInt(n.fDsk));
  field(showFFloat(0, n.tCpu));
  field(std::string(1, flag));
  field(find(n.group, groups).uuid);
  field(showInt(n.tSpindles));
  field(joinWith(',', *n.nTags));
  field(yesNo(n.exclStorage));
  field(showInt(n.fSpindles));
  field(showInt(n.nCpu));
  field(showFFloat(std::nullopt, n.tCpuSpeed));
  return out;
}

std::string serializeNodes(const Container<Group>& groups, const Container<Node>& nodes) {
  std::string out;
  nodes.forEach([&](int64_t, const Node& n) { out += serializeNode(groups, n) + "\n"; });
  return out;
}

std::string serializeInstance(const Container<Node>& nodes, const Instance& i) {
  auto spindles = getTotalSpindles(i);
  std::string out = i.name;
  auto field = [&](const std::string& s) {
    out.push_back('|');
    out += s;
  };
  field(showInt(i.mem));
  field(showInt(i.dsk));
  field(showInt(i.vcpus));
  field(instanceStatusToRaw(i.runSt));
  field(yesNo(i.autoBalance));
  field(find(i.pNode, nodes).name);
  field(i.sNode == noSecondary ? std::string() : find(i.sNode, nodes).name);
  field(diskTemplateToRaw(i.diskTemplate));
  field(joinWith(',', i.allTags()));
  field(showInt(i.spindleUse()));
  field(spindles ? showInt(*spindles) : std::string("-"));
  field(yesNo(i.forthcoming));
  return out;
}

std::string serializeInstances(const Container<Node>& nodes, const Container<Instance>& instances) {
  std::string out;
  instances.forEach([&](int64_t, const Instance& i) { out += serializeInstance(nodes, i) + "\n"; });
  return out;
}

std::string serializeISpec(const ISpec& s) {
  return joinWith(',', {showInt(s.iSpecMemorySize), showInt(s.iSpecCpuCount), showInt(s.iSpecDiskSize),
                        showInt(s.iSpecDiskCount), showInt(s.iSpecNicCount), showInt(s.iSpecSpindleUse)});
}

std::string serializeMultipleMinMaxISpecs(const std::vector<MinMaxISpecs>& specs) {
  std::vector<std::string> texts;
  for (const auto& mm : specs) {
    texts.push_back(serializeISpec(mm.minMaxISpecsMinSpec));
    texts.push_back(serializeISpec(mm.minMaxISpecsMaxSpec));
  }
  return joinWith(iSpecsSeparator, texts);
}

std::string serializeIPolicy(const std::string& owner, const IPolicy& p) {
  std::vector<std::string> dts;
  for (auto dt : p.iPolicyDiskTemplates) dts.push_back(diskTemplateToRaw(dt));
  return owner + "|" + serializeISpec(p.iPolicyStdSpec) + "|" + serializeMultipleMinMaxISpecs(p.iPolicyMinMaxISpecs) +
         "|" + joinWith(',', dts) + "|" + showDouble(p.iPolicyVcpuRatio) + "|" + showDouble(p.iPolicySpindleRatio);
}

namespace {

// Finds what the reader could not take back as written.
class Storable {
 public:
  // A field of a record line.
  void field(const std::string& what, const std::string& owner, const std::string& value) {
    if (failure_) return;
    if (value.find('|') != std::string::npos) fail(what, owner, value, "holds \"|\"");
    else if (value.find('\n') != std::string::npos) fail(what, owner, value, "holds a line feed");
  }
  // A list field of a record line.
  void list(const std::string& what, const std::string& owner, const std::vector<std::string>& values) {
    for (const auto& v : values) {
      field(what, owner, v);
      if (!failure_ && v.find(',') != std::string::npos) fail(what, owner, v, "holds \",\"");
    }
    if (!failure_ && values.size() == 1 && values.front().empty())
      failure_ = owner + ": a list of one empty " + what + " reads back as an empty list";
  }
  void clusterTag(const std::string& tag) {
    if (failure_) return;
    if (tag.empty())
      failure_ = "cluster tag list: an empty cluster tag would end its section";
    else if (tag.find('\n') != std::string::npos)
      fail("cluster tag", "cluster tag list", tag, "holds a line feed");
  }
  // A name the reader must resolve to exactly one record.
  void unique(const std::string& what, const std::string& owner, const std::string& value, bool isUnique) {
    if (!failure_ && !isUnique) fail(what, owner, value, "also names another node group");
  }
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  void fail(const std::string& what, const std::string& owner, const std::string& value, const char* why) {
    failure_ = owner + ": " + what + " " + showQuoted(value) + " " + why;
  }
  std::optional<std::string> failure_;
};

}  // namespace

Result<std::string> serializeCluster(const ClusterData& cd) {
  Storable check;
  // Policy lines name their group, and the reader resolves that name against every group's name
  // and UUID.
  std::map<std::string, int> answering;
  cd.cdGroups.forEach([&](int64_t, const Group& g) {
    ++answering[g.name];
    if (g.uuid != g.name) ++answering[g.uuid];
  });
  cd.cdGroups.forEach([&](int64_t, const Group& g) {
    std::string owner = "node group " + showQuoted(g.name);
    check.field("name", owner, g.name);
    check.field("UUID", owner, g.uuid);
    check.unique("name", owner, g.name, answering[g.name] == 1);
    check.list("tag", owner, g.allTags);
    check.list("network", owner, g.networks);
  });
  cd.cdNodes.forEach([&](int64_t, const Node& n) {
    std::string owner = "node " + showQuoted(n.name);
    check.field("name", owner, n.name);
    check.list("tag", owner, *n.nTags);
  });
  cd.cdInstances.forEach([&](int64_t, const Instance& i) {
    std::string owner = "instance " + showQuoted(i.name);
    check.field("name", owner, i.name);
    check.list("tag", owner, i.allTags());
  });
  for (const auto& t : cd.cdTags) check.clusterTag(t);
  if (check.failure()) return Bad("Cannot write the text state file: " + *check.failure());

  std::string groups;
  cd.cdGroups.forEach([&](int64_t, const Group& g) { groups += serializeGroup(g) + "\n"; });
  std::string tags;
  for (const auto& t : cd.cdTags) tags += t + "\n";
  std::string policies = serializeIPolicy("", cd.cdIPolicy) + "\n";
  cd.cdGroups.forEach([&](int64_t, const Group& g) { policies += serializeIPolicy(g.name, g.iPolicy) + "\n"; });
  return Ok(groups + "\n" + serializeNodes(cd.cdGroups, cd.cdNodes) + "\n" +
            serializeInstances(cd.cdNodes, cd.cdInstances) + "\n" + tags + "\n" + policies);
}

// ---- reader -------------------------------------------------------------------------------------

std::string quotedInput(std::string_view text) {
  if (text.size() <= quotedInputLimit) return std::string(text);
  std::size_t end = quotedInputLimit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "...";
}

namespace {

// A record line as its refusal quotes it.
std::string shownLine(const std::vector<std::string>& fields) { return quotedInput(show(fields)); }

// The refusal with each long piece of input in it cut.
template <class T>
Result<T> cutInput(Result<T> r, std::initializer_list<std::string_view> inputs) {
  if (r.isOk()) return r;
  std::string error = r.error();
  // The longest first: a shorter piece may lie inside it.
  std::vector<std::string_view> pieces(inputs);
  std::sort(pieces.begin(), pieces.end(), [](auto a, auto b) { return a.size() > b.size(); });
  for (std::string_view in : pieces) {
    if (in.size() <= quotedInputLimit) continue;
    const std::string cut = quotedInput(in);
    for (std::size_t at = error.find(in); at != std::string::npos; at = error.find(in, at + cut.size()))
      error.replace(at, in.size(), cut);
  }
  return Bad(error);
}

}  // namespace

namespace {

// A field of one to eighteen decimal digits: what tryRead gives for it (no sign, base, fraction,
// exponent, parenthesis or blank to read, and no value beyond 64 bits), read at once, as every
// figure of a state file is written.
std::optional<int64_t> plainDigits(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

template <class T>
Result<T> readField(const std::string& name, const std::string& text) {
  if constexpr (std::is_same_v<T, int64_t>) {
    if (auto v = plainDigits(text)) return Ok(*v);
  }
  auto r = tryRead<T>(name, text);
  if (r.isOk() || (name.size() <= quotedInputLimit && text.size() <= quotedInputLimit)) return r;
  const std::string cannot = name + ": cannot parse string '" + text + "'";
  if (r.error() == cannot) return Bad(quotedInput(name) + ": cannot parse string '" + quotedInput(text) + "'");
  // The leftover refusal: the text, then the part of it that was left.
  const std::string head = name + ": leftover characters when parsing '" + text + "': '";
  if (r.error().compare(0, head.size(), head) != 0) return Bad(quotedInput(r.error()));
  const std::string rest = r.error().substr(head.size(), r.error().size() - head.size() - 1);
  return Bad(quotedInput(name) + ": leftover characters when parsing '" + quotedInput(text) + "': '" +
             quotedInput(rest) + "'");
}

template Result<int64_t> readField<int64_t>(const std::string&, const std::string&);
template Result<double> readField<double>(const std::string&, const std::string&);

Result<std::pair<std::string, Group>> loadGroup(const std::vector<std::string>& fields) {
  if (fields.size() < 4) return Bad("Invalid/incomplete group data: '" + shownLine(fields) + "'");
  std::string networks = fields.size() >= 5 ? fields[4] : std::string();
  auto policy = cutInput(allocPolicyFromRaw(fields[2]), {fields[2]});
  if (policy.isBad()) return Bad(policy.error());
  Group g = create(fields[0], fields[1], policy.value(), sepSplit(',', networks), defIPolicy, sepSplit(',', fields[3]));
  return Ok(std::make_pair(fields[1], std::move(g)));
}

Result<std::pair<std::string, Node>> loadNode(const NameIndex& groups, const std::vector<std::string>& given) {
  if (given.size() < 9) return Bad("Invalid/incomplete node data: '" + shownLine(given) + "'");
  static const char* const defaults[] = {"1", "", "N", "0", "1", "1.0"};
  std::vector<std::string> f(given.begin(), given.begin() + std::min<size_t>(given.size(), 15));
  while (f.size() < 15) f.push_back(defaults[f.size() - 9]);
  const std::string& name = f[0];
  auto gidx = cutInput(lookupGroup(groups, name, f[8]), {name, f[8]});
  if (gidx.isBad()) return Bad(gidx.error());
  for (int i = 1; i <= 6; ++i)
    if (f[i] == "?")
      return Ok(std::make_pair(name, create(name, 0, 0, 0, 0, 0, 0, 0, true, 0, 0, gidx.value(), false)));

  double tMem = 0, tDsk = 0, tCpu = 0, speed = 0;
  int64_t nMem = 0, fMem = 0, fDsk = 0, nCpu = 0, tSpindles = 0, fSpindles = 0;
  std::optional<std::string> failure;
  auto rd = [&](auto& out, const std::string& text) {
    if (failure) return;
    auto r = readField<std::decay_t<decltype(out)>>(name, text);
    if (r.isBad())
      failure = r.error();
    else
      out = r.value();
  };
  rd(tMem, f[1]);
  rd(nMem, f[2]);
  rd(fMem, f[3]);
  rd(tDsk, f[4]);
  rd(fDsk, f[5]);
  rd(tCpu, f[6]);
  rd(nCpu, f[13]);
  rd(tSpindles, f[9]);
  rd(speed, f[14]);
  rd(fSpindles, f[12]);
  if (failure) return Bad(*failure);
  if (f[11] != "Y" && f[11] != "N") return Bad("Invalid exclusive_storage value for node '" + quotedInput(name) + "': " + quotedInput(f[11]));
  Node n = create(name, tMem, nMem, fMem, tDsk, fDsk, tCpu, nCpu, f[7] == "Y", tSpindles, fSpindles, gidx.value(),
                  f[11] == "Y");
  n = setCpuSpeed(n, speed);
  n = setMaster(n, f[7] == "M");
  n = setNodeTags(n, sepSplit(',', f[10]));
  return Ok(std::make_pair(name, std::move(n)));
}

namespace {

Result<bool> readFlag(const char* what, const std::string& field, const std::string& name) {
  if (field == "Y") return Ok(true);
  if (field == "N") return Ok(false);
  return Bad(std::string("Invalid ") + what + " value '" + quotedInput(field) + "' for instance " + quotedInput(name));
}

}  // namespace

namespace {

// loadInst with the node names looked up by `node(instName, nodeName)`, which answers as
// lookupNode does.
template <class NodeLookup>
Result<Instance> instanceOf(const NodeLookup& node, const std::vector<std::string>& given) {
  if (given.size() < 10) return Bad("Invalid/incomplete instance data: '" + shownLine(given) + "'");
  // The fields past the given ones (at least the first ten) read as their defaults.
  static const std::string defaults[] = {"1", "-", "N"};
  auto f = [&](size_t k) -> const std::string& {
    return k < given.size() ? given[k] : defaults[std::clamp<size_t>(k, 10, 12) - 10];
  };
  const std::string& name = f(0);
  auto pidx = cutInput(node(name, f(6)), {name, f(6)});
  if (pidx.isBad()) return Bad(pidx.error());
  int64_t sidx = noSecondary;
  if (!f(7).empty()) {
    auto s = cutInput(node(name, f(7)), {name, f(7)});
    if (s.isBad()) return Bad(s.error());
    sidx = s.value();
  }
  auto mem = readField<int64_t>(name, f(1));
  if (mem.isBad()) return Bad(mem.error());
  auto dsk = readField<int64_t>(name, f(2));
  if (dsk.isBad()) return Bad(dsk.error());
  auto vcpus = readField<int64_t>(name, f(3));
  if (vcpus.isBad()) return Bad(vcpus.error());
  auto runSt = cutInput(instanceStatusFromRaw(f(4)), {f(4)});
  if (runSt.isBad()) return Bad(runSt.error());
  auto autoBalance = readFlag("auto_balance", f(5), name);
  if (autoBalance.isBad()) return Bad(autoBalance.error());
  auto dt = cutInput(annotateResult("Instance " + name, diskTemplateFromRaw(f(8))), {name, f(8)});
  if (dt.isBad()) return Bad(dt.error());
  auto su = readField<int64_t>(name, f(10));
  if (su.isBad()) return Bad(su.error());
  std::optional<int64_t> spindles;
  if (f(11) != "-") {
    auto sp = readField<int64_t>(name, f(11));
    if (sp.isBad()) return Bad(sp.error());
    spindles = sp.value();
  }
  auto forthcoming = readFlag("forthcoming", f(12), name);
  if (forthcoming.isBad()) return Bad(forthcoming.error());
  if (dt.value() == DiskTemplate::DTDrbd8 && sidx == pidx.value())
    return Bad("Instance " + quotedInput(name) + " has same primary and secondary node - " + quotedInput(f(6)));
  return Ok(create(name, mem.value(), dsk.value(), {Disk{dsk.value(), spindles}}, vcpus.value(), runSt.value(),
                   sepSplit(',', f(9)), autoBalance.value(), pidx.value(), sidx, dt.value(), su.value(), {},
                   forthcoming.value()));
}

}  // namespace

Result<std::pair<std::string, Instance>> loadInst(const NameIndex& nodes, const std::vector<std::string>& given) {
  auto inst = instanceOf([&](const std::string& i, const std::string& n) { return lookupNode(nodes, i, n); }, given);
  if (inst.isBad()) return Bad(inst.error());
  Instance i = std::move(inst).value();
  std::string name = i.name;
  return Ok(std::make_pair(std::move(name), std::move(i)));
}

Result<ISpec> loadISpec(const std::string& name, const std::vector<std::string>& fields) {
  if (fields.size() < 6) return Bad("Invalid ispec data for " + quotedInput(name) + ": " + shownLine(fields));
  static const char* const suffixes[] = {"/memsize", "/cpucount", "/disksize", "/diskcount", "/niccount", "/spindleuse"};
  int64_t v[6];
  for (int i = 0; i < 6; ++i) {
    auto r = readField<int64_t>(name + suffixes[i], fields[i]);
    if (r.isBad()) return Bad(r.error());
    v[i] = r.value();
  }
  return Ok(ISpec{v[0], v[1], v[2], v[3], v[4], v[5]});
}

Result<std::vector<MinMaxISpecs>> loadMultipleMinMaxISpecs(const std::string& owner,
                                                           const std::vector<std::string>& specs) {
  auto pairs = breakISpecsPairs(owner, specs);
  if (pairs.isBad()) return Bad(pairs.error());
  std::vector<MinMaxISpecs> out;
  for (const auto& [lo, hi] : pairs.value()) {
    auto mn = loadISpec(owner + "/minspec", sepSplit(',', lo));
    if (mn.isBad()) return Bad(mn.error());
    auto mx = loadISpec(owner + "/maxspec", sepSplit(',', hi));
    if (mx.isBad()) return Bad(mx.error());
    out.push_back(MinMaxISpecs{mn.value(), mx.value()});
  }
  return Ok(std::move(out));
}

Result<std::pair<std::string, IPolicy>> loadIPolicy(const std::vector<std::string>& fields) {
  if (fields.size() < 6) return Bad("Invalid ipolicy data: '" + shownLine(fields) + "'");
  const std::string& owner = fields[0];
  auto stdSpec = loadISpec(owner + "/stdspec", sepSplit(',', fields[1]));
  if (stdSpec.isBad()) return Bad(stdSpec.error());
  auto minmax = loadMultipleMinMaxISpecs(owner, sepSplit(iSpecsSeparator, fields[2]));
  if (minmax.isBad()) return Bad(minmax.error());
  std::vector<DiskTemplate> dts;
  for (const auto& t : sepSplit(',', fields[3])) {
    auto dt = cutInput(diskTemplateFromRaw(t), {t});
    if (dt.isBad()) return Bad(dt.error());
    dts.push_back(dt.value());
  }
  auto vcpu = readField<double>(owner + "/vcpu_ratio", fields[4]);
  if (vcpu.isBad()) return Bad(vcpu.error());
  auto spindle = readField<double>(owner + "/spindle_ratio", fields[5]);
  if (spindle.isBad()) return Bad(spindle.error());
  return Ok(std::make_pair(owner, IPolicy{minmax.value(), stdSpec.value(), dts, vcpu.value(), spindle.value()}));
}

namespace {

// The document's sections, as views into it: lines end at line feeds, a final line feed starts
// no further line, each empty line ends a section, and no lines give no sections. Only the first
// `keep` sections are kept, the others only counted, and nothing is copied: reading a file that
// is no state file costs no more than the file itself.
struct Sections {
  std::vector<std::string_view> kept;  // the lines of each, without the last line feed
  size_t count = 0;
};

Sections splitSections(std::string_view content, size_t keep) {
  Sections out;
  if (content.empty()) return out;
  const std::string_view body = content.back() == '\n' ? content.substr(0, content.size() - 1) : content;
  auto emit = [&](std::string_view section) {
    if (out.kept.size() < keep) out.kept.push_back(section);
    ++out.count;
  };
  size_t sectionStart = 0;
  for (size_t pos = 0;;) {
    size_t end = body.find('\n', pos);
    const bool last = end == std::string_view::npos;
    if (last) end = body.size();
    if (end == pos) {
      emit(body.substr(sectionStart, pos > sectionStart ? pos - 1 - sectionStart : 0));
      sectionStart = end + 1;
    }
    if (last) break;
    pos = end + 1;
  }
  emit(sectionStart <= body.size() ? body.substr(sectionStart) : std::string_view());
  return out;
}

// Calls f on each line of a section (none is empty) until it returns false.
template <class F>
void forEachLine(std::string_view section, F&& f) {
  for (size_t pos = 0; pos < section.size();) {
    size_t end = section.find('\n', pos);
    if (end == std::string_view::npos) end = section.size();
    if (!f(section.substr(pos, end - pos))) return;
    pos = end + 1;
  }
}

// The number of lines the section may hold, at most.
size_t linesAtMost(std::string_view section) {
  return static_cast<size_t>(std::count(section.begin(), section.end(), '\n')) + 1;
}

// Each line of the section, split at '|' into fields kept from line to line, read by `loader`
// (an element or a refusal); `keep` stores the element with its line and gives the key it is
// stored under, as a view into what it stored, which must stay where it is. Refused, as `what`,
// at the first line that fails or repeats a key.
template <class F, class Keep>
std::optional<std::string> loadEachLine(std::string_view section, const char* what, F&& loader, Keep&& keep) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(linesAtMost(section));
  std::vector<std::string> fields;
  std::optional<std::string> failure;
  forEachLine(section, [&](std::string_view l) {
    sepSplitInto('|', l, fields);
    auto r = loader(fields);
    if (r.isBad()) {
      failure = r.error();
    } else if (const std::string_view key = keep(std::move(r).value(), l); !seen.insert(key).second) {
      failure = std::string("Repeated ") + what + " '" + quotedInput(key) + "'";
    }
    return !failure;
  });
  return failure;
}

template <class E, class F>
Result<std::vector<std::pair<std::string, E>>> loadLines(std::string_view section, const char* what, F&& loader,
                                                         std::vector<std::string_view>* lines = nullptr) {
  std::vector<std::pair<std::string, E>> out;
  // Room for every line at once: growing the list would copy each element made so far, and move
  // the keys the lines are checked against.
  out.reserve(linesAtMost(section));
  auto failure = loadEachLine(section, what, loader, [&](std::pair<std::string, E> e, std::string_view l) {
    out.push_back(std::move(e));
    if (lines) lines->push_back(l);
    return std::string_view(out.back().first);
  });
  if (failure) return Bad(*failure);
  return Ok(std::move(out));
}

// The node names as instance lines look them up: views of the index's own keys, hashed. A name
// the index lacks is left to lookupNode, for its refusal.
class NodeNames {
 public:
  explicit NodeNames(const NameIndex& index) : index_(index) {
    byName_.reserve(index.size());
    for (const auto& [name, idx] : index) byName_.emplace(name, idx);
  }
  Result<int64_t> operator()(const std::string& instName, const std::string& nodeName) const {
    auto it = byName_.find(nodeName);
    if (it != byName_.end()) return Ok(it->second);
    return lookupNode(index_, instName, nodeName);
  }

 private:
  const NameIndex& index_;
  std::unordered_map<std::string_view, int64_t> byName_;
};

// One holder of the lists for the instances whose lists are equal: most instances of a cluster
// are read alike (one disk of a few sizes, a few tag sets), and each would hold its lists anew.
class SharedLists {
 public:
  void share(Instance& i) {
    auto [it, fresh] = held_.insert(i.listsHolder());
    if (!fresh) i.setListsHolder(*it);
  }

 private:
  struct Hash {
    size_t operator()(const Instance::ListsHolder& h) const {
      const InstanceLists& l = h.get();
      size_t x = std::hash<int64_t>()(l.spindleUse);
      auto mix = [&](size_t y) { x ^= y + 0x9e3779b97f4a7c15ULL + (x << 6) + (x >> 2); };
      for (const Disk& d : l.disks) {
        mix(std::hash<int64_t>()(d.dskSize));
        mix(std::hash<int64_t>()(d.dskSpindles.value_or(-1)));
      }
      for (const auto& t : l.allTags) mix(std::hash<std::string>()(t));
      return x;
    }
  };
  struct Equal {
    bool operator()(const Instance::ListsHolder& a, const Instance::ListsHolder& b) const { return a.get() == b.get(); }
  };
  std::unordered_set<Instance::ListsHolder, Hash, Equal> held_;
};

// The instance section, as loadLines and assignIndices read it: refused at the first line that
// fails or repeats a name, numbered from 0 in line order. Each instance is made once, straight
// into the cell the container keeps, and as a mutable object (see mergeMutableDataMissing); no
// index of the names is kept, as nothing reads one.
Result<Container<Instance>> loadInstances(std::string_view section, const NameIndex& nodeIndex) {
  const NodeNames node(nodeIndex);
  std::vector<std::pair<int64_t, Container<Instance>::Ptr>> cells;
  cells.reserve(linesAtMost(section));
  SharedLists lists;
  auto failure = loadEachLine(
      section, "instance name", [&](const std::vector<std::string>& f) { return instanceOf(node, f); },
      [&](Instance i, std::string_view) {
        const auto idx = static_cast<int64_t>(cells.size());
        if (idx > std::numeric_limits<int32_t>::max())
          throw ProgrammingError("Instance: index out of the 32-bit range");
        auto inst = std::make_shared<Instance>(std::move(i));
        inst->idx = static_cast<int32_t>(idx);
        lists.share(*inst);
        cells.emplace_back(idx, std::move(inst));
        return std::string_view(cells.back().second->name);
      });
  if (failure) return Bad(*failure);
  return Ok(Container<Instance>::fromSorted(cells));
}

}  // namespace

Result<ClusterData> parseData(const std::string& content) {
  // Groups, nodes, instances, cluster tags and policies; later sections are ignored.
  const Sections sections = splitSections(content, 5);
  if (sections.count < 4)
    return Bad(formatPrintf("Invalid format of the input file: %d sections instead of 4 or more", sections.count));
  const std::vector<std::string_view>& section = sections.kept;

  auto groupList = loadLines<Group>(section[0], "node group UUID", [](const auto& f) { return loadGroup(f); });
  if (groupList.isBad()) return Bad(groupList.error());
  // Policy lines and the writer name groups by name, so a repeated name could never be read back.
  if (auto r = firstRepeated(groupList.value(), [](const auto& e) -> const std::string& { return e.second.name; }))
    return Bad("Repeated node group name '" + *r + "'");
  auto [groupIndex, groups] = assignIndices(groupList.value());

  std::vector<std::string_view> nodeLines;
  auto nodeList = loadLines<Node>(
      section[1], "node name", [&](const auto& f) { return loadNode(groupIndex, f); }, &nodeLines);
  if (nodeList.isBad()) return Bad(nodeList.error());
  auto [nodeIndex, nodes] = assignIndices<Node, true>(nodeList.value());

  auto loadedInstances = loadInstances(section[2], nodeIndex);
  if (loadedInstances.isBad()) return Bad(loadedInstances.error());
  Container<Instance> instances = std::move(loadedInstances).value();

  std::vector<std::string> clusterTags;
  forEachLine(section[3], [&](std::string_view l) {
    clusterTags.emplace_back(l);
    return true;
  });

  IPolicy clusterPolicy = defIPolicy;
  // The policy line in force for the cluster and for each group, for refusals to quote.
  std::optional<std::string_view> clusterLine;
  std::map<int64_t, std::string_view> groupLines;
  if (section.size() >= 5) {
    std::optional<std::string> failure;
    forEachLine(section[4], [&](std::string_view l) {
      auto r = loadIPolicy(sepSplit('|', l));
      if (r.isBad()) {
        failure = r.error();
        return false;
      }
      auto& [owner, policy] = r.value();
      if (owner.empty()) {
        clusterPolicy = policy;
        clusterLine = l;
        return true;
      }
      auto g = findByName(groups, owner);
      if (g.isBad()) {
        failure = g.error();
        return false;
      }
      Group updated = g.value();
      updated.iPolicy = policy;
      groupLines[updated.idx] = l;
      groups = groups.insert(updated.idx, std::move(updated));
      return true;
    });
    if (failure) return Bad(*failure);
  }
  auto written = [&](FigureOwner owner, int64_t index, std::string_view field) -> std::optional<JSNumber> {
    std::optional<std::string_view> line;
    size_t pos = 0;
    if (owner == FigureOwner::Node) {
      line = nodeLines.at(static_cast<size_t>(index));
      pos = field == figTotalMemory ? 1 : field == figTotalDisk ? 4 : 6;
    } else {
      auto it = groupLines.find(index);
      line = owner == FigureOwner::ClusterPolicy ? clusterLine
             : it == groupLines.end()            ? std::nullopt
                                                 : std::optional<std::string_view>(it->second);
      pos = field == figVcpuRatio ? 4 : 5;
    }
    if (!line) return std::nullopt;
    return writtenNumber(sepSplit('|', *line).at(pos));
  };
  return checkFigures("text state file", ClusterData{groups, nodes, instances, std::move(clusterTags), clusterPolicy},
                      written);
}

Result<ClusterData> loadData(const std::string& path) { return parseData(readWholeFile(path)); }

}  // namespace corvel::mirdex::text
