// The constants table: every fixed word and number the cluster manager's programs share, with
// the scripting side receiving each one as its showValue literal.
#pragma once

#include "Corvel/ConstantsBase.hpp"
#include "Corvel/Constants/Disk.hpp"
#include "Corvel/Constants/Hypervisor.hpp"
#include "Corvel/Constants/Jobs.hpp"
#include "Corvel/Constants/Misc.hpp"
#include "Corvel/Constants/Policy.hpp"
#include "Corvel/Constants/Ssconf.hpp"
#include "Corvel/Constants/Verify.hpp"
