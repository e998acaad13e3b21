#include "dia/qualified_name.h"

#include "dia/bstr_holder.h"
#include "plugin/error_report.h"
#include "plugin/formatted_text.h"

namespace DIA {

std::string QualifiedTypeName(const com_ptr_holder_t<IDiaSymbol>& symbol) {
  std::string result;
  com_ptr_holder_t<IDiaSymbol> current = symbol;
  while (current) {
    bstr_holder_t name;
    if (current->get_name(name.out()) != S_OK || name.is_null() || name.length() == 0) break;
    if (!result.empty()) result.insert(0, "::");
    if (name.equals(u"__unnamed")) {
      DWORD id = 0;
      const HRESULT hr = current->get_symIndexId(&id);
      if (hr != S_OK) {
        report_hresult_error("IDiaSymbol::get_symIndexId", hr);
        id = 0;
      }
      result.insert(0, make_formatted("%S$%08lx", name.get(), id));
    } else {
      result.insert(0, name.to_string());
    }
    name.clear();
    com_ptr_holder_t<IDiaSymbol> parent;
    if (current->get_classParent(&parent) != S_OK) break;
    current = parent;
  }
  return result;
}

} // namespace DIA
