// libFuzzer target over the whole import: the input is a PDB, written beside a fixed small
// executable whose CodeView record is made to name it (its GUID and age copied from the
// input's info stream, so that DbgHelp accepts it too); a new host database is made from the
// executable, the plug-in is loaded as the zelk command loads it and run(0) imports the PDB,
// once through DIA (falling back to DbgHelp as it does) and once with DIA made unavailable.
//
// The plug-in's processor-fault translator stays in place, as in the host; a fault it
// translated is a finding all the same (the input is aborted on), since the import would
// otherwise swallow it. Built by hand with fuzz/build.sh; not part of the CI build.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "win32/com.h"
#include "win32/seh.h"
#include "zelk/host_plugin.h"
#include "zelk/host_session.h"
#include "zelk/ui_script.h"

namespace {

constexpr char dia_class[] = "{e60afbee-502d-46ae-858f-8272a09bd707}";

const host_plugin_t* plugin = nullptr;
std::vector<uint8_t> exe;
size_t codeview = 0;  // offset of the "RSDS" record in exe
std::string exe_path, pdb_path;

_se_translator_function plugin_translator = nullptr;
bool fault_translated = false;

void note_fault(unsigned int code, EXCEPTION_POINTERS* pointers) {
  fault_translated = true;
  std::fprintf(stderr, "import_fuzzer: processor fault %08X translated\n", code);
  if (plugin_translator) plugin_translator(code, pointers);
}

const char* setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
}

uint32_t u32(const uint8_t* data, size_t size, uint64_t at, bool& ok) {
  if (at + 4 > size) {
    ok = false;
    return 0;
  }
  return data[at] | data[at + 1] << 8 | data[at + 2] << 16 | uint32_t{data[at + 3]} << 24;
}

// The GUID (16 bytes) and age of the PDB info stream, read with every offset checked; false
// when the input has none to give.
bool pdb_identity(const uint8_t* data, size_t size, uint8_t (&guid)[16], uint32_t& age) {
  bool ok = true;
  uint32_t block = u32(data, size, 0x20, ok), map = u32(data, size, 0x34, ok);
  if (!ok || (block != 512 && block != 1024 && block != 2048 && block != 4096)) return false;
  auto at_block = [&](uint32_t b, uint32_t offset) { return uint64_t{b} * block + offset; };
  uint32_t directory = u32(data, size, at_block(map, 0), ok);
  uint32_t streams = u32(data, size, at_block(directory, 0), ok);
  if (!ok || streams < 2 || 8 + uint64_t{streams} * 4 > block) return false;
  // stream 1's first block follows the sizes and stream 0's blocks
  uint32_t size0 = u32(data, size, at_block(directory, 4), ok);
  uint32_t blocks0 = size0 == 0xFFFFFFFFu ? 0 : (size0 + block - 1) / block;
  uint64_t list = at_block(directory, 4 + 4 * streams) + 4ull * blocks0;
  if (list + 4 > at_block(directory, block)) return false;
  uint32_t info = u32(data, size, list, ok);
  uint64_t start = at_block(info, 0);
  age = u32(data, size, start + 8, ok);
  if (!ok || start + 28 > size) return false;
  std::memcpy(guid, data + start + 12, 16);
  return true;
}

void run_import(bool without_dia) {
  GUID clsid{};
  win32::guid_from_string(dia_class, &clsid);
  com_set_class_disabled(clsid, without_dia);
  zelk::ui::reset();
  zelk::ui::set_recording(false);
  zelk::ui::echo_messages(std::getenv("ZELK_FUZZ_ECHO") != nullptr);  // to see what an input does
  if (!zelk::load_pe_file(exe_path)) std::abort();
  zelk::analyze_database();
  if (plugin->init && plugin->init() == 1 && plugin->run) plugin->run(0);
  zelk::analyze_database();
  if (fault_translated) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string dir = std::string(setting("TMPDIR", "/tmp")) + "/zelk-import-fuzz-" + std::to_string(getpid());
  std::string made = "mkdir -p '" + dir + "'";
  if (std::system(made.c_str()) != 0) std::abort();
  exe = read_file(setting("ZELK_FUZZ_EXE", ZELK_FUZZ_DEFAULT_EXE));
  for (size_t i = 0; i + 24 < exe.size(); ++i)
    if (std::memcmp(&exe[i], "RSDS", 4) == 0) codeview = i;
  if (codeview == 0) {
    std::fprintf(stderr, "import_fuzzer: the executable has no CodeView record\n");
    std::abort();
  }
  // The recorded path becomes a Windows one, never opened as it stands: only the PDB beside
  // the executable, under the recorded name, is found.
  const char* recorded = reinterpret_cast<const char*>(&exe[codeview + 24]);
  std::string name = recorded;
  name = name.substr(name.find_last_of("/\\") + 1);
  std::string windows = "C:\\fuzz\\" + name;
  if (windows.size() > std::strlen(recorded)) std::abort();
  std::memset(&exe[codeview + 24], 0, std::strlen(recorded));
  std::memcpy(&exe[codeview + 24], windows.data(), windows.size());
  exe_path = dir + "/" + name.substr(0, name.rfind('.')) + ".exe";
  pdb_path = dir + "/" + name;

  const std::string plugin_path = setting("ZELK_FUZZ_PLUGIN", ZELK_FUZZ_DEFAULT_PLUGIN);
  // The engines are loaded and freed by every import; libFuzzer keeps their coverage counters
  // and must find them mapped still.
  const std::string lib_dir = plugin_path.substr(0, plugin_path.find_last_of('/') + 1);
  for (const char* engine : {"libzelk_dia.so", "libzelk_dbghelp.so", "libzelk_imagehlp.so"})
    if (!dlopen((lib_dir + engine).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))
      std::fprintf(stderr, "import_fuzzer: %s\n", dlerror());
  void* library = dlopen(plugin_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  plugin = library ? static_cast<const host_plugin_t*>(dlsym(library, "PLUGIN")) : nullptr;
  if (!plugin) {
    std::fprintf(stderr, "import_fuzzer: cannot load the plug-in: %s\n", dlerror());
    std::abort();
  }
  plugin_translator = _set_se_translator(note_fault);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t guid[16] = {};
  uint32_t age = 1;
  if (pdb_identity(data, size, guid, age)) {
    std::memcpy(&exe[codeview + 4], guid, 16);
    std::memcpy(&exe[codeview + 20], &age, 4);
  }
  write_file(exe_path, exe.data(), exe.size());
  write_file(pdb_path, data, size);
  run_import(false);
  run_import(true);
  return 0;
}
