#pragma once

#include <qmt/export.h>

extern "C" {

// The major and minor version as one number.
QMT_API extern const double QMTVersionNumber;
// The whole version in the form that what(1) finds.
QMT_API extern const char QMTVersionString[];

}  // extern "C"
