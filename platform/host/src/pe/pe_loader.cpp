// Loads a PE32 image into a new database.
//
// Sections become segments at the image base (bytes without value where the file has
// none). The import address table is split off the section that holds it into a segment
// of external definitions (".idata", type 1), where the imports are looked for: each slot
// becomes a dword named "__imp_" + the import's name. The imports themselves get a second
// segment of external definitions ("extern") after the image: one 4-byte item per imported
// function, named after the import; each slot holds the address of its item, as the system
// loader's binding would leave it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>

#include "database/database.h"
#include "pe/pe_image.h"
#include "win32/files.h"
#include "zelk/host_session.h"

namespace zelk {

namespace {

constexpr char kPeHeaderNode[] = "$ PE header";
constexpr uint32_t kImageBaseIndex = 0xFFFFFFFEu;  // index -2, tag 'A'
constexpr address_t kExternAlign = 0x10;

std::string hex_text(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

std::string module_stem(const std::string& dll) {
  std::string s = dll;
  if (auto dot = s.rfind('.'); dot != std::string::npos) s.resize(dot);
  return s;
}

// Names ea; when the name is invalid it is corrected, when taken another address has it
// and a suffix makes it unique.
void name_address(address_t ea, std::string name) {
  if (!is_valid_name(name) && !validate_name(name)) return;
  if (db().set_name(ea, name) == SetName::ok) return;
  for (int i = 1; i < 1000; ++i)
    if (db().set_name(ea, name + "_" + std::to_string(i)) == SetName::ok) return;
}

struct RvaRange {
  uint32_t start = 0, end = 0;  // empty when start == end
};

// From the first slot of the import address table to the end of the last.
RvaRange import_table_range(const pe::Image& img) {
  RvaRange r{UINT32_MAX, 0};
  for (const auto& m : img.imports)
    for (const auto& imp : m.imports) {
      r.start = std::min(r.start, imp.iat_rva);
      r.end = std::max<uint32_t>(r.end, imp.iat_rva + 4);  // slots are checked to lie in the image
    }
  return r.start < r.end ? r : RvaRange{};
}

void load_sections(const pe::Image& img, std::span<const uint8_t> file) {
  Database& d = db();
  const RvaRange iat = import_table_range(img);
  for (const pe::Section& s : img.sections) {
    address_t start = img.image_base + s.rva;
    address_t end = start + s.virtual_size;  // checked to stay within the 32-bit space
    bool code = s.is_code();
    std::string name = s.name.empty() ? std::string(code ? ".text" : ".data") : s.name;
    const char* sclass = code ? "CODE" : ((s.characteristics & pe::kScnUninitialized) ? "BSS" : "DATA");
    uint8_t type = code ? HOST_SEG_CODE : HOST_SEG_DATA;
    if (iat.start < iat.end && iat.start >= s.rva && iat.end - s.rva <= s.virtual_size) {
      // The import address table: a segment of its own, the section's rest around it.
      address_t lo = img.image_base + iat.start, hi = img.image_base + iat.end;
      if (start < lo) d.add_segment(start, lo, name, sclass, type);
      d.add_segment(lo, hi, ".idata", "XTRN", HOST_SEG_XTRN);
      if (hi < end) d.add_segment(hi, end, name, sclass, type);
    } else {
      d.add_segment(start, end, name, sclass, type);
    }
    if (s.raw_size) d.space().put_bytes(start, file.subspan(s.raw_offset, s.raw_size));
  }
}

uint64_t aligned_up(uint64_t address) { return (address + kExternAlign - 1) & ~uint64_t(kExternAlign - 1); }

// Where the imports' segment of size bytes goes: after the image as SizeOfImage gives it, else
// (a SizeOfImage that leaves no room below the top of memory) after the last section, else
// below the image. Nothing when none of these has room.
std::optional<address_t> extern_segment_start(const pe::Image& img, uint64_t size, std::string& said) {
  uint64_t sections_end = img.image_base;
  for (const auto& s : img.sections)
    sections_end = std::max<uint64_t>(sections_end, uint64_t(img.image_base) + s.rva + s.virtual_size);
  const uint64_t after_image = aligned_up(std::max<uint64_t>(uint64_t(img.image_base) + img.size_of_image, sections_end));
  if (after_image + size <= 0xFFFFFFFFull) return static_cast<address_t>(after_image);
  if (aligned_up(sections_end) + size <= 0xFFFFFFFFull) {
    said = "SizeOfImage 0x" + hex_text(img.size_of_image) +
           " leaves no room for the imports after the image: they are placed after the last section";
    return static_cast<address_t>(aligned_up(sections_end));
  }
  said = "the image leaves no room for the imports after it";
  const uint64_t below = (uint64_t(img.image_base) - std::min<uint64_t>(img.image_base, size)) & ~uint64_t(kExternAlign - 1);
  if (below > 0 && below + size <= img.image_base) {
    said += ": they are placed below it";
    return static_cast<address_t>(below);
  }
  return std::nullopt;
}

// The imports: an item each in a segment of external definitions, and their slots of the
// import address table pointing there and named. Returns what could not be made, if anything.
std::string load_imports(const pe::Image& img) {
  size_t count = 0;
  for (const auto& m : img.imports) count += m.imports.size();
  if (count == 0) return {};
  Database& d = db();
  std::string said;
  std::optional<address_t> start = extern_segment_start(img, count * 4, said);
  if (start && !d.add_segment(*start, static_cast<address_t>(*start + count * 4), "extern", "XTRN", HOST_SEG_XTRN))
    start.reset();
  if (!start) {
    if (said.empty()) said = "the imports' segment cannot be made";
    said += ": " + std::to_string(count) +
            (count == 1 ? " import has no item of its own" : " imports have no item of their own") +
            "; only the import address table is named";
  }

  address_t ea = start.value_or(0);
  for (const auto& m : img.imports) {
    for (const auto& imp : m.imports) {
      std::string name = imp.name.empty() ? module_stem(m.dll) + "_" + std::to_string(imp.ordinal) : imp.name;
      address_t slot = img.image_base + imp.iat_rva;
      if (start) {
        d.space().make_item(ea, 4, HOST_FF_DATA, HOST_FF_DATA | HOST_DT_DWORD << 28);
        name_address(ea, name);
        d.set_comment(ea, "imported from " + m.dll, false);
        uint8_t value[4] = {uint8_t(ea), uint8_t(ea >> 8), uint8_t(ea >> 16), uint8_t(ea >> 24)};
        d.undefine(slot, 4);
        d.space().put_bytes(slot, value);
        ea += 4;
      } else {
        d.undefine(slot, 4);
      }
      d.space().make_item(slot, 4, HOST_FF_DATA, HOST_FF_DATA | HOST_DT_DWORD << 28 | HOST_REPR_OFFSET << 20);
      name_address(slot, "__imp_" + name);
    }
  }
  return said;
}

void store_header(const pe::Image& img, const std::string& path) {
  Database& d = db();
  node_id_t node = d.nodes().find_or_create(kPeHeaderNode);
  d.nodes().set_value(node, std::string_view(reinterpret_cast<const char*>(img.nt_headers), pe::kNtHeaders32Size));
  d.nodes().set_altval(node, kImageBaseIndex, 'A', img.image_base);
  d.set_input_path(path);
}

void add_entry_point(const pe::Image& img) {
  if (!img.entry_rva) return;
  address_t ea = img.image_base + img.entry_rva;
  if (!db().segment_at(ea)) return;
  db().entries().push_back({ea, 0, "start"});
  if (!db().name(ea)) name_address(ea, "start");
}

std::string absolute_path(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

}  // namespace

ZELK_HOST_API void new_database() { db().reset(); }

ZELK_HOST_API LoadResult load_pe_image(std::span<const uint8_t> image, const std::string& path) {
  LoadResult r;
  try {
    db().reset();
    std::string fault;
    auto img = pe::parse(image, fault);
    if (!img) {
      r.error = path + ": " + fault;
      return r;
    }
    for (const std::string& warning : img->warnings) r.warnings.push_back(path + ": " + warning);
    load_sections(*img, image);
    if (std::string said = load_imports(*img); !said.empty()) r.warnings.push_back(path + ": " + said);
    store_header(*img, path);
    add_entry_point(*img);
    r.ok = true;
  } catch (const std::exception& e) {
    db().reset();
    r.error = path + ": " + e.what();
  }
  return r;
}

ZELK_HOST_API LoadResult load_pe_file(const std::string& path) {
  LoadResult r;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    db().reset();
    r.error = path + ": no such file";
    return r;
  }
  if (std::filesystem::is_directory(path, ec)) {
    db().reset();
    r.error = path + ": is a directory, not a file";
    return r;
  }
  // Only a regular file: a fifo would block in open and a device would read without end.
  win32::regular_file_t file(path.c_str());
  if (!file.is_open()) {
    db().reset();
    r.error = file.refusal() == win32::regular_file_t::not_regular ? path + ": not a regular file"
                                                                     : path + ": cannot be opened for reading";
    return r;
  }
  std::vector<uint8_t> bytes;
  if (!file.read_all(bytes)) {
    db().reset();
    r.error = path + ": read error";
    return r;
  }
  r = load_pe_image(bytes, absolute_path(path));
  // Errors name the file as the user gave it.
  if (!r.ok && r.error.starts_with(absolute_path(path) + ": "))
    r.error = path + r.error.substr(absolute_path(path).size());
  for (std::string& warning : r.warnings)
    if (warning.starts_with(absolute_path(path) + ": ")) warning = path + warning.substr(absolute_path(path).size());
  return r;
}

}  // namespace zelk
