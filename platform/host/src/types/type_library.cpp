/*
 * Keeps the database's named types and the names of its loaded type libraries, dumps both as text
 * or JSON, and offers them to plug-ins through C functions. store() checks the type and field
 * strings before anything is changed, then creates or overwrites an entry. Entries are owned by
 * types_ in ordinal order, and by_key_ points at the same objects for lookup by name. The C
 * functions take a null library handle to mean the single local library. Pointers they return lead
 * into stored strings, so they last only until the entry is overwritten or the library reset.
 */
#include "types/type_library.h"

#include <algorithm>

#include "core/guarded.h"
#include "format/json_writer.h"
#include "format/text_format.h"
#include "types/type_printer.h"
#include "types/type_string.h"

using zelk::types::NamedType;

namespace {

std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string string_of(std::span<const uint8_t> b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// The cast matters where char is signed: a UTF-8 byte of 0x80 or above would be negative, count as
// a control character and make the name refused.
bool acceptable_name(std::string_view name) {
  if (name.empty()) return false;
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace

host_type_library_t::host_type_library_t() : zelk::Area("local_types", 62) {}

// The two containers must be emptied together, as by_key_ holds raw pointers to the objects types_
// owns. Ordinals start again at 1 afterwards.
void host_type_library_t::reset() {
  types_.clear();
  by_key_.clear();
  loaded_.clear();
}

// The one-letter prefix gives types and symbols separate name spaces, so a type foo (Tfoo) and a
// symbol foo (Sfoo) can both be stored.
std::string host_type_library_t::key(std::string_view name, bool is_type) {
  return (is_type ? "T" : "S") + std::string(name);
}

bool host_type_library_t::store(std::string_view name, int flags, std::span<const uint8_t> type,
                                std::span<const uint8_t> fields, std::string_view comment,
                                std::span<const uint8_t> field_comments,
                                std::optional<uint32_t> sclass, uint32_t value) {
  using namespace zelk::types;
  // All checks come before the first change, so a refused call leaves an existing entry as it was.
  // Field comments are stored without being parsed.
  if (!acceptable_name(name) || !parse_type(type) || !parse_fields(fields)) return false;
  bool is_type = flags & kNamedTypeName;
  std::string k = key(name, is_type);
  auto it = by_key_.find(k);
  // kNamedReplace permits overwriting but does not demand it: with the flag set, a name not yet
  // stored is simply added.
  if (it != by_key_.end() && !(flags & kNamedReplace)) return false;
  NamedType* t;
  if (it != by_key_.end()) {
    t = it->second;
  } else {
    auto fresh = std::make_unique<NamedType>();
    // Entries are not removed one by one, so an ordinal stays equal to the index in types_ plus
    // one: the third type stored gets ordinal 3 and sits at index 2.
    fresh->ordinal = static_cast<uint32_t>(types_.size()) + 1;
    fresh->is_type = is_type;
    fresh->name = std::string(name);
    // The raw pointer stays good when types_ grows, because the vector moves the unique_ptr and
    // not the object.
    t = fresh.get();
    types_.push_back(std::move(fresh));
    by_key_[k] = t;
  }
  // A replacement keeps its ordinal and name, but everything below is overwritten; a comment or
  // storage class the caller leaves out is cleared, not kept.
  t->type = string_of(type);
  t->fields = string_of(fields);
  t->comment = std::string(comment);
  t->field_comments = string_of(field_comments);
  t->sclass = sclass;
  t->value = value;
  return true;
}

// Only the kNamedTypeName bit matters here. Without it the search is among symbols, and a type of
// the same name is not found.
const NamedType* host_type_library_t::find(std::string_view name, int flags) const {
  auto it = by_key_.find(key(name, flags & zelk::types::kNamedTypeName));
  return it == by_key_.end() ? nullptr : it->second;
}

// The index counts from 0 while ordinals count from 1, so index 0 is ordinal 1. Past the end the
// result is null, which lets a caller loop until then.
const NamedType* host_type_library_t::by_index(uint32_t index) const {
  return index < types_.size() ? types_[index].get() : nullptr;
}

// Records just the name. Loading the same library again succeeds without a second entry, and the
// dump keeps the order of first loading.
bool host_type_library_t::load_library(std::string_view name) {
  if (!acceptable_name(name)) return false;
  if (std::find(loaded_.begin(), loaded_.end(), name) == loaded_.end())
    loaded_.emplace_back(name);
  return true;
}

std::string host_type_library_t::definition(const NamedType& t) {
  using namespace zelk::types;
  auto parsed = parse_type(bytes_of(t.type));
  auto names = parse_fields(bytes_of(t.fields));
  // Falls back to the raw bytes in hex, so a dump still shows an entry that does not parse.
  if (!parsed || !names) return "/* malformed type " + zelk::hex_bytes(t.type) + " */ " + t.name + ";";
  std::string decl = declaration(*parsed, t.name, *names);
  // Bodies are definitions of their tag; everything else is a typedef (the storage class
  // the converters pass) unless it says otherwise.
  if (parsed->is_body()) return decl + ";";
  if (!t.sclass || *t.sclass == kSclassTypedef) return "typedef " + decl + ";";
  // For example, an entry with storage class 2 prints as a plain declaration followed by a remark
  // with that number, with no typedef in front.
  return decl + ";  // storage class " + std::to_string(*t.sclass);
}

void host_type_library_t::dump_text(std::ostream& out) const {
  for (const std::string& lib : loaded_) out << "  library " << lib << "\n";
  for (const auto& t : types_) {
    out << "  #" << t->ordinal << "  " << definition(*t);
    if (!t->comment.empty()) out << "  // " << t->comment;
    out << "\n";
  }
}

void host_type_library_t::dump_json(zelk::JsonWriter& j) const {
  j.begin_object();
  j.key("libraries").begin_array();
  for (const std::string& lib : loaded_) j.value(lib);
  j.end_array();
  j.key("types").begin_array();
  for (const auto& t : types_) {
    j.begin_object().field("ordinal", t->ordinal).field("name", t->name);
    // Written for symbols alone; an entry without this key is a type name. In the same way
    // storage_class is left out when none was given, which keeps it apart from a stored 0.
    if (!t->is_type) j.field("symbol", true);
    j.field("declaration", definition(*t)).field("type", zelk::hex_bytes(t->type));
    j.field("fields", zelk::hex_bytes(t->fields));
    if (t->sclass) j.field("storage_class", *t->sclass);
    j.field("value", t->value).field("comment", t->comment);
    j.end_object();
  }
  j.end_array().end_object();
}

namespace zelk::types {
host_type_library_t& local_types() {
  // Being local to the function, the library is built on first call, so other static initializers
  // can use it whatever order they run in.
  static host_type_library_t library;
  return library;
}
namespace {
// Forces that first call during static initialization, so the library exists even if nothing asks
// for a type.
const bool g_local_types_registered = (local_types(), true);
}  // namespace
}  // namespace zelk::types

using namespace zelk::types;
using zelk::guarded;

namespace {
host_type_library_t* library_or_local(host_type_library_t* type_library) { return type_library ? type_library : &local_types(); }
}  // namespace

extern "C" {

ZELK_HOST_API host_type_library_t* host_local_type_library = &local_types();

ZELK_HOST_API bool host_load_type_library(const char* name) {
  if (!name) return false;
  return guarded(false, [&] { return local_types().load_library(name); });
}

ZELK_HOST_API bool host_set_named_type(host_type_library_t* type_library, const char* name, int flags,
                                       const uint8_t* type, const uint8_t* fields, const char* cmt,
                                       const uint8_t* fieldcmts, const uint32_t* sclass, uint32_t value) {
  if (!name || !type) return false;
  return guarded(false, [&] {
    // A null sclass is kept as no storage class rather than 0, and a null comment becomes an empty
    // one.
    return library_or_local(type_library)->store(name, flags, c_bytes(type), c_bytes(fields), cmt ? cmt : "",
                                        c_bytes(fieldcmts),
                                        sclass ? std::optional<uint32_t>(*sclass) : std::nullopt, value);
  });
}

ZELK_HOST_API int host_get_named_type(host_type_library_t* type_library, const char* name, int flags,
                                      const uint8_t** type, const uint8_t** fields, const char** cmt,
                                      const uint8_t** fieldcmts, uint32_t* sclass, uint32_t* value) {
  if (!name) return 0;
  return guarded(0, [&] {
    const NamedType* t = library_or_local(type_library)->find(name, flags);
    if (!t) return 0;
    auto ptr = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.c_str()); };
    // Each output is optional. Empty field names, comments and field comments come back as null,
    // and a missing storage class reads as 0, the same as a stored 0.
    if (type) *type = ptr(t->type);
    if (fields) *fields = t->fields.empty() ? nullptr : ptr(t->fields);
    if (cmt) *cmt = t->comment.empty() ? nullptr : t->comment.c_str();
    if (fieldcmts) *fieldcmts = t->field_comments.empty() ? nullptr : ptr(t->field_comments);
    if (sclass) *sclass = t->sclass.value_or(0);
    if (value) *value = t->value;
    // Ordinals start at 1, so 0 is free to mean not found.
    return static_cast<int>(t->ordinal);
  });
}

ZELK_HOST_API uint32_t host_named_type_count(host_type_library_t* type_library) {
  return library_or_local(type_library)->count();
}

ZELK_HOST_API const char* host_named_type_by_index(host_type_library_t* type_library, uint32_t index) {
  const NamedType* t = library_or_local(type_library)->by_index(index);
  // The name outlives a replacement of the entry, since store() never rewrites it, but not a
  // reset.
  return t ? t->name.c_str() : nullptr;
}

}
