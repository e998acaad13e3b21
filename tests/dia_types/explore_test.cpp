/*
 * Imports the types of one fixture, then applies its symbols, and prints the ids, counters,
 * message log, warnings and final database for a person to read. The fixture is the one the FX
 * environment variable names, or diatype_basic when it is unset. Beyond opening the fixture it
 * checks nothing, so a wrong import shows only in the output.
 */
#include "type_test_support.h"
#include "dia/type_import.h"
#include "dia/apply_symbol.h"
#include <iostream>
using namespace dia_types_test;
class Explore : public TypeTest {};
TEST_F(Explore, Import) {
  const char* fx = std::getenv("FX") ? std::getenv("FX") : "diatype_basic";
  open_fixture(fx);
  for (int tag : {11, 12, 17})
  for (auto& g : children(global_, static_cast<enum SymTagEnum>(tag))) {
    DIA::DiaSymbol r(g);
    int32_t id = DIA::ImportType(g, r, false);
    std::cout << tag << " " << r.display_name() << " -> " << std::hex << id << std::dec << "\n";
  }
  for (int tag : {5, 7, 10, 27})
  for (auto& g : children(global_, static_cast<enum SymTagEnum>(tag))) {
    DIA::DiaSymbol r(g);
    DIA::ApplySymbol(g, r, nullptr);
  }
  std::cout << "counts s" << struct_count << " e" << enum_count << " t" << typedef_count << " ti" << typeinfo_count << " d" << data_count << " f" << function_count << " n" << named_count << "\n";
  std::cout << zelk::ui::message_log();
  for (auto& w : zelk::ui::warnings()) std::cout << "WARN " << w << "\n";
  zelk::dump_database(std::cout, zelk::DumpFormat::text);
}
