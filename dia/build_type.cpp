// The host type string of a DIA type: basic, pointer, array and function types written in
// place, named types imported and referred to by name.
#include "dia/build_type.h"

#include <deque>
#include <string>
#include <vector>

#include "dbwrite/base_type_bytes.h"
#include "dbwrite/call_conv.h"
#include "dbwrite/codeview_numbers.h"
#include "dbwrite/composite_type_bytes.h"
#include "dbwrite/dt_buffer.h"
#include "dbwrite/func_arg.h"
#include "dbwrite/named_types.h"
#include "dbwrite/not_convertible.h"
#include "dbwrite/parameter_pairing.h"
#include "dbwrite/type_bytes.h"
#include "dia/bstr_holder.h"
#include "dia/children.h"
#include "dia/kept_conversions.h"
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

void put(type_string_base_t& out, uint32_t byte) { out.push_back(static_cast<char>(static_cast<uint8_t>(byte))); }

void put_ref(type_string_base_t& out, const char* name) { out.append(type_ref_string_t(name)); }

// A type met again down one chain (a pointer whose referent leads back to it) would recurse
// without end; no real type nests this deep without passing through a named type.
constexpr int max_chain_depth = 64;

bool convert(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record, type_string_t& type,
             fields_string_t* fields, const scope_symbols_t* scopes, bool pointer_target, int depth);

// One conversion under way that may be kept: the named types it refers to and how deep it
// goes, its own and those of the conversions inside it.
class conversion_watch_t {
public:
  explicit conversion_watch_t(int depth)
      : outer_(innermost), side_effects_(ConversionSideEffects()), start_(depth), deepest_(depth) {
    innermost = this;
  }
  conversion_watch_t(const conversion_watch_t&) = delete;
  conversion_watch_t& operator=(const conversion_watch_t&) = delete;
  // A conversion that throws is kept by no one, nor is the one around it: nothing to hand on.
  ~conversion_watch_t() { innermost = outer_; }

  static void reached(int depth) {
    if (innermost && depth > innermost->deepest_) innermost->deepest_ = depth;
  }
  static void referred(const DiaSymbol& record, const std::string& name) {
    if (innermost) innermost->named_.push_back(named_use_t{record.symIndexId, record.symTag, name});
  }
  // A kept conversion used in place of one inside this.
  static void used(const kept_conversion_t& kept, int depth) {
    if (!innermost) return;
    reached(depth + kept.span);
    innermost->named_.insert(innermost->named_.end(), kept.named.begin(), kept.named.end());
  }

  // Hands what the finished conversion met on to the conversion around it (an empty result
  // too: its depth counts there), and keeps a result that came of nothing else.
  void finish(bool converted, uint64_t key, const type_string_t& type, const fields_string_t* fields) {
    if (outer_) {
      if (deepest_ > outer_->deepest_) outer_->deepest_ = deepest_;
      outer_->named_.insert(outer_->named_.end(), named_.begin(), named_.end());
    }
    if (!converted || ConversionSideEffects() != side_effects_) return;
    // Built in place: a type string is copied by construction, never by assignment.
    KeepConversion(key, kept_conversion_t{type, fields ? *fields : fields_string_t(), deepest_ - start_,
                                          std::move(named_)});
  }

private:
  static conversion_watch_t* innermost;
  conversion_watch_t* outer_;
  uint64_t side_effects_;
  int start_;
  int deepest_;
  std::vector<named_use_t> named_;
};

conversion_watch_t* conversion_watch_t::innermost = nullptr;

bool convert(const com_ptr_holder_t<IDiaSymbol>& symbol, type_string_t& type, fields_string_t* fields,
             const scope_symbols_t* scopes, bool pointer_target, int depth) {
  if (!symbol) return false;
  DiaSymbol record;
  // Without scope data a type converts the same wherever it is met: it may be kept.
  if (scopes || !ConversionsKeptNow()) {
    LoadConvertedType(record, symbol);
    return convert(symbol, record, type, fields, scopes, pointer_target, depth);
  }
  if (!LoadConvertedTypeHead(record, symbol)) return convert(symbol, record, type, fields, scopes, pointer_target, depth);
  const uint64_t key = ConversionKey(record.symIndexId, pointer_target, fields != nullptr);
  if (record.symIndexId != 0) {
    const kept_conversion_t* kept = FindKeptConversion(key);
    if (kept && depth + kept->span <= max_chain_depth && NamedTypesStillFound(kept->named)) {
      conversion_watch_t::used(*kept, depth);
      type.assign(kept->type);
      if (fields) fields->assign(kept->fields);
      return true;
    }
  }
  LoadConvertedTypeRest(record, symbol);
  if (record.symIndexId == 0) return convert(symbol, record, type, fields, scopes, pointer_target, depth);
  conversion_watch_t watch(depth);
  const bool converted = convert(symbol, record, type, fields, scopes, pointer_target, depth);
  watch.finish(converted, key, type, fields);
  return converted;
}

