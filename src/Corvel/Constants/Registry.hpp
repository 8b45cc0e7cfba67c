// The constants table as one list: every constant by name, in the table's order, with the typed
// value that renders it as the scripting side's literal. Only listing, lookup and rendering need
// this header; code that reads a constant includes its family's header instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Corvel/PyValue.hpp"

namespace corvel {

struct NamedConstant {
  std::string_view name;
  PyValueEx value;
};

// Every constant of the table, each name once. Built at first use.
const std::vector<NamedConstant>& constantsRegistry();

// The constant of that name, or null when the table has none.
const PyValueEx* lookupConstant(std::string_view name);

// One line per constant, in the table's order: the name, " = " and its literal.
std::string showConstantTable();

}  // namespace corvel
