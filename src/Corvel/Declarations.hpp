// Every declaration of the system in one registry (see Corvel/THH/Registry.hpp).
#pragma once

#include "Corvel/THH/Registry.hpp"

namespace corvel {

// The registry filled by every module's registration function.
DeclRegistry allDeclarations();

}  // namespace corvel
