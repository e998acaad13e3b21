// zelk: makes a database from a PE file, runs a plug-in on it and prints the database.
//
// Standard output carries the dump alone; everything for the person at the terminal (the
// message window, warnings, progress, the closing line) goes to standard error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <streambuf>

#include "options.h"
#include "output_target.h"
#include "pdb_places.h"
#include "plugin_library.h"
#include "win32/com.h"
#include "win32/modules.h"
#include "zelk/host_plugin.h"
#include "zelk/host_session.h"
#include "zelk/shown_text.h"
#include "zelk/ui_script.h"

namespace {

constexpr int kDone = 0, kUsage = 1, kInputError = 2, kNotImported = 3, kEndedEarly = 4, kInterrupted = 130;
constexpr char kDiaDataSource[] = "{e60afbee-502d-46ae-858f-8272a09bd707}";
constexpr int32_t kPluginOk = 1;

// The output file being written, removed by a second Ctrl-C (so async-signal-safe: a fixed
// buffer and unlink).
char partial_output[4096];

void remove_partial_output() {
  if (partial_output[0]) unlink(partial_output);
}

int error(const std::string& file, const std::string& what) {
  std::cerr << "zelk: error: " << (file.empty() ? "" : file + ": ") << what << "\n";
  return kInputError;
}

// "FILE: message" as the host reports a file it cannot load.
int error(const std::string& what) {
  std::cerr << "zelk: error: " << what << "\n";
  return kInputError;
}

bool set_up_ui(const zelk::app::Options& o, std::string& problem) {
  if (o.script.empty()) {
    zelk::ui::use_terminal();
    return true;
  }
  zelk::ui::reset();
  try {
    zelk::ui::load_script_file(o.script);
  } catch (const zelk::ui::script_error& e) {
    problem = e.what();
    return false;
  }
  zelk::ui::echo_messages(true);
  zelk::ui::set_recording(false);
  return true;
}

void disable_engines(const zelk::app::Options& o) {
  if (o.no_dia) {
    GUID clsid{};
    win32::guid_from_string(kDiaDataSource, &clsid);
    com_set_class_disabled(clsid, true);
  }
  if (o.no_dbghelp) win32_set_library_disabled("DbgHelp.dll", true);
  if (o.no_imagehlp) win32_set_library_disabled("ImageHlp.dll", true);
}

bool to_stdout(const zelk::app::Options& o) { return o.output.empty() || o.output == "-"; }

// True when out names the input file itself (or a link to it).
bool is_input(const std::string& out, const std::string& input) {
  struct stat a {}, b {};
  if (stat(out.c_str(), &a) != 0 || stat(input.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What the plug-in's run came to: the closing line and the exit code it gives.
struct Outcome {
  int code = kDone;
  std::string text;  // empty: nothing to say

  // The closing line, which also says when the dump that was asked for is missing.
  std::string line(const std::string& input, bool dump_written) const {
    const bool warning = code != kDone || !dump_written;
    return std::string(warning ? "zelk: warning: " : "zelk: ") + input + ": " + text +
           (dump_written ? "" : "; the dump was not written");
  }
};

Outcome outcome_of_run() {
  zelk::RunReport r = zelk::run_report();
  if (!r.given) return {};
  switch (r.status) {
    case HOST_RUN_DONE: return {kDone, r.text};
    case HOST_RUN_PARTIAL: return {kEndedEarly, r.text};
    default: return {kNotImported, r.text};
  }
}

Outcome run_plugin(const zelk::app::Options& o, bool& failed) {
  zelk::app::PluginLibrary plugin;
  std::string problem;
  std::string path = o.plugin.empty() ? zelk::app::default_plugin_path() : o.plugin;
  if (!plugin.open(path, problem)) {
    failed = true;
    error(problem);
    return {kInputError, {}};
  }
  const host_plugin_t* p = plugin.descriptor();
  zelk::clear_run_report();
  int32_t answer = p->init ? p->init() : 0;
  Outcome outcome;
  if (answer == kPluginOk && p->run) {
    p->run(o.run);
    outcome = outcome_of_run();
  } else if (answer != kPluginOk) {
    outcome = {kNotImported,
               "not imported: the plug-in does not apply to this database (init answered " + std::to_string(answer) + ")"};
  }
  if (!zelk::ui::interrupted()) {
    zelk::ui::show_command_wait_box("Analysing the database...");
    zelk::analyze_database();
    zelk::ui::hide_command_wait_box();
  }
  zelk::ui::show_command_wait_box("Unloading the plug-in...");
  if (answer != 0 && p->term) p->term();
  plugin.close();
  zelk::ui::hide_command_wait_box();
  return outcome;
}

// Thrown out of a dump that a Ctrl-C ended.
struct DumpInterrupted {};

// The dump's way to its file: a dump of a large database takes a while to write, and a
// Ctrl-C ends it at the next buffer of output instead of after the last area.
class InterruptibleOutput final : public std::streambuf {
 public:
  explicit InterruptibleOutput(std::streambuf* to) : to_(to) { setp(buffer_, buffer_ + sizeof buffer_); }

 protected:
  int_type overflow(int_type c) override {
    if (!pass_on()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }
  int sync() override { return pass_on() && to_->pubsync() == 0 ? 0 : -1; }

 private:
  bool pass_on() {
    // Thrown through the stream (whose exceptions include badbit) to dump_to().
    if (zelk::ui::interrupted()) throw DumpInterrupted{};
    const std::streamsize n = pptr() - pbase();
    if (to_->sputn(pbase(), n) != n) return false;
    setp(buffer_, buffer_ + sizeof buffer_);
    return true;
  }
  std::streambuf* to_;
  char buffer_[1 << 16];
};

// Writes the dump to `to`: kDone, kInterrupted, or kInputError on a write error.
int dump_to(std::streambuf* to, zelk::DumpFormat format) {
  InterruptibleOutput buffer(to);
  std::ostream out(&buffer);
  out.exceptions(std::ios::badbit);
  try {
    zelk::dump_database(out, format);
    out.flush();
  } catch (const DumpInterrupted&) {
    return kInterrupted;
  } catch (const std::ios_base::failure&) {
    return kInputError;
  }
  return zelk::ui::interrupted() ? kInterrupted : kDone;
}

std::string write_error(int code) { return std::string("write error (") + std::strerror(code ? code : EIO) + ")"; }

// The dump goes to a temporary file beside the target and takes the target's name only once
// it is complete, so that no half-written file is ever left under that name; a device or a
// fifo, opened before the import (stream_fd), is written as it is.
int dump(const zelk::app::Options& o, int stream_fd) {
  if (o.dump == zelk::app::Dump::none) return kDone;
  auto format = o.dump == zelk::app::Dump::json ? zelk::DumpFormat::json : zelk::DumpFormat::text;
  if (to_stdout(o)) {
    const int written = dump_to(std::cout.rdbuf(), format);
    if (written == kInputError) return error("cannot write the dump to standard output");
    return written;
  }
  // A device or a fifo (/dev/null, a pipe to a reader): a file renamed over it would take
  // its place.
  if (stream_fd >= 0) {
    zelk::app::DescriptorOutput out(stream_fd);
    const int written = dump_to(&out, format);
    const int closed = close(stream_fd) == 0 ? 0 : errno;
    if (written == kInputError || (written == kDone && closed))
      return error(o.output, write_error(out.error() ? out.error() : closed));
    return written;
  }
  std::string temp = o.output + ".partial-XXXXXX";
  if (temp.size() >= sizeof partial_output) return error(o.output, "the path is too long");
  std::memcpy(partial_output, temp.c_str(), temp.size() + 1);
  const int fd = mkstemp(partial_output);
  if (fd < 0) {
    partial_output[0] = 0;
    return error(o.output, std::string("cannot be opened for writing (") + std::strerror(errno) + ")");
  }
  temp = partial_output;
  int failure = 0;  // errno of the first failure
  {
    zelk::ui::show_command_wait_box("Writing the dump...");
    zelk::app::DescriptorOutput out(fd);
    const int written = dump_to(&out, format);
    if (written == kInputError) failure = out.error() ? out.error() : EIO;
    // A full disk may show only now, when the last blocks are given out.
    if (close(fd) != 0 && !failure) failure = errno;
    zelk::ui::hide_command_wait_box();
  }
  if (!failure && !zelk::ui::interrupted()) {
    // mkstemp made the file for its owner alone; the dump is an ordinary file.
    const mode_t mask = umask(0);
    umask(mask);
    chmod(temp.c_str(), 0666 & ~mask);
    if (std::rename(temp.c_str(), o.output.c_str()) == 0) {
      partial_output[0] = 0;
      return kDone;
    }
    failure = errno;
  }
  std::remove(temp.c_str());
  partial_output[0] = 0;
  if (zelk::ui::interrupted()) return kInterrupted;
  return error(o.output, write_error(failure));
}

int run_command(int argc, char** argv) {
  std::string problem;
  auto options = zelk::app::parse_options(argc, argv, problem);
  if (!options) {
    std::cerr << "zelk: error: " << problem << "\n" << "Try 'zelk --help'.\n";
    return kUsage;
  }
  if (options->help) {
    std::cout << zelk::app::kUsage;
    return kDone;
  }
  if (options->version) {
    std::cout << zelk::app::kVersion;
    return kDone;
  }
  zelk::ui::catch_interrupts(remove_partial_output);
  // Errors and warnings name files and what they hold: shown with their unsafe bytes escaped.
  // Kept to the end of the process: std::cerr is flushed after every static is gone.
  static auto* shown_errors = new zelk::ShownTextOutput(std::cerr.rdbuf());
  std::cerr.rdbuf(shown_errors);
  const std::string& input = options->input;
  int stream_fd = -1;  // a device or fifo that takes the dump, held from the check to the dump
  try {
    if (!to_stdout(*options) && is_input(options->output, input))
      return error(options->output, "is the input file; it is not overwritten with the dump");
    if (!to_stdout(*options) && options->dump != zelk::app::Dump::none) {
      const std::string plugin = options->plugin.empty() ? zelk::app::default_plugin_path() : options->plugin;
      const std::string refused = zelk::app::output_refusal(options->output, {input, options->script, plugin});
      if (!refused.empty()) return error(options->output, refused);
      stream_fd = zelk::app::open_stream_output(options->output, problem);
      if (stream_fd == -1) return error(options->output, problem);
    }
    if (!set_up_ui(*options, problem)) return error(problem);
    for (const auto& [name, value] : options->plugin_options) zelk::ui::set_plugin_option(name, value);
    disable_engines(*options);

    zelk::LoadResult loaded = zelk::load_pe_file(input);
    if (!loaded) return error(loaded.error);
    for (const std::string& warning : loaded.warnings) std::cerr << "zelk: warning: " << warning << "\n";
    // Where the PDB is looked for is known only from the executable's CodeView record.
    if (!to_stdout(*options) && options->dump != zelk::app::Dump::none)
      for (const zelk::app::Place& place : zelk::app::pdb_places(input))
        if (zelk::app::same_place(options->output, place))
          return error(options->output, "is where the run looks for the PDB; it is not overwritten with the dump");
    zelk::analyze_database();

    Outcome outcome;
    if (!options->no_plugin && !zelk::ui::interrupted()) {
      bool failed = false;
      outcome = run_plugin(*options, failed);
      if (failed) return outcome.code;
    }
    if (zelk::ui::interrupted()) {
      std::cerr << "zelk: error: " << input << ": interrupted; no dump was written\n";
      return kInterrupted;
    }
    const int dumped = dump(*options, stream_fd);
    if (dumped == kInterrupted) {
      // What went to standard output before the Ctrl-C cannot be taken back.
      std::cerr << "zelk: error: " << input
                << (to_stdout(*options) ? ": interrupted; the dump is cut short\n" : ": interrupted; no dump was written\n");
      return kInterrupted;
    }
    if (!outcome.text.empty()) std::cerr << outcome.line(input, dumped == kDone) << "\n";
    return dumped != kDone ? dumped : outcome.code;
  } catch (const std::exception& e) {
    remove_partial_output();
    return error(input, std::string("unexpected failure: ") + e.what());
  }
}
}  // namespace

int main(int argc, char** argv) {
  const int code = run_command(argc, argv);
  // From here a Ctrl-C has nothing left to cancel and ends the process at once.
  std::cout.flush();
  std::fflush(nullptr);
  zelk::ui::end_at_interrupt();
#if defined(__SANITIZE_ADDRESS__)
  // The leak check runs at exit, on a database freed record by record.
  return code;
#else
  // Nothing is left to write: the database goes with the process in one step.
  std::_Exit(code);
#endif
}
