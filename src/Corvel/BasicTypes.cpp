#include "Corvel/BasicTypes.hpp"
