// Processor faults met where the DIA back-end would otherwise swallow an exception: they are
// reported and passed on, so that the load ends instead of going on over corrupt state.
#pragma once

class se_exception;

// "[PDB] <operation>: <description of the fault>" on the message window.
void report_processor_fault(const char* operation, const se_exception& fault);
