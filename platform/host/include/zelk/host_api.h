// The Zelk host kernel as a plug-in sees it: records, data exports and entry points.
//
// Everything here is exported with C linkage from libzelk_host.so. Addresses, ids and
// counts are fixed-width 32-bit values, as in the 32-bit host the plug-ins were written
// for. Records that plug-ins read by byte offset are packed and their offsets are checked
// at compile time (see host_records.h).
//
// Each area of the host has its own header; this one pulls them all in.
#pragma once

#include "zelk/host_types.h"
#include "zelk/host_records.h"
#include "zelk/host_ui.h"
#include "zelk/host_format.h"
#include "zelk/host_nodes.h"
#include "zelk/host_bytes.h"
#include "zelk/host_names.h"
#include "zelk/host_segments.h"
#include "zelk/host_code.h"
#include "zelk/host_functions.h"
#include "zelk/host_structs.h"
#include "zelk/host_enums.h"
#include "zelk/host_typelib.h"
#include "zelk/host_lines.h"
