/*
 * Turns a start of the program into a run of one role. main checks the declarations and registers
 * the backends, takes the role name from the environment or the program name, and looks it up in
 * the table from personalities(). The role's own options and the generic ones form one list, used
 * both to parse the command line and to build the usage text. The parser yields either an exit,
 * which ends the run, or the options and positional arguments handed to the role's main.
 */
#include "Corvel/Mirdex/Program/Main.hpp"

#include <cstdlib>
#include <iostream>

#include "Corvel/Declarations.hpp"
#include "Corvel/Mirdex/Backend/Luxi.hpp"
#include "Corvel/Mirdex/Backend/MonD.hpp"
#include "Corvel/Mirdex/Backend/Rapi.hpp"
#include "Corvel/Mirdex/Program/Astin.hpp"
#include "Corvel/Mirdex/Program/Capro.hpp"
#include "Corvel/Mirdex/Program/Crampel.hpp"
#include "Corvel/Mirdex/Program/Dupel.hpp"
#include "Corvel/Mirdex/Program/Levro.hpp"
#include "Corvel/Mirdex/Program/Medix.hpp"
#include "Corvel/Mirdex/Program/Morit.hpp"
#include "Corvel/Mirdex/Program/Tumbo.hpp"
#include "Corvel/Mirdex/Program/Verna.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/Unicode.hpp"

namespace corvel::mirdex::program {

namespace {

using cli::Options;
using cli::OptDescriptor;

}  // namespace

// Built on the first call and kept until the program ends, so main may hold a pointer to a row.
// Option lists are stored as functions and built only for the chosen role, while the argument
// completions are computed along with the table.
const RoleTable<Options>& personalities() {
  // A role's module replaces its row with {its main, its options, its arguments, description}.
  static const RoleTable<Options> table = {
      {"astin", {astin::main, astin::options, astin::arguments(),
                 "Corvel IAllocator plugin that implements the instance placement and movement using the same "
                 "algorithm as levro(1)"}},
      {"medix", {medix::main, medix::options, {},
                 "auto-repair tool that detects certain kind of problems with instances and applies the "
                 "allowed set of solutions"}},
      {"levro", {levro::main, levro::options, levro::arguments(),
                 "cluster balancer that looks at the current state of the cluster and computes a series of "
                 "steps designed to bring the cluster into a better state"}},
      {"verna", {verna::main, verna::options, verna::arguments(),
                 "cluster checker; prints information about cluster's health and checks whether a rebalance "
                 "done using levro would help"}},
      {"dupel", {dupel::main, dupel::options, dupel::arguments(),
                 "tool for scanning clusters via RAPI and saving their data in the input format used by "
                 "levro(1) and capro(1)"}},
      {"capro", {capro::main, capro::options, capro::arguments(),
                 "computes how many additional instances can be fit on a cluster, while maintaining N+1 "
                 "status."}},
      {"morit", {morit::main, morit::options, morit::arguments(),
                 "cluster information printer; it prints information about the current cluster state and its "
                 "residing nodes/instances"}},
      {"tumbo", {tumbo::main, tumbo::options, tumbo::arguments(),
                 "cluster rolling maintenance helper; it helps scheduling node reboots in a manner that "
                 "doesn't conflict with the instances' topology"}},
      {"crampel", {crampel::main, crampel::options, crampel::arguments(),
                   "cluster dynamic power management;  it powers up and down nodes to keep the amount of free "
                   "online resources in a given range"}},
  };
  return table;
}

// The table's keys are lower case, so this makes the lookup ignore case: MIRDEX=Levro selects
// levro.
std::string lowerRoleName(const std::string& name) {
  std::string out;
  std::size_t pos = 0;
  while (pos < name.size()) appendUtf8(out, simpleToLower(decodeUtf8At(name, pos)));
  return out;
}

// What the usage text says of a role's positional arguments, after its option table.
std::string argumentsNote(const std::string& role) {
  if (role == "astin") return "\nThe argument is the allocator request file to answer (\"-\" reads standard input).\n";
  return {};
}

void checkDeclarationsAtStart() {
  // A refused declaration would otherwise surface at its first use, in the middle of a run.
  const std::vector<std::string> refusals = checkDeclarations(allDeclarations());
  if (refusals.empty()) return;
  // The refusals are gathered into one message, one per line, so a single start shows the full
  // list.
  std::string text = "internal error: refused declarations:";
  for (const std::string& r : refusals) text += "\n  " + r;
  throw ProgrammingError(text);
}

void main(int argc, char** argv) {
  checkDeclarationsAtStart();
  rapi::registerBackend();
  luxi::registerBackend();
  mond::registerBackend();
  // A set variable wins even when empty: the role is then "", which matches no row, and the
  // program name is not tried. With argc 0, argv[0] is null, so an empty name is used.
  const char* fromEnv = std::getenv("MIRDEX");
  const std::string raw = fromEnv ? std::string(fromEnv) : invocationBaseName(argc > 0 ? argv[0] : "");
  const std::string role = lowerRoleName(raw);
  const RoleTable<Options>& table = personalities();
  const RoleEntry<Options>* entry = nullptr;
  for (const auto& row : table)
    if (row.first == role) {
      entry = &row.second;
      break;
    }
  if (!entry) {
    std::string out = "Unrecognised personality '" + role + "'.\n" +
                      "This program must be installed under one of the following names:\n";
    for (const auto& line : formatCommands(table)) out += line + "\n";
    std::cerr << out << "\n" << std::flush;
    exitErr("Please either rename/symlink the program or set\nthe environment variable MIRDEX to the desired role.");
  }
  // With argc 0 the range must start at argv itself, as argv + 1 would lie past its end.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<OptDescriptor> options = entry->options();
  options.insert(options.end(), cli::genericOpts.begin(), cli::genericOpts.end());
  auto outcome = parseOptsInner(cli::standardOptions(), cli::defaultOptions, args, role, options, entry->arguments);
  if (auto* exit = std::get_if<ParseExit>(&outcome)) {
    // The option table alone does not tell what the role's argument is.
    const std::string usage = usageHelp(role, options);
    const std::string note = argumentsNote(role);
    // The note is added only when the exit text ends with the usage text. The size test comes
    // first because the unsigned subtraction would wrap for a shorter text: 500 characters against
    // a usage of 300 compare from 200, while 40 characters are left alone.
    if (!note.empty() && exit->text.size() >= usage.size() &&
        exit->text.compare(exit->text.size() - usage.size(), usage.size(), usage) == 0)
      exit->text += note;
    // This must not return: the outcome holds a ParseExit here, and the std::get below would throw
    // std::bad_variant_access.
    endParse(*exit);
  }
  auto& [opts, positional] = std::get<ParseSuccess<Options>>(outcome);
  // Checked before the role starts, so an output that cannot be written is refused before the role
  // does any work.
  if (auto refusal = cli::unwritableOutput(opts)) exitErr(*refusal);
  entry->main(opts, positional);
}

}  // namespace corvel::mirdex::program
