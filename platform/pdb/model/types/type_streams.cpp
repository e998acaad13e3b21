// Reading the type streams and indexing them once: every record checked, the forward
// references resolved, the members and arguments numbered.
#include "model/types/type_streams.h"

#include <llvm/DebugInfo/PDB/Native/PDBFile.h>
#include <llvm/DebugInfo/PDB/Native/RawConstants.h>

#include "model/base/byte_reader.h"
#include "model/base/damage.h"
#include "model/base/names.h"
#include "model/types/leaf_kinds.h"
#include "model/types/record_kinds.h"
#include "model/types/type_stream_checks.h"

namespace zelk::pdb {

void TypeStreams::read(llvm::pdb::PDBFile& file, Damage& damage) {
  // a type stream that fails the checks is left out: the PDB still opens, without its types
  if (file.hasPDBTpiStream()) {
    // The check comes first so that load never runs on a stream that failed it. The branches
    // exclude each other, so each stream gives at most one message.
    if (!type_stream_is_sane(file, llvm::pdb::StreamTPI) || !tpi_.load(file, llvm::pdb::StreamTPI))
      damage.leave_out("the types (the TPI stream is damaged)");
    else if (!tpi_.complete())
      damage.leave_out("the types after a damaged record");
    else if (tpi_.size() > tpi_.declared())
      damage.read_despite("the " + std::to_string(tpi_.size()) + " type records the TPI stream holds (its header counts " +
                   std::to_string(tpi_.declared()) + ")");
  }
  if (file.hasPDBIpiStream()) {
    if (!type_stream_is_sane(file, llvm::pdb::StreamIPI) || !ipi_.load(file, llvm::pdb::StreamIPI))
      damage.leave_out("the build details of the compilands (the IPI stream is damaged)");
    else if (!ipi_.complete())
      damage.leave_out("the build details of the compilands after a damaged record of the IPI stream");
    else if (ipi_.size() > ipi_.declared())
      damage.read_despite("the " + std::to_string(ipi_.size()) + " id records the IPI stream holds (its header counts " +
                   std::to_string(ipi_.declared()) + ")");
  }
  index_types();
}

// Works in three passes whose order matters: the first collects the definitions, the second points
// forward references at them, and the third numbers members and arguments, calling resolve, which
// needs canonical_ finished.
void TypeStreams::index_types() {
  const uint32_t n = static_cast<uint32_t>(tpi_.size());
  canonical_.assign(n, 0);
  UdtRecord u;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t index = first_type_index + i;
    canonical_[i] = index;
    // A record enters at most one of these three sets: its references are judged only once it is
    // known to be readable.
    if (is_id_leaf(tpi_.kind(index)))
      id_records_in_types_.insert(index);
    else if (!type_record_is_readable(index))
      undecodable_types_.insert(index);
    else if (!references_name_right_kinds(index))
      wrong_kind_references_.insert(index);
    // A UDT just counted as undecodable for a dropped reference still reads here, so it can serve
    // as a definition.
    if (!read_udt(index, u) || u.is_forward()) continue;
    std::string_view key = !u.unique_name.empty() ? u.unique_name : u.name;
    definition_by_unique_name_.add(key, index);
    definition_by_name_.add(u.name, index);
  }
  definition_by_unique_name_.seal();
  definition_by_name_.seal();
  // A forward reference may come before its definition, hence a pass of its own. Only forward
  // references are redirected, and only to definitions, which stay their own canonical index, so
  // resolve needs a single lookup.
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t index = first_type_index + i;
    if (!read_udt(index, u) || !u.is_forward()) continue;
    std::string_view key = !u.unique_name.empty() ? u.unique_name : u.name;
    auto definition = definition_by_unique_name_.find(key);
    if (!definition) continue;
    UdtRecord d;
    // An enum and a class that share a name are not joined; the forward reference then keeps its
    // own index.
    if (read_udt(*definition, d) && d.is_enum == u.is_enum) canonical_[i] = *definition;
  }
  std::vector<uint32_t> method_list_entries(n, 0);
  // The totals are 64-bit so that adding a count cannot wrap before it is compared with the limit.
  uint64_t members = 0, args = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t index = first_type_index + i;
    uint16_t leaf = tpi_.kind(index);
    if (read_udt(index, u)) {
      if (u.is_forward() || u.field_list == 0) continue;
      size_t count = count_field_list(tpi_, u.field_list, method_list_entries);
      if (count == 0) continue;
      if (members + count > 0x40000000u) continue;  // an absurd total: the rest get no members
      // Each range starts at the running total: owners with 3 and 5 members start at 0 and 3, and
      // the next at 8. Walking by ascending index, with empty owners skipped, keeps the ranges
      // sorted by both owner and start.
      member_owners_.push_back({index, static_cast<uint32_t>(members), static_cast<uint32_t>(count)});
      members += count;
      if (!u.is_enum && has_class_option(u.options, llvm::codeview::ClassOptions::ContainsNestedClass)) {
        for (const Member& m : read_field_list(tpi_, u.field_list)) {
          if (m.kind != MemberKind::nested_type) continue;
          uint32_t target = resolve(m.type);
          UdtRecord t;
          // Resolved first, as the member may name a forward reference; a target that is still
          // forward here has no definition to attach.
          if (target == index || !read_udt(target, t) || !t.is_nested() || t.is_forward()) continue;
          // Both halves of the name must agree, so that a member naming a type nested elsewhere
          // does not claim it: A::B is taken only from owner A through a member called B. The
          // first owner found stays, as emplace does not overwrite.
          if (qualifier_of(t.name) == u.name && unqualified_name(t.name) == m.name)
            nested_parent_.emplace(target, index);
        }
      }
    } else if (leaf == lf_procedure || leaf == lf_mfunction) {
      // Counted from the list as argument_types reads it, capped by the bytes present: a list that
      // claims 10 arguments but holds 12 bytes gets 3 ids.
      size_t count = argument_types(index).size();
      if (count == 0 || args + count > 0x40000000u) continue;
      arg_owners_.push_back({index, static_cast<uint32_t>(args), static_cast<uint32_t>(count)});
      args += count;
    }
  }
}

