/*
 * Writes one line to the message stream, joining the operation and the fault's text.
 */
#include "dia/processor_fault.h"

#include <ostream>

#include "plugin/message_stream.h"
#include "plugin/se_exception.h"

void report_processor_fault(const char* operation, const se_exception& fault) {
  message_stream << "[PDB] " << operation << ": " << fault.what() << std::endl;
}
