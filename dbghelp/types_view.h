// ImageHlp::typesview_t, the types chooser over a DbgHelp types container, which the
// foreign-PDB loader fills and revises before it stores what is left.
#pragma once

#include "dbghelp/chooser_fields.h"
#include "chooser/types_chooser.h"
#include "dbghelp/types_container.h"

namespace ImageHlp {

class typesview_t : public ::typesview_t<types_t> {
public:
  typesview_t() = default;
  ~typesview_t() = default;

  // A UDT or enumeration without children, or a typedef whose target cannot be read.
  bool is_empty(const typeinfoex_t& record) override;
};

// A new empty view on the heap; null, after saying so in the message window, when it cannot
// be allocated. The caller deletes it.
typesview_t* NewTypesView();

} // namespace ImageHlp
