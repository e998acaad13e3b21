// The sources the linker injected into the PDB: the header block the info stream names, and
// the bytes of each in a named stream of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "model/base/model_types.h"

namespace zelk::pdb {

class Damage;
class MsfFile;
class StringTable;

class InjectedSources {
 public:
  InjectedSources(const MsfFile& msf, StringTable& strings, Damage& damage)
      : msf_(msf), strings_(strings), damage_(damage) {}

  const std::vector<InjectedSourceInfo>& list();
  // The bytes of an injected source; false when they cannot be read.
  bool bytes(const InjectedSourceInfo& source, std::vector<uint8_t>& out) const;

 private:
  const MsfFile& msf_;
  StringTable& strings_;
  Damage& damage_;
  bool built_ = false;
  std::vector<InjectedSourceInfo> list_;
};

}  // namespace zelk::pdb
