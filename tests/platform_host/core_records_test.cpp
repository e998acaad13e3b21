// The records plug-ins read by offset, as a new database sets them.
#include <gtest/gtest.h>

#include <cstring>

#include "zelk/host_records.h"
#include "zelk/host_segments.h"
#include "zelk/host_session.h"

namespace {

// Reads the host's global records at fixed byte offsets after a new database is set up. The bytes
// are copied with memcpy because offsets such as 0x2B and 0x8E are not multiples of four, so a
// direct uint32_t access there would be misaligned.
template <class T>
T at(const void* record, size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(record) + offset, sizeof v);
  return v;
}

TEST(HostRecords, NewDatabaseIsFlat32BitX86) {
  // Has to run first, since the checks below read what it leaves in the global records.
  zelk::new_database();
  EXPECT_EQ(at<uint32_t>(&host_processor, 0x00), 75u) << "host interface version";
  EXPECT_EQ(at<uint32_t>(&host_processor, 0x04), 0u) << "x86";
  EXPECT_EQ(at<uint32_t>(&host_processor, 0xA0), 10u) << "tbyte size";
  EXPECT_EQ(host_processor_notify(503), 5) << "pointer size + 1";
  EXPECT_EQ(at<uint8_t>(&host_database_info, 0xB8), 0x33u) << "near 4/far 6, near code and data, cdecl";
  EXPECT_EQ(at<uint8_t>(&host_database_info, 0xB9), 4u) << "int size";
  EXPECT_EQ(at<uint32_t>(&host_database_info, 0x8E), 0u) << "demangler options";
  EXPECT_EQ(at<uint32_t>(&host_database_info, 0x2B), NO_ADDRESS) << "no address yet";
  EXPECT_EQ(host_area_count(host_segments), 0u);
}

}  // namespace
