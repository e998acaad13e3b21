// The types chooser in its least form: one yes/no question over the whole list. The
// scripted UI answers it with its default (yes, the list unchanged); the terminal asks.
#include "chooser/types_chooser.h"

#include "plugin/ui_requests.h"

bool confirm_types_unchanged(std::size_t count) {
  return prompt_yes_no(1, "HIDECANCEL\nRevise types to be imported\n\nImport all %u collected type%s unchanged?",
                       static_cast<unsigned>(count), count == 1 ? "" : "s") > 0;
}
