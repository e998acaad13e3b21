/*
 * Walks the command line once from left to right to fill an Options, and holds the help and
 * version texts. A long option written with = is split first; then one chain of comparisons
 * handles the option, fetching its value through a lambda that may step on to the next argument.
 * An argument that is not an option becomes the input file. The first fault ends the walk with a
 * message in the caller's error string and no Options. Repeating an option that holds one value
 * replaces the earlier value, while plug-in options pile up in order.
 */
#include "options.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace zelk::app {

// A const at namespace scope has internal linkage by default; the extern declarations in
// options.h, included above, are what let other files link to this text and to kUsage.
const char kVersion[] = "zelk 1.1 (PDB plug-in interface 75, JSON dump format 2)\n";

// Adjacent literals join into one string. An option added here also needs its branch in
// parse_options and, when it is a long one with a value, its name in takes_value. The defaults
// stated for --run and --dump are the initializers in Options.
const char kUsage[] =
    "Usage: zelk [options] FILE\n"
    "\n"
    "Makes a new database from FILE, a 32-bit x86 PE executable or DLL, loads the plug-in,\n"
    "calls its init and, when init answers 1, its run; then runs the auto-analysis to its end,\n"
    "unloads the plug-in and prints the database.\n"
    "\n"
    "Standard output carries the dump alone. The plug-in's message window ([PDB] lines),\n"
    "warnings, questions and progress go to standard error, and so does the closing line that\n"
    "says what happened to the import (imported through DIA, DbgHelp or ImageHlp and from which\n"
    "PDB, or not imported and why).\n"
    "\n"
    "Options (a value may also be given as --option=VALUE):\n"
    "  --plugin PATH        the plug-in library to load (default: pdb.so in the lib directory\n"
    "                       beside zelk's bin directory, i.e. build/lib/pdb.so)\n"
    "  --no-plugin          load no plug-in: only the file and the auto-analysis\n"
    "  --run N              the parameter of run (default 0): 0 import the PDB of FILE,\n"
    "                       1 the same after a question, 2 import the types of a chosen PDB\n"
    "  --option NAME=VALUE  a plug-in option, answered by host_get_plugin_option (also\n"
    "  -ONAME:VALUE         given as -ONAME:VALUE); --option pdb=off makes init decline\n"
    "  --script FILE        answer the plug-in's questions from a script (scripted UI; the\n"
    "                       message window and warnings are echoed on standard error); without\n"
    "                       it questions are asked on the terminal, and without a terminal\n"
    "                       they take their default answer\n"
    "  --no-dia             make the DIA engine unavailable (its COM class is not registered)\n"
    "  --no-dbghelp         make \"DbgHelp.dll\" unavailable (LoadLibraryA fails)\n"
    "  --no-imagehlp        make \"ImageHlp.dll\" unavailable\n"
    "  --dump text|json|none\n"
    "                       how to print the database at the end (default text); the JSON\n"
    "                       dump is one object whose \"format\" key gives the version of its\n"
    "                       shape (described in the README)\n"
    "  -o FILE              print the database into FILE instead of standard output (\"-\":\n"
    "                       standard output); FILE is written complete or not at all, and\n"
    "                       never when it is a file the run reads, a place where the PDB is\n"
    "                       looked for, or holds a PDB or an executable\n"
    "  -h, --help           show this text\n"
    "  --version            show the version\n"
    "\n"
    "Script lines (--script; blank lines and lines starting with '#' are skipped):\n"
    "  yes | no | cancel        answer the next yes/no question\n"
    "  file PATH | cancel-file  answer or cancel the next file dialog\n"
    "  cancel-at N              the Nth cancel query answers yes (the user's Cancel)\n"
    "  plugin NAME yes|no       whether asking the host to load plug-in NAME succeeds\n"
    "  chooser delete N | delete-name NAME | filter N | ok | close\n"
    "                           the next command in the types chooser\n"
    "  field N VALUE, form ok|cancel\n"
    "                           fill in and confirm or cancel the next form\n"
    "  message-ready 0|1, msg-print N, msg-fail [N], msg-normal [K], echo on|off\n"
    "                           the message window's behaviour\n"
    "  A question with no answer left takes its default (a file dialog is cancelled).\n"
    "\n"
    "Environment:\n"
    "  ZELK_SOURCE_ROOT     the directory under which the Windows paths of source files that\n"
    "                       a PDB names are looked up (C:\\src\\app\\main.c as\n"
    "                       $ZELK_SOURCE_ROOT/src/app/main.c, then app/main.c, then main.c)\n"
    "  ZELK_SYMBOL_STORE    the local symbol store (<store>/<pdb name>/<GUID><age>/<pdb name>)\n"
    "                       searched for the PDB on the DbgHelp road; default: the folder\n"
    "                       \"zelk\" in the private temporary directory $TMPDIR/zelk-UID/\n"
    "                       (/tmp/zelk-UID/ without TMPDIR)\n"
    "  ZELK_DBGHELP_LOG     when set, DbgHelp's report of a PDB search that found nothing is\n"
    "                       also printed on standard error\n"
    "\n"
    "Ctrl-C cancels the import (the database stays consistent, no dump is written, exit code\n"
    "130); a second Ctrl-C ends zelk at once.\n"
    "\n"
    "Exit codes: 0 done (debug information imported, or no plug-in asked for); 1 usage error;\n"
    "2 input error (the file is missing or not a 32-bit x86 PE file, the plug-in or script\n"
    "cannot be loaded, the output cannot be written or would destroy a file the run reads:\n"
    "the input, the script, the plug-in, a place where the PDB is looked for, a PDB or an\n"
    "executable); 3 the database was made but no debug information was imported (no PDB\n"
    "found, a damaged or mismatched PDB, no engine available, a declined question or\n"
    "cancelled dialog, an unsupported --run value, init declined); 4 the import began but\n"
    "ended early (a step failed or was declined) or a damaged PDB was imported in part, so\n"
    "the database holds part of it; 130 interrupted by Ctrl-C.\n";

