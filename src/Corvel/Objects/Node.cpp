/*
 * Builds the static-state field, with one empty container as its default, and expands both record
 * definitions.
 */
#include "Corvel/Objects/Node.hpp"

namespace corvel {

Field<JSONByKey> staticStateField(std::string key) {
  return notSerializeDefaultField(JSONByKey{}, simpleField<JSONByKey>(std::move(key)));
}

CORVEL_DEFINE_RECORD(Node, node, CORVEL_NODE_FIELDS)
CORVEL_DEFINE_RECORD(NodeGroup, group, CORVEL_NODE_GROUP_FIELDS)

}  // namespace corvel
