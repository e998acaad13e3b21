/*
 * Turns the bytes of a 32-bit x86 PE file into an Image: header fields, sections sorted by RVA,
 * and imports. parse() goes from the DOS header to the PE headers, the section table and the
 * import directory, and tests that each header lies in the file before reading it. The first
 * failure ends it with a message in fault and no Image; oddities it can live with go to the
 * warnings. ImportReader finds its tables by RVA through the sections, so it runs only once they
 * are checked, sorted and widened.
 */
#include "pe/pe_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zelk::pe {

namespace {

// Limits against hostile tables: far beyond any real program, small enough to stay quick.
// (Lookup tables may alias each other, so the imports are limited in all, not per module.)
constexpr size_t kMaxImportModules = 4096;
constexpr size_t kMaxImports = 65536;
// The terminating NUL has to come within this many bytes, so the longest name accepted has 4095
// characters.
constexpr size_t kMaxImportName = 4096;

std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

// Little-endian reads at file offsets. u16() and u32() check nothing themselves: has() must have
// covered the bytes first.
struct Reader {
  std::span<const uint8_t> data;
  // Subtracts instead of adding, so a huge off or len cannot wrap round and seem to fit.
  bool has(uint64_t off, uint64_t len) const { return off <= data.size() && len <= data.size() - off; }
  uint16_t u16(uint64_t off) const { return data[off] | data[off + 1] << 8; }
  uint32_t u32(uint64_t off) const {
    return data[off] | data[off + 1] << 8 | data[off + 2] << 16 | uint32_t(data[off + 3]) << 24;
  }
};

const char* machine_name(uint16_t m) {
  switch (m) {
    case 0x8664: return "x86-64";
    case 0x0200: return "IA-64";
    case 0x01C0: return "ARM";
    case 0x01C4: return "ARM Thumb-2";
    case 0xAA64: return "ARM64";
    case 0x0000: return "unknown";
    default: return "not x86";
  }
}

// Reads the import directory by RVA. It holds references, so the Reader and the sections must
// outlive it and the sections must stay unchanged meanwhile.
class ImportReader {
 public:
  ImportReader(const Reader& file, const std::vector<Section>& sections) : file_(file), sections_(sections) {}

  // The file bytes from rva to the end of its section's raw data; empty when rva is not
  // backed by the file.
  std::span<const uint8_t> at(uint32_t rva) const {
    for (const Section& s : sections_) {
      // The first test keeps the subtraction from wrapping. As raw_size is at most virtual_size
      // and sections do not overlap, at most one section matches. An RVA in the zero-filled tail
      // of a section matches none.
      if (rva >= s.rva && rva - s.rva < s.raw_size) {
        uint32_t delta = rva - s.rva;
        return file_.data.subspan(s.raw_offset + delta, s.raw_size - delta);
      }
    }
    return {};
  }
  // Unlike at(), this also accepts memory with no file bytes behind it, which is enough for
  // address slots: they are located here, not read.
  bool in_image(uint32_t rva, uint32_t len) const {
    for (const Section& s : sections_)
      if (rva >= s.rva && uint64_t(rva - s.rva) + len <= s.virtual_size) return true;
    return false;
  }
  // On false, out keeps its value. The four bytes must lie in the raw data of a single section.
  bool u32(uint32_t rva, uint32_t& out) const {
    auto b = at(rva);
    if (b.size() < 4) return false;
    out = b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
    return true;
  }
  bool text(uint32_t rva, std::string& out) const {
    auto b = at(rva);
    size_t n = 0;
    while (n < b.size() && n < kMaxImportName && b[n]) ++n;
    // No NUL before the raw data or the limit ended: out is left alone. An empty text still counts
    // as found, so callers that need a name test for that.
    if (n == b.size() || n == kMaxImportName) return false;
    out.assign(reinterpret_cast<const char*>(b.data()), n);
    return true;
  }

