#include <gtest/gtest.h>

#include "Corvel/Rpc/NodeInfo.hpp"
