#include "ui/scripted_front_end.h"

#include <cstdio>

#include "ui/no_destroy.h"

namespace zelk::ui {

scripted_front_end& scripted() {
  static no_destroy<scripted_front_end> instance;
  return instance.get();
}

front_end& scripted_front_end_instance() { return scripted(); }

void scripted_front_end::clear() {
  yes_no.clear();
  files.clear();
  cancel_at.clear();
  msg_results.clear();
  ready = true;
  plugins.clear();
  echo = false;
  recording = true;
  records.clear();
  log.clear();
  boxes.clear();
  queries = 0;
  answer_.clear();
}

request& scripted_front_end::record(int code, int kind, std::string_view text) {
  request r;
  r.code = code;
  r.kind = kind;
  r.text = text;
  r.depth = static_cast<unsigned>(boxes.size());
  if (!recording) {
    scratch_ = std::move(r);
    return scratch_;
  }
  records.push_back(std::move(r));
  return records.back();
}

void scripted_front_end::warning(std::string_view text) {
  record(HOST_UI_MESSAGE_BOX, HOST_BOX_WARNING, text);
  if (echo) std::fprintf(stderr, "Warning: %.*s\n", static_cast<int>(text.size()), text.data());
}

void scripted_front_end::show_wait_box(std::string_view text) {
  record(HOST_UI_MESSAGE_BOX, HOST_BOX_SHOW_WAIT, text);
  boxes.emplace_back(text);
}

void scripted_front_end::hide_wait_box() {
  record(HOST_UI_MESSAGE_BOX, HOST_BOX_HIDE_WAIT, {});
  if (!boxes.empty()) boxes.pop_back();
}

void scripted_front_end::message_box(int kind, std::string_view text) {
  record(HOST_UI_MESSAGE_BOX, kind, text);
}

void scripted_front_end::signal_completion(uint32_t code) {
  record(HOST_UI_SIGNAL_COMPLETION, 0, {}).argument = static_cast<int>(code);
}

int scripted_front_end::message(std::string_view text, bool formatted) {
  request& r = record(HOST_UI_MSG, 0, text);
  std::string_view printed;
  int result;
  std::optional<int> injected;
  if (!msg_results.empty()) {
    injected = msg_results.front();
    msg_results.pop_front();
  }
  if (injected) {
    result = *injected;
    if (result > 0) printed = text.substr(0, static_cast<size_t>(result));
  } else if (!formatted) {
    result = -1;
  } else if (is_silent_message(text)) {
    result = 0;
  } else {
    printed = text;
    result = static_cast<int>(text.size());
  }
  r.result = result;
  log.append(printed);
  if (echo && !printed.empty()) std::fwrite(printed.data(), 1, printed.size(), stdout);
  return result;
}

int scripted_front_end::ask_yes_no(const yes_no_question& q) {
  request& r = record(HOST_UI_ASK_YES_NO, 0, q.text);
  r.argument = q.default_answer;
  int answer = q.default_answer;
  if (yes_no.empty()) {
    r.defaulted = true;
  } else {
    answer = yes_no.front();
    yes_no.pop_front();
  }
  r.result = answer;
  return answer;
}

const char* scripted_front_end::ask_file(const file_question& q) {
  request& r = record(HOST_UI_ASK_FILE, 0, q.prompt);
  r.argument = q.for_saving ? 1 : 0;
  if (q.default_path) r.default_path = q.default_path;
  std::optional<std::string> answer;
  if (files.empty()) {
    r.defaulted = true;
  } else {
    answer = std::move(files.front());
    files.pop_front();
  }
  if (!answer) return nullptr;
  answer_ = std::move(*answer);
  r.path = answer_;
  r.result = 1;
  return answer_.c_str();
}

bool scripted_front_end::user_cancelled() {
  request& r = record(HOST_UI_USER_CANCELLED, 0, {});
  ++queries;
  bool yes = cancel_at.erase(queries) != 0;
  r.result = yes;
  return yes;
}

bool scripted_front_end::message_ready() {
  record(HOST_UI_MESSAGE_READY, 0, {}).result = ready;
  return ready;
}

bool scripted_front_end::load_plugin(std::string_view name) {
  request& r = record(HOST_UI_LOAD_PLUGIN, 0, name);
  auto it = plugins.find(name);
  bool loads = false;
  if (it == plugins.end())
    r.defaulted = true;
  else
    loads = it->second;
  r.result = loads;
  return loads;
}

void scripted_front_end::unsupported(int code) { record(code, 0, {}); }

} // namespace zelk::ui