  // Reads the import directory at dir_rva; a lookup table that had to be passed over is said
  // in warnings.
  bool read(uint32_t dir_rva, std::vector<ImportModule>& modules, std::vector<std::string>& warnings,
            std::string& fault) const {
    const RvaSpan directory = descriptors(dir_rva);
    size_t total = 0;
    for (size_t i = 0;; ++i) {
      if (i == kMaxImportModules) return fail(fault, "more than " + std::to_string(kMaxImportModules) + " modules");
      uint32_t d = dir_rva + static_cast<uint32_t>(i * 20);
      // The sum is taken in 64 bits and tested first, since d itself may have wrapped. Once this
      // passes, the five reads below cannot fail, so their results are not looked at.
      if (uint64_t(dir_rva) + i * 20 + 20 > 0xFFFFFFFFu || at(d).size() < 20)
        return fail(fault, "descriptor " + std::to_string(i) + " at RVA " + hex(d) + " is not in the file");
      uint32_t lookup = 0, name_rva = 0, iat = 0;
      u32(d, lookup);
      u32(d + 12, name_rva);
      u32(d + 16, iat);
      uint32_t stamp = 0, chain = 0;
      u32(d + 4, stamp);
      u32(d + 8, chain);
      // Only a descriptor with all five fields zero ends the directory, the same test
      // descriptors() makes on its 20 bytes.
      if (!lookup && !name_rva && !iat && !stamp && !chain) return true;
      ImportModule m;
      if (!text(name_rva, m.dll))
        return fail(fault, "module name at RVA " + hex(name_rva) + " is not in the file");
      // With no lookup table the address table serves as one; lookup then equals iat, and the
      // second attempt below is skipped.
      if (!lookup) lookup = iat;
      Table read = read_table(m, lookup, iat, directory, total, fault);
      if (read == Table::in_directory && lookup != iat) {
        // The address table holds the same entries until the system loader binds it.
        warnings.push_back("bad import table: " + m.dll + ": lookup table at RVA " + hex(lookup) +
                           " runs into the import directory: the import address table is read instead");
        // Drops what the first attempt took before it met the directory; the second starts again
        // from entry 0.
        m.imports.clear();
        read = read_table(m, iat, iat, directory, total, fault);
      }
      // Whichever attempt came last read the table at iat, so that is the RVA to report.
      if (read == Table::in_directory)
        return fail(fault, m.dll + ": lookup table at RVA " + hex(iat) + " runs into the import directory");
      if (read == Table::failed) return false;
      modules.push_back(std::move(m));
    }
  }

 private:
  // A half-open span. For 0x2000..0x2028, a 4-byte entry at 0x2028 is outside, while one at 0x1FFE
  // overlaps because it ends at 0x2002.
  struct RvaSpan {
    uint64_t start = 0, end = 0;
    bool overlaps(uint64_t rva, uint64_t size) const { return rva < end && rva + size > start; }
  };
  enum class Table { read, in_directory, failed };

  // The descriptors from dir_rva up to and with the null one that ends them (as far as the file
  // holds them: read() reports the rest).
  RvaSpan descriptors(uint32_t dir_rva) const {
    uint64_t d = dir_rva;
    for (size_t i = 0; i < kMaxImportModules && d + 20 <= 0xFFFFFFFFu && at(static_cast<uint32_t>(d)).size() >= 20;
         ++i, d += 20) {
      auto b = at(static_cast<uint32_t>(d));
      // Two modules at 0x2000 put the null descriptor at 0x2028, so the span ends at 0x203C.
      if (std::all_of(b.begin(), b.begin() + 20, [](uint8_t x) { return x == 0; })) return {dir_rva, d + 20};
    }
    return {dir_rva, d};
  }

  // The imports of m from the lookup table at lookup, their slots from iat on. A table that
  // runs into the import directory would read descriptors as imports: in_directory, before
  // anything of them is taken.
  Table read_table(ImportModule& m, uint32_t lookup, uint32_t iat, const RvaSpan& directory, size_t& total,
                   std::string& fault) const {
    for (size_t k = 0;; ++k) {
      uint32_t thunk = 0;
      uint64_t t = uint64_t(lookup) + k * 4;
      // Tested before the entry is read, so even a null entry inside the directory does not count
      // as the table's end.
      if (directory.overlaps(t, 4)) {
        // Each entry counted so far was also pushed to m.imports, so this takes total back to its
        // value before the table. It relies on m.imports being empty at the start.
        total -= m.imports.size();
        return Table::in_directory;
      }
      if (t > 0xFFFFFFFBu || !u32(static_cast<uint32_t>(t), thunk)) {
        fail(fault, m.dll + ": lookup table at RVA " + hex(lookup) + " runs out of the file");
        return Table::failed;
      }
      if (!thunk) return Table::read;
      // total runs on across modules: the 65536th import is still taken, the next one fails.
      if (++total > kMaxImports) {
        fail(fault, "more than " + std::to_string(kMaxImports) + " imports");
        return Table::failed;
      }
      Import imp;
      // Entry k of the lookup table belongs to slot k of the address table: with iat 0x3000, entry
      // 3 has its slot at 0x300C.
      uint64_t slot = uint64_t(iat) + k * 4;
      if (slot > 0xFFFFFFFBu || !in_image(static_cast<uint32_t>(slot), 4)) {
        fail(fault, m.dll + ": address table at RVA " + hex(iat) + " is outside the image");
        return Table::failed;
      }
      imp.iat_rva = static_cast<uint32_t>(slot);
      // The top bit marks an import by ordinal, held in the low 16 bits: 0x80000010 is ordinal 16.
      if (thunk & 0x80000000u) {
        imp.ordinal = static_cast<uint16_t>(thunk & 0xFFFF);
      } else {
        // A 2-byte hint precedes the name, so thunk 0x5000 has its text at 0x5002. The bound keeps
        // thunk + 2 from wrapping.
        if (thunk > 0xFFFFFFFDu || !text(thunk + 2, imp.name)) {
          fail(fault, m.dll + ": import name at RVA " + hex(thunk) + " is not in the file");
          return Table::failed;
        }
        if (imp.name.empty()) {
          fail(fault, m.dll + ": empty import name at RVA " + hex(thunk));
          return Table::failed;
        }
      }
      m.imports.push_back(std::move(imp));
    }
  }