// The type a qualified type stands for: its own id when it is no const or volatile copy.
DWORD unmodified_id(const com_ptr_holder_t<IDiaSymbol>& type) {
  DWORD id = 0;
  if (type->get_unmodifiedTypeId(&id) == S_OK && id != 0) return id;
  if (type->get_symIndexId(&id) != S_OK) return 0;
  return id;
}

// A parameter's type against its argument's: a compiler may keep a top-level const on the one
// and not the other (const int x is an int argument; void *const p, a pointer argument whose
// own const lies in the pointer record, agrees by what it points to).
bool same_argument_type(const com_ptr_holder_t<IDiaSymbol>& param, const com_ptr_holder_t<IDiaSymbol>& arg) {
  if (!param || !arg) return false;
  if (SameSymbol(param, arg)) return true;
  const DWORD id = unmodified_id(param);
  if (id != 0 && id == unmodified_id(arg)) return true;
  DWORD param_tag = 0, arg_tag = 0;
  if (param->get_symTag(&param_tag) != S_OK || arg->get_symTag(&arg_tag) != S_OK) return false;
  if (param_tag != SymTagPointerType || arg_tag != SymTagPointerType) return false;
  com_ptr_holder_t<IDiaSymbol> param_target, arg_target;
  if (param->get_type(&param_target) != S_OK || arg->get_type(&arg_target) != S_OK) return false;
  return param_target && arg_target && SameSymbol(param_target, arg_target);
}

// The scope's parameters beside the function type's argument types, for the pairing.
class scope_parameters_view_t final : public scope_parameters_t {
public:
  scope_parameters_view_t(const std::vector<const DiaSymbol*>& params,
                          const std::vector<com_ptr_holder_t<IDiaSymbol>>& arg_types)
      : params(params), arg_types(arg_types) {}

  size_t parameter_count() const override { return params.size(); }
  bool same_type(size_t argument, size_t parameter) const override {
    return same_argument_type(params[parameter]->type, arg_types[argument]);
  }
  uint64_t argument_size(size_t argument) const override { return TypeSize(arg_types[argument]); }
  bool register_relative(size_t parameter, uint32_t& cv_register, int64_t& offset) const override {
    const DiaSymbol& param = *params[parameter];
    if (param.locationType != LocIsRegRel) return false;
    cv_register = param.registerId;
    offset = param.offset;
    return true;
  }
  parameter_place_t place(size_t parameter) const override {
    const DiaSymbol& param = *params[parameter];
    return parameter_place_t{param.name.to_string(), param.locationType == LocIsEnregistered, param.registerId};
  }

private:
  const std::vector<const DiaSymbol*>& params;
  const std::vector<com_ptr_holder_t<IDiaSymbol>>& arg_types;
};

class converter_t {
public:
  converter_t(const com_ptr_holder_t<IDiaSymbol>& symbol, const DiaSymbol& record, type_string_t& type,
              fields_string_t* fields, const scope_symbols_t* scopes, bool pointer_target, int depth)
      : symbol(symbol), record(record), type(type), fields(fields), scopes(scopes), pointer_target(pointer_target),
        depth(depth) {}

  void run() {
    if (depth > max_chain_depth) fail();
    conversion_watch_t::reached(depth);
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
      append_named_reference(type, (record.udtKind == UdtUnion ? union_type : structure) | modifiers, name);
      return;
    }
    case SymTagEnum: {
      const std::string name = imported_name();
      append_named_reference(type, enumeration | modifiers, name);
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
      append_base_type(type, record.baseType, record.length, modifiers);
      return;
    case SymTagTypedef: {
      const std::string name = imported_name();
      put_ref(type, name.c_str());
      return;
    }
    case SymTagVTableShape:
      append_vtable_shape(type, record.count);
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
    conversion_watch_t::referred(record, name);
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
    append_array_head(type, record.count, bits);
    type_step(false);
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

    std::deque<func_arg_t> args;
    if (cc != cc_no_args) {
      children_t children(symbol, SymTagFunctionArgType);
      if (children.child_count > 0) {
        std::vector<const DiaSymbol*> params;
        if (scopes)
          for (const scope_symbol_t& pair : *scopes)
            if (pair.data_record.symTag == SymTagData && pair.data_record.dataKind == DataIsParam)
              params.push_back(&pair.data_record);
        bool variadic = false;
        // Of an argument only its type is read.
        static const DiaSymbol::property_set_t arg_properties = DiaSymbol::properties({DiaSymbol::property_type});
        std::vector<com_ptr_holder_t<IDiaSymbol>> arg_types;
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
          func_arg_t& out = args.emplace_back();
          if (!convert(arg.type, out.type, nullptr, nullptr, false, depth + 1)) fail();
          arg_types.push_back(arg.type);
        }
        const scope_parameters_view_t scope_view(params, arg_types);
        name_arguments_from_scope(args, scope_view, fields);
      }
    }

    append_function_type(type, first, cc, result, args);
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
