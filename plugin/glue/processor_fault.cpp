/*
 * Formats a caught processor fault as one line and sends it through the shared message stream.
 */
#include "plugin/glue/processor_fault.h"

#include <ostream>

#include "plugin/glue/message_stream.h"
#include "plugin/glue/se_exception.h"

void report_processor_fault(const char* operation, const se_exception& fault) {
  message_stream << "[PDB] " << operation << ": " << fault.what() << std::endl;
}
