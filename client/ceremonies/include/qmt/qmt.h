// The whole C++ interface of the library. Most hosts need a QMTConfig, a TIRKClient and a loop that
// runs platform::mainQueue(). A port's own header, such as <qmt/platform/LinuxPlatform.h>, is
// included apart.
#pragma once

#include <qmt/CryptoClient.h>
#include <qmt/EnrollmentState.h>
#include <qmt/FIDO2Client.h>
#include <qmt/MPCNetworkClient.h>
#include <qmt/NetworkClient.h>
#include <qmt/QMTClient.h>
#include <qmt/QMTConfig.h>
#include <qmt/QMTError.h>
#include <qmt/QMTInstanceRegistry.h>
#include <qmt/RelyingParty.h>
#include <qmt/TIRKClient.h>
#include <qmt/TIRKUserRegistry.h>
#include <qmt/UserVerificationHelper.h>
#include <qmt/platform/Platform.h>
#include <qmt/version.h>
