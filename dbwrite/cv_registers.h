// CodeView register numbers (x86 with the AMD64 extensions): names, and the host's numbers.
#pragma once

#include <cstdint>

// The printable name; null for a number without one (numbers read unsigned).
const char* cv_reg_name(uint32_t reg);
// The host's x86 register number, -1 when none or when the processor is not x86.
int cv_reg_to_host_reg(uint32_t reg);
