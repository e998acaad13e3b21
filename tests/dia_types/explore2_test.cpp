/*
 * Prints the name, address, location type and extern-segment test of the sample fixture's public
 * symbols, then dumps the database as text, without expectations of its own.
 */
#include "type_test_support.h"
#include "dia/apply_symbol.h"
#include <iostream>
using namespace dia_types_test;
class Explore2 : public TypeTest {};
TEST_F(Explore2, Sample) {
  open_fixture("sample");
  for (auto& g : children(global_, SymTagPublicSymbol)) {
    DIA::DiaSymbol r(g);
    std::cout << r.display_name() << " rva " << std::hex << r.relativeVirtualAddress << " loc " << r.locationType << " extern " << in_extern_segment(module_base + r.relativeVirtualAddress) << "\n";
  }
  zelk::dump_database(std::cout, zelk::DumpFormat::text);
}
