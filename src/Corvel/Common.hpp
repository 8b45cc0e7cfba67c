// The command-line framework of the programs: option descriptions with their setters, the
// getopt-style scanner, the standard help, version and completion requests, and the texts shown
// for them. It knows no particular options record: a record type R takes part through the six
// StandardOptions operations.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils.hpp"

namespace corvel {

// ---- completion kinds ----

enum class OptCompletionKind {
  None,
  File,
  Dir,
  Host,
  InetAddr,
  OneNode,
  ManyNodes,
  OneInstance,
  ManyInstances,
  OneOs,
  OneIallocator,
  InstAddNodes,
  OneGroup,
  Integer,
  Float,
  JobId,
  Command,
  String,
  Choices,
  Suggest,
};

// What kind of value an option or a positional argument takes; only the last two kinds carry
// values (the allowed or the suggested texts).
struct OptCompletion {
  OptCompletionKind kind = OptCompletionKind::None;
  std::vector<std::string> values;
  friend bool operator==(const OptCompletion&, const OptCompletion&) = default;
};

inline const OptCompletion OptComplNone{OptCompletionKind::None, {}};
inline const OptCompletion OptComplFile{OptCompletionKind::File, {}};
inline const OptCompletion OptComplDir{OptCompletionKind::Dir, {}};
inline const OptCompletion OptComplHost{OptCompletionKind::Host, {}};
inline const OptCompletion OptComplInetAddr{OptCompletionKind::InetAddr, {}};
inline const OptCompletion OptComplOneNode{OptCompletionKind::OneNode, {}};
inline const OptCompletion OptComplManyNodes{OptCompletionKind::ManyNodes, {}};
inline const OptCompletion OptComplOneInstance{OptCompletionKind::OneInstance, {}};
inline const OptCompletion OptComplManyInstances{OptCompletionKind::ManyInstances, {}};
inline const OptCompletion OptComplOneOs{OptCompletionKind::OneOs, {}};
inline const OptCompletion OptComplOneIallocator{OptCompletionKind::OneIallocator, {}};
inline const OptCompletion OptComplInstAddNodes{OptCompletionKind::InstAddNodes, {}};
inline const OptCompletion OptComplOneGroup{OptCompletionKind::OneGroup, {}};
inline const OptCompletion OptComplInteger{OptCompletionKind::Integer, {}};
inline const OptCompletion OptComplFloat{OptCompletionKind::Float, {}};
inline const OptCompletion OptComplJobId{OptCompletionKind::JobId, {}};
inline const OptCompletion OptComplCommand{OptCompletionKind::Command, {}};
inline const OptCompletion OptComplString{OptCompletionKind::String, {}};
inline OptCompletion OptComplChoices(std::vector<std::string> values) {
  return {OptCompletionKind::Choices, std::move(values)};
}
inline OptCompletion OptComplSuggest(std::vector<std::string> values) {
  return {OptCompletionKind::Suggest, std::move(values)};
}
// The choices of the options whose argument goes through parseYesNo.
inline const OptCompletion optComplYesNo = OptComplChoices({"yes", "no"});

// The positional arguments of a program: their kind and how many there may be.
struct ArgCompletion {
  OptCompletion kind;
  int64_t minimum = 0;
  std::optional<int64_t> maximum;  // absent: no upper bound
  friend bool operator==(const ArgCompletion&, const ArgCompletion&) = default;
};

// "none", "file", ..., "choices=a,b", "suggest=a,b".
std::string optCompletionText(const OptCompletion& c);
// The kind, the minimum and the maximum ("none" when absent), separated by blanks.
std::string argCompletionText(const ArgCompletion& a);

// ---- the record-independent view of an option, used for scanning and for the texts ----

enum class ArgPresence { None, Required, Optional };

struct OptionShape {
  std::vector<char> shortNames;
  std::vector<std::string> longNames;
  ArgPresence argument = ArgPresence::None;
  std::string metavar;  // empty for ArgPresence::None
  std::string help;
};

// One recognised option: its position in the option list and its argument, if any.
struct ScanItem {
  std::size_t option;
  std::optional<std::string> argument;
};

struct ScanResult {
  std::vector<ScanItem> found;          // in command-line order
  std::vector<std::string> positional;  // in command-line order
  std::vector<std::string> errors;      // each ending with a line feed, in report order
};

ScanResult scanArguments(const std::vector<OptionShape>& options, const std::vector<std::string>& args);

// The rows of the option table, each ended by a line feed.
std::string optionTable(const std::vector<OptionShape>& options);
// The header "<prog> <version>\nUsage: <prog> [OPTION...]", a line feed and the option table.
std::string usageText(const std::string& progName, const std::vector<OptionShape>& options);
std::string versionInfo(const std::string& progName);
// One line per option (names and completion kind), then one per positional-argument description.
std::string completionText(const std::vector<std::pair<OptionShape, OptCompletion>>& options,
                           const std::vector<ArgCompletion>& args);
// The role list: names sorted, each description wrapped beside its name.
std::vector<std::string> formatCommandLines(const std::vector<std::pair<std::string, std::string>>& descriptions);

// Nothing gives the default; exactly "no" or "yes" give false or true.
Result<bool> parseYesNo(bool def, const std::optional<std::string>& text);

// ---- options of a record type R ----

template <class R>
struct NoArgument {
  std::function<Result<R>(const R&)> setter;
};
template <class R>
struct RequiredArgument {
  std::function<Result<R>(const std::string&, const R&)> setter;
  std::string metavar;
};
template <class R>
struct OptionalArgument {
  std::function<Result<R>(const std::optional<std::string>&, const R&)> setter;
  std::string metavar;
};
template <class R>
using ArgumentKind = std::variant<NoArgument<R>, RequiredArgument<R>, OptionalArgument<R>>;

template <class R>
struct OptionDescriptor {
  std::vector<char> shortNames;
  std::vector<std::string> longNames;
  ArgumentKind<R> argument;
  std::string help;
};

template <class R>
struct OptionEntry {
  OptionDescriptor<R> descriptor;
  OptCompletion completion;
};

// How the framework reads and sets the three standard requests of a record.
template <class R>
struct StandardOptions {
  std::function<bool(const R&)> helpRequested;
  std::function<bool(const R&)> verRequested;
  std::function<bool(const R&)> compRequested;
  std::function<R(const R&)> requestHelp;
  std::function<R(const R&)> requestVer;
  std::function<R(const R&)> requestComp;
};

template <class R>
OptionShape shapeOf(const OptionDescriptor<R>& d) {
  OptionShape s{d.shortNames, d.longNames, ArgPresence::None, "", d.help};
  if (const auto* req = std::get_if<RequiredArgument<R>>(&d.argument)) {
    s.argument = ArgPresence::Required;
    s.metavar = req->metavar;
  } else if (const auto* opt = std::get_if<OptionalArgument<R>>(&d.argument)) {
    s.argument = ArgPresence::Optional;
    s.metavar = opt->metavar;
  }
  return s;
}

template <class R>
std::vector<OptionShape> shapesOf(const std::vector<OptionEntry<R>>& entries) {
  std::vector<OptionShape> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(shapeOf(e.descriptor));
  return out;
}

template <class R>
std::string usageHelp(const std::string& progName, const std::vector<OptionEntry<R>>& entries) {
  return usageText(progName, shapesOf(entries));
}

template <class R>
std::string completionListing(const std::vector<OptionEntry<R>>& entries, const std::vector<ArgCompletion>& args) {
  std::vector<std::pair<OptionShape, OptCompletion>> opts;
  opts.reserve(entries.size());
  for (const auto& e : entries) opts.emplace_back(shapeOf(e.descriptor), e.completion);
  return completionText(opts, args);
}

// A required argument converted first and then stored; the first failure is the setter's.
template <class R, class T>
ArgumentKind<R> reqWithConversion(std::function<Result<T>(const std::string&)> conversion,
                                  std::function<Result<R>(const T&, const R&)> updater, std::string metavar) {
  return RequiredArgument<R>{[conversion, updater](const std::string& arg, const R& r) -> Result<R> {
                               Result<T> v = conversion(arg);
                               if (v.isBad()) return Result<R>::bad(v.error());
                               return updater(v.value(), r);
                             },
                             std::move(metavar)};
}

// ---- the standard options ----

template <class R>
OptionEntry<R> oShowHelp(const StandardOptions<R>& ops) {
  auto request = ops.requestHelp;
  return {{{'h'}, {"help"}, NoArgument<R>{[request](const R& r) { return Result<R>::ok(request(r)); }}, "show help"},
          OptComplNone};
}
template <class R>
OptionEntry<R> oShowVer(const StandardOptions<R>& ops) {
  auto request = ops.requestVer;
  return {{{'V'},
           {"version"},
           NoArgument<R>{[request](const R& r) { return Result<R>::ok(request(r)); }},
           "show the version of the program"},
          OptComplNone};
}
template <class R>
OptionEntry<R> oShowComp(const StandardOptions<R>& ops) {
  auto request = ops.requestComp;
  return {{{},
           {"help-completion"},
           NoArgument<R>{[request](const R& r) { return Result<R>::ok(request(r)); }},
           "show completion info"},
          OptComplNone};
}

// ---- parsing ----

struct ParseExit {
  int status;
  std::string text;
  friend bool operator==(const ParseExit&, const ParseExit&) = default;
};
template <class R>
struct ParseSuccess {
  R record;
  std::vector<std::string> positional;
};
template <class R>
using ParseOutcome = std::variant<ParseExit, ParseSuccess<R>>;

// Scans, applies the setters in command-line order and serves the standard requests; reads and
// writes nothing.
template <class R>
ParseOutcome<R> parseOptsInner(const StandardOptions<R>& ops, const R& defaults, const std::vector<std::string>& args,
                               const std::string& progName, const std::vector<OptionEntry<R>>& entries,
                               const std::vector<ArgCompletion>& argCompletions) {
  ScanResult scan = scanArguments(shapesOf(entries), args);
  if (!scan.errors.empty()) {
    std::string text = "Command line error: ";
    for (const auto& e : scan.errors) text += e;
    text += "\n";
    text += usageHelp(progName, entries);
    return ParseExit{2, std::move(text)};
  }
  R record = defaults;
  for (const auto& item : scan.found) {
    const auto& arg = entries[item.option].descriptor.argument;
    Result<R> next = std::visit(
        [&](const auto& kind) -> Result<R> {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, NoArgument<R>>)
            return kind.setter(record);
          else if constexpr (std::is_same_v<K, RequiredArgument<R>>)
            return kind.setter(item.argument.value_or(std::string()), record);
          else
            return kind.setter(item.argument, record);
        },
        arg);
    if (next.isBad())
      return ParseExit{1, "Error while parsing command line arguments:\n" + next.error() + "\n"};
    record = std::move(next).value();
  }
  if (ops.helpRequested(record)) return ParseExit{0, usageHelp(progName, entries)};
  if (ops.verRequested(record)) return ParseExit{0, versionInfo(progName)};
  if (ops.compRequested(record)) return ParseExit{0, completionListing(entries, argCompletions)};
  return ParseSuccess<R>{std::move(record), std::move(scan.positional)};
}