// Whether the model can read the record at index as its leaf says, every field of it: a record
// that cannot be is dropped wherever it is met, and is counted here so that the loss is said.
bool TypeStreams::type_record_is_readable(uint32_t index) const {
  const uint16_t leaf = tpi_.kind(index);
  ByteReader r(tpi_.content(index));
  uint32_t a;
  uint16_t h;
  uint8_t c;
  int32_t offset;
  Constant n;
  // The fields are read in record order into scratch variables; only whether each read succeeds
  // matters.
  switch (leaf) {
    case lf_modifier: return r.u32(a) && r.u16(h);
    case lf_pointer: return r.u32(a) && r.u32(a);
    case lf_array: return r.u32(a) && r.u32(a) && r.numeric(n);
    case lf_procedure: return r.u32(a) && r.u8(c) && r.u8(c) && r.u16(h) && r.u32(a);
    case lf_mfunction:
      return r.u32(a) && r.u32(a) && r.u32(a) && r.u8(c) && r.u8(c) && r.u16(h) && r.u32(a) && r.i32(offset);
    case lf_vtshape: return r.u16(h);
    case lf_bitfield: return r.u32(a) && r.u8(c) && r.u8(c);
    // Dividing the remaining bytes avoids the overflow that multiplying a huge count by 4 could
    // cause. A count of 3 needs 12 bytes after it.
    case lf_arglist: return r.u32(a) && a <= r.remaining() / 4;
    case lf_fieldlist: return field_list_record_is_whole(tpi_.content(index));
    case lf_methodlist: return method_list_record_is_whole(tpi_.content(index));
    default: {
      // For other leaves it is enough that the kind is known; their contents are not read here.
      if (!is_udt_leaf(leaf)) return is_known_type_leaf(leaf);
      UdtRecord u;
      // Stricter than read_udt alone, which succeeds even when it has dropped a bad underlying
      // type or vtable shape.
      return read_udt(index, u) && !u.damaged;
    }
  }
}

// Whether every type reference of the record at index names a record of a kind it may (the
// members of a field list included); the readers drop a reference that does not.
bool TypeStreams::references_name_right_kinds(uint32_t index) const {
  ByteReader r(tpi_.content(index));
  uint32_t a, b, c;
  uint16_t h;
  uint8_t u8;
  auto named = [&](uint32_t t, Referent wanted) { return names_right_kind(tpi_, t, wanted); };
  // A record too short to give its references answers true, since that damage belongs to
  // type_record_is_readable.
  switch (tpi_.kind(index)) {
    case lf_modifier: case lf_pointer: case lf_bitfield:
      return !r.u32(a) || named(a, Referent::type);
    case lf_array:
      return !r.u32(a) || !r.u32(b) || (named(a, Referent::type) && named(b, Referent::type));
    case lf_procedure:
      if (!r.u32(a) || !r.u8(u8) || !r.u8(u8) || !r.u16(h) || !r.u32(b)) return true;
      return named(a, Referent::type) && named(b, Referent::arg_list);
    case lf_mfunction:
      if (!r.u32(a) || !r.u32(b) || !r.u32(c)) return true;
      if (!named(a, Referent::type) || !named(b, Referent::udt) || !named(c, Referent::type)) return false;
      // The variable a is reused for the argument list, so the return type has to be checked
      // before this line.
      return !r.u8(u8) || !r.u8(u8) || !r.u16(h) || !r.u32(a) || named(a, Referent::arg_list);
    case lf_arglist: {
      uint32_t count;
      if (!r.u32(count)) return true;
      // The loop also stops when the bytes run out, whatever the count claims.
      for (uint32_t i = 0; i < count && r.u32(a); ++i)
        if (!named(a, Referent::type)) return false;
      return true;
    }
    case lf_fieldlist: return field_list_record_names_right_kinds(tpi_, tpi_.content(index));
    case lf_methodlist: return method_list_record_names_right_kinds(tpi_, tpi_.content(index));
    default: {
      // a UDT: its field list (read_udt drops one that is not)
      UdtRecord u;
      // read_udt has already zeroed the field list it refused, so the flag is the only trace left
      // of it.
      return !read_udt(index, u) || !u.foreign_field_list;
    }
  }
}

}  // namespace zelk::pdb
