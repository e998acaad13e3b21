// ImageHlp::BuildType: the host type string of a DbgHelp type record. Base, pointer, array,
// function and virtual-table types are written in place; named types are imported first and
// referred to by name.
#include "dbghelp/build_type.h"

#include <deque>
#include <stdexcept>
#include <string>

#include "dbghelp/type_import.h"
#include "dbwrite/codeview_numbers.h"
#include "dbwrite/call_conv.h"
#include "dbwrite/com_base_types.h"
#include "dbwrite/cv_registers.h"
#include "dbwrite/dt_buffer.h"
#include "dbwrite/func_arg.h"
#include "dbwrite/named_types.h"
#include "dbwrite/not_convertible.h"
#include "dbwrite/pdb_enum_names.h"
#include "dbwrite/type_bytes.h"
#include "plugin/glue/fatal_exception.h"
#include "plugin/glue/formatted_text.h"
#include "zelk/host_records.h"
#include "zelk/host_typelib.h"

namespace ImageHlp {

namespace {

using namespace codeview;
using namespace type_byte;

// A type index met again down one chain (typedef to typedef, pointer to pointer) would
// recurse without end; no real type nests this deep without passing through a named type.
constexpr int max_chain_depth = 64;

uint8_t model_byte() { return host_database_info.compiler_model; }

void put(type_string_base_t& out, uint32_t byte) { out.push_back(static_cast<char>(static_cast<uint8_t>(byte))); }

void put_dt(type_string_base_t& out, uint32_t value) {
  const dt_buffer_t dt(value);
  out.std::string::append(dt.view());
}

void put_ref(type_string_base_t& out, const char* name) { out.append(type_ref_string_t(name)); }

bool build(const typeinfoex_t& record, type_string_t& type, fields_string_t* fields, const scope_symbols_t* scope,
           bool by_reference, int depth);

class builder_t {
public:
  builder_t(const typeinfoex_t& record, type_string_t& type, fields_string_t* fields, const scope_symbols_t* scope,
            bool by_reference, int depth)
      : record(record), type(type), fields(fields), scope(scope), by_reference(by_reference), depth(depth) {}

  void run() {
    if (depth > max_chain_depth) throw std::length_error("type chain too deep");
    switch (record.SymTag) {
    case SymTagNull:
      return;
    case SymTagFunction: case SymTagData: case SymTagVTable:
      follow(false);
      return;
    case SymTagUDT: {
      const std::string name = imported_name("UDT");
      put(type, record.UdtKind == UdtUnion ? union_type : structure);
      put_dt(type, 0);
      type.append_name(name);
      return;
    }
    case SymTagEnum: {
      const std::string name = imported_name("enum");
      put(type, enumeration);
      put_dt(type, 0);
      type.append_name(name);
      return;
    }
    case SymTagFunctionType:
      function_type();
      return;
    case SymTagPointerType:
      put(type, pointer);
      follow(true);
      return;
    case SymTagArrayType:
      if (record.Count <= DT_MAX) {
        put(type, array);
        put_dt(type, record.Count);
      } else {
        array_dim_buffer_t dim;
        dim.encode(record.Count, 0);
        if (dim.view().empty()) throw std::out_of_range("array dimension");
        put(type, long_array);
        type.std::string::append(dim.view());
      }
      follow(false);
      return;
    case SymTagBaseType:
      base_type();
      return;
    case SymTagTypedef: {
      const std::string name = imported_name("typedef");
      put_ref(type, name.c_str());
      return;
    }
    case SymTagVTableShape:
      // The whole count goes into dt(): a count the encoding cannot hold fails instead of
      // being cut down to a smaller table.
      // A const array of const pointers to near thiscall functions of no arguments.
      put(type, array | const_modifier);
      put_dt(type, record.Count);
      put(type, pointer | const_modifier);
      put(type, function | near_function);
      put(type, cc_thiscall | (model_byte() & memory_model_mask));
      put(type, void_type);
      put_dt(type, 0);
      follow(false);
      return;
    default:
      throw fmt_exception("data type %s unknown to Zelk", symtag_name(record.SymTag).c_str());
    }
  }

private:
  // The name a named type is stored under, once it is in the database.
  std::string imported_name(const char* kind) {
    std::string name;
    if (record.has_name()) name = record.display_name();
    if (name.empty())
      throw std::invalid_argument(std::string("cannot get ") + kind +
                                  " name: name is missing, too long, or cannot be converted to ansi");
    if (ImportType(record, nullptr, by_reference) == -1)
      throw fmt_exception("%s \"%s\" couldnot be created", kind, name.c_str());
    if (find_named_type(name.c_str(), 1) == -1)
      throw fmt_exception("%s \"%s\" not accessible by true name", kind, name.c_str());
    return name;
  }

  // Appends the build of the type that TypeId names; nothing when it yields nothing.
  void follow(bool after_pointer) {
    if (record.TypeId == 0) return;
    typeinfoex_t work;
    const ULONG id = record.TypeId;
    if (FetchTypeInfo(&id, 1, &work) < 1) return;
    type_string_t sub;
    fields_string_t sub_fields;
    if (build(work, sub, fields ? &sub_fields : nullptr, scope, after_pointer, depth + 1)) {
      type.append_type(sub);
      if (fields) fields->append_type(sub_fields);
    }
  }

