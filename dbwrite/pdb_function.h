// Making the function of one PDB procedure, where the executable's file gives it code.
//
// A section whose raw data is shorter than its code (a damaged or cut executable) holds no
// bytes past its raw data: a procedure starting there cannot be made a function. Nor can one
// whose first bytes make no instruction (undecodable bytes, or an instruction of the
// executable's code running across the start): the bytes are not the code the PDB describes.
// Such procedures are counted, so that the import can say how many were not made.
#pragma once

#include <cstdint>
#include <set>
#include <string>

// The starts of the procedures of this import that held no byte of the executable's file
// (each once: a road may meet one start as a function and as its public symbol).
extern std::set<uint32_t> functions_without_code;
// The starts of those whose bytes made no instruction there, each once.
extern std::set<uint32_t> functions_without_instruction;

// Empties both counts at the start of an import.
void clear_unmade_functions();

// Makes the function at address over size bytes of code (see make_function_over_code),
// counting it in function_count; an address without a byte of the file is counted in
// functions_without_code instead, one whose bytes make no instruction in
// functions_without_instruction.
void make_pdb_function(uint32_t address, uint64_t size);

// What the counts say, for the warning after the import; empty when both are 0.
std::string functions_without_code_text();
