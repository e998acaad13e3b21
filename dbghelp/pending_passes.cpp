// Placeholder definitions until the symbols and frames passes are written.
#include "dbghelp/passes.h"

namespace ImageHlp {
bool LoadSymbols() { return true; }
BOOL EnumSymbolsCallback(PSYMBOL_INFO, ULONG, PVOID) { return FALSE; }
bool LoadFrames() { return true; }
BOOL EnumFramesCallback(PSYMBOL_INFO, ULONG, PVOID) { return FALSE; }
} // namespace ImageHlp