// Writes an exit outcome's text (status 0 to standard output, others to standard error) and
// ends the run with its status.
[[noreturn]] void endParse(const ParseExit& exit);
// Writes the text to standard output and ends the run with the status.
[[noreturn]] void endWithOutput(int status, const std::string& text);

template <class R>
std::pair<R, std::vector<std::string>> parseOpts(const StandardOptions<R>& ops, const R& defaults,
                                                 const std::vector<std::string>& args, const std::string& progName,
                                                 const std::vector<OptionEntry<R>>& entries,
                                                 const std::vector<ArgCompletion>& argCompletions) {
  ParseOutcome<R> outcome = parseOptsInner(ops, defaults, args, progName, entries, argCompletions);
  if (const auto* exit = std::get_if<ParseExit>(&outcome)) endParse(*exit);
  auto& success = std::get<ParseSuccess<R>>(outcome);
  return {std::move(success.record), std::move(success.positional)};
}

// ---- programs made of roles or commands ----

// One row of a role or command table.
template <class R>
struct RoleEntry {
  std::function<void(const R&, const std::vector<std::string>&)> main;
  std::function<std::vector<OptionEntry<R>>()> options;
  std::vector<ArgCompletion> arguments;
  std::string description;
};

template <class R>
using RoleTable = std::vector<std::pair<std::string, RoleEntry<R>>>;

