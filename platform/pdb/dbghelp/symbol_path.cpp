/*
 * Parses a symbol search path and looks on the local file system for the PDB an executable names.
 * parse_search_path sorts the elements into places and servers; pdb_locations then walks the
 * places in order and returns files found there. Stores are searched by file name and build key,
 * plain directories by file name alone, so a returned candidate has not been compared with the
 * executable's GUID or age. When no candidate serves, not_found_report describes the same search
 * from the same inputs, plus the list of refused files.
 */
#include "dbghelp/symbol_path.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace zelk::dbghelp {
namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Empty pieces are kept, and an empty text gives one empty piece. parse_search_path depends on
// this: "srv**URL" splits into "srv", "" and "URL", where the empty piece stands for the default
// store.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(sep, start);
    out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::string default_store() {
  const char* dir = std::getenv("ZELK_SYMBOL_STORE");
  return dir ? dir : "";
}

bool is_server(std::string_view element) { return element.find("://") != std::string_view::npos; }

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string directory_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// In a store lstat looks at the entry itself, so a symbolic link fails the regular file test
// instead of being judged by its target. Elsewhere stat follows links, and a dangling link counts
// as missing.
bool acceptable(const std::string& path, bool store) {
  struct stat st;
  if (store) {
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return st.st_uid == getuid() || st.st_uid == 0;
  }
  // Beside the executable or at a path it records, what is there but is no regular file (a
  // fifo, a directory, a link to a device or one that loops) is taken, to be refused by name
  // when it is opened, not passed over as if missing.
  return stat(path.c_str(), &st) == 0 || errno == ELOOP;
}

}  // namespace

SearchPath parse_search_path(std::string_view text) {
  SearchPath out;
  for (std::string_view element : split(text, ';')) {
    if (element.empty()) continue;
    bool srv = starts_with_nocase(element, "srv*");
    bool symsrv = starts_with_nocase(element, "symsrv*");
    bool cache = starts_with_nocase(element, "cache*");
    // The prefixes include the '*', so a directory merely called "srv" or "cache" is still taken
    // as a plain place.
    if (!srv && !symsrv && !cache) {
      out.places.push_back({false, std::string(element)});
      continue;
    }
    std::vector<std::string_view> parts = split(element, '*');
    size_t first = symsrv ? 2 : 1;  // "symsrv*<dll>*..." names the server library first
    for (size_t i = first; i < parts.size(); ++i) {
      std::string_view part = parts[i];
      if (is_server(part)) {
        out.servers.emplace_back(part);
        continue;
      }
      // With no default store configured an empty part adds nothing; pushing it anyway would make
      // the later search use an empty directory name.
      std::string store = part.empty() ? default_store() : std::string(part);
      if (!store.empty()) out.places.push_back({true, store});
    }
  }
  return out;
}

std::string store_key(const pdb::Guid& guid, uint32_t age) {
  const uint8_t* b = guid.bytes;
  // A GUID keeps its first three fields in little-endian order, so their bytes are printed
  // reversed: 78 56 34 12 becomes "12345678". The last eight bytes go in stored order. The age
  // follows without padding, so age 10 adds just "A".
  char text[64];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%X", b[3], b[2],
                b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15], age);
  return text;
}

std::string store_key(uint32_t signature, uint32_t age) {
  char text[32];
  // The signature is padded to eight digits and the age is not: signature 0x1A2B and age 1 give
  // "00001A2B1".
  std::snprintf(text, sizeof text, "%08X%X", signature, age);
  return text;
}

