// DIA::types_t, the named types a load collects before it imports them, and the two
// operations on it.
#pragma once

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/identity.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/sequenced_index.hpp>
#include <boost/multi_index_container.hpp>

#include "dia/dia_symbol.h"

namespace DIA {

typedef boost::multi_index_container<
    DiaSymbol,
    boost::multi_index::indexed_by<
        boost::multi_index::ordered_non_unique<boost::multi_index::identity<DiaSymbol>, DiaSymbol::sort_by_name>,
        boost::multi_index::sequenced<>,
        boost::multi_index::hashed_unique<boost::multi_index::identity<DiaSymbol>, DiaSymbol::hash>>>
    types_base_t;

// Views: 0 by name and tag, 1 in collection order, 2 by symIndexId.
class types_t : public types_base_t {};

// Adds the record, or merges it into the stored record of the same name and tag (which is
// assigned from it in place); true when the container changed.
bool CollectType(types_t& types, const DiaSymbol& record);
// "Creating types..." then every record through DIA::ImportType in collection order, then
// "done"; throws the integer 1 when the user cancels.
void CreateTypes(types_t& types);

} // namespace DIA
