// The search of the frame data by address and of a frame's function parent: where the records
// are in address order they are searched where they lie, from where the search before ended;
// otherwise through the model's own index. Both must answer as a walk over every record does,
// whatever order the questions come in.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

#include "dia_access.h"
#include "msf_patch.h"
#include "pdb_builder.h"
#include "file_bytes.h"

namespace zelk::test {
namespace {

constexpr uint32_t function_start = 4;
constexpr uint32_t first_rva = 0x1000, function_step = 0x40, function_count = 300;

// Functions of 0x30 bytes every 0x40, most with records inside them, some with a second
// function-start record at the same address. Each record has its own size of locals, which
// tells which one a search found.
void add_frames(PdbBuilder& b) {
  b.add_section(".text", first_rva, function_step * function_count, 0x60000020);
  for (uint32_t f = 0; f < function_count; ++f) {
    const uint32_t rva = first_rva + f * function_step;
    b.add_new_frame(rva, 0x30, f, function_start, "$T0 $ebp = $eip $T0 4 + ^ = ");
    if (f % 7 == 0) b.add_new_frame(rva, 0x10, 1000 + f, function_start, "$T0 $esp = ");
    if (f % 2 == 0) b.add_new_frame(rva + 3, 0x2D, 2000 + f, 0, "$T0 $ebp = ");
    if (f % 5 == 0) b.add_new_frame(rva + 8, 8, 3000 + f, 0, "$T0 $ebp = ");
  }
}

// Two records of the new frame data trade places: the stream is no longer in address order.
void swap_records(const std::string& path, uint32_t a, uint32_t b) {
  std::vector<uint8_t> bytes = read_bytes(path);
  MsfPatch patch(bytes);
  const uint32_t stream = patch.dbi_debug_stream(9);
  for (uint32_t at = 0; at < 32; at += 4) {
    const uint32_t x = patch.stream_u32(stream, a * 32 + at), y = patch.stream_u32(stream, b * 32 + at);
    patch.set_stream_u32(stream, a * 32 + at, y);
    patch.set_stream_u32(stream, b * 32 + at, x);
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

struct Frame {
  DWORD rva = 0, length = 0, locals = 0;
  BOOL function_start = FALSE;
};

Frame frame_of(IDiaFrameData* f) {
  Frame out;
  f->get_relativeVirtualAddress(&out.rva);
  f->get_lengthBlock(&out.length);
  f->get_lengthLocals(&out.locals);
  f->get_functionStart(&out.function_start);
  return out;
}

// Of the records that cover the address, the one that starts last (the later one at one start):
// its size of locals, none when no record covers the address.
std::optional<DWORD> covering(const std::vector<Frame>& frames, DWORD rva, size_t skip, bool starts) {
  std::optional<size_t> best;
  for (size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    if (i == skip || (starts && !f.function_start) || f.rva > rva || rva - f.rva >= f.length) continue;
    if (!best || std::make_pair(f.rva, i) > std::make_pair(frames[*best].rva, *best)) best = i;
  }
  if (!best) return std::nullopt;
  return frames[*best].locals;
}

struct Order {
  const char* name;
  bool swapped;  // two records out of address order
};

void PrintTo(const Order& order, std::ostream* out) { *out << order.name; }

class FrameSearch : public ::testing::TestWithParam<Order> {};

TEST_P(FrameSearch, AnswersAsAWalkOverEveryRecordInAnyOrderOfQuestions) {
  TempFile file("frame_search.pdb");
  PdbBuilder b;
  add_frames(b);
  std::string error;
  ASSERT_TRUE(b.write(file.path, error)) << error;
  if (GetParam().swapped) swap_records(file.path, 20, 41);
  Session session = open_pdb(file.path);
  ASSERT_TRUE(session) << std::hex << session.hr;
  auto table_of_frames = table<IDiaEnumFrameData>(session.session.get(), IID_IDiaEnumFrameData);
  ASSERT_TRUE(table_of_frames);
  std::vector<Frame> frames;
  for (auto& f : items_of<IDiaEnumFrameData, IDiaFrameData>(table_of_frames.get())) frames.push_back(frame_of(f.get()));
  ASSERT_GT(frames.size(), function_count);
  EXPECT_EQ(frames[20].rva > frames[41].rva, GetParam().swapped);

  // ascending, descending and scattered addresses, each a fresh start for the search
  const DWORD end = first_rva + function_step * function_count + 0x20;
  std::vector<DWORD> rvas;
  for (DWORD rva = first_rva - 0x20; rva < end; ++rva) rvas.push_back(rva);
  for (DWORD rva = end; rva-- > first_rva - 0x20;) rvas.push_back(rva);
  uint32_t seed = 12345;
  for (int n = 0; n < 4000; ++n) {
    seed = seed * 1103515245u + 12345u;
    rvas.push_back(first_rva - 0x20 + (seed >> 8) % (end - first_rva + 0x20));
  }
  for (DWORD rva : rvas) {
    const std::optional<DWORD> expected = covering(frames, rva, SIZE_MAX, false);
    ComPtr<IDiaFrameData> found;
    ASSERT_EQ(table_of_frames->frameByRVA(rva, found.out()), expected ? S_OK : S_FALSE) << std::hex << rva;
    if (expected) {
      ASSERT_EQ(frame_of(found.get()).locals, *expected) << std::hex << rva;
    }
  }
  // the function parent of every record, in the order of the table
  ASSERT_EQ(table_of_frames->Reset(), S_OK);
  size_t i = 0;
  for (auto& f : items_of<IDiaEnumFrameData, IDiaFrameData>(table_of_frames.get())) {
    const std::optional<DWORD> expected =
        frames[i].function_start ? std::nullopt : covering(frames, frames[i].rva, i, true);
    ComPtr<IDiaFrameData> parent;
    ASSERT_EQ(f->get_functionParent(parent.out()), expected ? S_OK : S_FALSE) << i;
    if (expected) {
      EXPECT_EQ(frame_of(parent.get()).locals, *expected) << i;
    }
    ++i;
  }
  EXPECT_EQ(i, frames.size());
}

INSTANTIATE_TEST_SUITE_P(Records, FrameSearch,
                         ::testing::Values(Order{"in_address_order", false}, Order{"two_out_of_order", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelk::test
