#include "dbghelp/module_load.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "dbghelp/symbol_path.h"
#include "model/exe_debug_info.h"
#include "win32/errors.h"

namespace zelk::dbghelp {
namespace {

bool has_pdb_extension(const std::string& path) {
  return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".pdb") == 0;
}

DWORD open_error_code(pdb::OpenError e) {
  switch (e) {
    case pdb::OpenError::not_found: return ERROR_FILE_NOT_FOUND;
    case pdb::OpenError::io: return ERROR_ACCESS_DENIED;
    default: return error_invalid_data;
  }
}

bool matches(const pdb::Identity& id, const pdb::ExeDebugInfo& info) {
  if (info.has_guid) {
    if (std::memcmp(id.guid.bytes, info.guid.bytes, sizeof id.guid.bytes) != 0) return false;
  } else if (id.signature != info.signature) {
    return false;
  }
  // The age an executable records is the DBI stream's (the info stream's only without one),
  // as the DIA face and the module's own PdbAge read it: one PDB has one identity.
  return info.age == (id.has_dbi ? id.dbi_age : id.age);
}

void log_report(const std::string& text) {
  set_load_report(text);
  if ((options() & SYMOPT_DEBUG) || std::getenv("ZELK_DBGHELP_LOG")) std::fprintf(stderr, "%s\n", text.c_str());
}

// A failed load: the code as the last error, the text (naming the file and the fault) as the
// report and as the message text of the code.
uint64_t refuse(DWORD code, const std::string& text) {
  log_report("DbgHelp: " + text);
  SetLastError(code);
  win32::set_failure_text(code, text.c_str());
  return 0;
}

uint64_t add_module(Session& session, const std::string& image, std::shared_ptr<pdb::PdbModel> model,
                    const std::string& pdb_path, uint64_t base, uint32_t size) {
  auto m = std::make_shared<Module>();
  m->model = std::move(model);
  m->base = base;
  m->size = size;
  m->image = image;
  m->pdb_path = pdb_path;
  session.modules[base] = std::move(m);
  set_load_report({});
  SetLastError(ERROR_SUCCESS);
  win32::set_failure_text(0, nullptr);
  return base;
}

// The bytes the image spans from its base: SizeOfImage, but never short of its sections. A
// SizeOfImage below their end would leave the code past it in no module, and every lookup of
// a function there (its scope, its locals) would fail.
uint32_t image_extent(const pdb::ExeDebugInfo& info) {
  uint64_t end = info.size_of_image;
  for (const pdb::SegmentInfo& s : info.sections) end = std::max<uint64_t>(end, uint64_t(s.rva) + s.length);
  return static_cast<uint32_t>(std::min<uint64_t>(end, UINT32_MAX));
}

}  // namespace

uint64_t load_module(Session& session, const char* image_name, uint64_t base, uint32_t size) {
  if (!image_name || !*image_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string image = image_name;
  if (has_pdb_extension(image)) {
    // As documented: a PDB image needs both a base and a size.
    if (base == 0 || size == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if (session.modules.count(base)) {
      SetLastError(ERROR_SUCCESS);
      return 0;
    }
    pdb::OpenResult opened = pdb::PdbModel::open(image);
    if (!opened.model) return refuse(open_error_code(opened.error), image + ": " + opened.message);
    return add_module(session, image, std::move(opened.model), image, base, size);
  }

  pdb::ExeDebugInfo info;
  switch (pdb::read_exe_debug_info(image, info)) {
    case pdb::ExeError::none: break;
    case pdb::ExeError::not_found: return refuse(ERROR_FILE_NOT_FOUND, image + ": no such file");
    case pdb::ExeError::io: return refuse(ERROR_ACCESS_DENIED, image + ": cannot be read");
    case pdb::ExeError::not_pe: return refuse(ERROR_BAD_FORMAT, image + ": not a PE image");
    case pdb::ExeError::no_debug_info: return refuse(ERROR_FILE_NOT_FOUND, image + " names no PDB");
  }
  if (base == 0) base = info.image_base;
  if (size == 0) size = image_extent(info);
  if (session.modules.count(base)) {
    SetLastError(ERROR_SUCCESS);
    return 0;
  }
  SearchPath path = parse_search_path(session.search_path);
  std::vector<std::string> refused;
  DWORD damaged = 0;
  std::string damage;
  for (const std::string& candidate : pdb_locations(image, info, path)) {
    pdb::OpenResult opened = pdb::PdbModel::open(candidate);
    if (!opened.model) {
      if (opened.error != pdb::OpenError::not_found) {
        damaged = open_error_code(opened.error);
        damage = candidate + ": " + opened.message;
      }
      refused.push_back(candidate);
      continue;
    }
    const bool own = matches(opened.model->identity(), info);
    if (!(options() & SYMOPT_LOAD_ANYTHING) && !own) {
      refused.push_back(candidate);
      continue;
    }
    if (own) opened.model->check_sections(info.sections);
    return add_module(session, image, std::move(opened.model), candidate, base, size);
  }
  // A PDB that is there but cannot be read says so; otherwise the file is simply missing.
  if (damaged && refused.size() == 1) return refuse(damaged, damage);
  return refuse(ERROR_FILE_NOT_FOUND, not_found_report(image, info, path, refused));
}

bool unload_module(Session& session, uint64_t base) {
  auto it = session.modules.find(base);
  if (it == session.modules.end()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return false;
  }
  if (session.context_module == it->second) {
    session.context_module.reset();
    session.context_scope = 0;
  }
  session.modules.erase(it);
  SetLastError(ERROR_SUCCESS);
  return true;
}

}  // namespace zelk::dbghelp
