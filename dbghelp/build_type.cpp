// ImageHlp::BuildType: the host type string of a DbgHelp type record. Base, pointer, array,
// function and virtual-table types are written in place; named types are imported first and
// referred to by name.
#include "dbghelp/build_type.h"

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbghelp/type_import.h"
#include "dbghelp/type_queries.h"
#include "dbwrite/base_type_bytes.h"
#include "dbwrite/codeview_numbers.h"
#include "dbwrite/call_conv.h"
#include "dbwrite/composite_type_bytes.h"
#include "dbwrite/dt_buffer.h"
#include "dbwrite/func_arg.h"
#include "dbwrite/named_types.h"
#include "dbwrite/not_convertible.h"
#include "dbwrite/parameter_pairing.h"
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

void put(type_string_base_t& out, uint32_t byte) { out.push_back(static_cast<char>(static_cast<uint8_t>(byte))); }

void put_ref(type_string_base_t& out, const char* name) { out.append(type_ref_string_t(name)); }

bool build(const typeinfoex_t& record, type_string_t& type, fields_string_t* fields, const scope_symbols_t* scope,
           bool by_reference, int depth);

// What an argument's or parameter's type is, for telling whether a parameter names that argument.
// The face gives both without their LF_MODIFIER qualifiers; a pointer's own const (void *const
// p, an argument void *) is in the pointer record, so pointers agree by what they point to.
struct argument_type_t {
  ULONG index = 0;
  ULONG tag = 0;
  ULONG target = 0;

  bool agrees(const argument_type_t& other) const {
    if (index == 0 || other.index == 0) return false;
    if (index == other.index) return true;
    return tag == SymTagPointerType && other.tag == SymTagPointerType && target == other.target;
  }
};

argument_type_t argument_type_of(ULONG type_index) {
  typeinfoex_t type;
  if (type_index == 0 || !get_type_info_one(type_index, type)) return {};
  return argument_type_t{type.SymIndex, type.SymTag, type.TypeId};
}

// The scope's parameters beside the function type's argument types, for the pairing.
class scope_parameters_view_t final : public scope_parameters_t {
public:
  scope_parameters_view_t(const std::vector<const scope_symbol_t*>& params,
                          const std::vector<argument_type_t>& param_types,
                          const std::vector<argument_type_t>& arg_types, const std::vector<uint64_t>& arg_sizes)
      : params(params), param_types(param_types), arg_types(arg_types), arg_sizes(arg_sizes) {}

  size_t parameter_count() const override { return params.size(); }
  bool same_type(size_t argument, size_t parameter) const override {
    return arg_types[argument].agrees(param_types[parameter]);
  }
  uint64_t argument_size(size_t argument) const override {
    return argument < arg_sizes.size() ? arg_sizes[argument] : 0;
  }
  bool register_relative(size_t parameter, uint32_t& cv_register, int64_t& offset) const override {
    const SYMBOL_INFO& info = params[parameter]->info;
    if (!(info.Flags & SYMFLAG_REGREL)) return false;
    cv_register = info.Register;
    // The offset is a signed 32-bit value held in the 64-bit address.
    offset = static_cast<int32_t>(static_cast<uint32_t>(info.Address));
    return true;
  }
  parameter_place_t place(size_t parameter) const override {
    const scope_symbol_t& param = *params[parameter];
    return parameter_place_t{param.name, (param.info.Flags & SYMFLAG_REGISTER) != 0, param.info.Register};
  }

private:
  const std::vector<const scope_symbol_t*>& params;
  const std::vector<argument_type_t>& param_types;
  const std::vector<argument_type_t>& arg_types;
  const std::vector<uint64_t>& arg_sizes;
};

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
      append_named_reference(type, record.UdtKind == UdtUnion ? union_type : structure, name);
      return;
    }
    case SymTagEnum: {
      const std::string name = imported_name("enum");
      append_named_reference(type, enumeration, name);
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
      append_array_head(type, record.Count, 0);
      follow(false);
      return;
    case SymTagBaseType:
      // No const or volatile is written on this road.
      append_base_type(type, record.BaseType, record.Length, 0);
      return;
    case SymTagTypedef: {
      const std::string name = imported_name("typedef");
      put_ref(type, name.c_str());
      return;
    }
    case SymTagVTableShape:
      append_vtable_shape(type, record.Count);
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

    std::deque<func_arg_t> args;
    if (code != cc_no_args && (record.ChildrenCount & 0xFFFF) != 0) {
      children_t children(record);
      if (!children) throw std::logic_error("typeinfo for function arguments not available");
      std::vector<const scope_symbol_t*> params;
      std::vector<argument_type_t> param_types, arg_types;
      std::vector<uint64_t> arg_sizes;
      if (scope)
        for (const scope_symbol_t& symbol : *scope)
          if (symbol.info.Tag == SymTagData && (symbol.info.Flags & SYMFLAG_PARAMETER)) {
            params.push_back(&symbol);
            param_types.push_back(argument_type_of(symbol.info.TypeIndex));
          }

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
        arg_types.push_back(argument_type_t{work.SymIndex, work.SymTag, work.TypeId});
        if (!params.empty()) arg_sizes.push_back(TypeSize(work));
      }
      const scope_parameters_view_t scope_view(params, param_types, arg_types, arg_sizes);
      name_arguments_from_scope(args, scope_view, fields);
    }

    append_function_type(type, function | conv.distance, variadic ? cc_ellipsis : code, result, args);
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
