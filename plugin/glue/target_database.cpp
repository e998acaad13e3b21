#include "plugin/glue/target_database.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "plugin/glue/guarded_memory.h"
#include "zelk/host_api.h"

namespace {

// Host processor id -> PE machine type.
constexpr std::array<std::pair<uint32_t, uint32_t>, 9> machine_types = {{
    {0, machine_type_i386},
    {12, 0x266},  // IMAGE_FILE_MACHINE_MIPS16
    {13, 0x1C0},  // IMAGE_FILE_MACHINE_ARM
    {15, 0x1F0},  // IMAGE_FILE_MACHINE_POWERPC
    {18, 0x1A2},  // IMAGE_FILE_MACHINE_SH3
    {24, 0x184},  // IMAGE_FILE_MACHINE_ALPHA
    {27, 0x520},  // IMAGE_FILE_MACHINE_TRICORE
    {31, machine_type_ia64},
    {37, 0x9041}, // IMAGE_FILE_MACHINE_M32R
}};

// The stored "$ PE header" is an IMAGE_NT_HEADERS32; its optional header's Subsystem word.
constexpr uint32_t pe_header_size = 248;
constexpr uint32_t pe_subsystem_offset = 92;
constexpr uint16_t subsystem_native = 1;

} // namespace

uint32_t target_machine_type() {
  for (const auto& [processor, machine] : machine_types)
    if (processor == host_processor.id) return machine;
  return 0;
}

void load_default_type_library() {
  if (host_processor.id != 0) return;
  node_id_t node = NO_NODE;
  host_node_by_name(&node, "$ PE header", 0, 0);
  const char* value = host_node_value_string(node);

  uint8_t header[pe_header_size];
  // Never read past what the host stored: a shorter value counts as a partial header.
  const uint32_t stored = value ? static_cast<uint32_t>(std::min<size_t>(host_node_value_size(node), pe_header_size)) : 0;
  const int32_t copied = safe_memcpy(header, value, value ? stored : pe_header_size);
  if (copied != static_cast<int32_t>(pe_header_size) && copied != -1) return;

  uint16_t subsystem;
  std::memcpy(&subsystem, header + pe_subsystem_offset, sizeof subsystem);
  if (subsystem != subsystem_native) host_load_type_library("vc6win");
}
