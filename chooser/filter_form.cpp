// The "Filter" form: its description, the locale's character tables and the loop that
// shows the form until the pattern compiles.
#include "chooser/filter_form.h"

#include <locale.h>

#include "plugin/glue/ui_requests.h"
#include "zelk/host_form.h"

const char filter_form_description[] =
    "Filter imported types\n"
    "<#To match all names, leave blank (perl regular expressions are supported)#Match name by regular "
    "e~x~pression :A:1023:45::>\n"
    "<##Apply to##~U~DTs:c> <~E~nums:c> <~T~ypedefs:c>> <E~m~pty:c> <~N~ested:c>> <##Search options##~C~ase "
    "sensitive:c> <Ungreedy:c>> <~D~elete matched:r> <~R~etain matched:r>>\n"
    "\n"
    "\n";

filter_tables::filter_tables() {
  // The user's locale for this thread only while the tables are made; a locale the system
  // cannot make leaves the thread's own in force.
  locale_t user = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  locale_t previous = user ? uselocale(user) : static_cast<locale_t>(0);
  tables_.reset(pcre_maketables());
  if (user) {
    uselocale(previous);
    freelocale(user);
  }
}

bool ask_filter(filter_form_values& values, regex_pattern_t& pattern, const filter_tables& tables) {
  for (;;) {
    const int32_t answer = host_ui_form(filter_form_description, values.pattern, &values.kinds,
                                        &values.restrictions, &values.options, &values.action);
    if ((answer & 0xFF) == 0) return false;
    int options = 0;
    if (!(values.options & 1)) options |= PCRE_CASELESS;
    if (values.options & 2) options |= PCRE_UNGREEDY;
    const char* error = nullptr;
    int offset = 0;
    if (pattern.compile(values.pattern, options, &error, &offset, tables.get()) == 0) return true;
    warn_user("Invalid regular expression: %s\n%s[%i]", error ? error : "", values.pattern, offset);
  }
}
