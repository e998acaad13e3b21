// The host type string of a DIA type: basic, pointer, array and function types written in
// place, named types imported and referred to by name.
#include "dia/build_type.h"

#include <deque>
#include <string>

#include "dbwrite/call_conv.h"
#include "dbwrite/com_base_types.h"
#include "dbwrite/cv_registers.h"
#include "dbwrite/dt_buffer.h"
#include "dbwrite/func_arg.h"
#include "dbwrite/named_types.h"
#include "dbwrite/not_convertible.h"
#include "dbwrite/type_bytes.h"
#include "dia/bstr_holder.h"
#include "dia/children.h"
#include "plugin/glue/fatal_exception.h"
#include "dia/qualified_name.h"
#include "dia/symbol_lookups.h"
#include "dia/type_import.h"
#include "dia/type_queries.h"
#include "zelk/host_records.h"
#include "zelk/host_typelib.h"

namespace DIA {

namespace {

using namespace type_byte;

// Thrown inside the converter; the outer handler turns every failure into not_convertible.
struct conversion_failed {};

[[noreturn]] void fail() { throw conversion_failed(); }

uint8_t model_byte() { return host_database_info.compiler_model; }

void put(type_string_base_t& out, uint32_t byte) { out.push_back(static_cast<char>(static_cast<uint8_t>(byte))); }

void put_dt(type_string_base_t& out, uint32_t value) {
  const dt_buffer_t dt(value);
  out.std::string::append(dt.view());
}

void put_name(type_string_base_t& out, const std::string& name) { out.append_name(name); }

void put_ref(type_string_base_t& out, const char* name) { out.append(type_ref_string_t(name)); }

// A type met again down one chain (a pointer whose referent leads back to it) would recurse
// without end; no real type nests this deep without passing through a named type.
constexpr int max_chain_depth = 64;

bool convert(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record, type_string_t& type,
             fields_string_t* fields, const scope_symbols_t* scopes, bool pointer_target, int depth);

bool convert(const com_ptr_holder_t<IDiaSymbol>& symbol, type_string_t& type, fields_string_t* fields,
             const scope_symbols_t* scopes, bool pointer_target, int depth) {
  if (!symbol) return false;
  DiaSymbol record;
  LoadConvertedType(record, symbol);
  return convert(symbol, record, type, fields, scopes, pointer_target, depth);
}

class converter_t {
public:
  converter_t(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record, type_string_t& type,
              fields_string_t* fields, const scope_symbols_t* scopes, bool pointer_target, int depth)
      : symbol(symbol), record(record), type(type), fields(fields), scopes(scopes), pointer_target(pointer_target),
        depth(depth) {}

  void run() {
    if (depth > max_chain_depth) fail();
    modifiers = (record.constType ? const_modifier : 0) | (record.volatileType ? volatile_modifier : 0);
    switch (record.symTag) {
    case SymTagNull:
      return;
    case SymTagCompiland: case SymTagCompilandDetails: case SymTagCompilandEnv: case SymTagFunction:
    case SymTagBlock: case SymTagData: case SymTagLabel: case SymTagPublicSymbol: case SymTagBaseClass:
    case SymTagFunctionArgType: case SymTagFuncDebugStart: case SymTagFuncDebugEnd: case SymTagUsingNamespace:
    case SymTagVTable: case SymTagCustom: case SymTagThunk:
      type_step(false);
      return;
    case SymTagUDT: {
      const std::string name = imported_name();
      put(type, (record.udtKind == UdtUnion ? union_type : structure) | modifiers);
      put_dt(type, 0);
      put_name(type, name);
      return;
    }
    case SymTagEnum: {
      const std::string name = imported_name();
      put(type, enumeration | modifiers);
      put_dt(type, 0);
      put_name(type, name);
      return;
    }
    case SymTagFunctionType:
      function_type();
      return;
    case SymTagPointerType:
      put(type, pointer | modifiers);
      type_step(true);
      return;
    case SymTagArrayType:
      array_type();
      return;
    case SymTagBaseType:
      base_type();
      return;
    case SymTagTypedef: {
      const std::string name = imported_name();
      put_ref(type, name.c_str());
      return;
    }
    case SymTagVTableShape:
      // The full count goes into dt(): a count the encoding cannot hold fails instead of
      // being cut to a smaller table.
      // A const array of const pointers to near thiscall functions of no arguments.
      put(type, array | const_modifier);
      put_dt(type, record.count);
      put(type, pointer | const_modifier);
      put(type, function | near_function);
      put(type, cc_thiscall | (model_byte() & memory_model_mask));
      put(type, void_type);
      put_dt(type, 0);
      type_step(false);
      return;
    default:
      // Exe, Annotation, Friend and every tag above Thunk have no host form.
      fail();
    }
  }

private:
  // The qualified name of a typedef, enumeration or structure, once it is in the database.
  std::string imported_name() {
    std::string name = QualifiedTypeName(symbol);
    if (name.empty()) fail();
    if (ImportType(symbol, record, pointer_target) == -1) fail();
    if (find_named_type(name.c_str(), 1) == -1) fail();
    return name;
  }

