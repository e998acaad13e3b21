/*
 * Fills, clears and moves a record that copies the properties of one IDiaSymbol; the property
 * lists of dia_symbol.h are expanded once for each of these jobs, so a line added there reaches
 * them all. A load runs from load_properties through load_more, which reports a processor fault,
 * to load_from, which calls the wanted getters in list order and notes each S_OK in presence_bits.
 * load_properties empties the record first, while load_more adds to what it holds. The readers at
 * the end use the loaded id, tag and names, so a partial load must include those they need.
 */
#include "dia/dia_symbol.h"

#include <utility>

#include "dbwrite/codeview_numbers.h"
#include "plugin/glue/processor_fault.h"
#include "dia/symbol_lookups.h"
#include "plugin/glue/host_database_helpers.h"
#include "plugin/glue/se_exception.h"
#include "win32/memory.h"

namespace {

// The DbgHelp back-end and the shared helpers take these numbers from
// dbwrite/codeview_numbers.h: they must be the DIA interfaces' own.
constexpr bool same(uint32_t plugin_number, int dia_number) {
  return plugin_number == static_cast<uint32_t>(dia_number);
}
// The build stops here when one number differs. A constant added to codeview_numbers.h is checked
// only once its pair stands in this list.
static_assert(same(codeview::btNoType, btNoType) && same(codeview::btVoid, btVoid) &&
              same(codeview::btChar, btChar) && same(codeview::btWChar, btWChar) && same(codeview::btInt, btInt) &&
              same(codeview::btUInt, btUInt) && same(codeview::btFloat, btFloat) && same(codeview::btBCD, btBCD) &&
              same(codeview::btBool, btBool) && same(codeview::btLong, btLong) && same(codeview::btULong, btULong) &&
              same(codeview::btCurrency, btCurrency) && same(codeview::btDate, btDate) &&
              same(codeview::btVariant, btVariant) && same(codeview::btComplex, btComplex) &&
              same(codeview::btBit, btBit) && same(codeview::btBSTR, btBSTR) &&
              same(codeview::btHresult, btHresult) && same(codeview::btChar16, btChar16) &&
              same(codeview::btChar32, btChar32) && same(codeview::btChar8, btChar8) &&
              same(codeview::CV_CALL_NEAR_C, CV_CALL_NEAR_C) && same(codeview::CV_CALL_FAR_C, CV_CALL_FAR_C) &&
              same(codeview::CV_CALL_NEAR_PASCAL, CV_CALL_NEAR_PASCAL) &&
              same(codeview::CV_CALL_FAR_PASCAL, CV_CALL_FAR_PASCAL) &&
              same(codeview::CV_CALL_NEAR_FAST, CV_CALL_NEAR_FAST) &&
              same(codeview::CV_CALL_FAR_FAST, CV_CALL_FAR_FAST) &&
              same(codeview::CV_CALL_SKIPPED, CV_CALL_SKIPPED) &&
              same(codeview::CV_CALL_NEAR_STD, CV_CALL_NEAR_STD) &&
              same(codeview::CV_CALL_FAR_STD, CV_CALL_FAR_STD) &&
              same(codeview::CV_CALL_NEAR_SYS, CV_CALL_NEAR_SYS) &&
              same(codeview::CV_CALL_FAR_SYS, CV_CALL_FAR_SYS) &&
              same(codeview::CV_CALL_THISCALL, CV_CALL_THISCALL) &&
              same(codeview::CV_CALL_MIPSCALL, CV_CALL_MIPSCALL) &&
              same(codeview::CV_CALL_GENERIC, CV_CALL_GENERIC) && same(codeview::UdtStruct, UdtStruct) &&
              same(codeview::UdtClass, UdtClass) && same(codeview::UdtUnion, UdtUnion) &&
              same(codeview::UdtInterface, UdtInterface) && same(codeview::DataIsUnknown, DataIsUnknown) &&
              same(codeview::DataIsLocal, DataIsLocal) && same(codeview::DataIsStaticLocal, DataIsStaticLocal) &&
              same(codeview::DataIsParam, DataIsParam) && same(codeview::DataIsObjectPtr, DataIsObjectPtr) &&
              same(codeview::DataIsFileStatic, DataIsFileStatic) && same(codeview::DataIsGlobal, DataIsGlobal) &&
              same(codeview::DataIsMember, DataIsMember) && same(codeview::DataIsStaticMember, DataIsStaticMember) &&
              same(codeview::DataIsConstant, DataIsConstant) && same(codeview::CV_REG_SP, CV_REG_SP) &&
              same(codeview::CV_REG_BP, CV_REG_BP) && same(codeview::CV_REG_ESP, CV_REG_ESP) &&
              same(codeview::CV_REG_EBP, CV_REG_EBP) && same(codeview::CV_REG_EDXEAX, CV_REG_EDXEAX));

} // namespace

