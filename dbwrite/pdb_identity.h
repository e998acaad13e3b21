// Whether a PDB belongs to the input file: its GUID (or, for the older format, signature)
// and age against those of the executable's CodeView record. Both back-ends ask here
// before they apply a PDB they found, so that another build's PDB is never applied unasked.
#pragma once

#include <cstdint>
#include <string>

#include "win32/types.h"

struct pdb_identity_t {
  bool known = false;     // false: nothing to compare with
  bool has_guid = false;  // false: a signature (the older format)
  GUID guid{};
  uint32_t signature = 0;
  uint32_t age = 0;

  // "GUID {…} age N" or "signature XXXXXXXX age N".
  std::string text() const;
  // The same build: the GUID (or signature, when the record has no GUID) and the age agree.
  bool same_build(const pdb_identity_t& other) const;
};

// The identity the input file's CodeView record names: the debug directory is found through
// the PE header the host stored and read from the database, the record itself from the
// database or, when it lies outside the mapped image, from the input file. Unknown when the
// database or the file holds no such record.
pdb_identity_t ExecutablePdbIdentity();

// True when the PDB at path, of identity pdb, may be applied to the input file: the same
// build, or the user's yes to the question (interactive runs only; automatic runs refuse
// unasked). When the executable records no identity, the PDB cannot be shown to belong, and
// is asked about as another build's would be; a database that describes no PE file, and a PDB
// whose engine states no identity, are not asked about. A
// refusal is shown as a warning. The first decision on a PDB file holds for that file for the
// rest of the run (see ForgetPdbAnswers), whichever back-end comes next and whatever identity
// its engine reads there, so that a PDB refused on one road is not applied by the other.
bool AcceptPdbIdentity(const char* path, const pdb_identity_t& pdb, bool automatic);

// Why the PDB at path was refused, for the reasons a road gives: "PATH was built for another
// executable (…)" or "PATH cannot be shown to belong to the executable (…)".
std::string PdbRefusal(const char* path);

// Forgets the answers of the previous run.
void ForgetPdbAnswers();
