// Bad input: the same walk over every table and symbol runs on a few hundred seeded mutations
// of the fixture PDBs and on hostile PDBs built here. Each one either opens and is walked to
// the end or is refused with a failure HRESULT; nothing crashes, hangs or leaks.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>

#include "dia_access.h"
#include "msf_patch.h"
#include "pdb_builder.h"
#include "walk.h"
#include "file_bytes.h"

namespace zelk::test {
namespace {

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void mutate(std::vector<uint8_t>& b, std::mt19937& rng) {
  auto pick = [&](size_t n) { return n ? static_cast<size_t>(rng() % n) : 0; };
  static const uint32_t interesting[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x1000, 0x7FFF, 0x8000, 0xFFFF,
                                         0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  switch (rng() % 6) {
    case 0:  // a few flipped bytes
      for (int i = 1 + static_cast<int>(rng() % 8); i > 0; --i) b[pick(b.size())] ^= static_cast<uint8_t>(1 + rng() % 255);
      break;
    case 1:  // counts, sizes and indexes set to edge values
      for (int i = 1 + static_cast<int>(rng() % 4); i > 0; --i)
        put32(b, pick(b.size() / 4) * 4, interesting[rng() % std::size(interesting)]);
      break;
    case 2:  // truncated
      b.resize(1 + pick(b.size() - 1));
      break;
    case 3: {  // one block copied over another
      size_t blocks = b.size() / 4096;
      if (blocks > 1) {
        size_t from = pick(blocks) * 4096, to = pick(blocks) * 4096;
        std::copy(b.begin() + from, b.begin() + from + 4096, b.begin() + to);
      }
      break;
    }
    case 4: {  // a run of zeros
      size_t at = pick(b.size()), n = std::min(b.size() - at, 16 + pick(240));
      std::fill(b.begin() + at, b.begin() + at + n, 0);
      break;
    }
    default:  // the stream directory (its block is named in the superblock) hit
      if (b.size() > 0x38) {
        uint32_t block = b[0x34] | b[0x35] << 8 | b[0x36] << 16 | b[0x37] << 24;
        size_t at = static_cast<size_t>(block) * 4096 + pick(64) * 4;
        if (at + 4 <= b.size()) {
          uint32_t dir_block = b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24;
          size_t d = static_cast<size_t>(dir_block) * 4096 + pick(256) * 4;
          if (d + 4 <= b.size()) put32(b, d, interesting[rng() % std::size(interesting)]);
        }
      }
      break;
  }
}

class Robustness : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }

