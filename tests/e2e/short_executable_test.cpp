// An executable whose code section holds fewer bytes of the file than its PDB's procedures
// cover, beside its intact PDB, on both roads: the functions whose start has code are made,
// the others are counted in a warning, and the closing line says the import was partial.
#include <gtest/gtest.h>

#include <llvm/Support/JSON.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "zelk_runner.h"

namespace {

using zelk_e2e::contains;
using zelk_e2e::fixture;
using zelk_e2e::slurp;

// Copies through memcpy because a header field can sit at an unaligned offset. The bytes are taken
// in the host's order, which matches PE's little-endian fields on a little-endian host. The caller
// must keep at + 4 within b, since nothing here checks it.
uint32_t get32(const std::string& b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t get16(const std::string& b, size_t at) {
  uint16_t v = 0;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

// The section header of .text: where it lies in the file.
size_t text_header(const std::string& exe) {
  const size_t nt = get32(exe, 0x3C);
  // The 24 bytes are the PE signature (4) and the file header (20). The optional header's size,
  // read at nt + 20, leads past it to the section table.
  const size_t sections = nt + 24 + get16(exe, nt + 20);
  for (size_t i = 0; i < get16(exe, nt + 6); ++i)
    if (exe.compare(sections + 40 * i, 5, ".text") == 0) return sections + 40 * i;
  // 0 can stand for "not found" because the DOS header occupies that offset.
  return 0;
}

// Unreadable JSON gives an empty set, and its error is consumed because LLVM's checked builds
// abort on an unhandled one.
std::set<uint32_t> function_starts(const std::string& json) {
  std::set<uint32_t> out;
  llvm::Expected<llvm::json::Value> parsed = llvm::json::parse(json);
  if (!parsed) {
    llvm::consumeError(parsed.takeError());
    return out;
  }
  const llvm::json::Object* top = parsed->getAsObject();
  if (const llvm::json::Array* functions = top ? top->getArray("functions") : nullptr)
    for (const llvm::json::Value& f : *functions)
      if (auto start = f.getAsObject()->getInteger("start")) out.insert(static_cast<uint32_t>(*start));
  return out;
}

TEST(ShortExecutable, FunctionsWithoutCodeAreCountedAndTheRestMade) {
  const std::string exe = slurp(fixture("pdb_c/pdb_c.exe"));
  const size_t header = text_header(exe);
  ASSERT_NE(header, 0u);
  // ImageBase is read as the 4-byte field at offset 28 of a PE32 optional header.
  const uint32_t image_base = get32(exe, get32(exe, 0x3C) + 24 + 28);
  const uint32_t text_start = image_base + get32(exe, header + 12);
  const uint32_t raw = get32(exe, header + 16);
  // Half the raw size, rounded down to a multiple of 0x200: a raw size of 0x1A00 gives 0xD00, then
  // 0xC00.
  const uint32_t kept = raw / 2 & ~0x1FFu;

  const std::string dir = ::testing::TempDir() + "short_exe_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(fixture("pdb_c/pdb_c.pdb"), dir + "/pdb_c.pdb",
                             std::filesystem::copy_options::overwrite_existing);
  for (const char* road : {"DIA", "DbgHelp"}) {
    SCOPED_TRACE(road);
    const std::vector<std::string> roads = std::string(road) == "DIA" ? std::vector<std::string>{}
                                                                      : std::vector<std::string>{"--no-dia"};
    std::vector<std::string> intact_args = {"--run", "0", "--dump", "json", fixture("pdb_c/pdb_c.exe")};
    intact_args.insert(intact_args.begin(), roads.begin(), roads.end());
    zelk_e2e::Result intact = zelk_e2e::zelk(intact_args);
    ASSERT_EQ(intact.status, 0) << intact.err;
    EXPECT_FALSE(contains(intact.err, "could not be made"));

    std::string damaged = exe;
    const uint32_t size = kept;
    // Only the section's SizeOfRawData shrinks. The file keeps its length and the section its
    // virtual size, so later addresses stay mapped but have no bytes.
    std::memcpy(damaged.data() + header + 16, &size, 4);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // zelk opens it.
    std::ofstream(dir + "/pdb_c.exe", std::ios::binary) << damaged;
    std::vector<std::string> args = {"--run", "0", "--dump", "json", dir + "/pdb_c.exe"};
    args.insert(args.begin(), roads.begin(), roads.end());
    zelk_e2e::Result r = zelk_e2e::zelk(args);
    EXPECT_TRUE(contains(r.err, "The executable is damaged: ")) << r.err;
    EXPECT_TRUE(contains(r.err, " of the PDB could not be made: the executable's file holds no code at")) << r.err;
    EXPECT_TRUE(contains(r.err, "imported in part through " + std::string(road))) << r.err;
    EXPECT_TRUE(contains(r.err, "(the executable is damaged)")) << r.err;
    // every function the intact import has whose start kept its bytes is made
    const std::set<uint32_t> made = function_starts(r.out);
    size_t kept_functions = 0;
    for (uint32_t start : function_starts(intact.out)) {
      // The end is exclusive: a start at text_start + kept has already lost its first byte. A
      // function that starts below it counts even when its body runs past it.
      if (start < text_start || start >= text_start + kept) continue;
      ++kept_functions;
      EXPECT_TRUE(made.count(start)) << std::hex << start;
    }
    // Without this, an empty intact dump would skip the loop and pass unnoticed.
    EXPECT_GT(kept_functions, 0u);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
