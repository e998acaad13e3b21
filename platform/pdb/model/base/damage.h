// The damage the readers met, in the order they met it: the parts left out and what was read
// as the streams hold where a header said otherwise, each said once; and the symbols that
// lost a record, an address or a length, counted where the report is made.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zelk::pdb {

class Damage {
 public:
  void leave_out(std::string part);
  void read_despite(std::string part);
  const std::vector<std::string>& left_out() const { return left_out_; }
  const std::vector<std::string>& read_as_held() const { return read_as_held_; }

  // Records that cannot be decoded, by module (none: the symbol record stream).
  void undecodable_symbol(uint32_t module, uint32_t offset) { undecodable_symbols_[module].insert(offset); }
  const std::map<uint32_t, std::set<uint32_t>>& undecodable_symbols() const { return undecodable_symbols_; }
  // (module, record offset) of code lengths not believed.
  void overlong_code(uint32_t module, uint32_t offset) { overlong_code_.insert(uint64_t{module} << 32 | offset); }
  size_t overlong_code_count() const { return overlong_code_.size(); }
  // (module, record offset; none: the symbol record stream) of symbols whose section number
  // is past the section table: they have no address.
  void unplaced_symbol(uint32_t module, uint32_t offset) { unplaced_symbols_.insert(uint64_t{module} << 32 | offset); }
  size_t unplaced_symbol_count() const { return unplaced_symbols_.size(); }

 private:
  std::vector<std::string> left_out_;
  std::vector<std::string> read_as_held_;
  std::map<uint32_t, std::set<uint32_t>> undecodable_symbols_;
  std::set<uint64_t> overlong_code_;
  std::set<uint64_t> unplaced_symbols_;
};

}  // namespace zelk::pdb
