#include "Corvel/Objects/Config.hpp"

namespace corvel {

CORVEL_DEFINE_RECORD(ConfigData, config, CORVEL_CONFIG_DATA_FIELDS)

}  // namespace corvel
