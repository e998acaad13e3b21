// Walks everything a DIA session offers: every table and its items with all their getters,
// every symbol reachable from the global scope, the tables and the symbols' children and
// symbol-valued properties, the scope and frame lookups at each function and the lines of
// each compiland and file. The robustness tests, the fuzz target and the benchmark use it.
#pragma once

#include <cstddef>

#include "dia/dia_interfaces.h"

namespace zelk::inspect {

// Releases a held interface at scope end.
template <typename I>
struct Held {
  I* p = nullptr;
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (p) p->Release();
  }
  I** out() { return &p; }
  I* operator->() const { return p; }
};

// Opens the PDB (or the executable's PDB) at path through CoCreateInstance. On failure, step
// names the call that failed, and source is kept when it was made (for its get_lastError).
HRESULT open_session(const char16_t* path, bool executable, Held<IDiaDataSource>& source,
                     Held<IDiaSession>& session, const char*& step);

struct WalkStats {
  size_t symbols = 0;     // distinct symbols visited
  size_t answers = 0;     // getters that answered S_OK
  size_t children = 0;    // children enumerated
  size_t lines = 0;       // line records read
  size_t files = 0;       // source files read
  size_t frames = 0;      // frame records read
  size_t failures = 0;    // calls that returned a failure HRESULT where none was expected
};

// symbol_limit bounds the symbols visited (the walk stops adding new ones beyond it).
WalkStats walk_session(IDiaSession* session, size_t symbol_limit = static_cast<size_t>(-1));

// Opens the PDB (or executable) at path through CoCreateInstance, walks it and releases
// everything; hr receives the first failing HRESULT of the opening steps (S_OK when the walk ran).
WalkStats walk_file(const char16_t* path, bool executable, HRESULT& hr, size_t symbol_limit = static_cast<size_t>(-1));

}  // namespace zelk::inspect