std::string file_name_of(std::string_view path) {
  size_t cut = path.find_last_of("\\/");
  // A drive-relative path has no separator, so the colon serves as the cut: "C:app.pdb" gives
  // "app.pdb".
  if (cut == std::string_view::npos && path.size() > 1 && path[1] == ':') cut = 1;
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// The exact name is tried first, which spares reading the directory and makes it win over names
// differing in case. Among several such variants the first acceptable one in readdir order is
// returned, and an entry that fails the check does not end the scan.
std::string find_in_directory(const std::string& dir, const std::string& name, bool store) {
  if (name.empty()) return {};
  std::string exact = join(dir, name);
  if (acceptable(exact, store)) return exact;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.empty() ? "." : dir.c_str()), closedir);
  if (!d) return {};
  while (dirent* e = readdir(d.get())) {
    if (strcasecmp(e->d_name, name.c_str()) != 0) continue;
    std::string found = join(dir, e->d_name);
    if (acceptable(found, store)) return found;
  }
  return {};
}

// The directory inside a store for one name, found without case like the files.
static std::string find_store_directory(const std::string& dir, const std::string& name) {
  // Uses lstat as well, so a symbolic link is not accepted as a name or build directory even when
  // it points to a directory.
  std::string exact = join(dir, name);
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return exact;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return {};
  while (dirent* e = readdir(d.get())) {
    if (strcasecmp(e->d_name, name.c_str()) != 0) continue;
    std::string found = join(dir, e->d_name);
    if (lstat(found.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return found;
  }
  return {};
}

std::vector<std::string> pdb_locations(const std::string& exe_path, const pdb::ExeDebugInfo& info,
                                       const SearchPath& path) {
  std::vector<std::string> out;
  // Drops the empty result of a failed search and repeats, keeping the first position. A recorded
  // path that lies beside the executable is thus listed once.
  auto add = [&](const std::string& p) {
    if (!p.empty() && std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  };
  std::string name = file_name_of(info.pdb_path);
  if (name.empty()) return out;
  // The recorded path is used only when it is a local one; Windows paths are not opened as is.
  if (!info.pdb_path.empty() && info.pdb_path[0] == '/' && info.pdb_path.find('\\') == std::string::npos)
    add(find_in_directory(directory_of(info.pdb_path), name, false));
  add(find_in_directory(directory_of(exe_path), name, false));
  // Executables without a GUID are keyed by their signature instead; not_found_report has to
  // choose in the same way, or it would advise a path this search does not visit.
  std::string key = info.has_guid ? store_key(info.guid, info.age) : store_key(info.signature, info.age);
  for (const SearchPath::Place& place : path.places) {
    if (!place.store) {
      add(find_in_directory(place.path, name, false));
      continue;
    }
    // A store is descended one level at a time, each matched without case: the directory for the
    // file name, then the one for the build key, then the file. A missing level moves on to the
    // next place.
    std::string by_name = find_store_directory(place.path, name);
    if (by_name.empty()) continue;
    std::string build = find_store_directory(by_name, key);
    if (!build.empty()) add(find_in_directory(build, name, true));
  }
  return out;
}

std::string not_found_report(const std::string& exe_path, const pdb::ExeDebugInfo& info, const SearchPath& path,
                             const std::vector<std::string>& refused) {
  std::string name = file_name_of(info.pdb_path);
  std::string key = info.has_guid ? store_key(info.guid, info.age) : store_key(info.signature, info.age);
  std::string text = name + " " + key + " not found in " + directory_of(exe_path);
  std::string first_store;
  for (const SearchPath::Place& place : path.places) {
    text += ", " + place.path;
    // Only the first store is remembered, as the destination suggested at the end of the report.
    if (place.store && first_store.empty()) first_store = place.path;
  }
  for (const std::string& r : refused) text += "; " + r + " does not match";
  for (const std::string& s : path.servers) text += "; the symbol server " + s + " was not contacted (no network access)";
  text += ". Place the file ";
  // For store "/sym", name "app.pdb" and key K this suggests "/sym/app.pdb/K/app.pdb", the layout
  // pdb_locations descends. Without a store only the executable's directory is suggested.
  if (!first_store.empty()) text += "at " + join(first_store, name + "/" + key + "/" + name) + " or ";
  text += "next to the executable.";
  return text;
}

}  // namespace zelk::dbghelp
