/*
 * Loads a fixture's executable into the database and turns the types found there into text, one
 * line per structure, enumeration and local library type. Members and constants are joined into
 * their owner's line as the helpers return them, so a change in their order still shows, while the
 * final sort hides the order in which the types were created.
 */
#include "database_summary.h"

#include <algorithm>

#include "import_support.h"
#include "zelk/host_api.h"
#include "zelk/host_session.h"

namespace dbghelp_import_test {

uint32_t load_fixture_database(const std::string& fixture) {
  const zelk::LoadResult loaded = zelk::load_pe_file(fixture_file(fixture, ".exe"));
  if (!loaded.ok) return 0;
  node_id_t header = NO_NODE;
  host_node_by_name(&header, "$ PE header", 0, 0);
  // The value comes from a node of the loaded database, so the load has to run first.
  return header == NO_NODE ? 0 : host_node_altval(header, 0xFFFFFFFEu, 'A');
}

std::vector<std::string> database_summary() {
  std::vector<std::string> lines;
  for (uint32_t i = 0; i < host_struct_count(); ++i) {
    const type_id_t id = host_struct_by_index(i);
    // The null test comes first because a std::string must not be built from a null pointer.
    const char* name = host_struct_name(id);
    const std::string head = std::string("struct ") + (name && *name ? name : "<anonymous>");
    std::string body;
    for (const std::string& m : members_of(id)) body += " | " + m;
    lines.push_back(head + " // " + struct_comment(id) + body);
  }
  for (uint32_t i = 0; i < host_enum_count(); ++i) {
    const type_id_t id = host_enum_by_index(i);
    const char* name = host_enum_name(id);
    std::string line = std::string("enum ") + (name && *name ? name : "<anonymous>") + " // " + enum_comment(id);
    for (const std::string& c : constants_of(id)) line += " | " + c;
    lines.push_back(line);
  }
  for (uint32_t i = 0; i < host_named_type_count(host_local_type_library); ++i) {
    const char* name = host_named_type_by_index(host_local_type_library, i);
    lines.push_back(std::string("type ") + name + " = " + library_type(name));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

} // namespace dbghelp_import_test
