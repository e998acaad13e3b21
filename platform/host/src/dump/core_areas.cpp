// The dump of the core areas: database settings, segments, names, items, comments, nodes.
// Their data lives in the Database (reset there); these areas only show it.
#include <string_view>

#include "database/database.h"
#include "format/json_writer.h"
#include "format/text_format.h"
#include "names/shown_name.h"
#include "zelk/host_code.h"

namespace zelk {

namespace {

// Only the class bits are compared, so other flags do not matter; a class that is neither code nor
// data reads as "unknown".
const char* class_name(item_flags_t f) {
  switch (f & HOST_FF_CLASS_MASK) {
    case HOST_FF_CODE: return "code";
    case HOST_FF_DATA: return "data";
    default: return "unknown";
  }
}

const char* width_name(item_flags_t f) {
  static constexpr const char* names[16] = {"byte", "word", "dword", "qword", "tbyte", "string",
                                            "struct", "oword", "float", "double", "width10",
                                            "width11", "width12", "width13", "width14", "width15"};
  // The top four bits of the 32-bit flags pick the name: 0x20000000 >> 28 is 2, "dword". The table
  // needs all 16 entries, because the index is not checked. The result means something only for
  // data items, and the callers below ask for it only then.
  return names[f >> 28];
}

std::string insn_text(address_t ea) {
  // Zeroed so that buf reads as an empty string if nothing is written to it; the callers take an
  // empty text as no instruction text and leave it out.
  char buf[256] = {};
  host_insn_text(ea, buf, sizeof buf);
  return buf;
}

const char* segment_type_name(uint8_t t) {
  switch (t) {
    case HOST_SEG_XTRN: return "external definitions";
    case HOST_SEG_CODE: return "code";
    case HOST_SEG_DATA: return "data";
    default: return "normal";
  }
}

// Shows the settings and entry points. Like the other areas here it is one static object that
// holds no data of its own and reads db() at each dump, so a dump shows the state at that moment.
class DatabaseArea final : public Area {
 public:
  DatabaseArea() : Area("database", 0) {}
  void reset() override {}
  void dump_text(std::ostream& out) const override {
    Database& d = db();
    const host_processor_record_t p = d.processor();  // copies: the records are packed
    const host_database_info_t i = d.info();
    // The int casts make the stream print a number even where a field is as small as a char, which
    // would otherwise come out as a character.
    out << "  input file:  " << d.input_path() << "\n"
        << "  processor:   " << (p.id == kProcessorX86 ? "x86" : "other") << " (id " << p.id
        << "), host interface " << p.version << "\n"
        << "  compiler:    model byte " << hex0x(i.compiler_model) << ", int size " << int(i.int_size)
        << ", tbyte size " << p.tbyte_size << "\n"
        << "  lowest addr: " << (i.min_address == NO_ADDRESS ? std::string("none") : hex8(i.min_address)) << "\n";
    for (const EntryPoint& e : d.entries())
      out << "  entry point: " << hex8(e.ea) << " " << e.name << "\n";
  }
  // Unlike the text, which says "none", this writes min_address as the plain number even when it
  // is NO_ADDRESS, so a reader of the JSON must know that value.
  void dump_json(JsonWriter& j) const override {
    Database& d = db();
    j.begin_object()
        .field("input_file", d.input_path())
        .field("processor_id", d.processor().id)
        .field("interface_version", d.processor().version)
        .field("compiler_model", d.info().compiler_model)
        .field("int_size", d.info().int_size)
        .field("tbyte_size", d.processor().tbyte_size)
        .field("min_address", d.info().min_address);
    // The outer object is still open here: the array becomes its last member, and the two end
    // calls after the loop close first the array, then the object.
    j.key("entry_points").begin_array();
    for (const EntryPoint& e : d.entries())
      j.begin_object().field("address", e.ea).field("ordinal", e.ordinal).field("name", e.name).end_object();
    j.end_array().end_object();
  }
} g_database_area;

class SegmentsArea final : public Area {
 public:
  SegmentsArea() : Area("segments", 10) {}
  void reset() override {}
  bool dump_empty() const override { return db().segments().count() == 0; }
  void dump_text(std::ostream& out) const override {
    for (const auto& e : db().segments().entries()) {
      // Pads the name to a column of 10: ".text" gets 5 spaces. A name of 10 or more characters
      // gets a single space, so that it never runs into the class.
      out << "  " << hex8(e->record.start) << "-" << hex8(e->record.end) << "  " << e->extra.name
          << std::string(e->extra.name.size() < 10 ? 10 - e->extra.name.size() : 1, ' ') << e->extra.sclass
          << "  type " << int(e->record.type) << " (" << segment_type_name(e->record.type) << ")\n";
      if (e->record.type == HOST_SEG_XTRN) {
        // Steps from item to item rather than byte by byte, and prints only the addresses that
        // have a name. The loop ends only because item_end(a) lies beyond a.
        for (address_t a = e->record.start; a < e->record.end; a = static_cast<address_t>(db().space().item_end(a)))
          if (const std::string* n = db().name(a)) out << "    " << hex8(a) << "  " << *n << "\n";
      }
    }
  }
  void dump_json(JsonWriter& j) const override {
    j.begin_array();
    for (const auto& e : db().segments().entries()) {
      j.begin_object()
          .field("name", e->extra.name)
          .field("class", e->extra.sclass)
          .field("start", e->record.start)
          .field("end", e->record.end)
          .field("type", e->record.type);
      // The field is left out when there is no comment, so readers must treat it as optional.
      if (const std::string& c = db().segments().comment_of(*e, false); !c.empty()) j.field("comment", c);
      j.end_object();
    }
    j.end_array();
  }
} g_segments_area;

// The text shows each name through shown_name, while the JSON keeps the stored name and adds the
// demangled form only where there is one.
class NamesArea final : public Area {
 public:
  NamesArea() : Area("names", 20) {}
  void reset() override {}
  bool dump_empty() const override { return db().names().empty(); }
  void dump_text(std::ostream& out) const override {
    db().names().for_each([&](address_t ea, const std::string& name) {
      out << "  " << hex8(ea) << "  " << shown_name(name) << "\n";
    });
  }
  void dump_json(JsonWriter& j) const override {
    j.begin_array();
    db().names().for_each([&](address_t ea, const std::string& name) {
      j.begin_object().field("address", ea).field("name", name);
      if (std::string d = demangled(name); !d.empty()) j.field("demangled", d);
      j.end_object();
    });
    j.end_array();
  }
} g_names_area;

class ItemsArea final : public Area {
 public:
  ItemsArea() : Area("items", 30) {}
  void reset() override {}
  bool dump_empty() const override { return !db().space().has_items(); }
  void dump_text(std::ostream& out) const override {
    auto& space = db().space();
    // Everything printed about an item comes from the flags, name and instruction at its first
    // address.
    space.for_each_item([&](address_t ea, address_size_t size) {
      item_flags_t f = space.flags(ea);
      out << "  " << hex8(ea) << "  " << class_name(f) << " " << size;
      if ((f & HOST_FF_CLASS_MASK) == HOST_FF_DATA) out << " " << width_name(f);
      if ((f & HOST_FF_CLASS_MASK) == HOST_FF_CODE) {
        if (f & HOST_FF_FUNC) out << " function-start";
        std::string text = insn_text(ea);
        if (!text.empty()) out << "  " << text;
      }
      out << "  flags " << hex8(f);
      if (const std::string* n = db().name(ea)) out << "  " << *n;
      out << "\n";
    });
  }
  void dump_json(JsonWriter& j) const override {
    auto& space = db().space();
    j.begin_array();
    space.for_each_item([&](address_t ea, address_size_t size) {
      item_flags_t f = space.flags(ea);
      // The JSON has no separate mark for the start of a function as the text has; a reader must
      // test HOST_FF_FUNC in flags.
      j.begin_object().field("address", ea).field("size", size).field("class", class_name(f)).field("flags", f);
      if ((f & HOST_FF_CLASS_MASK) == HOST_FF_DATA) j.field("width", width_name(f));
      if ((f & HOST_FF_CLASS_MASK) == HOST_FF_CODE) {
        std::string text = insn_text(ea);
        if (!text.empty()) j.field("insn", text);
      }
      // Only operand 0 is shown, and only in the JSON. The view is given its length explicitly
      // because the raw bytes may contain zeros, which would end a C string early.
      if (const host_operand_info_t* oi = space.operand_info(ea, 0))
        j.field("opinfo0", hex_bytes(std::string_view(reinterpret_cast<const char*>(oi->raw), sizeof oi->raw)));
      j.end_object();
    });
    j.end_array();
  }
} g_items_area;

class CommentsArea final : public Area {
 public:
  CommentsArea() : Area("comments", 50) {}
  void reset() override {}
  bool dump_empty() const override { return db().comments().empty(); }
  void dump_text(std::ostream& out) const override {
    // The lines of one address come in the order above, comment, repeatable, below. Each repeats
    // the address, so that it can be read or searched for alone.
    db().comments().for_each([&](address_t ea, const CommentTable::AddressNotes& n) {
      for (std::string_view l : n.before()) out << "  " << hex8(ea) << "  above:      " << l << "\n";
      if (!n.comment().empty()) out << "  " << hex8(ea) << "  comment:    " << n.comment() << "\n";
      if (!n.repeatable().empty()) out << "  " << hex8(ea) << "  repeatable: " << n.repeatable() << "\n";
      for (std::string_view l : n.after()) out << "  " << hex8(ea) << "  below:      " << l << "\n";
    });
  }
  void dump_json(JsonWriter& j) const override {
    j.begin_array();
    db().comments().for_each([&](address_t ea, const CommentTable::AddressNotes& n) {
      j.begin_object().field("address", ea);
      if (!n.comment().empty()) j.field("comment", n.comment());
      if (!n.repeatable().empty()) j.field("repeatable", n.repeatable());
      // Handles both line lists with the same code, and writes no key for an empty one, so
      // "before" and "after" are optional members.
      for (auto [key, lines] : {std::pair{"before", n.before()}, std::pair{"after", n.after()}}) {
        if (lines.empty()) continue;
        j.key(key).begin_array();
        for (std::string_view l : lines) j.value(l);
        j.end_array();
      }
      j.end_object();
    });
    j.end_array();
  }
} g_comments_area;

// Values shown in the text dump are cut after this many bytes.
constexpr size_t kTextValueBytes = 48;

// Text is shown whole; the limit of kTextValueBytes applies only to hex. A binary value of 60
// bytes gives its first 48 as hex pairs, then " ... (60 bytes)"; an empty value gives just " (0
// bytes)".
std::string value_text(std::string_view v) {
  if (looks_like_text(v)) {
    // looks_like_text has refused empty input, so back() is valid. It allows one final NUL, which
    // is dropped here: the four bytes of "abc" with its NUL are shown as "abc".
    if (v.back() == '\0') v.remove_suffix(1);
    return quoted(v);
  }
  std::string s = hex_bytes(v.substr(0, kTextValueBytes));
  if (v.size() > kTextValueBytes) s += " ...";
  return s + " (" + std::to_string(v.size()) + " bytes)";
}

std::string tag_text(uint8_t tag) {
  // Printable ASCII tags are shown as characters, so 0x41 gives 'A'; others are shown as numbers,
  // so 0x01 gives 0x1.
  if (tag >= 0x20 && tag < 0x7F) return std::string("'") + char(tag) + "'";
  return hex0x(tag);
}

class NodesArea final : public Area {
 public:
  NodesArea() : Area("nodes", 90) {}
  void reset() override {}
  bool dump_empty() const override { return db().nodes().empty(); }
  void dump_text(std::ostream& out) const override {
    db().nodes().for_each([&](node_id_t id, const Node& n) {
      // Ids below kFirstAllocatedNode are labelled "at" instead of "node"; the padding keeps both
      // kinds of id in one column.
      out << "  " << (id >= kFirstAllocatedNode ? "node " : "at   ") << hex8(id);
      if (!n.name.empty()) out << "  " << quoted(n.name);
      out << "\n";
      // Tests whether a value is present, not whether it has bytes: an empty value still gets its
      // line.
      if (n.value) out << "    value: " << value_text(*n.value) << "\n";
      for (const auto& [key, v] : n.values) {
        out << "    [" << tag_text(key.first) << " " << hex8(key.second) << "] " << value_text(v);
        // The key is a pair of tag and index, but altval takes the index before the tag. Four-byte
        // values are shown as a number in addition to their bytes.
        if (v.size() == 4) out << " = " << hex0x(db().nodes().altval(id, key.second, key.first));
        out << "\n";
      }
    });
  }
  void dump_json(JsonWriter& j) const override {
    j.begin_array();
    db().nodes().for_each([&](node_id_t id, const Node& n) {
      j.begin_object().field("id", id);
      if (!n.name.empty()) j.field("name", n.name);
      if (n.value) {
        // "text" is only an extra for readable values; "value" follows in either case with all the
        // bytes as hex, not cut as in the text dump.
        if (looks_like_text(*n.value)) {
          std::string_view t = *n.value;
          if (t.back() == '\0') t.remove_suffix(1);
          j.field("text", t);
        }
        j.field("value", hex_bytes(*n.value));
      }
      if (!n.values.empty()) {
        j.key("values").begin_array();
        for (const auto& [key, v] : n.values) {
          j.begin_object().field("tag", std::string(1, char(key.first))).field("index", key.second);
          j.field("bytes", hex_bytes(v));
          if (v.size() == 4) j.field("number", db().nodes().altval(id, key.second, key.first));
          j.end_object();
        }
        j.end_array();
      }
      j.end_object();
    });
    j.end_array();
  }
} g_nodes_area;

}  // namespace

}  // namespace zelk
