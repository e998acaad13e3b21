// The report of what the model left out of a damaged PDB, made from what every reader met.
#include "model/model_impl.h"

namespace zelk::pdb {

// Gathers phrases into parts, those of the damage object first and then one for each count or list
// that is not empty, and joins them at the end with the readings kept despite damage and the
// section difference. The order of the blocks below is the order in the text.
std::string PdbModel::Impl::left_out_report() const {
  const Impl& m = *this;
  std::vector<std::string> parts = m.damage.left_out();
  auto counted = [](size_t n) { return std::to_string(n) + (n == 1 ? " record" : " records"); };
  if (!m.types.looping_types().empty())
    parts.push_back("the references to " + std::to_string(m.types.looping_types().size()) +
                    (m.types.looping_types().size() == 1 ? " type that refers back to itself" : " types that refer back to themselves"));
  if (!m.types.untyped_members().empty())
    parts.push_back(std::to_string(m.types.untyped_members().size()) +
                    (m.types.untyped_members().size() == 1 ? " member" : " members") +
                    " of the types (their type indexes name no type)");
  if (m.damage.unplaced_symbol_count() != 0)
    parts.push_back(std::to_string(m.damage.unplaced_symbol_count()) +
                    (m.damage.unplaced_symbol_count() == 1 ? " symbol" : " symbols") +
                    " (their section numbers are past the section table)");
  if (m.damage.overlong_code_count() != 0)
    parts.push_back("the lengths of " + std::to_string(m.damage.overlong_code_count()) +
                    (m.damage.overlong_code_count() == 1 ? " procedure or block" : " procedures and blocks") +
                    " (they run past the end of their section)");
  if (!m.types.undecodable_types().empty())
    parts.push_back(counted(m.types.undecodable_types().size()) + " of the types (they cannot be decoded)");
  if (!m.types.id_records_in_types().empty())
    parts.push_back(counted(m.types.id_records_in_types().size()) + " of the types (they are id records, which belong in the IPI stream)");
  if (!m.types.wrong_kind_references().empty())
    parts.push_back("the references of " + counted(m.types.wrong_kind_references().size()) +
                    " of the types to records of a kind they cannot name");
  // Each entry pairs a module with the offsets of its bad records, and the key none stands for the
  // global symbols, which have no module name to look up. Three offsets under none give "3 records
  // of the global symbols (they cannot be decoded)".
  for (const auto& [module, offsets] : m.damage.undecodable_symbols())
    parts.push_back(counted(offsets.size()) +
                    (module == none ? std::string(" of the global symbols") : " of the symbols of module " + m.modules.name(module)) +
                    " (they cannot be decoded)");
  // A section difference alone is not called damage: it is returned as it stands, without the
  // path, and the report is empty when the difference is empty too.
  if (parts.empty() && m.damage.read_as_held().empty()) return m.sections.difference();
  std::string text = m.identity.path + ": damaged";
  if (!parts.empty()) text += ", left out: ";
  for (size_t i = 0; i < parts.size(); ++i) text += (i ? "; " : "") + parts[i];
  // With parts A and B and the reading C the text goes "damaged, left out: A; B; read as its
  // streams hold: C"; without parts a comma follows "damaged" instead.
  if (!m.damage.read_as_held().empty()) text += parts.empty() ? ", read as its streams hold: " : "; read as its streams hold: ";
  for (size_t i = 0; i < m.damage.read_as_held().size(); ++i) text += (i ? "; " : "") + m.damage.read_as_held()[i];
  if (!m.sections.difference().empty()) text += "\n" + m.sections.difference();
  return text;
}

}  // namespace zelk::pdb
