// The shared vocabulary of the cluster, its jobs and its nodes: enumerations with their text and JSON
// forms, job ids and dependencies, checked values, address texts and the Private/Secret wrappers.
#pragma once

#include "Corvel/Types/Cluster.hpp"
#include "Corvel/Types/EnumRange.hpp"
#include "Corvel/Types/Jobs.hpp"
#include "Corvel/Types/Nodes.hpp"
#include "Corvel/Types/Values.hpp"
