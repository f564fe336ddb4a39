#pragma once

// Marks what the shared library exports; everything else in it is hidden.
#define QMT_API __attribute__((visibility("default")))
// Hides a member of an exported class that only the library itself calls.
#define QMT_HIDDEN __attribute__((visibility("hidden")))
