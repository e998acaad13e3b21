#include "options.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace zelk::app {

const char kUsage[] =
    "Usage: zelk [options] FILE\n"
    "\n"
    "Makes a new database from FILE, a 32-bit x86 PE executable or DLL, loads the plug-in,\n"
    "calls its init and, when init answers 1, its run; then runs the auto-analysis to its end,\n"
    "unloads the plug-in and prints the database.\n"
    "\n"
    "Options:\n"
    "  --plugin PATH        the plug-in library to load (default: pdb.so in the lib directory\n"
    "                       beside zelk's bin directory, i.e. build/lib/pdb.so)\n"
    "  --no-plugin          load no plug-in: only the file and the auto-analysis\n"
    "  --run N              the parameter of run (default 0): 0 import the PDB of FILE,\n"
    "                       1 the same after a question, 2 import the types of a chosen PDB\n"
    "  --option NAME=VALUE  a plug-in option, answered by host_get_plugin_option (also\n"
    "  -ONAME:VALUE         given as -ONAME:VALUE); --option pdb=off makes init decline\n"
    "  --script FILE        answer the plug-in's questions from a script (scripted UI; the\n"
    "                       message window is echoed on stdout, warnings on stderr); without\n"
    "                       it questions are asked on the terminal\n"
    "  --no-dia             make the DIA engine unavailable (its COM class is not registered)\n"
    "  --no-dbghelp         make \"DbgHelp.dll\" unavailable (LoadLibraryA fails)\n"
    "  --no-imagehlp        make \"ImageHlp.dll\" unavailable\n"
    "  --dump text|json|none\n"
    "                       how to print the database at the end (default text)\n"
    "  -o FILE              print the database into FILE instead of standard output\n"
    "  -h, --help           show this text\n"
    "\n"
    "Exit codes: 0 done; 1 usage error; 2 input error (the file is missing or not a 32-bit\n"
    "x86 PE file, the plug-in or script cannot be loaded, the output cannot be written).\n";

namespace {

bool parse_int(std::string_view s, int& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool add_option(Options& o, std::string_view text, char sep, std::string& error) {
  size_t at = text.find(sep);
  if (at == std::string_view::npos || at == 0) {
    error = "bad plug-in option \"" + std::string(text) + "\": expected NAME" + sep + "VALUE";
    return false;
  }
  o.plugin_options.emplace_back(std::string(text.substr(0, at)), std::string(text.substr(at + 1)));
  return true;
}

}  // namespace

std::optional<Options> parse_options(int argc, char** argv, std::string& error) {
  Options o;
  bool inputs_only = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&](std::string_view name) -> const char* {
      if (i + 1 >= argc) {
        error = std::string(name) + " needs a value";
        return nullptr;
      }
      return argv[++i];
    };
    if (!inputs_only && a.size() > 1 && a[0] == '-') {
      if (a == "--") {
        inputs_only = true;
      } else if (a == "-h" || a == "--help") {
        o.help = true;
      } else if (a == "--plugin") {
        const char* v = value(a);
        if (!v) return std::nullopt;
        o.plugin = v;
      } else if (a == "--no-plugin") {
        o.no_plugin = true;
      } else if (a == "--run") {
        const char* v = value(a);
        if (!v) return std::nullopt;
        if (!parse_int(v, o.run)) {
          error = "--run needs a number, not \"" + std::string(v) + "\"";
          return std::nullopt;
        }
      } else if (a == "--option") {
        const char* v = value(a);
        if (!v || !add_option(o, v, '=', error)) return std::nullopt;
      } else if (a.starts_with("-O") && a.size() > 2) {
        if (!add_option(o, a.substr(2), ':', error)) return std::nullopt;
      } else if (a == "--script") {
        const char* v = value(a);
        if (!v) return std::nullopt;
        o.script = v;
      } else if (a == "--no-dia") {
        o.no_dia = true;
      } else if (a == "--no-dbghelp") {
        o.no_dbghelp = true;
      } else if (a == "--no-imagehlp") {
        o.no_imagehlp = true;
      } else if (a == "--dump") {
        const char* v = value(a);
        if (!v) return std::nullopt;
        std::string_view d = v;
        if (d == "text") o.dump = Dump::text;
        else if (d == "json") o.dump = Dump::json;
        else if (d == "none") o.dump = Dump::none;
        else {
          error = "--dump takes text, json or none, not \"" + std::string(d) + "\"";
          return std::nullopt;
        }
      } else if (a == "-o") {
        const char* v = value(a);
        if (!v) return std::nullopt;
        o.output = v;
      } else {
        error = "unknown option " + std::string(a);
        return std::nullopt;
      }
      continue;
    }
    if (!o.input.empty()) {
      error = "more than one input file (\"" + o.input + "\" and \"" + std::string(a) + "\")";
      return std::nullopt;
    }
    o.input = a;
  }
  if (!o.help && o.input.empty()) {
    error = "no input file";
    return std::nullopt;
  }
  return o;
}

}  // namespace zelk::app
