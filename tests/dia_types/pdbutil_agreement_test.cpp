// A whole fixture PDB imported (every named type, every static symbol) and the database
// compared with llvm-pdbutil-14's reading of the same PDB: every structure's members and
// size, every enumeration's constants.
#include <algorithm>
#include <string>
#include <vector>

#include "dbwrite/address_name.h"
#include "dbwrite/named_types.h"
#include "dia/apply_symbol.h"
#include "dia/qualified_name.h"
#include "dia/static_names.h"
#include "dia/symbol_lookups.h"
#include "dia/types_container.h"
#include "pdbutil_reading.h"
#include "type_test_support.h"

namespace dia_types_test {
namespace {

struct expected_member {
  std::string name;
  uint64_t offset;
  uint64_t size;
};

// The members a host structure gets from a PDB structure: data members and table pointers at
// their offsets, bases flattened under "Base::" prefixes, members falling back onto offsets
// taken as one anonymous union; a bit field after the first of its unit, a virtual base and a
// member overlapping an earlier one otherwise are left out (incomplete).
class expected_layout_t {
public:
  expected_layout_t(const pdb_types_t& types, uint32_t udt) : types(types) {
    const pdb_record* r = types.at(udt);
    is_union = r->leaf == "LF_UNION";
    collect(udt, "", 0);
    std::vector<expected_member> accepted;
    bool in_union = false;  // the last accepted member is an anonymous union
    for (const expected_member& m : flat) {
      const bool overlaps = std::any_of(accepted.begin(), accepted.end(), [&](const expected_member& a) {
        return m.offset < a.offset + a.size && a.offset < m.offset + m.size;
      });
      if (is_union || !overlaps) {
        accepted.push_back(m);
        in_union = false;
        continue;
      }
      expected_member& last = accepted.back();
      if (in_union && m.offset >= last.offset && m.offset < last.offset + last.size) {
        last.size = std::max(last.offset + last.size, m.offset + m.size) - last.offset;
        continue;
      }
      // Members falling back onto an offset taken are an anonymous union from the first member
      // at that offset to the end: one member of the structure, as large as the union.
      auto first = std::find_if(accepted.begin(), accepted.end(), [&](const expected_member& a) { return a.offset == m.offset; });
      if (first == accepted.end() ||
          std::any_of(first, accepted.end(), [&](const expected_member& a) { return a.offset < m.offset; })) {
        incomplete = true;
        continue;
      }
      uint64_t end = m.offset + m.size;
      for (auto a = first; a != accepted.end(); ++a) end = std::max(end, a->offset + a->size);
      accepted.erase(first, accepted.end());
      accepted.push_back({"", m.offset, end - m.offset});
      in_union = true;
    }
    members = accepted;
  }

  std::vector<expected_member> members;
  bool incomplete = false;
  bool is_union = false;

private:
  void collect(uint32_t udt, const std::string& prefix, uint64_t base) {
    const pdb_record* r = types.at(types.definition(udt));
    const pdb_record* list = r ? types.at(types.field_list(*r)) : nullptr;
    if (!list) return;
    for (const pdb_field& f : list->fields) {
      if (f.leaf == "LF_MEMBER") {
        uint64_t size = types.size_of(f.type);
        if (auto bits = types.bit_field(f.type)) {
          if (bits->second != 0) {
            incomplete = true;
            continue;
          }
          size = types.size_of(bits->first);
        }
        const std::string name = f.name.empty() || prefix.empty() ? f.name : prefix + "::" + f.name;
        flat.push_back({name, base + f.offset, size});
      } else if (f.leaf == "LF_BCLASS") {
        const pdb_record* b = types.at(types.definition(f.type));
        const std::string name = prefix.empty() ? b->name : prefix + "::" + b->name;
        collect(f.type, name, base + f.offset);
      } else if (f.leaf == "LF_VBCLASS" || f.leaf == "LF_IVBCLASS") {
        incomplete = true;
      } else if (f.leaf == "LF_VFUNCTAB") {
        flat.push_back({"___VTable", base, types.size_of(f.type)});
      }
    }
  }

  const pdb_types_t& types;
  std::vector<expected_member> flat;
};

bool fits_32_bits(uint64_t value, bool is_unsigned, uint64_t size) {
  if (size <= 4) return true;
  if (is_unsigned) return value <= UINT32_MAX;
  const int64_t s = static_cast<int64_t>(value);
  return s >= INT32_MIN && s <= static_cast<int64_t>(UINT32_MAX);
}

class Agreement : public TypeTest, public testing::WithParamInterface<const char*> {
protected:
  // What a load of the own PDB does with its types and static symbols.
  void import_everything() {
    DIA::types_t types;
    for (enum SymTagEnum tag : {SymTagUDT, SymTagEnum, SymTagTypedef})
      for (const auto& symbol : children(global_, tag)) DIA::CollectType(types, DIA::DiaSymbol(symbol));
    DIA::CreateTypes(types);
    DIA::static_names_t names;
    for (enum SymTagEnum tag : {SymTagFunction, SymTagData, SymTagPublicSymbol, SymTagThunk})
      for (const auto& symbol : children(global_, tag)) DIA::ApplySymbol(symbol, DIA::DiaSymbol(symbol), &names);
    for (const auto& [address, name] : names) set_address_name(address, name);
  }