  // Opens and walks a file; a refusal must be a failure HRESULT, and nothing may stay alive.
  void walk(const std::string& path, const std::string& what, int& loaded, int& refused) {
    long before = zelk_dia_live_objects();
    std::u16string w = wide(path);
    HRESULT hr = E_FAIL;
    zelk::inspect::WalkStats stats = zelk::inspect::walk_file(w.c_str(), false, hr, 5000);
    if (hr == S_OK) {
      ++loaded;
    } else {
      EXPECT_TRUE(FAILED(hr)) << what << ": refused with a success code " << std::hex << hr;
      ++refused;
    }
    (void)stats;
    EXPECT_EQ(zelk_dia_live_objects(), before) << what << ": objects leaked";
  }
};

TEST_F(Robustness, SeededMutationsOfTheFixtures) {
  const std::string inputs[] = {fixture_pdb("pdb_c"), fixture_pdb("pdb_cpp"), fixture_pdb("pdb_opt"),
                                env("ZELK_PDB_YAML") + "/msvc_lines.pdb"};
  constexpr int per_input = 100;
  TempFile out("mutated.pdb");
  int loaded = 0, refused = 0;
  for (size_t n = 0; n < std::size(inputs); ++n) {
    std::vector<uint8_t> original = read_bytes(inputs[n]);
    ASSERT_GT(original.size(), 4096u) << inputs[n];
    for (int seed = 0; seed < per_input; ++seed) {
      std::mt19937 rng(static_cast<uint32_t>(n * 1000 + seed));
      std::vector<uint8_t> bytes = original;
      for (int k = 1 + static_cast<int>(rng() % 3); k > 0 && !bytes.empty(); --k) mutate(bytes, rng);
      write_bytes(out.path, bytes);
      walk(out.path, inputs[n] + " seed " + std::to_string(seed), loaded, refused);
    }
  }
  std::cout << "mutations: " << loaded << " opened and walked, " << refused << " refused\n";
  EXPECT_GT(loaded, 0);
  EXPECT_GT(refused, 0);
}

namespace record_kind {
constexpr uint16_t S_END = 0x0006, S_GPROC32 = 0x1110, S_BLOCK32 = 0x1103, S_REGREL32 = 0x1111;
}  // namespace record_kind

TEST_F(Robustness, HostileBuiltInputs) {
  PdbBuilder b;
  b.add_section(".text", 0x1000, 0x100000, 0x60000020);
  // an argument list that claims four billion entries
  uint32_t args = b.add_type(0x1201, Rec().u32(0xFFFFFFFFu).u32(0x74));
  uint32_t fn = b.add_type(0x1008, Rec().u32(0x74).u8(0).u8(0).u16(0xFFFF).u32(args));
  // one method list of 2000 entries named by 2000 members: far more members than any type has
  Rec list;
  for (int i = 0; i < 2000; ++i) list.u16(3).u16(0).u32(fn);
  uint32_t methods = b.add_type(0x1206, list);
  Rec fields;
  for (int i = 0; i < 2000; ++i) fields.u16(0x150f).u16(2000).u32(methods).str("m");
  uint32_t field_list = b.add_type(0x1203, fields);
  uint32_t many = b.add_type(0x1505, Rec().u16(0xFFFF).u16(0).u32(field_list).u32(0).u32(0).number(8).str("Many"));
  // a size of 2^63 and an array of elements of size 0
  b.add_type(0x1505, Rec().u16(0).u16(0).u32(0).u32(0).u32(0).u16(0x800a).u32(0).u32(0x80000000u).str("Huge"));
  uint32_t empty = b.add_type(0x1505, Rec().u16(0).u16(0).u32(0).u32(0).u32(0).number(0).str("Empty"));
  b.add_type(0x1503, Rec().u32(empty).u32(0x75).u16(0x8004).u32(0xFFFFFFFFu).str(""));
  auto& m = b.add_module("deep.obj");
  b.add_symbol(m, record_kind::S_GPROC32,
               Rec().u32(0).u32(0).u32(0).u32(0x10000).u32(0).u32(0).u32(fn).u32(0).u16(1).u8(0).str("deep"));
  for (int i = 0; i < 5000; ++i)  // nested deeper than any scope tree is followed
    b.add_symbol(m, record_kind::S_BLOCK32, Rec().u32(0).u32(0).u32(0x10000 - i).u32(i).u16(1).str(""));
  b.add_symbol(m, record_kind::S_REGREL32, Rec().u32(8).u32(0xDEAD).u16(22).str("dangling_type"));
  for (int i = 0; i < 5001; ++i) b.add_symbol(m, record_kind::S_END, Rec());
  b.add_symbol(m, record_kind::S_END, Rec());  // one more record_kind::S_END than scopes
  b.add_symbol(m, record_kind::S_GPROC32,
               Rec().u32(0).u32(0).u32(0).u32(0x10).u32(0).u32(0).u32(0x7FFFFFF).u32(0x20000).u16(9).u8(0).str("bad_type_and_section"));
  TempFile file("hostile.pdb");
  std::string error;
  ASSERT_TRUE(b.write(file.path, error)) << error;

  Session s = open_pdb(file.path);
  ASSERT_TRUE(s) << std::hex << s.hr;
  Symbol t = by_id(s.session.get(), many);
  ASSERT_TRUE(t);
  ComPtr<IDiaEnumSymbols> e;
  ASSERT_EQ(t->findChildren(SymTagNull, nullptr, nsNone, e.out()), S_OK);
  LONG count = 0;
  e->get_Count(&count);
  EXPECT_EQ(count, 1 << 18);  // the member limit
  Symbol proc = by_id(s.session.get(), b.next_type_index() - 1);  // the array type: count 0 for size-0 elements
  EXPECT_EQ(dword(proc.get(), &IDiaSymbol::get_count), 0u);
  Symbol deep = find(s.session.get(), SymTagFunction, "deep");
  Symbol type = symbol_of(deep.get(), &IDiaSymbol::get_type);
  EXPECT_LE(dword(type.get(), &IDiaSymbol::get_count).value_or(0), 1u);
  Symbol block;
  EXPECT_EQ(s.session->findSymbolByRVA(0x1000 + 4000, SymTagBlock, block.out()), S_OK);
  Symbol bad = find(s.session.get(), SymTagFunction, "bad_type_and_section");
  EXPECT_FALSE(dword(bad.get(), &IDiaSymbol::get_relativeVirtualAddress));
  EXPECT_FALSE(symbol_of(bad.get(), &IDiaSymbol::get_type));
  s = Session();
  int loaded = 0, refused = 0;
  walk(file.path, "hostile", loaded, refused);
  EXPECT_EQ(loaded, 1);
}

// A module stream that the directory sizes 0xFFFFFFFF (a stream that is not there) would have
// LLVM read through a null block list: the module is left out and named, the rest is read.
TEST_F(Robustness, ModuleStreamSizedAsMissingIsLeftOutAndNamed) {
  std::vector<uint8_t> bytes = read_bytes(fixture_pdb("pdb_c"));
  MsfPatch patch(bytes);
  patch.set_stream_size(patch.first_module_stream(), 0xFFFFFFFFu);
  TempFile file("missing_module.pdb");
  write_bytes(file.path, bytes);
  {
    Session s = open_pdb(file.path);
    ASSERT_TRUE(s) << std::hex << s.hr;
    std::vector<Symbol> compilands = children(global_scope(s.session.get()).get(), SymTagCompiland);
    ASSERT_FALSE(compilands.empty());
    EXPECT_TRUE(children(compilands[0].get()).empty());
    EXPECT_FALSE(children(global_scope(s.session.get()).get(), SymTagPublicSymbol).empty());
    BSTR account = nullptr;
    ASSERT_EQ(s.source->get_lastError(&account), S_OK);
    std::string text = narrow(account);
    SysFreeString(account);
    EXPECT_EQ(text.rfind(file.path + ": damaged, left out: module ", 0), 0u) << text;
    EXPECT_NE(text.find(" (its symbol stream is damaged)"), std::string::npos) << text;
  }
  int loaded = 0, refused = 0;
  walk(file.path, "missing module stream", loaded, refused);
  EXPECT_EQ(loaded, 1);
  // an intact PDB leaves nothing to say
  Session intact = open_pdb(fixture_pdb("pdb_c"));
  BSTR none = nullptr;
  EXPECT_EQ(intact.source->get_lastError(&none), S_FALSE);
}

// A record whose length runs past its stream ends the walk there; LLVM says nothing of it, so
// the model does: what follows the record is named as left out, what precedes it is read.
TEST_F(Robustness, RecordRunningPastItsStreamIsNamed) {
  struct Case {
    const char* what;
    uint32_t (*stream)(const MsfPatch&);
    uint32_t first_record;  // a module stream opens with a signature
    const char* left_out;
  };
  const Case cases[] = {
      {"module symbols", [](const MsfPatch& p) { return p.first_module_stream(); }, 4,
       "the symbols of module "},
      {"global symbols", [](const MsfPatch& p) { return p.stream_u16(3, 20); }, 0,  // the DBI's record stream
       "the global symbols and publics after a damaged record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = read_bytes(fixture_pdb("pdb_c"));
    MsfPatch patch(bytes);
    const uint32_t stream = c.stream(patch);
    patch.set_stream_u32(stream, c.first_record, patch.stream_u16(stream, c.first_record + 2) << 16 | 0xFFF0);
    TempFile file("long_record.pdb");
    write_bytes(file.path, bytes);
    Session s = open_pdb(file.path);
    ASSERT_TRUE(s) << std::hex << s.hr;
    // every module and the publics are asked for, so that both walks run
    for (const Symbol& compiland : children(global_scope(s.session.get()).get(), SymTagCompiland))
      children(compiland.get());
    children(global_scope(s.session.get()).get(), SymTagPublicSymbol);
    BSTR account = nullptr;
    ASSERT_EQ(s.source->get_lastError(&account), S_OK);
    std::string text = narrow(account);
    SysFreeString(account);
    EXPECT_NE(text.find(c.left_out), std::string::npos) << text;
  }
}

// What a walk over the whole PDB finds, to set a damaged PDB beside the intact one.
struct Census {
  size_t compilands = 0, functions = 0, functions_placed = 0, types = 0, lines = 0, named_files = 0;
  bool operator==(const Census&) const = default;
};

void PrintTo(const Census& c, std::ostream* os) {
  *os << c.compilands << " compilands, " << c.functions << " functions (" << c.functions_placed << " placed), "
      << c.types << " types, " << c.lines << " lines, " << c.named_files << " named files";
}

Census census(IDiaSession* session) {
  Census c;
  Symbol scope = global_scope(session);
  c.compilands = children(scope.get(), SymTagCompiland).size();
  for (const Symbol& f : children(scope.get(), SymTagFunction)) {
    ++c.functions;
    c.functions_placed += dword(f.get(), &IDiaSymbol::get_relativeVirtualAddress).has_value();
  }
  c.types = children(scope.get(), SymTagUDT).size() + children(scope.get(), SymTagEnum).size();
  auto lines = table<IDiaEnumLineNumbers>(session, IID_IDiaEnumLineNumbers);
  c.lines = items_of<IDiaEnumLineNumbers, IDiaLineNumber>(lines.get()).size();
  auto files = table<IDiaEnumSourceFiles>(session, IID_IDiaEnumSourceFiles);
  for (auto& f : items_of<IDiaEnumSourceFiles, IDiaSourceFile>(files.get())) {
    BSTR name = nullptr;
    if (f->get_fileName(&name) == S_OK && name && *name) ++c.named_files;
    SysFreeString(name);
  }
  return c;
}

std::string last_error(IDiaDataSource* source) {
  BSTR text = nullptr;
  if (source->get_lastError(&text) != S_OK) return {};
  std::string out = narrow(text);
  SysFreeString(text);
  return out;
}

// A few bytes changed in a real PDB, one structure each: a damaged part is left out and named,
// a header whose count the stream contradicts gives way to the stream (and that is said too),
// and a PDB without its DBI stream is refused with the reason. Nothing reads past what the
// file holds (the sanitizer build says so) and every walk ends.
TEST_F(Robustness, DamageIsReadAsFarAsItGoesAndSaid) {
  enum Outcome { left_out, read_whole, refused };
  struct Case {
    const char* what;
    const char* fixture;  // a fixture's name, or "msvc" for the Visual Studio program
    void (*damage)(MsfPatch&);
    Outcome outcome;
    const char* said;
  };
  const Case cases[] = {
      {"an enum whose underlying type is itself", "pdb_c",
       [](MsfPatch& p) {
         auto [index, payload] = *p.first_type(0x1507);
         p.set_stream_u32(2, payload + 4, index);
       },
       left_out, "1 record of the types (they cannot be decoded)"},
      {"block 0xFFFFFFFF in the section header stream", "pdb_c",
       [](MsfPatch& p) { p.set_stream_block(p.dbi_debug_stream(5), 0, 0xFFFFFFFFu); }, left_out,
       "the addresses of symbols and lines (stream "},
      {"block 0xFFFFFFFF in a module stream", "pdb_c",
       [](MsfPatch& p) { p.set_stream_block(p.first_module_stream(), 0, 0xFFFFFFFFu); }, left_out,
       " (its symbol stream is damaged)"},
      {"block 0xFFFFFFFF in the new frame data", "msvc",
       [](MsfPatch& p) { p.set_stream_block(p.dbi_debug_stream(9), 0, 0xFFFFFFFFu); }, left_out,
       "the frame data (stream "},
      {"a new frame data stream of no bytes", "msvc", [](MsfPatch& p) { p.empty_stream(p.dbi_debug_stream(9)); },
       left_out, "the frame data (stream "},
      {"a new frame data stream sized as missing", "msvc",
       [](MsfPatch& p) { p.empty_stream(p.dbi_debug_stream(9), 0xFFFFFFFFu); }, left_out, "the frame data (stream "},
      {"a section header stream of no bytes", "pdb_c", [](MsfPatch& p) { p.empty_stream(p.dbi_debug_stream(5)); },
       left_out, "the addresses of symbols and lines (stream "},
      {"a superblock counting more blocks than the file holds", "pdb_c",
       [](MsfPatch& p) { p.set_superblock_u32(0x28, 0x8C00001Au); }, refused, "the superblock counts 2348810266 blocks"},
      {"no symbol record stream", "pdb_c", [](MsfPatch& p) { p.set_stream_u16(3, 20, 0xFFFF); }, left_out,
       "the global symbols and publics (the DBI stream names no symbol record stream)"},
      {"a C13 subsection running past the module stream", "pdb_c",
       [](MsfPatch& p) { p.set_stream_u32(p.first_module_stream(), p.first_module_c13() + 4, 0x7FFFFFFF); }, left_out,
       " after a damaged subsection"},
      {"a last type record running past the stream, the header counting it out", "pdb_c",
       [](MsfPatch& p) {
         // the records before it are all the header counts: only the walk's end tells
         uint32_t at = p.stream_u32(2, 4), index = p.stream_u32(2, 8);
         for (const uint32_t end = p.stream_u32(2, 12) - 1; index < end; ++index) at += 2 + p.stream_u16(2, at);
         p.set_stream_u16(2, at, 0xFFF0);
         p.set_stream_u32(2, 12, index);
       },
       left_out, "the types after a damaged record"},
      {"a last module record cut, the file info counting it out", "pdb_c",
       [](MsfPatch& p) {
         // its object file name runs to the end of the module records, without a NUL
         const uint32_t begin = p.dbi_substream(0), end = begin + p.stream_u32(3, 24);
         uint32_t at = begin, last = begin, count = 0;
         for (; at + 64 < end; ++count) {
           last = at;
           at += 64;
           for (int name = 0; name < 2; ++name) {
             while (p.stream_u16(3, at) & 0xFF) ++at;
             ++at;
           }
           at = (at + 3) & ~3u;
         }
         at = last + 64;
         while (p.stream_u16(3, at) & 0xFF) ++at;
         const uint16_t xx = 'x' | 'x' << 8;
         for (++at; at + 1 < end; at += 2) p.set_stream_u16(3, at, xx);
         if (at < end) p.set_stream_u16(3, at - 1, xx);
         p.set_stream_u16(3, p.dbi_file_info(), static_cast<uint16_t>(count - 1));
       },
       left_out, "the modules after a damaged module record"},
      {"a checksum entry naming a file outside the string table", "pdb_c",
       [](MsfPatch& p) { p.set_stream_u32(p.first_module_stream(), *p.first_module_checksums(), 0x7FFFFFF0); },
       left_out, "the lines of a source file of module "},
      {"a checksum entry whose checksum runs past its subsection", "pdb_c",
       [](MsfPatch& p) {
         const uint32_t stream = p.first_module_stream(), at = *p.first_module_checksums() + 4;
         p.set_stream_u16(stream, at, static_cast<uint16_t>((p.stream_u16(stream, at) & 0xFF00) | 0xFF));
       },
       left_out, "the checksum of "},
      {"a string table without its last NUL", "pdb_c",
       [](MsfPatch& p) {
         const uint32_t stream = *p.names_stream(), last = 12 + p.stream_u32(stream, 8) - 1;
         p.set_stream_u16(stream, last - 1, static_cast<uint16_t>((p.stream_u16(stream, last - 1) & 0xFF) | 'x' << 8));
       },
       read_whole, "a name of the string table to the table's end (it has no NUL)"},
      {"block 0xFFFFFFFF in the DBI stream", "pdb_c", [](MsfPatch& p) { p.set_stream_block(3, 0, 0xFFFFFFFFu); },
       refused, "the DBI stream is damaged"},
      {"DBI stream of size 0", "pdb_c", [](MsfPatch& p) { p.set_stream_size(3, 0); }, refused,
       "the DBI stream is empty"},
      {"no section header stream", "pdb_c", [](MsfPatch& p) { p.set_stream_u16(3, p.dbi_debug_entry(5), 0xFFFF); },
       left_out, "the addresses of symbols and lines (the DBI stream names no section header stream)"},
      {"a C13 subsection of length 0 first", "pdb_c",
       [](MsfPatch& p) { p.set_stream_u32(p.first_module_stream(), p.first_module_c13() + 4, 0); }, left_out,
       " after a damaged subsection"},
      {"a structure whose size is an unknown numeric leaf", "pdb_c",
       [](MsfPatch& p) { p.set_stream_u16(2, p.first_type(0x1505)->second + 16, 0x80FF); }, left_out,
       "1 record of the types (they cannot be decoded)"},
      {"a type record of an unknown kind", "pdb_c",
       [](MsfPatch& p) { p.set_stream_u16(2, p.first_type(0x1002)->second - 2, 0x1FFF); }, left_out,
       "1 record of the types (they cannot be decoded)"},
      {"a symbol record of an unknown kind", "pdb_c",
       [](MsfPatch& p) { p.set_stream_u16(p.first_module_stream(), *p.first_module_record({0x1110, 0x110f, 0x1147, 0x1146}) + 2, 0x1FFF); },
       left_out, "1 record of the symbols of module "},
      {"a procedure whose name has no NUL", "pdb_c",
       [](MsfPatch& p) {
         const uint32_t stream = p.first_module_stream(), at = *p.first_module_record({0x1110, 0x110f, 0x1147, 0x1146});
         for (uint32_t i = at + 4 + 35; i < at + 2 + p.stream_u16(stream, at); i += 2) p.set_stream_u16(stream, i, 0x7878);
       },
       left_out, "1 record of the symbols of module "},
      {"a procedure of CodeSize 0xFFFFFFFF", "pdb_c",
       [](MsfPatch& p) {
         p.set_stream_u32(p.first_module_stream(), *p.first_module_record({0x1110, 0x110f, 0x1147, 0x1146}) + 4 + 12,
                          0xFFFFFFFFu);
       },
       left_out, "the lengths of 1 procedure or block (they run past the end of their section)"},
      {"file info counting no modules", "pdb_c", [](MsfPatch& p) { p.set_stream_u16(3, p.dbi_file_info(), 0); },
       read_whole, "module records the DBI stream holds (its file info counts 0)"},
      {"TPI header ending its index range early", "pdb_c",
       [](MsfPatch& p) { p.set_stream_u32(2, 12, p.stream_u32(2, 12) - 5); }, read_whole,
       "type records the TPI stream holds (its header counts "},
      {"named-stream map without /names", "pdb_c",
       [](MsfPatch& p) {
         // the map's hash table keeps its room, with no entry present
         const uint32_t table = 28 + 4 + p.stream_u32(1, 28);
         p.set_stream_u32(1, table, 0);
         for (uint32_t w = 0, words = p.stream_u32(1, table + 8); w < words; ++w) p.set_stream_u32(1, table + 12 + 4 * w, 0);
       },
       read_whole, "the string table found by its signature (the info stream does not name it)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string intact_path = std::string(c.fixture) == "msvc" ? env("ZELK_MSVC_FIXTURES") + "/WriteZipToSetup.pdb"
                                                                     : fixture_pdb(c.fixture);
    std::vector<uint8_t> bytes = read_bytes(intact_path);
    MsfPatch patch(bytes);
    c.damage(patch);
    TempFile file("damaged.pdb");
    write_bytes(file.path, bytes);
    Session s = open_pdb(file.path);
    if (c.outcome == refused) {
      EXPECT_TRUE(FAILED(s.hr)) << std::hex << s.hr;
      EXPECT_NE(last_error(s.source.get()).find(c.said), std::string::npos) << last_error(s.source.get());
      continue;
    }
    ASSERT_TRUE(s) << std::hex << s.hr;
    Census damaged = census(s.session.get());
    // the account is given after the reading, as the faces ask for it
    const std::string account = last_error(s.source.get());
    EXPECT_EQ(account.rfind(file.path + ": damaged, ", 0), 0u) << account;
    EXPECT_NE(account.find(c.said), std::string::npos) << account;
    if (c.outcome == read_whole) {
      Session intact = open_pdb(intact_path);
      EXPECT_EQ(damaged, census(intact.session.get()));
    }
    s = Session();
    int loaded = 0, refused_count = 0;
    walk(file.path, c.what, loaded, refused_count);
    EXPECT_EQ(loaded, 1);
  }
}

// Damage that shows only beside the executable or in what the records are: a section table
// that disagrees with the executable's (which then places everything, as the intact PDB's
// would), id records where the types belong, type references naming records of a kind they
// may not. Each is counted and said; the references are dropped.
TEST_F(Robustness, SectionTableAndRecordKindsAreChecked) {
  struct Case {
    const char* what;
    void (*damage)(MsfPatch&);
    const char* said;
    bool as_intact;  // the walk finds what the intact PDB's does
  };
  const Case cases[] = {
      {"the .text section at 0xFFFFF000",
       [](MsfPatch& p) { p.set_stream_u32(p.dbi_debug_stream(5), 12, 0xFFFFF000u); },
       "left out: the PDB's section table (1 of ", true},
      {"the section header stream's first block at block 0",
       [](MsfPatch& p) { p.set_stream_block(p.dbi_debug_stream(5), 0, 0); }, "left out: the PDB's section table (",
       true},
      {"the TPI stream holding the IPI stream's records",
       [](MsfPatch& p) {
         const std::vector<uint32_t>& ids = p.stream_blocks(4);
         for (size_t n = 0; n < ids.size() && n < p.stream_blocks(2).size(); ++n) p.set_stream_block(2, n, ids[n]);
         if (ids.size() == p.stream_blocks(2).size()) p.set_stream_size(2, p.stream_size(4));
       },
       " of the types (they are id records, which belong in the IPI stream)", false},
      {"a data member whose type is its field list",
       [](MsfPatch& p) {
         for (auto [index, payload] : p.types_of_kind(0x1203))
           if (p.stream_u16(2, payload) == 0x150d) {
             p.set_stream_u32(2, payload + 4, index);
             return;
           }
       },
       "the references of 1 record of the types to records of a kind they cannot name", false},
      {"a structure whose field list is itself",
       [](MsfPatch& p) {
         auto [index, payload] = *p.first_type(0x1505);
         p.set_stream_u32(2, payload + 4, index);
       },
       "the references of 1 record of the types to records of a kind they cannot name", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = read_bytes(fixture_pdb("pdb_c"));
    MsfPatch patch(bytes);
    c.damage(patch);
    // the executable the PDB belongs to beside it, under the same stem
    TempFile file("kinds.pdb"), exe("kinds.exe");
    write_bytes(file.path, bytes);
    write_bytes(exe.path, read_bytes(fixture_exe("pdb_c")));
    Session s = open_pdb(file.path);
    ASSERT_TRUE(s) << std::hex << s.hr;
    Census damaged = census(s.session.get());
    const std::string account = last_error(s.source.get());
    EXPECT_NE(account.find(c.said), std::string::npos) << account;
    if (c.as_intact) {
      Session intact = open_pdb(fixture_pdb("pdb_c"));
      EXPECT_EQ(damaged, census(intact.session.get()));
    }
    s = Session();
    int loaded = 0, refused = 0;
    walk(file.path, c.what, loaded, refused);
    EXPECT_EQ(loaded, 1);
  }
}

// The executable beside an intact PDB whose own section table changed since the link: the
// report names the executable, not the PDB, and calls it damaged only when its table is no
// linker's layout; everything is placed as the executable's table says, and nothing is left out.
TEST_F(Robustness, AChangedExecutableSectionTableIsTheExecutablesToSay) {
  struct Case {
    const char* what;
    uint32_t field;  // offset in the section header
    int32_t delta;
    bool damaged;
  };
  const Case cases[] = {
      {".text one byte shorter", 8, -1, false},
      {".text moved by a page", 12, 0x200, false},
      {".text moved off any alignment", 12, 0x10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> exe_bytes = read_bytes(fixture_exe("pdb_c"));
    uint32_t nt = 0;
    uint16_t optional_size = 0;
    std::memcpy(&nt, exe_bytes.data() + 0x3C, 4);
    std::memcpy(&optional_size, exe_bytes.data() + nt + 20, 2);
    const size_t at = nt + 24 + optional_size + c.field;  // the first section: .text
    uint32_t value = 0;
    std::memcpy(&value, exe_bytes.data() + at, 4);
    value += static_cast<uint32_t>(c.delta);
    std::memcpy(exe_bytes.data() + at, &value, 4);
    TempFile file("sections.pdb"), exe("sections.exe");
    write_bytes(file.path, read_bytes(fixture_pdb("pdb_c")));
    write_bytes(exe.path, exe_bytes);
    Session s = open_pdb(file.path);
    ASSERT_TRUE(s) << std::hex << s.hr;
    const std::string account = last_error(s.source.get());
    const std::string opening = "The executable's section table differs from the copy in its PDB: " + exe.path + " (1 of ";
    EXPECT_EQ(account.rfind(opening, 0), 0u) << account;
    EXPECT_EQ(account.find(": damaged"), std::string::npos) << account;
    EXPECT_EQ(account.find("the executable is damaged") != std::string::npos, c.damaged) << account;
  }
}

// A data member whose type is a field list is dropped, its structure keeps the others.
TEST_F(Robustness, MemberOfTheWrongKindIsDropped) {
  std::vector<uint8_t> bytes = read_bytes(fixture_pdb("pdb_c"));
  MsfPatch patch(bytes);
  uint32_t list = 0;
  for (auto [index, payload] : patch.types_of_kind(0x1203))
    if (patch.stream_u16(2, payload) == 0x150d) {
      patch.set_stream_u32(2, payload + 4, index);
      list = index;
      break;
    }
  ASSERT_NE(list, 0u);
  TempFile file("member_kind.pdb");
  write_bytes(file.path, bytes);
  Session damaged = open_pdb(file.path), intact = open_pdb(fixture_pdb("pdb_c"));
  ASSERT_TRUE(damaged) << std::hex << damaged.hr;
  bool found = false;
  for (const Symbol& udt : children(global_scope(intact.session.get()).get(), SymTagUDT)) {
    std::vector<Symbol> members = children(udt.get(), SymTagData);
    if (members.empty()) continue;
    Symbol twin = by_id(damaged.session.get(), dword(udt.get(), &IDiaSymbol::get_symIndexId).value_or(0));
    ASSERT_TRUE(twin);
    std::vector<Symbol> left = children(twin.get(), SymTagData);
    if (left.size() == members.size()) continue;
    found = true;
    EXPECT_EQ(left.size() + 1, members.size());
    for (const Symbol& m : left) EXPECT_TRUE(symbol_of(m.get(), &IDiaSymbol::get_type));
  }
  EXPECT_TRUE(found);
}

// The checks above find no damage in the PDBs the compilers and linkers here and Visual Studio
// write, read through to the end.
TEST_F(Robustness, IntactPdbsLeaveNothingToSay) {
  for (const std::string& path : {fixture_pdb("pdb_c"), fixture_pdb("pdb_cpp"), fixture_pdb("pdb_opt"),
                                   env("ZELK_MSVC_FIXTURES") + "/WriteZipToSetup.pdb"}) {
    SCOPED_TRACE(path);
    Session s = open_pdb(path);
    ASSERT_TRUE(s) << std::hex << s.hr;
    census(s.session.get());
    int loaded = 0, refused = 0;
    walk(path, path, loaded, refused);
    EXPECT_EQ(last_error(s.source.get()), "");
  }
}

// An enum whose underlying type is itself: following the types from it ends.
TEST_F(Robustness, EnumOfItselfHasNoType) {
  std::vector<uint8_t> bytes = read_bytes(fixture_pdb("pdb_c"));
  MsfPatch patch(bytes);
  auto [index, payload] = *patch.first_type(0x1507);
  patch.set_stream_u32(2, payload + 4, index);
  TempFile file("enum_loop.pdb");
  write_bytes(file.path, bytes);
  Session s = open_pdb(file.path);
  ASSERT_TRUE(s) << std::hex << s.hr;
  Symbol t = by_id(s.session.get(), index);
  ASSERT_TRUE(t);
  int steps = 0;
  while ((t = symbol_of(t.get(), &IDiaSymbol::get_type)) && steps < 100) ++steps;
  EXPECT_LT(steps, 100);
}

// Types whose references come back to them, or unfold into more than any real type: every
// walk down the types a symbol refers to ends, the loop itself answering no type.
TEST_F(Robustness, ReferenceLoopsAreCut) {
  constexpr uint32_t near32 = 0x800A;
  PdbBuilder b;
  uint32_t self = b.add_type(0x1002, Rec().u32(b.next_type_index()).u32(near32));
  uint32_t first = b.next_type_index();
  b.add_type(0x1002, Rec().u32(first + 1).u32(near32));
  b.add_type(0x1001, Rec().u32(first).u16(1));  // a const of the pointer to it
  uint32_t args = b.next_type_index();
  b.add_type(0x1201, Rec().u32(1).u32(args + 2));
  uint32_t returning_itself = b.add_type(0x1008, Rec().u32(args + 2).u8(0).u8(0).u16(1).u32(args));
  b.add_type(0x1002, Rec().u32(returning_itself).u32(near32));
  // 24 levels of a function whose two arguments point to the next level's function
  uint32_t bottom = b.add_type(0x1008, Rec().u32(0x74).u8(0).u8(0).u16(0).u32(0));
  uint32_t level = bottom;
  for (int i = 0; i < 24; ++i) {
    uint32_t pointer = b.add_type(0x1002, Rec().u32(level).u32(near32));
    uint32_t list = b.add_type(0x1201, Rec().u32(2).u32(pointer).u32(pointer));
    level = b.add_type(0x1008, Rec().u32(0x74).u8(0).u8(0).u16(2).u32(list));
  }
  TempFile file("loops.pdb");
  std::string error;
  ASSERT_TRUE(b.write(file.path, error)) << error;
  Session s = open_pdb(file.path);
  ASSERT_TRUE(s) << std::hex << s.hr;
  struct loop_case {
    uint32_t index;
    const char* what;
  };
  for (const loop_case& c : std::vector<loop_case>{{self, "a pointer to itself"},
                                                   {first, "a pointer to a const of itself"},
                                                   {returning_itself, "a function returning a pointer to itself"}}) {
    SCOPED_TRACE(c.what);
    Symbol t = by_id(s.session.get(), c.index);
    ASSERT_TRUE(t);
    int steps = 0;
    while ((t = symbol_of(t.get(), &IDiaSymbol::get_type)) && steps < 100) ++steps;
    EXPECT_LT(steps, 100);
  }
  // written out as a face writes it, the top level would unfold into 2^24 types: references
  // are cut where what they lead to grows past what any real type unfolds into
  std::function<void(IDiaSymbol*, long&)> unfold = [&](IDiaSymbol* t, long& budget) {
    if (!t || --budget <= 0) return;
    unfold(symbol_of(t, &IDiaSymbol::get_type).get(), budget);
    for (const Symbol& arg : children(t, SymTagFunctionArgType)) unfold(symbol_of(arg.get(), &IDiaSymbol::get_type).get(), budget);
  };
  long budget = 1 << 20;
  unfold(by_id(s.session.get(), level).get(), budget);
  EXPECT_GT(budget, (1 << 20) - (1 << 16));
  // the types on the loops are damage, and said to be (five of them); the huge type is not
  EXPECT_NE(last_error(s.source.get()).find("left out: the references to 5 types that refer back to themselves"),
            std::string::npos)
      << last_error(s.source.get());
  // a few levels up from the bottom the arguments keep their types
  Symbol near_bottom = by_id(s.session.get(), bottom + 3 * 3);
  EXPECT_EQ(children(near_bottom.get(), SymTagFunctionArgType).size(), 2u);
  EXPECT_TRUE(symbol_of(children(near_bottom.get(), SymTagFunctionArgType)[0].get(), &IDiaSymbol::get_type));
  s = Session();
  int loaded = 0, refused = 0;
  walk(file.path, "loops", loaded, refused);
  EXPECT_EQ(loaded, 1);
}

}  // namespace
}  // namespace zelk::test
