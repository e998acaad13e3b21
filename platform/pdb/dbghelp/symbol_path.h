// The symbol search path and the search for an executable's PDB. Nothing is ever downloaded:
// a symbol server named in the path is recorded so that the report of a failed search can say
// it was not contacted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/exe_debug_info.h"

namespace zelk::dbghelp {

struct SearchPath {
  struct Place {
    bool store = false;  // a symbol store (<store>/<name>/<GUID><age>/<name>), else a directory
    std::string path;
  };
  std::vector<Place> places;
  std::vector<std::string> servers;  // upstream servers, never contacted
};

// ';'-separated elements; "srv*A*B*URL" (also "symsrv*<dll>*A*URL", "cache*A"): downstream
// stores A, B and an upstream server. An empty store element is the default downstream store,
// which is the directory named by $ZELK_SYMBOL_STORE, or none.
SearchPath parse_search_path(std::string_view text);

// "<GUID as 32 upper-case hex digits><age in hex>", the store's directory for one PDB build.
std::string store_key(const pdb::Guid& guid, uint32_t age);
std::string store_key(uint32_t signature, uint32_t age);

// The file name of a recorded path, Windows or POSIX.
std::string file_name_of(std::string_view path);

// The file named name in dir, compared without case when no exact match exists; empty when
// there is none. Outside a store whatever is there counts, a fifo or a directory too, so that
// its open refuses it by name; in a store, only regular files that are no symbolic links and
// belong to the user (or root) count.
std::string find_in_directory(const std::string& dir, const std::string& name, bool store);

// Where to look for the PDB of an executable, in order: the recorded path when it is a local
// one, the executable's own directory, then the places of the search path.
std::vector<std::string> pdb_locations(const std::string& exe_path, const pdb::ExeDebugInfo& info,
                                       const SearchPath& path);

// The text of a search that found nothing.
std::string not_found_report(const std::string& exe_path, const pdb::ExeDebugInfo& info, const SearchPath& path,
                             const std::vector<std::string>& refused);

}  // namespace zelk::dbghelp
