#include "dia/qualified_name.h"

#include "dia/bstr_holder.h"
#include "dia/kept_conversions.h"
#include "plugin/glue/error_report.h"
#include "plugin/glue/formatted_text.h"

namespace DIA {

std::string QualifiedTypeName(const com_ptr_holder_t<IDiaSymbol>& symbol) {
  std::string result;
  com_ptr_holder_t<IDiaSymbol> current = symbol;
  while (current) {
    bstr_holder_t name;
    if (current->get_name(name.out()) != S_OK || name.is_null() || name.length() == 0) break;
    std::string part;
    if (name.equals(u"__unnamed")) {
      DWORD id = 0;
      const HRESULT hr = current->get_symIndexId(&id);
      if (hr != S_OK) {
        NoteConversionSideEffect();
        report_hresult_error("IDiaSymbol::get_symIndexId", hr);
        id = 0;
      }
      // A const or volatile copy of an unnamed type is that type: it takes the id of the type
      // it qualifies, so that both stand for one structure.
      DWORD unmodified = 0;
      if (current->get_unmodifiedTypeId(&unmodified) == S_OK && unmodified != 0) id = unmodified;
      part = make_formatted("%S$%08lx", name.get(), id);
    } else {
      part = name.to_string();
    }
    if (result.empty()) {
      result = part;
    } else {
      // A PDB names a nested type with its classes already ("Outer::Inner"); the class is
      // not put in front a second time.
      part += "::";
      if (result.compare(0, part.size(), part) != 0) result.insert(0, part);
    }
    name.clear();
    com_ptr_holder_t<IDiaSymbol> parent;
    if (current->get_classParent(&parent) != S_OK) break;
    current = parent;
  }
  return result;
}

} // namespace DIA
