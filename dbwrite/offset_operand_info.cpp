/*
 * Builds zeroed operand information and sets only its reference type, target and base.
 */
#include "dbwrite/offset_operand_info.h"

#include "zelk/host_code.h"

host_operand_info_t offset_operand_info(uint32_t ea) {
  host_operand_info_t info{};
  info.ri.reference_type = host_default_reference_type(ea);
  info.ri.target = 0;
  info.ri.base = 0xFFFFFFFFu;
  return info;
}
