// What the loaders of one run tell the run entry for its report to the host: the PDB they
// applied and, road by road, why they imported nothing.
#pragma once

#include <string>
#include <vector>

struct import_notes_t {
  std::string applied_pdb;           // the PDB whose information went in; empty when unknown
  std::vector<std::string> reasons;  // "DIA: ...", "DbgHelp: ...", in the order met
  bool declined = false;             // the user did not want the import
  bool damaged = false;              // the PDB is damaged: what it holds went in only in part
  bool executable_short = false;     // the executable lacks what the PDB describes: part was not made
  bool writing_began = false;        // a pass began writing the PDB's information to the database
};

extern import_notes_t& import_notes;

// Empties the notes at the start of a run.
void clear_import_notes();
// Adds the reason a road gives for importing nothing (kept once, in order).
void note_import_failure(const std::string& text);
// The user declined the import when asked whether to look for the PDB.
void note_declined();
// The engine's account of what a damaged PDB left out (empty: nothing was): warned of, and
// the run's report says the import was partial.
void note_left_out(const std::string& account);
// What of the PDB could not be made in the database because the executable lacks it (empty:
// everything was): warned of, and the run's report says the import was partial.
void note_not_made(const std::string& text);
// A road is past its checks and begins writing: from here an end is a partial import, not
// "nothing imported", whatever the road's result.
void note_writing_began();
