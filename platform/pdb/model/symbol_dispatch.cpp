// Dispatching by id: each range of ids to the reader whose stream holds its symbols.
#include <algorithm>
#include <string>

#include "model/model_impl.h"

namespace zelk::pdb {

namespace {

// The dot is sought after the last slash or backslash, so a dot in a folder name does not count.
// "C:\out\app.v2.pdb" gives "app.v2", and ".pdb" stays whole because its dot comes first.
std::string file_stem(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

// The tests go up through the id ranges, and each relies on the ones before it having returned, so
// their order must follow the layout of the ids. The symbol is reset first and may be reused from
// call to call. After a false return it can be partly filled and must not be read.
bool PdbModel::Impl::decode(uint32_t id, Symbol& s) {
  s.reset();
  if (id == 0) return false;
  // Id 0 is no symbol, so the simple type of index 0 goes by no_type_id, which has to be caught
  // before the range tests.
  if (id < first_type_index || id == no_type_id) return types.decode_simple(id, s);
  if (id < ids.exe) return types.tpi().contains(id) && types.decode_type(id, s, 0);
  if (id == ids.exe) {
    s.id = id;
    s.tag = tag_exe;
    s.name = file_stem(identity.path);
    s.set(Prop::name);
    s.symbols_file_name = identity.path;
    s.set(Prop::symbolsFileName);
    s.guid = identity.guid;
    s.set(Prop::guid);
    // The age an executable records: the DBI stream's, as the engines match it.
    s.age = identity.has_dbi ? identity.dbi_age : identity.age;
    s.set(Prop::age);
    s.signature = identity.signature;
    s.set(Prop::signature);
    if (identity.has_dbi) {
      s.machine_type = identity.machine;
      s.set(Prop::machineType);
    }
    return true;
  }
  if (id < ids.details_base) return modules.decode_compiland(id - ids.compiland_base, s);
  if (id < ids.module_base[0]) return modules.decode_details(id - ids.details_base, s);
  if (id < ids.symrec_base) {
    uint32_t module_index, record;
    int point;
    if (!modules.find_record(id, module_index, record, point)) return false;
    return point ? modules.decode_debug_point(module_index, record, point, s)
                 : modules.decode_record(module_index, record, s);
  }
  if (id < ids.symrec_end) {
    uint32_t index;
    if (!globals.find(id, index) || !globals.decode(index, s)) return false;
    if (s.tag == tag_public_symbol && s.has[static_cast<unsigned>(Prop::relativeVirtualAddress)]) {
      // The size of what the public names: the function or data item that starts there.
      build_table();
      // Functions are asked before thunks and thunks before data, and the first one with a length
      // ends the search. An entry of length 0 is passed over, so a later index can still give the
      // size.
      for (const auto* index_list : {&lists.function_index, &lists.thunk_index, &lists.data_index}) {
        auto it = std::lower_bound(index_list->begin(), index_list->end(), s.rva,
                                   [](const AddressEntry& e, uint32_t a) { return e.rva < a; });
        // The search gives the first entry at or after the address, so equality is tested: a
        // public in the middle of a function gets no length.
        if (it != index_list->end() && it->rva == s.rva && it->length) {
          s.length = it->length;
          s.set(Prop::length);
          break;
        }
      }
    }
    return true;
  }
  if (id < ids.member_end) {
    // Less its base, the id is a position counted over the members of all types. The owner's range
    // turns it into an ordinal: position 12 in a range that starts at 10 is member 2.
    const OwnerRange* o = TypeStreams::owner_of(types.member_owners(), id - ids.member_base);
    if (!o || !types.decode_member(*o, id - ids.member_base - o->start, s)) return false;
    // This has to follow decode_member, which fills the name that is qualified here.
    if (s.tag == tag_data && s.data_kind == data_static_member)
      globals.place_static_member(std::string(types.udt_name(o->owner)) + "::" + s.name, s);
    return true;
  }
  if (id < ids.arg_end) {
    const OwnerRange* o = TypeStreams::owner_of(types.arg_owners(), id - ids.arg_base);
    return o && types.decode_arg(*o, id - ids.arg_base - o->start, s);
  }
  return false;
}

// Gives ids, not symbols, and tag_null asks for children of all tags. An id that has no children
// gives an empty list, as does one that names nothing.
std::vector<uint32_t> PdbModel::Impl::children(uint32_t id, uint8_t tag) {
  std::vector<uint32_t> out;
  if (id == 0) return out;
  if (id < ids.exe) {
    if (id >= first_type_index && id != no_type_id) return types.type_children(id, tag);
    return out;
  }
  if (id == ids.exe) {
    build_table();
    auto add = [&](uint8_t t, const std::vector<uint32_t>& list) {
      if (tag == tag_null || tag == t) out.insert(out.end(), list.begin(), list.end());
    };
    if (tag == tag_null || tag == tag_compiland)
      for (uint32_t i = 0; i < modules.size(); ++i) out.push_back(ids.compiland_base + i);
    add(tag_function, lists.global_functions);
    add(tag_thunk, lists.global_thunks);
    add(tag_data, lists.global_data);
    add(tag_public_symbol, lists.global_publics);
    add(tag_udt, lists.global_udts);
    add(tag_enum, lists.global_enums);
    add(tag_typedef, lists.global_typedefs);
    // The other types the TPI holds, by tag.
    auto listed = [&](uint16_t kind) -> uint8_t {
      switch (kind) {
        case 0x1002: return tag_pointer_type;
        case 0x1503: return tag_array_type;
        case 0x1008: case 0x1009: return tag_function_type;
        case 0x000a: return tag_vtable_shape;
        default: return 0;
      }
    };
    // The walk over the whole TPI is spared when the caller asks for a tag it could not yield.
    if (tag == tag_null || tag == tag_pointer_type || tag == tag_array_type ||
        tag == tag_function_type || tag == tag_vtable_shape) {
      for (uint32_t index = first_type_index; index < types.tpi().end(); ++index) {
        uint8_t t = listed(types.tpi().kind(index));
        if (t && (tag == tag_null || tag == t)) out.push_back(index);
      }
    }
    return out;
  }
  // The -1 stands where a record index would, and means the top level of the module.
  if (id < ids.details_base) return modules.scope_children(id - ids.compiland_base, -1, tag);
  if (id < ids.module_base[0]) return out;
  if (id < ids.symrec_base) {
    uint32_t module_index, record;
    int point;
    if (!modules.find_record(id, module_index, record, point) || point) return out;
    uint8_t t = modules.record_tag(module_index, record);
    // Functions, blocks and thunks are the records that open a scope; the rest, and debug points,
    // have no children.
    if (t == tag_function || t == tag_block || t == tag_thunk)
      return modules.scope_children(module_index, static_cast<int32_t>(record), tag);
    return out;
  }
  return out;
}

}  // namespace zelk::pdb
