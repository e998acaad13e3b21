// pdb_bench FILE.pdb: opens the PDB through the DIA engine, walks everything it offers and
// prints the time, the peak resident memory and what was visited, one "key value" per line.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "walk.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pdb_bench FILE.pdb\n");
    return 2;
  }
  std::u16string path;
  for (const char* p = argv[1]; *p; ++p) path += static_cast<char16_t>(static_cast<unsigned char>(*p));
  CoInitialize(nullptr);
  auto start = std::chrono::steady_clock::now();
  HRESULT hr = E_FAIL;
  zelk::inspect::WalkStats s = zelk::inspect::walk_file(path.c_str(), false, hr);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  CoUninitialize();
  if (hr != S_OK) {
    std::fprintf(stderr, "pdb_bench: cannot open %s: 0x%08X\n", argv[1], static_cast<unsigned>(hr));
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("seconds %.3f\npeak_kb %ld\nsymbols %zu\nanswers %zu\nchildren %zu\nlines %zu\nfiles %zu\nframes %zu\nfailures %zu\n",
              seconds, usage.ru_maxrss, s.symbols, s.answers, s.children, s.lines, s.files, s.frames, s.failures);
  return 0;
}
