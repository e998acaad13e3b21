// The host's form language (zelk/host_form.h): a description text read into fields.
#include <charconv>
#include <string>

#include "zelk/host_form.h"

namespace zelk::ui {
namespace {

// Every error in a description ends here as a form_error with a byte offset into the whole text.
// The dispatcher's form request catches it and reports the request as unsupported.
[[noreturn]] void fail(std::string_view what, size_t offset) {
  throw form_error(std::string(what) + " at offset " + std::to_string(offset));
}

// Words listed with a trailing blank match as a prefix because an argument follows; HELP,
// HIDECANCEL and the like must be the entire line, so "HELPER" is an ordinary title.
bool is_directive(std::string_view line) {
  static constexpr std::string_view kDirectives[] = {"HIDECANCEL", "AUTOHIDE ", "BUTTON ", "STARTITEM ",
                                                     "HELP", "TITLE "};
  for (std::string_view d : kDirectives)
    if (line.starts_with(d) && (d.back() == ' ' || line.size() == d.size())) return true;
  return false;
}

// Strips the hot-key mark from a label: "~O~pen" gives the label "Open" and the hot key 'O'.
form_control read_label(std::string_view text, size_t offset) {
  form_control c;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '~') {
      c.label += text[i];
      continue;
    }
    size_t close = text.find('~', i + 1);
    // The closing '~' must be exactly two places on. This refuses an empty mark, a longer one and
    // an unclosed one, where find returns npos.
    if (close != i + 2) fail("a hot-key mark needs one letter between two '~'", offset + i);
    if (c.hot_key) fail("a label has one hot key", offset + i);
    c.hot_key = text[i + 1];
    c.label += text[i + 1];
    i = close;
  }
  return c;
}

// An empty part takes the fallback, but a part with anything besides digits, or too large for an
// int, is an error.
int read_number(std::string_view text, int fallback, size_t offset) {
  if (text.empty()) return fallback;
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size() || v < 0) fail("bad number", offset);
  return v;
}

// Cuts a marked prefix off body and moves offset along with it, so later errors still point at the
// right place. With mark "##", the body "##Mode##Fast:r" returns "Mode", leaves "Fast:r" and adds
// 8. A body without the mark stays untouched and the result is empty.
std::string_view take_marked(std::string_view& body, std::string_view mark, size_t& offset) {
  if (!body.starts_with(mark)) return {};
  size_t close = body.find(mark, mark.size());
  if (close == std::string_view::npos) fail("unclosed '" + std::string(mark) + "'", offset);
  std::string_view inner = body.substr(mark.size(), close - mark.size());
  body.remove_prefix(close + mark.size());
  offset += close + mark.size();
  return inner;
}

// Text between controls becomes a field of its own, trimmed; pure white space adds nothing.
void add_static(form_description& form, std::string_view text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return;
  size_t e = text.find_last_not_of(" \t\r\n");
  form_field f;
  f.kind = form_field_kind::static_text;
  f.title = std::string(text.substr(b, e - b + 1));
  form.fields.push_back(std::move(f));
}

} // namespace

// Fields are added in the order of the text, and that order must stay: the dispatcher takes one
// address for each field with a value in the same sequence.
form_description parse_form(std::string_view description) {
  form_description form;
  size_t offset = 0;
  std::string_view text = description;
  for (;;) {  // directives, then the title line
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.find('<') != std::string_view::npos) fail("the first line is the title", offset);
    size_t taken = nl == std::string_view::npos ? text.size() : nl + 1;
    text.remove_prefix(taken);
    offset += taken;
    // A directive is skipped only when text follows it; on the last line it becomes the title.
    if (is_directive(line) && !text.empty()) continue;
    form.title = std::string(line);
    break;
  }

  // Points into form.fields, so nothing may be added to that vector while a group is open and
  // still in use. Refusing text and text fields inside a group keeps this true.
  form_field* group = nullptr;  // the group still open
  while (!text.empty()) {
    size_t open = text.find('<');
    if (open == std::string_view::npos) {
      add_static(form, text);
      break;
    }
    if (!group) add_static(form, text.substr(0, open));
    else if (text.substr(0, open).find_first_not_of(" \t\r\n") != std::string_view::npos)
      fail("text inside a group", offset);
    size_t start = offset + open;
    size_t close = text.find('>', open);
    if (close == std::string_view::npos) fail("unclosed '<'", start);
    std::string_view body = text.substr(open + 1, close - open - 1);
    // A second '>' right after the control closes its group, as in "<Fast:r><Slow:r>>"; it is
    // consumed here so that it does not turn up as text.
    bool ends_group = close + 1 < text.size() && text[close + 1] == '>';
    size_t consumed = close + 1 + (ends_group ? 1 : 0);
    text.remove_prefix(consumed);
    offset += consumed;

    size_t at = start + 1;
    // Title and hint come off before the split at colons, so they may contain one themselves.
    std::string title(take_marked(body, "##", at));
    std::string hint;
    if (title.empty() && body.starts_with("#")) hint = take_marked(body, "#", at);
    // label:type[:length[:width[:...]]]
    std::vector<std::string_view> parts;
    for (size_t p = 0;;) {
      size_t colon = body.find(':', p);
      parts.push_back(body.substr(p, colon == std::string_view::npos ? std::string_view::npos : colon - p));
      if (colon == std::string_view::npos) break;
      p = colon + 1;
    }
    if (parts.size() < 2 || parts[1].size() != 1) fail("a control is <label:type...>", start);
    form_control label = read_label(parts[0], at);
    char type = parts[1][0];
    if (type == 'A') {
      if (group) fail("a text field inside a group", start);
      if (!title.empty() || ends_group) fail("a text field is no group", start);
      form_field f;
      f.kind = form_field_kind::text;
      f.hint = std::move(hint);
      f.label = std::move(label);
      f.max_length = read_number(parts.size() > 2 ? parts[2] : std::string_view{}, 1023, start);
      // "<Name:A:20>" gets length and width 20; "<Name:A::40>" gets length 1023 and width 40.
      f.width = read_number(parts.size() > 3 ? parts[3] : std::string_view{}, f.max_length, start);
      if (f.max_length == 0) fail("a text field holds at least one character", start);
      form.fields.push_back(std::move(f));
      continue;
    }
    form_field_kind kind;
    if (type == 'c') kind = form_field_kind::check_boxes;
    else if (type == 'r') kind = form_field_kind::radio_buttons;
    else fail(std::string("unknown control type '") + type + "'", start);
    if (group && group->kind != kind) fail("check boxes and radio buttons in one group", start);
    if (group && !title.empty()) fail("a group title belongs to its first control", start);
    // The first control opens the group and gives it its kind and title; the following ones only
    // add to its controls.
    if (!group) {
      form_field f;
      f.kind = kind;
      f.title = std::move(title);
      form.fields.push_back(std::move(f));
      group = &form.fields.back();
    }
    // A group's value travels as one 16-bit word in the dispatcher, which sets this limit.
    if (group->controls.size() == 16) fail("a group holds at most 16 controls", start);
    group->controls.push_back(std::move(label));
    if (ends_group) group = nullptr;
  }
  // Only the end of the text shows that '>>' never came, so the offset is the description's
  // length.
  if (group) fail("a group is not closed with '>>'", description.size());
  return form;
}

} // namespace zelk::ui
