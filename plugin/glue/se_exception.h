// Processor exceptions as ordinary C++ exceptions: the translator the module entry installs
// throws an se_exception, which describes the fault in one line.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "win32/seh.h"
#include "win32/types.h"

class se_exception : public std::exception {
public:
  // Installed with _set_se_translator; throws std::invalid_argument for null pointers.
  [[noreturn]] static void se_translator(unsigned int code, EXCEPTION_POINTERS* pointers);

  se_exception(unsigned int code, const EXCEPTION_POINTERS* pointers);
  se_exception(const se_exception& other);
  se_exception& operator=(const se_exception&) = delete;
  ~se_exception() override = default;

  const char* what() const noexcept override { return text.c_str(); }
  // The name of the record's exception code, null for a code without one.
  const char* exception_code_name() const;

  EXCEPTION_RECORD record;
  CONTEXT context;
  HMODULE module = nullptr;
  // The module's PE headers, null unless valid 32-bit ones are there.
  const uint8_t* dos_header = nullptr;
  const uint8_t* nt_headers = nullptr;
  // The module's ELF header, when the module is an ELF image (this platform's image format).
  const uint8_t* elf_header = nullptr;
  char module_path[260];
  // Position of the base name in module_path; null when the path is empty.
  const char* module_name = nullptr;
  std::string code_name;
  std::string text;
  char source_file[260];
  uint32_t symbol_address = 0;
  std::string symbol_name;
  uint32_t line_number = 0;

private:
  void find_module();
  void check_headers();
  // The module's preferred image base and image size, from whichever headers it has.
  bool image_layout(uint64_t& preferred_base, uint32_t& image_size) const;
  void describe_symbol(uint32_t rebased, uint64_t preferred_base, uint32_t image_size);
};

// The base name in a path: after the later of the last '\\' and the last '/'; the whole path
// without either; null for an empty path.
const char* module_base_name(const char* path);
// The NT headers of an image that starts with a DOS header, when they are valid 32-bit PE
// headers; else null.
const uint8_t* pe32_nt_headers(const uint8_t* image);