namespace DIA {

namespace {

// The out-parameter each field type gives a getter.
DWORD* out_param(DWORD& field) { return &field; }
LONG* out_param(LONG& field) { return &field; }
ULONGLONG* out_param(ULONGLONG& field) { return &field; }
GUID* out_param(GUID& field) { return &field; }
BSTR* out_param(bstr_holder_t& field) { return field.out(); }
VARIANT* out_param(variant_holder_t& field) { return static_cast<VARIANT*>(&field); }
IDiaSymbol** out_param(com_ptr_holder_t<IDiaSymbol>& field) { return &field; }

// After a processor fault a reference the getter may have stored is not trusted: it is
// dropped without a Release.
template <typename Field>
void forget(Field&) {}
void forget(com_ptr_holder_t<IDiaSymbol>& field) { field.Detach(); }

template <typename Field>
void clear_field(Field& field) { field = Field{}; }
void clear_field(bstr_holder_t& field) { field.clear(); }
void clear_field(variant_holder_t& field) {
  // Most records hold no value: a cleared one needs no call.
  if (field.vt == VT_EMPTY && field.llVal == 0) return;
  // One the system cannot clear is dropped rather than kept.
  field.Clear();
  field.vt = VT_EMPTY;
}
void clear_field(com_ptr_holder_t<IDiaSymbol>& field) { field.Release(); }

// A guarded fetch takes every exception but a processor fault, which leaves the load.
template <typename Field, typename Getter>
void fetch_guarded(std::bitset<DiaSymbol::property_bits>& bits, std::size_t bit, Field& field, Getter&& getter) {
  // The se_exception clause has to come first: catch (...) would take the fault too, and the load
  // would go on over it.
  try {
    // An answer other than S_OK, S_FALSE among them, clears the bit, so a repeated load_more
    // leaves no stale one set.
    bits.set(bit, getter() == S_OK);
  } catch (const se_exception&) {
    bits.reset(bit);
    forget(field);
    throw;
  } catch (...) {
    // The property counts as not present and load_from goes on with the next one.
    bits.reset(bit);
  }
}

} // namespace

// Compares the whole text and its case: "__unnamed" matches, "__unnamed1" does not. A null name is
// not an anonymous one.
bool is_anonymous_name(const OLECHAR* name) {
  if (!name) return false;
  const std::u16string_view text(name);
  return text == u"__unnamed" || text == u"__formal";
}

DiaSymbol::DiaSymbol(const com_ptr_holder_t<IDiaSymbol>& symbol) { load_properties(symbol); }

void DiaSymbol::reset() {
  presence_bits.reset();
#define DIA_SYMBOL_CLEAR_FIELD(bit, field, getter, type, guarded) clear_field(field);
  DIA_SYMBOL_PROPERTIES_A(DIA_SYMBOL_CLEAR_FIELD)
  dataBytes.reset();
  DIA_SYMBOL_PROPERTIES_B(DIA_SYMBOL_CLEAR_FIELD)
#undef DIA_SYMBOL_CLEAR_FIELD
}

// The presence bits of other stay set though its fields have been moved out, so they no longer
// describe it: reset or reload it before reading it again.
void DiaSymbol::take(DiaSymbol& other) noexcept {
  presence_bits = other.presence_bits;
#define DIA_SYMBOL_TAKE_FIELD(bit, field, getter, type, guarded) field = std::move(other.field);
  DIA_SYMBOL_PROPERTIES_A(DIA_SYMBOL_TAKE_FIELD)
  dataBytes = std::move(other.dataBytes);
  DIA_SYMBOL_PROPERTIES_B(DIA_SYMBOL_TAKE_FIELD)
#undef DIA_SYMBOL_TAKE_FIELD
}

DiaSymbol::property_set_t DiaSymbol::properties(std::initializer_list<property_bit_t> bits) {
  property_set_t set;
  for (const property_bit_t bit : bits) set.set(bit);
  return set;
}

const DiaSymbol::property_set_t DiaSymbol::head_properties = properties({property_symIndexId, property_symTag});
// Must stay below head_properties: the statics of one file are initialized in the order of their
// definitions. The complement also holds the bits that belong to no property, which no step of the
// load tests.
const DiaSymbol::property_set_t DiaSymbol::tail_properties = ~head_properties;

int DiaSymbol::load_properties(const com_ptr_holder_t<IDiaSymbol>& symbol) {
  // All 94 bits, with those of no property among them. No step clears these, so a full load runs
  // to the end of both lists instead of returning early.
  static const property_set_t all = property_set_t().set();
  return load_properties(symbol, all);
}

int DiaSymbol::load_properties(const com_ptr_holder_t<IDiaSymbol>& symbol, const property_set_t& wanted) {
  // Without this a property outside wanted would keep the previous symbol's value and bit.
  reset();
  return load_more(symbol, wanted);
}

int DiaSymbol::load_more(const com_ptr_holder_t<IDiaSymbol>& symbol, const property_set_t& wanted) {
  IDiaSymbol* live = symbol;
  if (!live) return 0;
  // load_from sets it before each getter call, so that the report can name the one that faulted.
  const char* operation = nullptr;
  try {
    load_from(live, wanted, operation);
  } catch (const se_exception& fault) {
    // A fault inside the engine is no missing property: the load must not go on over it.
    report_processor_fault(operation, fault);
    throw;
  }
  return 1;
}

void DiaSymbol::load_from(IDiaSymbol* live, const property_set_t& wanted, const char*& operation) {
  // The bits still to load: the walk through the list ends after the last one, and most loads
  // want a few of the first properties.
  property_set_t left = wanted;
// The plain fetches in place, their bit a constant: a record loads dozens of them, and each
// call out cost more than the getter's answer.
#define DIA_SYMBOL_LOAD_FIELD(bit, field, getter, type, guarded)                                   \
  if (left.test(bit)) {                                                                            \
    operation = "IDiaSymbol::get_" #getter;                                                        \
    if constexpr (guarded)                                                                         \
      fetch_guarded(presence_bits, bit, field, [&] { return live->get_##getter(out_param(field)); }); \
    else                                                                                           \
      presence_bits.set(bit, live->get_##getter(out_param(field)) == S_OK);                        \
    if (left.reset(bit).none()) return;                                                            \
  }
  // With head_properties, left starts as bits 0 and 1: get_symIndexId clears 0, get_symTag clears
  // 1, nothing is left and the walk returns before get_locationType. The order is that of the
  // list, not of the bit numbers: 55 is fetched before 54.
  DIA_SYMBOL_PROPERTIES_A(DIA_SYMBOL_LOAD_FIELD)

  if (left.test(dataBytes_bit)) {
    load_data_bytes(live, operation);
    if (left.reset(dataBytes_bit).none()) return;
  }
  DIA_SYMBOL_PROPERTIES_B(DIA_SYMBOL_LOAD_FIELD)
#undef DIA_SYMBOL_LOAD_FIELD
}

// One bit answers for both calls. S_OK with a size of 0 sets it without a buffer, so a reader must
// test the pointer as well as the bit.
void DiaSymbol::load_data_bytes(IDiaSymbol* live, const char*& operation) {
  // The size first, then a buffer of that size filled; the count is not kept.
  operation = "IDiaSymbol::get_dataBytes";
  try {
    DWORD count = 0;
    HRESULT hr = live->get_dataBytes(0, &count, nullptr);
    if (hr == S_OK && count > 0) {
      // LMEM_FIXED makes the returned handle the address itself. The deleter travels with the
      // pointer, so the last record sharing the bytes frees them.
      dataBytes = std::shared_ptr<BYTE>(static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, count)), local_free_deleter);
      if (dataBytes) {
        hr = live->get_dataBytes(count, &count, dataBytes.get());
        // A buffer the second call did not fill is not kept, and hr then clears the bit below.
        if (hr != S_OK) dataBytes.reset();
      }
    }
    presence_bits.set(dataBytes_bit, hr == S_OK);
  } catch (const se_exception&) {
    presence_bits.reset(dataBytes_bit);
    dataBytes.reset();
    throw;
  } catch (...) {
    presence_bits.reset(dataBytes_bit);
    dataBytes.reset();
  }
}

// 4 is property_name in the header's list, and 26 in the next method is property_libraryName: both
// literals must follow a renumbering there. The length is tested too because a getter may answer
// S_OK with an empty text.
bool DiaSymbol::has_name() const { return presence_bits.test(4) && name.length() > 0; }

bool DiaSymbol::has_library_name() const { return presence_bits.test(26) && libraryName.length() > 0; }

// Needs symIndexId loaded: a record loaded without it asks for id 0.
com_ptr_holder_t<IDiaSymbol> DiaSymbol::fetch_symbol() const { return SymbolById(symIndexId); }

// Reads the name pointers, not the presence bits. Two names are compared by the user's locale, so
// the order can differ between users. Of two records named "A", the one tagged SymTagUDT (11)
// comes before the one tagged SymTagTypedef (17), and a record with a null name comes before both.
bool DiaSymbol::sort_by_name::operator()(const DiaSymbol& a, const DiaSymbol& b) const {
  HRESULT order;
  if (a.name.get() && b.name.get())
    order = VarBstrCmp(a.name, b.name, LOCALE_USER_DEFAULT, 0);
  else if (!a.name.get() && b.name.get())
    order = VARCMP_LT;
  else if (a.name.get())
    order = VARCMP_GT;
  else
    order = VARCMP_EQ;
  if (order == VARCMP_LT) return true;
  return order == VARCMP_EQ && a.symTag < b.symTag;
}

} // namespace DIA
