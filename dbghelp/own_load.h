// What both DbgHelp loaders take from the database before they load a module.
#pragma once

#include <cstdint>

namespace ImageHlp {

constexpr uint32_t path_size = 260;
constexpr uint32_t search_path_size = 512;

// The image base the host stored with the input file (node "$ PE header", -2, 'A'); 0 when
// the database holds none.
uint32_t StoredImageBase();
// SizeOfImage of the stored PE header; 0 when none is stored.
uint32_t StoredImageSize();

} // namespace ImageHlp
