// The test and command-line API of the host's UI (zelk/ui_script.h).
#include "zelk/ui_script.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ui/scripted_front_end.h"

namespace zelk::ui {

// Declared by hand, so the return type and parameters must stay in step with the definition;
// reset() calls it to fill host_ui_dispatch.
host_ui_dispatcher_t host_dispatcher();

namespace {
// A script is a few answers a person wrote; anything near this size is not one.
constexpr off_t max_script_size = 1 << 20;
} // namespace

// Builds one line from name, quoted text, result and notes in that order. A defaulted request with
// text "a", result 0 and depth 1 ends in: "a" -> 0 (default) [depth 1]. Empty text leaves out the
// quotes.
std::string describe(const request& r) {
  std::string out = request_name(r.code, r.kind);
  if (out == "host_ui_message_box")
    out += " kind " + std::to_string(r.kind);
  else if (out == "unknown request")
    out += " " + std::to_string(r.code);
  if (!r.text.empty()) {
    out += " \"";
    // Escaping line feeds, quotes and backslashes keeps the description on one line and the end of
    // the quoted text unambiguous.
    for (char c : r.text) {
      if (c == '\n')
        out += "\\n";
      else if (c == '"' || c == '\\')
        out += {'\\', c};
      else
        out += c;
    }
    out += '"';
  }
  // A file question is answered by a path, so its result only tells whether r.path counts or the
  // dialog was cancelled.
  if (r.code == HOST_UI_ASK_FILE)
    out += r.result ? " -> \"" + r.path + "\"" : std::string(" -> cancelled");
  else
    out += " -> " + std::to_string(r.result);
  if (r.defaulted) out += " (default)";
  if (r.depth) out += " [depth " + std::to_string(r.depth) + "]";
  return out;
}

void use_terminal() { select_front_end(terminal_front_end_instance()); }
void use_scripted() { select_front_end(scripted()); }

// Drops old answers and records, then restores both the scripted front end and the dispatcher, so
// a test that replaced either starts from the same state.
void reset() {
  scripted().clear();
  select_front_end(scripted());
  host_ui_dispatch = host_dispatcher();
}

void load_script(std::string_view text, std::string_view name) {
  // The whole text is parsed before the first command runs, so an exception from parse_script
  // leaves the scripted front end unchanged.
  std::vector<script_command> commands = parse_script(text, name);
  for (auto& c : commands) c(scripted());
}

void load_script_file(const std::string& path) {
  // Looked at before it is opened: opening a fifo would wait for a writer, a directory reads
  // as nothing, and a device may never end.
  struct stat file {};
  // stat follows symbolic links, so a link to a regular file is accepted and the later checks
  // apply to its target.
  if (stat(path.c_str(), &file) != 0) throw script_error("cannot read script '" + path + "': " + std::strerror(errno), 0);
  if (!S_ISREG(file.st_mode)) throw script_error("cannot read script '" + path + "': not a regular file", 0);
  if (file.st_size > max_script_size)
    throw script_error("cannot read script '" + path + "': larger than " + std::to_string(max_script_size) + " bytes", 0);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw script_error("cannot read script '" + path + "': " + std::strerror(errno), 0);
  // The file may still grow after the look: no more than the bound is read.
  std::string text(static_cast<size_t>(max_script_size) + 1, '\0');
  // The buffer is one byte longer than the limit: a count of 1048577 proves the file too large,
  // while exactly 1048576 bytes still pass. A shorter file sets the stream's end and fail bits,
  // which is normal here, so only bad() is tested.
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) throw script_error("cannot read script '" + path + "'", 0);
  if (in.gcount() > max_script_size)
    throw script_error("cannot read script '" + path + "': larger than " + std::to_string(max_script_size) + " bytes", 0);
  text.resize(static_cast<size_t>(in.gcount()));
  load_script(text, path);
}

void answer_yes_no(int answer) { scripted().yes_no.push_back(answer); }
void answer_file(std::string path) { scripted().files.emplace_back(std::move(path)); }
// An empty optional stands for a cancelled dialog and stays distinct from an answer with an empty
// path.
void answer_cancel_file() { scripted().files.emplace_back(std::nullopt); }
void cancel_at(unsigned query) { scripted().cancel_at.insert(query); }
void set_message_ready(bool ready) { scripted().ready = ready; }
void set_plugin_loads(std::string name, bool loads) { scripted().plugins[std::move(name)] = loads; }
void inject_msg_result(int r) { scripted().msg_results.emplace_back(r); }
// Queues entries without a forced result, to place an injected one later: a count of 2 followed by
// inject_msg_result(-1) puts -1 third in the queue.
void inject_msg_normal(unsigned count) {
  auto& q = scripted().msg_results;
  q.insert(q.end(), count, std::nullopt);
}
void echo_messages(bool on) { scripted().echo = on; }
void answer_chooser(chooser_command command) { scripted().chooser_commands.push_back(std::move(command)); }
void answer_form(form_answer answer) { scripted().form_answers.push_back(std::move(answer)); }

// Rebuilds the newest listing from the event texts: each "rows " event discards what was gathered
// before, so only rows after the last one remain.
std::vector<std::string> last_rows(const request& r) {
  std::vector<std::string> rows;
  for (const std::string& e : r.events) {
    if (e.starts_with("rows ")) rows.clear();
    else if (e.starts_with("row ")) {
      // The text starts two characters after the first colon, past the colon and a space: "row 2:
      // abc [icon 5]" gives "abc [icon 5]", and the cut below leaves "abc".
      std::string line = e.substr(e.find(':') + 2);
      size_t icon = line.rfind(" [icon ");
      if (icon != std::string::npos) line.resize(icon);
      rows.push_back(line);
    }
  }
  return rows;
}
void set_recording(bool on) { scripted().recording = on; }

// This is the live list, not a copy: later requests and reset() change what the reference shows.
// Use requests_of for a snapshot.
const std::vector<request>& requests() { return scripted().records; }

std::vector<request> requests_of(int code, int kind) {
  std::vector<request> out;
  for (const request& r : scripted().records)
    if (r.code == code && (kind == -1 || r.kind == kind)) out.push_back(r);
  return out;
}

std::vector<std::string> texts_of(int code, int kind) {
  std::vector<std::string> out;
  for (const request& r : scripted().records)
    if (r.code == code && (kind == -1 || r.kind == kind)) out.push_back(r.text);
  return out;
}

std::vector<std::string> warnings() { return texts_of(HOST_UI_MESSAGE_BOX, HOST_BOX_WARNING); }
const std::string& message_log() { return scripted().log; }
const std::vector<std::string>& wait_boxes() { return scripted().boxes; }
unsigned cancel_queries() { return scripted().queries; }

// Counts answers still queued, so a test can notice ones nobody asked for. Settings such as ready
// and plugins are not answers and do not count.
size_t answers_left() {
  const scripted_front_end& fe = scripted();
  size_t pending = 0;
  // Cancel points count by query number: with points 2 and 5 after three queries, only 5 is still
  // pending.
  for (unsigned n : fe.cancel_at)
    if (n > fe.queries) ++pending;
  return fe.yes_no.size() + fe.files.size() + fe.msg_results.size() + pending + fe.chooser_commands.size() +
         fe.form_answers.size();
}

} // namespace zelk::ui
