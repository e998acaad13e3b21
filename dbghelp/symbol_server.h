// The symbol server named in the DbgHelp search paths: the operating system vendor's public
// server. The path only records it; nothing here ever contacts it.
#pragma once

namespace ImageHlp {

inline constexpr char symbol_server[] = "https://msdl.microsoft.com/download/symbols";

} // namespace ImageHlp