  void type_step(bool after_pointer) {
    if (!record.type) return;
    type_string_t sub;
    fields_string_t sub_fields;
    if (convert(record.type, sub, fields ? &sub_fields : nullptr, scopes, after_pointer, depth + 1)) {
      type.append_type(sub);
      if (fields) fields->append_type(sub_fields);
    }
  }

  void array_type() {
    uint8_t bits = modifiers;
    com_ptr_holder_t<IDiaSymbol> element;
    if (symbol->get_type(&element) == S_OK && element) {
      for (;;) {
        DWORD tag = 0;
        if (element->get_symTag(&tag) != S_OK || tag != SymTagArrayType) break;
        com_ptr_holder_t<IDiaSymbol> inner;
        if (element->get_type(&inner) != S_OK || !inner) {
          element.Release();
          break;
        }
        element = inner;
      }
      if (element) {
        BOOL flag = 0;
        if (element->get_constType(&flag) == S_OK && flag) bits |= const_modifier;
        flag = 0;
        if (element->get_volatileType(&flag) == S_OK && flag) bits |= volatile_modifier;
      }
    }
    if (record.count <= DT_MAX) {
      put(type, array | bits);
      put_dt(type, record.count);
    } else {
      array_dim_buffer_t dim;
      dim.encode(record.count, 0);
      if (dim.view().empty()) fail();
      put(type, long_array | bits);
      type.std::string::append(dim.view());
    }
    type_step(false);
  }

  void base_type() {
    const uint64_t size = record.length;
    switch (record.baseType) {
    case btVoid: put(type, void_type | modifiers); return;
    case btChar: put(type, char_type | modifiers); return;
    case btWChar: put(type, int16 | modifiers); return;
    case btInt: put(type, host_int_type_for_size(static_cast<uint32_t>(size)) | modifiers); return;
    case btUInt: put(type, unsigned_kind | host_int_type_for_size(static_cast<uint32_t>(size)) | modifiers); return;
    case btFloat: {
      uint8_t kind = 0x00;
      if (size == 2) kind = float_2;
      else if (size == 4) kind = 0x00;
      else if (size == 8) kind = float_8;
      else if (size == host_processor.tbyte_size) kind = float_long_double;
      put(type, floating | kind | modifiers);
      return;
    }
    case btBCD: put_ref(type, "BCD"); return;
    case btBool: {
      uint8_t kind = 0x00;
      if (size == 1) kind = bool_1;
      else if (size == 2) kind = bool_2;
      else if (size == 4) kind = bool_4;
      put(type, boolean | kind | modifiers);
      return;
    }
    case btLong: put(type, int32 | modifiers); return;
    case btULong: put(type, unsigned_int32 | modifiers); return;
    case btCurrency: ensure_currency_type(); put_ref(type, "CURRENCY"); return;
    case btDate: ensure_date_type(); put_ref(type, "DATE"); return;
    case btVariant: put_ref(type, "VARIANT"); return;
    case btComplex: put_ref(type, "_complex"); return;
    case btBit: put(type, bit_field | modifiers); put(type, single_bit); return;
    case btBSTR: ensure_bstr_type(); put_ref(type, "BSTR"); return;
    case btHresult: ensure_hresult_type(); put_ref(type, "HRESULT"); return;
    default: return;  // no host form: nothing written
    }
  }

  // The variable-argument marker: no type, or a base type of no kind.
  static bool is_ellipsis(const DiaSymbol& child) {
    if (!child.type) return true;
    DWORD tag = 0;
    const HRESULT hr = child.type->get_symTag(&tag);
    if (hr == S_OK && tag != SymTagBaseType) return false;
    DWORD base = 0;
    return child.type->get_baseType(&base) != S_OK || base == btNoType;
  }

