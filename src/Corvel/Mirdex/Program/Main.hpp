// The program entry shared by the nine roles: the role is named by MIRDEX or by the name the
// program was started under, and its command line is parsed into the options record.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Corvel/Common.hpp"
#include "Corvel/Mirdex/CLI.hpp"

namespace corvel::mirdex::program {

// The roles by name, each with its main and option-list operations, the completions of its
// positional arguments and its one-line description.
const RoleTable<cli::Options>& personalities();

// Lower-cases a role name character by character (simple case mapping).
std::string lowerRoleName(const std::string& name);

// Builds every declaration of the system; throws ProgrammingError listing the refused ones.
void checkDeclarationsAtStart();

// Checks the declarations, then chooses the role and runs it; ends through the parser, through exitErr for an unknown role,
// or returns when the role's main operation returns.
void main(int argc, char** argv);

}  // namespace corvel::mirdex::program