namespace {

// The whole text must be one decimal int: "-3" passes, while "12x", "+3", " 3" and a number too
// large for int fail. A failure may still have changed out ("12x" leaves 12), so it counts only
// when this returns true.
bool parse_int(std::string_view s, int& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Splits at the first separator, so the value may contain more of them: "path:C:\x" with ':' gives
// the name path and the value C:\x. An empty value is accepted, an empty name is not. Repeated
// names are all kept, in the order given.
bool add_option(Options& o, std::string_view text, char sep, std::string& error) {
  size_t at = text.find(sep);
  if (at == std::string_view::npos || at == 0) {
    error = "bad plug-in option \"" + std::string(text) + "\": expected NAME" + sep + "VALUE";
    return false;
  }
  o.plugin_options.emplace_back(std::string(text.substr(0, at)), std::string(text.substr(at + 1)));
  return true;
}

// Asked only about the --name=value form. A long option whose branch calls value() must be listed
// here, or its = form is refused; -o is absent because only arguments starting with "--" are
// split.
bool takes_value(std::string_view name) {
  return name == "--plugin" || name == "--run" || name == "--option" || name == "--script" || name == "--dump";
}

}  // namespace

// Help and version do not end the parse: a bad option after --help is still an error. The strings
// in the result are copies, so they do not depend on argv afterwards.
std::optional<Options> parse_options(int argc, char** argv, std::string& error) {
  Options o;
  // Set by a bare "--". From then on nothing is split or read as an option, so a file named
  // "--a=b" can be given.
  bool inputs_only = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // --name=value is --name value.
    std::string_view inline_value;
    bool has_inline = false;
    if (!inputs_only && a.starts_with("--")) {
      // Only the first = splits here: "--option=pdb=off" becomes "--option" with the value
      // "pdb=off", which add_option then splits at the second one.
      if (size_t eq = a.find('='); eq != std::string_view::npos) {
        inline_value = a.substr(eq + 1);
        a = a.substr(0, eq);
        has_inline = true;
        // Without this refusal "--no-dia=0" would drop its value and switch the engine off.
        if (!takes_value(a)) {
          error = std::string(a) + " takes no value";
          return std::nullopt;
        }
      }
    }
    // Owns the characters that value() hands out below. It lasts for this turn of the loop only,
    // so each branch copies what it keeps.
    std::string inline_text(inline_value);
    // Call it at most once for an option, since without an inline value each call uses up an
    // argument. The next argument is taken whatever it looks like, which is how "-o -" works.
    // "--plugin=" yields an empty string, not null; null means that error is already set.
    auto value = [&](std::string_view name) -> const char* {
      if (has_inline) return inline_text.c_str();
      if (i + 1 >= argc) {
        error = std::string(name) + " needs a value";
        return nullptr;
      }
      return argv[++i];
    };
    // A lone "-" is too short to be an option and falls through to be the input name.
    if (!inputs_only && a.size() > 1 && a[0] == '-') {
      if (a == "--") {
        inputs_only = true;
      } else if (a == "-h" || a == "--help") {
        o.help = true;
      } else if (a == "--version") {
        o.version = true;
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
        // The null test must come first, because add_option builds a string_view from v. Either
        // failure has already set error.
        if (!v || !add_option(o, v, '=', error)) return std::nullopt;
      } else if (a.starts_with("-O") && a.size() > 2) {
        // Only ':' separates here, so "-Opdb:off" gives pdb and off, while "-Opdb=off" is refused.
        // A bare "-O" does not reach this branch and ends as an unknown option.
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
        // As a string_view, == compares the characters rather than the pointers. The match is
        // exact, so "JSON" is refused.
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
  // Checked after the whole walk because the file may stand anywhere among the options; help and
  // version need none.
  if (!o.help && !o.version && o.input.empty()) {
    error = "no input file";
    return std::nullopt;
  }
  return o;
}

}  // namespace zelk::app
