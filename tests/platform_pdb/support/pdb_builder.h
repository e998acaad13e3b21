// Builds small PDBs for the tests with LLVM's PDB writers: records MSVC writes and clang does
// not (S_REGREL32, S_REGISTER, LF_FRIENDCLS, LF_STRUCTURE2 ...), old FPO data, section
// headers, and hostile inputs (cycles, dangling indexes, absurd counts). Records are given as
// raw bytes, so nothing limits what can be written.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace zelk::test {

// The payload of one record, little-endian.
class Rec {
 public:
  Rec& u8(uint8_t v) { b_.push_back(v); return *this; }
  Rec& u16(uint16_t v) { return raw(&v, 2); }
  Rec& u32(uint32_t v) { return raw(&v, 4); }
  Rec& i32(int32_t v) { return raw(&v, 4); }
  Rec& str(const std::string& s) {
    b_.insert(b_.end(), s.begin(), s.end());
    b_.push_back(0);
    return *this;
  }
  // A numeric leaf in the smallest form that holds the value.
  Rec& number(int64_t v);
  Rec& unsigned_number(uint64_t v);
  Rec& bytes(const std::vector<uint8_t>& v) {
    b_.insert(b_.end(), v.begin(), v.end());
    return *this;
  }
  const std::vector<uint8_t>& data() const { return b_; }

 private:
  Rec& raw(const void* p, size_t n) {
    auto q = static_cast<const uint8_t*>(p);
    b_.insert(b_.end(), q, q + n);
    return *this;
  }
  std::vector<uint8_t> b_;
};

// A record with its length and kind, padded to 4 bytes (LF_PAD bytes for type records).
std::vector<uint8_t> record(uint16_t kind, const Rec& payload, bool type_padding);

struct LineEntry {
  uint32_t offset;
  uint32_t line;
};

class PdbBuilder {
 public:
  struct Module {
    std::string name;
    std::string obj;
    std::vector<uint8_t> symbols;
    struct Lines {
      std::string file;
      uint8_t checksum_kind;  // 0 none, 1 MD5, 2 SHA1, 3 SHA-256
      std::vector<uint8_t> checksum;
      uint16_t section;
      uint32_t offset;
      uint32_t code_size;
      std::vector<LineEntry> entries;
    };
    std::vector<Lines> lines;
  };

  PdbBuilder();
  ~PdbBuilder();

  uint32_t age = 1;
  uint32_t signature = 0x5EED;
  uint8_t guid[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8};

  // Appends a TPI record; returns its type index.
  uint32_t add_type(uint16_t leaf, const Rec& payload);
  uint32_t next_type_index() const { return 0x1000 + static_cast<uint32_t>(types_.size()); }
  uint32_t add_id(uint16_t leaf, const Rec& payload);  // IPI
  Module& add_module(const std::string& name, const std::string& obj = "");
  // Appends a symbol record to the module; returns its offset in the module stream.
  uint32_t add_symbol(Module& m, uint16_t kind, const Rec& payload);
  void add_section(const std::string& name, uint32_t virtual_address, uint32_t size, uint32_t characteristics);
  void add_old_fpo(uint32_t rva, uint32_t size, uint32_t locals_dwords, uint16_t params_dwords, uint16_t attributes);
  // New frame data (flags: 1 SEH, 2 C++ EH, 4 function start); the program goes to the string table.
  void add_new_frame(uint32_t rva, uint32_t size, uint32_t locals, uint32_t flags, const std::string& program);
  void add_public(const std::string& name, uint16_t section, uint32_t offset, uint16_t flags);
  void add_global(uint16_t kind, const Rec& payload);

  // Writes the PDB; false with a message when LLVM's writer refuses.
  bool write(const std::string& path, std::string& error);

 private:
  std::vector<std::vector<uint8_t>> types_, ids_, globals_;
  std::deque<Module> modules_;
  struct Section {
    std::string name;
    uint32_t va, size, characteristics;
  };
  std::vector<Section> sections_;
  struct Fpo {
    uint32_t rva, size, locals;
    uint16_t params, attributes;
  };
  std::vector<Fpo> fpo_;
  struct NewFrame {
    uint32_t rva, size, locals, flags;
    std::string program;
  };
  std::vector<NewFrame> new_frames_;
  struct Public {
    std::string name;
    uint16_t section;
    uint32_t offset;
    uint16_t flags;
  };
  std::vector<Public> publics_;
};

// A temporary file path for one test (removed by the caller's TempFile).
struct TempFile {
  std::string path;
  explicit TempFile(const std::string& name);
  ~TempFile();
};

}  // namespace zelk::test