template <class R>
std::vector<std::string> formatCommands(const RoleTable<R>& table) {
  std::vector<std::pair<std::string, std::string>> descriptions;
  descriptions.reserve(table.size());
  for (const auto& [name, entry] : table) descriptions.emplace_back(name, entry.description);
  return formatCommandLines(descriptions);
}

// The text shown by the command front end when no command is chosen.
std::string commandUsage(const std::string& progName, const std::vector<std::string>& commandLines);

// The command front end: the first argument names the command; its options are parsed as
// parseOpts does, under the program's name.
template <class R>
std::tuple<R, std::vector<std::string>, std::function<void(const R&, const std::vector<std::string>&)>>
parseOptsCmds(const StandardOptions<R>& ops, const R& defaults, const std::vector<std::string>& args,
              const std::string& progName, const RoleTable<R>& table,
              const std::vector<OptionEntry<R>>& genericEntries) {
  auto usage = [&] { return commandUsage(progName, formatCommands(table)); };
  // The front end writes its texts to standard output whatever the status.
  if (args.empty()) endWithOutput(1, usage());
  const std::string& first = args.front();
  if (first == "--help") endWithOutput(0, usage());
  if (first == "--help-completion") {
    std::vector<std::string> names;
    for (const auto& row : table) names.push_back(row.first);
    endWithOutput(0, argCompletionText(ArgCompletion{OptComplChoices(names), 1, 1}) + "\n");
  }
  if (first == "--version") endWithOutput(0, versionInfo(progName) + "\n");
  const RoleEntry<R>* chosen = nullptr;
  for (const auto& row : table)
    if (row.first == first) {
      chosen = &row.second;
      break;
    }
  if (!chosen) endWithOutput(1, usage());
  std::vector<OptionEntry<R>> entries = chosen->options();
  entries.insert(entries.end(), genericEntries.begin(), genericEntries.end());
  std::vector<std::string> rest(args.begin() + 1, args.end());
  auto [record, positional] = parseOpts(ops, defaults, rest, progName, entries, chosen->arguments);
  return {std::move(record), std::move(positional), chosen->main};
}

