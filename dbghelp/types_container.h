// ImageHlp::types_t, the named types a DbgHelp load collects before it imports them.
#pragma once

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/identity.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/sequenced_index.hpp>
#include <boost/multi_index_container.hpp>

#include "dbghelp/typeinfo_record.h"

namespace ImageHlp {

// Views: 0 by name and tag, 1 in insertion order, 2 by SymIndex (unique).
typedef boost::multi_index_container<
    typeinfoex_t,
    boost::multi_index::indexed_by<
        boost::multi_index::ordered_non_unique<boost::multi_index::identity<typeinfoex_t>, typeinfoex_t::sort_by_name>,
        boost::multi_index::sequenced<>,
        boost::multi_index::hashed_unique<boost::multi_index::identity<typeinfoex_t>, typeinfoex_t::hash>>>
    types_base_t;

class types_t : public types_base_t {};

// "Creating types..." then ImportType for every record in insertion order, then "done".
void CreateTypes(types_t& types);

} // namespace ImageHlp
