// The paths where the run opens or looks for the executable's PDB, so that `-o` may be
// refused for any of them whatever it holds: a PDB damaged in its first bytes, an empty one,
// or none yet (the next run would take the dump for the PDB).
#pragma once

#include <string>
#include <vector>

namespace zelk::app {

struct Place {
  std::string path;
  bool without_case = false;  // the symbol store's lookup, which takes a name in any case
};

// As the engines look, for the input just loaded into the database: the input's own name
// with the extension .pdb, the file name the executable's CodeView record gives beside the
// input, the recorded path itself, and the local symbol store's place for the recorded build.
std::vector<Place> pdb_places(const std::string& input);

// True when out and the place name the same file, also through a link, or the same place
// where no file is yet.
bool same_place(const std::string& out, const Place& place);

}  // namespace zelk::app
