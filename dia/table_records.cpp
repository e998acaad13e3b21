/*
 * Copies DIA line, frame and source file objects into records, one constructor for each kind of
 * object. The getters' results go into presence, where a bit is set for S_OK alone, and a null
 * object leaves the record empty. The line's and frame's interface pointers and the file's
 * checksum are fetched under handlers that pass a processor fault on, while another exception only
 * costs the bit. The source file's methods then work on the stored fields without calling DIA
 * again.
 */
#include "dia/table_records.h"

#include <cstring>

#include "plugin/glue/processor_fault.h"
#include "plugin/glue/host_database_helpers.h"
#include "plugin/glue/se_exception.h"
#include "win32/memory.h"

namespace DIA {

namespace {

// S_FALSE, which DIA getters return for a property that is not available, counts as absent. From
// presence 0b0101, S_OK on bit 1 gives 0b0111, and S_FALSE on bit 2 gives 0b0001.
void set_bit(uint32_t& presence, unsigned bit, HRESULT hr) {
  if (hr == S_OK)
    presence |= 1u << bit;
  else
    presence &= ~(1u << bit);
}

// A fetch of an interface pointer: any exception clears its bit, except a processor fault,
// which is reported and passed on (the reference it may have left is not trusted).
template <typename T, typename Getter>
void guarded_fetch(uint32_t& presence, unsigned bit, const char* operation, com_ptr_holder_t<T>& field,
                   Getter&& getter) {
  try {
    set_bit(presence, bit, getter());
  } catch (const se_exception& fault) {
    presence &= ~(1u << bit);
    // Detach forgets the pointer without releasing it: the holder's destructor would otherwise
    // call Release through a reference that may be invalid.
    field.Detach();
    report_processor_fault(operation, fault);
    throw;
  } catch (...) {
    presence &= ~(1u << bit);
  }
}

} // namespace

line_number_t::line_number_t(const com_ptr_holder_t<IDiaLineNumber>& line) {
  IDiaLineNumber* live = line;
  if (!live) return;
  guarded_fetch(presence, 0, "IDiaLineNumber::get_compiland", compiland,
                [&] { return live->get_compiland(&compiland); });
  guarded_fetch(presence, 1, "IDiaLineNumber::get_sourceFile", sourceFile,
                [&] { return live->get_sourceFile(&sourceFile); });
  // No handler from here on: an exception in one of these getters ends the construction.
  set_bit(presence, 2, live->get_lineNumber(&lineNumber));
  set_bit(presence, 3, live->get_lineNumberEnd(&lineNumberEnd));
  set_bit(presence, 4, live->get_columnNumber(&columnNumber));
  set_bit(presence, 5, live->get_columnNumberEnd(&columnNumberEnd));
  set_bit(presence, 6, live->get_addressSection(&addressSection));
  set_bit(presence, 7, live->get_addressOffset(&addressOffset));
  set_bit(presence, 8, live->get_relativeVirtualAddress(&relativeVirtualAddress));
  set_bit(presence, 9, live->get_virtualAddress(&virtualAddress));
  set_bit(presence, 10, live->get_length(&length));
  set_bit(presence, 11, live->get_sourceFileId(&sourceFileId));
  set_bit(presence, 12, live->get_statement(&statement));
  set_bit(presence, 13, live->get_compilandId(&compilandId));
  // A line without an end line ends on itself.
  if (lineNumberEnd < lineNumber) lineNumberEnd = lineNumber;
}

frame_data_t::frame_data_t(const com_ptr_holder_t<IDiaFrameData>& frame) {
  IDiaFrameData* live = frame;
  if (!live) return;
  set_bit(presence, 0, live->get_addressSection(&addressSection));
  set_bit(presence, 1, live->get_addressOffset(&addressOffset));
  set_bit(presence, 2, live->get_relativeVirtualAddress(&relativeVirtualAddress));
  set_bit(presence, 3, live->get_virtualAddress(&virtualAddress));
  set_bit(presence, 4, live->get_lengthBlock(&lengthBlock));
  set_bit(presence, 5, live->get_lengthLocals(&lengthLocals));
  set_bit(presence, 6, live->get_lengthParams(&lengthParams));
  set_bit(presence, 7, live->get_maxStack(&maxStack));
  set_bit(presence, 8, live->get_lengthProlog(&lengthProlog));
  set_bit(presence, 9, live->get_lengthSavedRegisters(&lengthSavedRegisters));
  set_bit(presence, 10, live->get_program(program.out()));
  set_bit(presence, 11, live->get_systemExceptionHandling(&systemExceptionHandling));
  set_bit(presence, 12, live->get_cplusplusExceptionHandling(&cplusplusExceptionHandling));
  set_bit(presence, 13, live->get_functionStart(&functionStart));
  set_bit(presence, 14, live->get_allocatesBasePointer(&allocatesBasePointer));
  set_bit(presence, 15, live->get_type(&type));
  // Fetched last, so an exception other than a processor fault leaves the sixteen values above in
  // place.
  guarded_fetch(presence, 16, "IDiaFrameData::get_functionParent", functionParent,
                [&] { return live->get_functionParent(&functionParent); });
}

source_file_t::source_file_t(const com_ptr_holder_t<IDiaSourceFile>& file) {
  IDiaSourceFile* live = file;
  if (!live) return;
  presence.set(0, live->get_uniqueId(&uniqueId) == S_OK);
  presence.set(1, live->get_fileName(fileName.out()) == S_OK);
  presence.set(2, live->get_checksumType(&checksumType) == S_OK);

  com_ptr_holder_t<IDiaEnumSymbols> compiland_enum;
  if (live->get_compilands(&compiland_enum) == S_OK) {
    // The bit tells that the call succeeded, not that there are compilands: the set may be empty
    // with it set.
    presence.set(3);
    if (compiland_enum) {
      com_ptr_holder_t<IDiaSymbol> compiland;
      ULONG fetched = 0;
      while (compiland_enum->Next(1, &compiland, &fetched) == S_OK) {
        compilands.insert(DiaSymbol(compiland));
        // Emptied in each round, so that Next writes into a holder that owns nothing.
        compiland.Release();
      }
    }
  }

  // The checksum: its size, then a buffer of that size filled. The size is kept with it.
  try {
    DWORD size = 0;
    HRESULT hr = live->get_checksum(0, &size, nullptr);
    if (hr == S_OK && size > 0) {
      // LocalAlloc memory must go back through LocalFree, hence a deleter of its own instead of
      // the default delete.
      checksum = std::shared_ptr<BYTE>(static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, size)), local_free_deleter);
      if (checksum) {
        DWORD filled = 0;
        hr = live->get_checksum(size, &filled, checksum.get());
        // The smaller number wins: for a size of 16, a reported 20 is kept as 16 and a reported 12
        // as 12.
        if (hr == S_OK)
          checksumSize = filled < size ? filled : size;
        else
          checksum.reset();
      }
    }
    // Holds the result of the last call made. It is also set for a checksum of size 0, so readers
    // test the buffer and checksumSize instead.
    presence.set(4, hr == S_OK);
  } catch (const se_exception& fault) {
    presence.reset(4);
    checksum.reset();
    checksumSize = 0;
    report_processor_fault("IDiaSourceFile::get_checksum", fault);
    throw;
  } catch (...) {
    // The name, id and compilands already read stay; the file just has no checksum.
    presence.reset(4);
    checksum.reset();
    checksumSize = 0;
  }
}

bool source_file_t::has_name() const { return presence.test(1) && fileName.length() > 0; }

// has_name is false afterwards, which makes the table scan pass over the file. The checksum buffer
// is only let go here: a copy that shares it keeps it alive.
void source_file_t::reset() {
  presence.reset();
  uniqueId = 0;
  fileName.clear();
  checksumType = 0;
  compilands.clear();
  checksum.reset();
  checksumSize = 0;
}

// The type alone is not enough: with 12 bytes held this is false, even for type MD5.
bool source_file_t::has_md5_checksum() const {
  return checksumType == CHKSUM_TYPE_MD5 && checksum && checksumSize >= md5_size;
}

bool source_file_t::md5_checksum_equals(const uint8_t (&digest)[md5_size]) const {
  // The test on the left must come first, as it guarantees the 16 bytes that memcmp reads.
  return has_md5_checksum() && std::memcmp(checksum.get(), digest, md5_size) == 0;
}

} // namespace DIA