  // Returns false so that read() can report and leave in one statement; read_table() ignores the
  // result and returns Table::failed.
  static bool fail(std::string& fault, const std::string& what) {
    fault = "bad import table: " + what;
    return false;
  }
  const Reader& file_;
  const std::vector<Section>& sections_;
};

}  // namespace

std::optional<Image> parse(std::span<const uint8_t> bytes, std::string& fault) {
  Reader f{bytes};
  if (bytes.size() < 2 || bytes[0] != 'M' || bytes[1] != 'Z') {
    fault = bytes.empty() ? "not a PE file: the file is empty" : "not a PE file: no MZ signature";
    return std::nullopt;
  }
  if (!f.has(0, 64)) {
    fault = "truncated: " + std::to_string(bytes.size()) + " bytes, too short for the DOS header";
    return std::nullopt;
  }
  uint32_t nt = f.u32(0x3C);
  if (!f.has(nt, 4)) {
    fault = "truncated: the PE header offset " + hex(nt) + " lies beyond the end of the file (" +
            hex(bytes.size()) + " bytes)";
    return std::nullopt;
  }
  if (std::memcmp(bytes.data() + nt, "PE\0\0", 4) != 0) {
    fault = "not a PE file: no PE signature at " + hex(nt) + " (an MS-DOS program?)";
    return std::nullopt;
  }
  // Signature (4 bytes), file header (20) and the optional header's magic (2), which is read below
  // before the optional header's size is checked.
  if (!f.has(nt, 24 + 2)) {
    fault = "truncated: the file ends inside the PE file header";
    return std::nullopt;
  }
  uint16_t machine = f.u16(nt + 4);
  uint16_t nsections = f.u16(nt + 6);
  uint16_t opt_size = f.u16(nt + 20);
  uint16_t magic = f.u16(nt + 24);
  // Judged before the machine, so that a 64-bit image is reported as such and not merely as
  // another machine.
  if (magic == kMagicPE32Plus) {
    fault = "not a 32-bit x86 program: a 64-bit (PE32+) image, machine " + hex(machine) + " (" +
            machine_name(machine) + ")";
    return std::nullopt;
  }
  if (machine != kMachineI386) {
    fault = "not a 32-bit x86 program: machine " + hex(machine) + " (" + machine_name(machine) + ")";
    return std::nullopt;
  }
  if (magic != kMagicPE32) {
    fault = "not a PE32 image: optional header magic " + hex(magic);
    return std::nullopt;
  }
  // The fixed fields of a PE32 optional header end at 96, where the data directories start; the
  // reads below rely on them being there.
  if (opt_size < 96) {
    fault = "bad PE header: optional header of " + std::to_string(opt_size) + " bytes (at least 96 needed)";
    return std::nullopt;
  }
  const uint64_t opt = uint64_t(nt) + 24;
  if (!f.has(opt, opt_size)) {
    fault = "truncated: the file ends inside the optional header";
    return std::nullopt;
  }

  Image img;
  // A short optional header gives fewer bytes: with opt_size 96, at most 120 are copied.
  std::memcpy(img.nt_headers, bytes.data() + nt, std::min<size_t>(kNtHeaders32Size, 24 + opt_size));
  img.entry_rva = f.u32(opt + 16);
  img.image_base = f.u32(opt + 28);
  img.section_alignment = f.u32(opt + 32);
  img.size_of_image = f.u32(opt + 56);
  img.subsystem = f.u16(opt + 68);
  // The directory count is held to what the header has room for: opt_size 224 gives (224 - 96) / 8
  // = 16, and 96 gives none.
  uint32_t ndirs = std::min<uint32_t>({f.u32(opt + 92), 16u, (opt_size - 96u) / 8u});

  const uint64_t table = opt + opt_size;
  if (!f.has(table, uint64_t(nsections) * 40)) {
    fault = "truncated: the section table (" + std::to_string(nsections) + " sections at " + hex(table) +
            ") runs past the end of the file (" + hex(bytes.size()) + " bytes)";
    return std::nullopt;
  }
  for (uint32_t i = 0; i < nsections; ++i) {
    uint64_t h = table + uint64_t(i) * 40;
    Section s;
    const char* raw_name = reinterpret_cast<const char*>(bytes.data() + h);
    // A name of eight characters fills its field and has no NUL.
    s.name.assign(raw_name, strnlen(raw_name, 8));
    uint32_t vsize = f.u32(h + 8);
    s.rva = f.u32(h + 12);
    uint32_t raw_size = f.u32(h + 16);
    s.raw_offset = f.u32(h + 20);
    s.characteristics = f.u32(h + 36);
    s.virtual_size = vsize ? vsize : raw_size;
    if (s.virtual_size == 0) continue;  // nothing in memory
    // Raw data past the virtual size is not loaded: with raw size 0x400 and virtual size 0x310,
    // 0x310 bytes count. The file check below thus does not demand the padding.
    s.raw_size = std::min(raw_size, s.virtual_size);
    std::string label = "section " + std::to_string(i + 1) + " \"" + s.name + "\"";
    if (s.raw_size && !f.has(s.raw_offset, s.raw_size)) {
      fault = "truncated: " + label + " has its data at " + hex(s.raw_offset) + ".." +
              hex(uint64_t(s.raw_offset) + s.raw_size) + ", outside the file (" + hex(bytes.size()) + " bytes)";
      return std::nullopt;
    }
    // Also keeps rva + virtual_size within 32 bits, and the limit for the last section below from
    // going negative.
    if (uint64_t(img.image_base) + s.rva + s.virtual_size > 0xFFFFFFFFull) {
      fault = "bad section table: " + label + " lies beyond the 32-bit address space";
      return std::nullopt;
    }
    img.sections.push_back(std::move(s));
  }
  // Once sorted, comparing neighbours is enough to find any overlap, and the next section bounds
  // how far one may be widened.
  std::sort(img.sections.begin(), img.sections.end(),
            [](const Section& a, const Section& b) { return a.rva < b.rva; });
  for (size_t i = 1; i < img.sections.size(); ++i) {
    const Section& a = img.sections[i - 1];
    const Section& b = img.sections[i];
    if (uint64_t(a.rva) + a.virtual_size > b.rva) {
      fault = "bad section table: sections \"" + a.name + "\" and \"" + b.name + "\" overlap";
      return std::nullopt;
    }
  }
  // Where the sections end as their headers give them: a SizeOfImage short of that would
  // leave their last bytes out of the image.
  uint64_t sections_end = 0;
  for (const Section& s : img.sections) sections_end = std::max<uint64_t>(sections_end, uint64_t(s.rva) + s.virtual_size);
  if (img.size_of_image < sections_end)
    img.warnings.push_back("SizeOfImage " + hex(img.size_of_image) + " ends before the sections do (at " +
                           hex(sections_end) + "): the image is taken to end with them");
  // In memory a section takes whole pages of the section alignment, up to the next one.
  uint32_t align = img.section_alignment;
  // The rounding mask works only for a power of two; with any other alignment the sizes stay as
  // they are.
  if (align && (align & (align - 1)) == 0) {
    for (size_t i = 0; i < img.sections.size(); ++i) {
      Section& s = img.sections[i];
      uint64_t limit = i + 1 < img.sections.size() ? img.sections[i + 1].rva : 0xFFFFFFFFull - img.image_base;
      // With rva 0x1000, size 0x310 and alignment 0x1000, the end 0x1310 becomes 0x2000 and the
      // size 0x1000. raw_size stays, so the added bytes have no file data.
      uint64_t end = (uint64_t(s.rva) + s.virtual_size + align - 1) & ~uint64_t(align - 1);
      end = std::min(end, limit);
      if (end > s.rva + uint64_t(s.virtual_size)) s.virtual_size = static_cast<uint32_t>(end - s.rva);
    }
  }

  // Imports are the second data directory, hence the 8 bytes past the first. Its size field is not
  // used: the null descriptor ends the list. RVA 0 means no imports.
  if (ndirs > 1) {
    uint32_t import_rva = f.u32(opt + 96 + 8);
    if (import_rva) {
      ImportReader reader(f, img.sections);
      if (!reader.read(import_rva, img.imports, img.warnings, fault)) return std::nullopt;
    }
  }
  return img;
}

}  // namespace zelk::pe