  std::string host_name(uint32_t index) { return DIA::QualifiedTypeName(DIA::SymbolById(index)); }
};

TEST_P(Agreement, StructuresAndEnumerationsAgreeWithLlvmPdbutil) {
  open_fixture(GetParam());
  pdb_types_t types;
  ASSERT_TRUE(types.read(fixture_file(GetParam(), ".pdb")));
  ASSERT_NO_THROW(import_everything());
  EXPECT_GT(function_count, 0u);
  EXPECT_GT(data_count, 0u);

  int structures = 0, enumerations = 0;
  for (const auto& [index, record] : types.records) {
    if (types.is_forward(record) || types.definition(index) != index) continue;
    const std::string name = host_name(index);
    SCOPED_TRACE(record.leaf + " " + record.name + " as " + name);
    if (pdb_types_t::is_udt(record)) {
      ++structures;
      const int32_t id = find_struct_by_name(name.c_str());
      ASSERT_NE(id, -1);
      host_struct_record_t* s = host_get_struct(id);
      const expected_layout_t expected(types, index);
      // The padding after the last member (an empty class's one byte) is one anonymous
      // member more, so that the structure is as large as the type.
      const bool padded = s->member_count == expected.members.size() + 1;
      ASSERT_EQ(s->member_count - (padded ? 1 : 0), expected.members.size());
      uint64_t end = 0;
      for (uint32_t i = 0; i < expected.members.size(); ++i) {
        const host_member_record_t* m = host_member_by_index(s, i);
        const expected_member& e = expected.members[i];
        const std::string member_name = host_member_name(m);
        if (e.name == "___VTable") EXPECT_EQ(member_name.rfind(e.name, 0), 0u) << member_name;
        else EXPECT_EQ(member_name, e.name);
        const uint64_t offset = expected.is_union ? 0 : m->start_offset;
        const uint64_t size = expected.is_union ? m->end_offset : m->end_offset - m->start_offset;
        EXPECT_EQ(offset, e.offset) << e.name;
        EXPECT_EQ(size, e.size) << e.name;
        end = std::max(end, offset + size);
      }
      if (padded) {
        const host_member_record_t* pad = host_member_by_index(s, s->member_count - 1);
        EXPECT_STREQ(host_member_name(pad), "");
        EXPECT_EQ(host_get_member_type(pad), nullptr);
        if (!expected.is_union) {
          EXPECT_EQ(pad->start_offset, end);
        }
      }
      EXPECT_EQ(host_struct_size(s), types.sizeof_of(record));
      const char* comment = host_get_struct_comment(id, 0);
      EXPECT_EQ(comment != nullptr && std::string(comment) == "incomplete", expected.incomplete);
    } else if (record.leaf == "LF_ENUM") {
      ++enumerations;
      const int32_t id = find_enum_by_name(name.c_str());
      ASSERT_NE(id, -1);
      const pdb_record* list = types.at(types.field_list(record));
      ASSERT_NE(list, nullptr);
      const uint32_t underlying = types.underlying(record);
      bool incomplete = false;
      uint32_t present = 0;
      for (const pdb_field& f : list->fields) {
        if (!fits_32_bits(f.value, pdb_types_t::is_unsigned_simple(underlying), types.size_of(underlying)))
          incomplete = true;
        const type_id_t c = host_enum_const_by_name(f.name.c_str());
        ASSERT_NE(c, NO_NODE) << f.name;
        if (host_enum_const_enum(c) != static_cast<type_id_t>(id)) {
          // the name was taken by a constant of another enumeration
          incomplete = true;
          continue;
        }
        ++present;
        EXPECT_EQ(host_enum_const_value(c), static_cast<uint32_t>(f.value)) << f.name;
      }
      EXPECT_EQ(host_enum_const_count(id), present);
      EXPECT_EQ(host_enum_width(id), types.size_of(underlying));
      const char* comment = host_get_enum_comment(id, 0);
      EXPECT_EQ(comment != nullptr && std::string(comment) == "incomplete", incomplete);
    }
  }
  EXPECT_GT(structures, 0);
  EXPECT_GT(enumerations, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Agreement, testing::Values("pdb_c", "pdb_cpp", "diatype_basic"));

} // namespace
} // namespace dia_types_test
