// The compilands, their details and the debug start and end of procedures as symbols.
#include "model/modules/module_symbols.h"

#include <llvm/DebugInfo/CodeView/SymbolRecord.h>

#include "model/base/byte_reader.h"
#include "model/base/read_sym.h"
#include "model/dbi/dbi_reader.h"
#include "model/dbi/section_table.h"
#include "model/info/string_table.h"
#include "model/modules/symbol_kinds.h"
#include "model/types/type_streams.h"

namespace zelk::pdb {

namespace cv = llvm::codeview;

// The source name comes from the module info when that has one, and otherwise from the build info
// record. When neither yields a name, sourceFileName stays unset, and the compiland is still
// decoded.
bool ModuleSymbols::decode_compiland(uint32_t index, Symbol& s) {
  ModuleData* m = module_facts(index);
  if (!m) return false;
  s.id = ids_.compiland_base + index;
  s.tag = tag_compiland;
  s.name = m->info->name;
  s.set(Prop::name);
  s.library_name = m->info->obj_name;
  s.set(Prop::libraryName);
  s.object_file_name = m->info->obj_name;
  s.set(Prop::objectFileName);
  s.set_lexical_parent(ids_.exe);
  s.set_flag(Prop::editAndContinueEnabled, m->compile.edit_and_continue);
  std::string source;
  // An index of 0 counts as no name, so the string table is not asked for it.
  if (m->info->source_file_ni) source = strings_.string_at(m->info->source_file_ni);
  if (source.empty() && m->build_info && types_.ipi().kind(m->build_info) == 0x1603) {
    // LF_BUILDINFO: current directory, build tool, source file, ...
    ByteReader r(types_.ipi().content(m->build_info));
    uint16_t count;
    std::vector<uint32_t> args;
    if (r.u16(count)) {
      // At most eight arguments are taken. A record cut short ends the loop and keeps those read
      // so far, and the size check below decides whether they are enough.
      for (uint16_t i = 0; i < count && i < 8; ++i) {
        uint32_t a;
        if (!r.u32(a)) break;
        args.push_back(a);
      }
    }
    // Yields the text of a string record, or an empty string when the id is of another kind or
    // cannot be read. The leading 32-bit field is read just to step over it.
    auto text = [&](uint32_t id) -> std::string {
      if (types_.ipi().kind(id) != 0x1605) return {};
      ByteReader t(types_.ipi().content(id));
      uint32_t sub;
      std::string_view str;
      if (!t.u32(sub) || !t.cstring(str)) return {};
      return std::string(str);
    };
    if (args.size() > 2) {
      std::string dir = text(args[0]);
      source = text(args[2]);
      bool absolute = !source.empty() &&
                      (source[0] == '/' || source[0] == '\\' || (source.size() > 1 && source[1] == ':'));
      // A relative source is joined to the build directory with the separator the directory itself
      // uses: C:\src and a.cpp give C:\src\a.cpp, while /src and a.cpp give /src/a.cpp.
      if (!source.empty() && !absolute && !dir.empty()) {
        char sep = dir.find('\\') != std::string::npos ? '\\' : '/';
        source = dir + sep + source;
      }
    }
  }
  if (!source.empty()) {
    s.source_file_name = source;
    s.set(Prop::sourceFileName);
  }
  return true;
}

// Fails for a module without compile information. scope_children lists the details id under the
// same condition, so the two must change together.
bool ModuleSymbols::decode_details(uint32_t index, Symbol& s) {
  ModuleData* m = module_facts(index);
  if (!m || !m->compile.present) return false;
  s.id = ids_.details_base + index;
  s.tag = tag_compiland_details;
  s.set_lexical_parent(ids_.compiland_base + index);
  s.platform = m->compile.machine;
  s.set(Prop::platform);
  s.language = m->compile.language;
  s.set(Prop::language);
  s.set_flag(Prop::editAndContinueEnabled, m->compile.edit_and_continue);
  for (int i = 0; i < 3; ++i) {
    s.front_end[i] = m->compile.front_end[i];
    s.back_end[i] = m->compile.back_end[i];
  }
  s.set(Prop::frontEndMajor);
  s.set(Prop::frontEndMinor);
  s.set(Prop::frontEndBuild);
  s.set(Prop::backEndMajor);
  s.set(Prop::backEndMinor);
  s.set(Prop::backEndBuild);
  return true;
}

// The point is 1 for the debug start, and any other value is taken as the end. It is added to the
// procedure's id, and find_record undoes this: a procedure at record offset 64 has slot 16, its
// start 17 and its end 18.
bool ModuleSymbols::decode_debug_point(uint32_t module_index, uint32_t record, int point, Symbol& s) {
  ModuleData& m = modules_[module_index];
  cv::ProcSym p(cv::SymbolRecordKind::ProcSym);
  if (!read_sym(sym(m, record), p)) return false;
  s.id = record_id(module_index, record) + point;
  s.tag = point == 1 ? tag_func_debug_start : tag_func_debug_end;
  s.set_lexical_parent(record_id(module_index, record));
  // DbgStart and DbgEnd count from the start of the procedure, not of the section: with code at
  // 0x1000 and DbgStart 4, the address is 0x1004.
  uint32_t off = p.CodeOffset + (point == 1 ? p.DbgStart : p.DbgEnd);
  s.set_address(p.Segment, off, sections_.rva_of(p.Segment, off));
  s.location_type = loc_static;
  s.set(Prop::locationType);
  s.set_flag(Prop::isStatic, is_local_procedure(m.records[record].kind));
  return true;
}

}  // namespace zelk::pdb
