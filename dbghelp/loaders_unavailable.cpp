// The DbgHelp loaders while this plug-in has no binding of DbgHelp or of the old ImageHlp
// interface: the binding, their first step, fails, so each load ends with -6 at once,
// nothing asked, shown or unbound.
#include "dbghelp/loaders.h"

int32_t ImageHlp::LoadOwn(bool ask) { return -6; }

int32_t ImageHlp::LoadForeign() { return -6; }
