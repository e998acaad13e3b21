// A library the tests load through LoadLibraryA.
#include "win32/modules.h"

ZELK_FILE_VERSION(6, 12, 2, 633);

extern "C" __attribute__((visibility("default"))) int fake_answer() { return 7; }
