// Ranges over the cases of a declared enumeration (EnumRange, enumRangeFrom, ...) are part of the
// enumeration framework, Corvel/THH/Enum.hpp.
#pragma once

#include "Corvel/THH/Enum.hpp"
