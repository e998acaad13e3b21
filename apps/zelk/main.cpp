// zelk: makes a database from a PE file, runs a plug-in on it and prints the database.
#include <fstream>
#include <iostream>

#include "options.h"
#include "plugin_library.h"
#include "win32/com.h"
#include "win32/modules.h"
#include "zelk/host_session.h"
#include "zelk/ui_script.h"

namespace {

constexpr int kDone = 0, kUsage = 1, kInputError = 2;
constexpr char kDiaDataSource[] = "{e60afbee-502d-46ae-858f-8272a09bd707}";
constexpr int32_t kPluginOk = 1;

int fail(const std::string& what) {
  std::cerr << "zelk: " << what << "\n";
  return kInputError;
}

bool set_up_ui(const zelk::app::Options& o, std::string& error) {
  if (o.script.empty()) {
    zelk::ui::use_terminal();
    return true;
  }
  zelk::ui::reset();
  try {
    zelk::ui::load_script_file(o.script);
  } catch (const zelk::ui::script_error& e) {
    error = e.what();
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

int run_plugin(const zelk::app::Options& o) {
  zelk::app::PluginLibrary plugin;
  std::string error;
  std::string path = o.plugin.empty() ? zelk::app::default_plugin_path() : o.plugin;
  if (!plugin.open(path, error)) return fail(error);
  const host_plugin_t* p = plugin.descriptor();
  int32_t answer = p->init ? p->init() : 0;
  if (answer == kPluginOk && p->run) p->run(o.run);
  else if (answer != kPluginOk) std::cerr << "zelk: the plug-in does not apply to this database (init answered " << answer << ")\n";
  zelk::analyze_database();
  if (answer != 0 && p->term) p->term();
  plugin.close();
  return kDone;
}

int dump(const zelk::app::Options& o) {
  if (o.dump == zelk::app::Dump::none) return kDone;
  auto format = o.dump == zelk::app::Dump::json ? zelk::DumpFormat::json : zelk::DumpFormat::text;
  if (o.output.empty()) {
    zelk::dump_database(std::cout, format);
    std::cout.flush();
    return std::cout ? kDone : fail("cannot write the dump to standard output");
  }
  std::ofstream out(o.output, std::ios::binary | std::ios::trunc);
  if (!out) return fail(o.output + ": cannot be opened for writing");
  zelk::dump_database(out, format);
  out.close();
  return out ? kDone : fail(o.output + ": write error");
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  auto options = zelk::app::parse_options(argc, argv, error);
  if (!options) {
    std::cerr << "zelk: " << error << "\n" << "Try 'zelk --help'.\n";
    return kUsage;
  }
  if (options->help) {
    std::cout << zelk::app::kUsage;
    return kDone;
  }
  try {
    if (!set_up_ui(*options, error)) return fail(error);
    for (const auto& [name, value] : options->plugin_options) zelk::ui::set_plugin_option(name, value);
    disable_engines(*options);

    zelk::LoadResult loaded = zelk::load_pe_file(options->input);
    if (!loaded) return fail(loaded.error);
    zelk::analyze_database();

    if (!options->no_plugin) {
      int r = run_plugin(*options);
      if (r != kDone) return r;
    }
    return dump(*options);
  } catch (const std::exception& e) {
    return fail(std::string("unexpected failure: ") + e.what());
  }
}
