// The Win32 API as the tool's sources include it: windows.h without its rarely used parts.
// Nothing off Windows.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif
