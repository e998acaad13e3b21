/*
 * Answers a type's modifier-stripped id and its size from the module's memo, working both out and
 * storing them the first time an id is asked for.
 */
#include "dbghelp/type_shape.h"

#include "dbghelp/symbol_info.h"

namespace zelk::dbghelp {

TypeShape type_shape(const Module& module, uint32_t type_id) {
  auto known = module.type_shapes.find(type_id);
  if (known != module.type_shapes.end()) return known->second;
  TypeShape shape;
  shape.reported = strip_modifiers(*module.model, type_id);
  shape.size = type_size(*module.model, type_id);
  module.type_shapes.emplace(type_id, shape);
  return shape;
}

}  // namespace zelk::dbghelp
