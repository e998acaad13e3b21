// The zelk command's options.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelk::app {

enum class Dump { text, json, none };

struct Options {
  std::string input;                 // the PE file
  std::string plugin;                // empty: the plug-in built beside zelk
  bool no_plugin = false;
  int run = 0;
  std::vector<std::pair<std::string, std::string>> plugin_options;
  std::string script;                // empty: the terminal front end
  bool no_dia = false, no_dbghelp = false, no_imagehlp = false;
  Dump dump = Dump::text;
  std::string output;                // empty or "-": stdout
  bool help = false;
  bool version = false;
};

// Parses argv; on a usage fault returns nothing and sets error.
std::optional<Options> parse_options(int argc, char** argv, std::string& error);

// The text of --help and of --version.
extern const char kUsage[];
extern const char kVersion[];

}  // namespace zelk::app
