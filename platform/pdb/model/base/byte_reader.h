// A bounded little-endian reader over a record's bytes: every read checks the bytes remaining
// and fails (returns false) instead of reading past the end.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "model/base/symbol.h"

namespace zelk::pdb {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t offset() const { return pos_; }
  size_t remaining() const { return bytes_.size() - pos_; }
  bool at_end() const { return pos_ >= bytes_.size(); }

  bool skip(size_t n) {
    if (n > remaining()) return false;
    pos_ += n;
    return true;
  }
  bool u8(uint8_t& v) { return raw(&v, 1); }
  bool u16(uint16_t& v) { return raw(&v, 2); }
  bool u32(uint32_t& v) { return raw(&v, 4); }
  bool i32(int32_t& v) { return raw(&v, 4); }
  bool peek_u8(uint8_t& v) const {
    if (remaining() < 1) return false;
    v = bytes_[pos_];
    return true;
  }

  // A NUL-terminated string; a string running to the end of the record is accepted as is.
  bool cstring(std::string_view& s) {
    const char* begin = reinterpret_cast<const char*>(bytes_.data() + pos_);
    size_t n = 0;
    while (pos_ + n < bytes_.size() && bytes_[pos_ + n] != 0) ++n;
    s = std::string_view(begin, n);
    pos_ += n;
    if (pos_ < bytes_.size()) ++pos_;  // the terminator
    return true;
  }

  // A CodeView numeric leaf: a value below 0x8000 stands for itself, otherwise a kind word
  // introduces the value. Non-integer leaves are skipped and reported as false.
  bool numeric(Constant& c);

  // Skips the LF_PAD bytes between members of a field list.
  void skip_padding() {
    while (pos_ < bytes_.size() && bytes_[pos_] >= 0xF0) {
      size_t n = bytes_[pos_] & 0x0F;
      if (n == 0 || n > remaining()) n = 1;
      pos_ += n;
    }
  }

 private:
  bool raw(void* out, size_t n) {
    if (n > remaining()) return false;
    std::memcpy(out, bytes_.data() + pos_, n);
    pos_ += n;
    return true;
  }

  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

inline bool ByteReader::numeric(Constant& c) {
  uint16_t leaf;
  if (!u16(leaf)) return false;
  if (leaf < 0x8000) {
    c = {leaf, 2, false};
    return true;
  }
  switch (leaf) {
    case 0x8000: {  // LF_CHAR
      uint8_t v;
      if (!u8(v)) return false;
      c = {static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(v))), 1, true};
      return true;
    }
    case 0x8001: {  // LF_SHORT
      uint16_t v;
      if (!u16(v)) return false;
      c = {static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(v))), 2, true};
      return true;
    }
    case 0x8002: {  // LF_USHORT
      uint16_t v;
      if (!u16(v)) return false;
      c = {v, 2, false};
      return true;
    }
    case 0x8003: {  // LF_LONG
      uint32_t v;
      if (!u32(v)) return false;
      c = {static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))), 4, true};
      return true;
    }
    case 0x8004: {  // LF_ULONG
      uint32_t v;
      if (!u32(v)) return false;
      c = {v, 4, false};
      return true;
    }
    case 0x8009:    // LF_QUADWORD
    case 0x800a: {  // LF_UQUADWORD
      uint64_t v;
      if (!raw(&v, 8)) return false;
      c = {v, 8, leaf == 0x8009};
      return true;
    }
    case 0x8017:    // LF_OCTWORD: the low 64 bits
    case 0x8018: {  // LF_UOCTWORD
      uint64_t v;
      if (!raw(&v, 8) || !skip(8)) return false;
      c = {v, 8, leaf == 0x8017};
      return true;
    }
    default:
      return false;
  }
}

}  // namespace zelk::pdb