  void function_type() {
    const host_call_conv_t conv = host_call_conv(record.callingConvention);
    const uint8_t first = function | modifiers | conv.distance;
    uint8_t cc = conv.nibble;

    // The scope list names this function's parameters only: the result (a pointer to another
    // function, say) converts without it.
    if (!record.type) fail();
    func_arg_t result;
    if (!convert(record.type, result.type, nullptr, nullptr, false, depth + 1)) fail();
    result.location = arg_location_t(0, -1);

    uint32_t count = 0;
    std::deque<func_arg_t> args;
    if (cc != cc_no_args) {
      children_t children(symbol, SymTagFunctionArgType);
      if (children.child_count > 0) {
        std::deque<const DiaSymbol*> params;
        if (scopes)
          for (const scope_symbol_t& pair : *scopes)
            if (pair.data_record.symTag == SymTagData && pair.data_record.dataKind == DataIsParam)
              params.push_back(&pair.data_record);
        bool variadic = false;
        // Of an argument only its type is read.
        static const DiaSymbol::property_set_t arg_properties = DiaSymbol::properties({DiaSymbol::property_type});
        DiaSymbol arg;
        com_ptr_holder_t<IDiaSymbol> child;
        while (children.next(child)) {
          arg.load_properties(child, arg_properties);
          // Nothing follows the variable-argument marker.
          if (variadic) break;
          if (is_ellipsis(arg)) {
            // The marker stands for no parameter: it takes no name from the scope list.
            variadic = true;
            cc = cc_ellipsis;
            continue;
          }
          ++count;
          func_arg_t& out = args.emplace_back();
          if (!convert(arg.type, out.type, nullptr, nullptr, false, depth + 1)) fail();
          if (!params.empty()) {
            const DiaSymbol& param = *params.front();
            if (!SameSymbol(param.type, arg.type)) fail();
            if (param.locationType == LocIsEnregistered)
              out.location = param.registerId == CV_REG_EDXEAX
                                 ? arg_location_t(0, 2)
                                 : arg_location_t(cv_reg_to_host_reg(param.registerId), -1);
            if (fields) fields->append_name(param.name.to_string());
            params.pop_front();
          }
        }
      }
    }

    put(type, first);
    put(type, cc | (model_byte() & memory_model_mask));
    const bool special = cc == cc_user_defined;
    if (special && host_type_needs_placeholder(result.type.bytes()))
      result.type.assign(1, static_cast<char>(placeholder));
    type.append_type(result.type);
    if (special) type.append_arg_location(result.location);
    if (cc != cc_no_args) {
      put_dt(type, count);
      for (func_arg_t& arg : args) {
        if (special && host_type_needs_placeholder(arg.type.bytes()))
          arg.type.assign(1, static_cast<char>(placeholder));
        type.append_type(arg.type);
        if (special) type.append_arg_location(arg.location);
      }
    }
  }

  const com_ptr_holder_t<IDiaSymbol>& symbol;
  const DiaSymbol& record;
  type_string_t& type;
  fields_string_t* fields;
  const scope_symbols_t* scopes;
  bool pointer_target;
  int depth;
  uint8_t modifiers = 0;
};

bool convert(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record, type_string_t& type,
             fields_string_t* fields, const scope_symbols_t* scopes, bool pointer_target, int depth) {
  type.clear();
  if (fields) fields->clear();
  if (!symbol) return false;
  try {
    converter_t(symbol, record, type, fields, scopes, pointer_target, depth).run();
    return !type.empty();
  } catch (...) {
    type.clear();
    if (fields) fields->clear();
    // Memory exhaustion and processor faults end the load; they are no unconvertible type.
    if (handling_fatal_exception()) throw;
    throw not_convertible();
  }
}

} // namespace

bool BuildType(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record, type_string_t& type,
               fields_string_t* fields, const scope_symbols_t* scopes, bool pointer_target) {
  return convert(symbol, record, type, fields, scopes, pointer_target, 0);
}

bool BuildType(const com_ptr_holder_t<IDiaSymbol>& symbol, type_string_t& type, fields_string_t* fields,
               const scope_symbols_t* scopes, bool pointer_target) {
  return convert(symbol, type, fields, scopes, pointer_target, 0);
}

} // namespace DIA