// The program's invocation name without its directories.
std::string invocationBaseName(std::string_view argv0);

// ---- the standard streams of a program ----

// Called first in a program's main: gives closed standard descriptors a stand-in that refuses
// writes, so no file opened later takes their place, and routes std::cout through a buffer that
// keeps the first write failure.
void guardStandardStreams();
// Flushes both standard streams. A failed write on standard output is the input/output failure
// text ("<stdout>: hFlush: ..."); one on standard error, which cannot carry a message, is "".
// Nothing when every write succeeded.
std::optional<std::string> standardStreamsFailure();
// Whether a role may end the process once its report is out rather than return (it skips freeing a
// large cluster): on in the program, off where a role runs inside a longer-lived process.
bool mayEndAfterReport();
void setMayEndAfterReport(bool allowed);

// Runs a command program: the arguments after the program's name choose the command and its
// options, and the chosen command's main operation runs with them.
template <class R>
void genericMainCmds(const StandardOptions<R>& ops, const R& defaults, const RoleTable<R>& table,
                     const std::vector<OptionEntry<R>>& genericEntries, int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string progName = invocationBaseName(argc > 0 ? argv[0] : "");
  auto [record, positional, main] = parseOptsCmds(ops, defaults, args, progName, table, genericEntries);
  main(record, positional);
}

// ---- pair lists ----

template <class F, class Item, class D>
auto fillUpList(F&& fill, const std::vector<Item>& items, const D& defaults) {
  using T = std::decay_t<std::invoke_result_t<F&, const D&, const Item&>>;
  std::vector<T> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(fill(defaults, item));
  return out;
}

template <class K, class V>
std::optional<std::pair<K, V>> pickPairUnique(const K& key, const std::vector<std::pair<K, V>>& pairs) {
  std::optional<std::pair<K, V>> found;
  for (const auto& p : pairs) {
    if (!(key == p.first)) continue;
    if (found) return std::nullopt;
    found = p;
  }
  return found;
}

template <class Make, class Pick, class P, class K>
auto fillPairFromMaybe(Make&& make, Pick&& pick, const P& pairs, const K& key) {
  auto picked = pick(key, pairs);
  if (picked) return *picked;
  return make(key);
}

template <>
struct ShowTraits<OptCompletion> {
  static void showsPrec(int prec, const OptCompletion& c, std::string& out);
};
template <>
struct ShowTraits<ArgCompletion> {
  static void showsPrec(int prec, const ArgCompletion& a, std::string& out);
};

}  // namespace corvel
