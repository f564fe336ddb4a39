#include <qmt/version.h>

const double QMTVersionNumber = QMT_VERSION_NUMBER;
const char QMTVersionString[] = "@(#)PROGRAM:QMT  PROJECT:QMT-" QMT_VERSION "\n";