  void base_type() {
    const ULONG64 size = record.Length;
    const uint32_t size32 = static_cast<uint32_t>(size);
    switch (record.BaseType) {
    case btVoid: put(type, void_type); return;
    case btChar: put(type, char_type); return;
    case btWChar: put(type, int16); return;
    case btInt: put(type, host_int_type_for_size(size32)); return;
    case btUInt: put(type, host_int_type_for_size(size32) | unsigned_kind); return;
    case btFloat:
      if (size == 2) put(type, floating | float_2);
      else if (size == 4) put(type, floating);
      else if (size == 8) put(type, floating | float_8);
      else if (size == host_processor.tbyte_size) put(type, floating | float_long_double);
      else put(type, floating);
      return;
    case btBCD: put_ref(type, "BCD"); return;
    case btBool:
      put(type, boolean | (size == 1 ? bool_1 : size == 2 ? bool_2 : size == 4 ? bool_4 : 0x00));
      return;
    case btLong: put(type, int32); return;
    case btULong: put(type, unsigned_int32); return;
    case btCurrency: ensure_currency_type(); put_ref(type, "CURRENCY"); return;
    case btDate: ensure_date_type(); put_ref(type, "DATE"); return;
    case btVariant: put_ref(type, "VARIANT"); return;
    case btComplex: put_ref(type, "_complex"); return;
    case btBit: put(type, bit_field); put(type, single_bit); return;
    case btBSTR: ensure_bstr_type(); put_ref(type, "BSTR"); return;
    case btHresult: ensure_hresult_type(); put_ref(type, "HRESULT"); return;
    default: return;  // no host form: nothing written
    }
  }

  void function_type() {
    const host_call_conv_t conv = host_call_conv(record.CallingConvention);
    const uint8_t code = conv.nibble & cc_mask;
    bool variadic = false;

    typeinfoex_t work;
    if (record.TypeId == 0 || !get_type_info_one(record.TypeId, work))
      throw std::logic_error("no typeinfo for function result");
    // The scope names this function's parameters only: a result that is itself a pointer to
    // a function takes neither names nor registers from it.
    func_arg_t result;
    if (!build(work, result.type, nullptr, nullptr, false, depth + 1))
      throw std::logic_error("no type for result or unknown type");
    result.location = arg_location_t(0, -1);

    uint32_t count = record.ChildrenCount & 0xFFFF;
    std::deque<func_arg_t> args;
    if (code != cc_no_args && count != 0) {
      children_t children(record);
      if (!children) throw std::logic_error("typeinfo for function arguments not available");
      std::deque<const scope_symbol_t*> params;
      if (scope)
        for (const scope_symbol_t& symbol : *scope)
          if (symbol.info.Tag == SymTagData && (symbol.info.Flags & SYMFLAG_PARAMETER)) params.push_back(&symbol);

      // Nothing after the variable-argument marker is examined; the marker stands for no
      // parameter, so it takes no name from the scope.
      for (uint32_t i = 0; i < record.ChildrenCount && !variadic; ++i) {
        if (i >= children.count() || children[i].SymIndex == 0) throw std::logic_error("no typeinfo for argument");
        const typeinfoex_t& child = children[i];
        if (child.SymTag != SymTagFunctionArgType) throw std::logic_error("unhandled argument type");
        if (child.TypeId == 0 || !get_type_info_one(child.TypeId, work))
          throw std::logic_error("no typeinfo for argument base type");
        if (work.SymTag == SymTagBaseType && work.BaseType == btNoType) {
          variadic = true;
          continue;
        }
        func_arg_t& arg = args.emplace_back();
        if (!build(work, arg.type, nullptr, nullptr, false, depth + 1))
          throw std::logic_error("no type for argument or unknown type");
        if (!params.empty()) {
          const scope_symbol_t& param = *params.front();
          if (param.info.Flags & SYMFLAG_REGISTER)
            arg.location = param.info.Register == CV_REG_EDXEAX
                               ? arg_location_t(0, 2)
                               : arg_location_t(cv_reg_to_host_reg(param.info.Register), -1);
          if (fields) fields->append_name(param.name);
          params.pop_front();
        }
      }
      // The arguments actually written: a count cut to 16 bits would not match them.
      count = static_cast<uint32_t>(args.size());
    }

    const uint8_t cc = static_cast<uint8_t>((variadic ? cc_ellipsis : code) | (model_byte() & memory_model_mask));
    const bool special = (cc & cc_mask) == cc_user_defined;
    put(type, function | conv.distance);
    put(type, cc);
    if (special && host_type_needs_placeholder(result.type.bytes()))
      result.type.assign(1, static_cast<char>(placeholder));
    type.append_type(result.type);
    if (special) type.append_arg_location(result.location);
    if ((cc & cc_mask) != cc_no_args) {
      put_dt(type, count);
      for (func_arg_t& arg : args) {
        if (special && host_type_needs_placeholder(arg.type.bytes()))
          arg.type.assign(1, static_cast<char>(placeholder));
        type.append_type(arg.type);
        if (special) type.append_arg_location(arg.location);
      }
    }
  }

  const typeinfoex_t& record;
  type_string_t& type;
  fields_string_t* fields;
  const scope_symbols_t* scope;
  bool by_reference;
  int depth;
};

bool build(const typeinfoex_t& record, type_string_t& type, fields_string_t* fields, const scope_symbols_t* scope,
           bool by_reference, int depth) {
  type.clear();
  if (fields) fields->clear();
  if (record.SymIndex == 0) return false;
  try {
    builder_t(record, type, fields, scope, by_reference, depth).run();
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

bool BuildType(const typeinfoex_t& record, type_string_t& type, fields_string_t* fields,
               const scope_symbols_t* scope, bool by_reference) {
  return build(record, type, fields, scope, by_reference, 0);
}

} // namespace ImageHlp
