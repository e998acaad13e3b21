// A PE32 (x86) image read from a file's bytes and checked before anything of it is
// trusted: headers, sections and imports, as offsets and values, without the database.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zelk::pe {

constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kMagicPE32 = 0x010B;
constexpr uint16_t kMagicPE32Plus = 0x020B;
constexpr size_t kNtHeaders32Size = 248;  // signature, file header, optional header (224)
constexpr uint32_t kScnCode = 0x00000020;
constexpr uint32_t kScnUninitialized = 0x00000080;
constexpr uint32_t kScnExecute = 0x20000000;

struct Section {
  std::string name;        // up to 8 characters
  uint32_t rva = 0;
  uint32_t virtual_size = 0;  // bytes the section covers in memory (never 0)
  uint32_t raw_offset = 0;    // in the file
  uint32_t raw_size = 0;      // bytes of the file mapped at rva (<= virtual_size)
  uint32_t characteristics = 0;
  bool is_code() const { return characteristics & (kScnCode | kScnExecute); }
};

struct Import {
  std::string name;            // empty for an import by ordinal
  uint16_t ordinal = 0;        // for an import by ordinal
  uint32_t iat_rva = 0;        // its slot of the import address table
};

struct ImportModule {
  std::string dll;
  std::vector<Import> imports;
};

struct Image {
  uint32_t image_base = 0;
  uint32_t entry_rva = 0;       // 0: none
  uint32_t size_of_image = 0;
  uint32_t section_alignment = 0;
  uint16_t subsystem = 0;
  uint8_t nt_headers[kNtHeaders32Size] = {};  // IMAGE_NT_HEADERS32 as stored in the database
  std::vector<Section> sections;
  std::vector<ImportModule> imports;
  std::vector<std::string> warnings;  // damage the reader got past, said for the user
};

// Reads the image; on failure returns nothing and sets fault to a short description
// ("not a PE file: no MZ signature", "truncated: ...", ...).
std::optional<Image> parse(std::span<const uint8_t> file, std::string& fault);

}  // namespace zelk::pe
