// Everything of the Win32, COM and runtime layer, for code written against Windows.
#pragma once

#include "win32/types.h"
#include "win32/errors.h"
#include "win32/memory.h"
#include "win32/text.h"
#include "win32/files.h"
#include "win32/modules.h"
#include "win32/com.h"
#include "win32/atl.h"
#include "win32/seh.h"
#include "win32/crt.h"
#include "win32/ms_format.h"
