// The filter, loaded once per process for every handler of the plug-in.
#ifndef OVPCD_DESKTOP_QT_PCD_FILTER_H
#define OVPCD_DESKTOP_QT_PCD_FILTER_H

#include "client/ovpcd_client.h"

// The loaded filter, or null (after one warning) when it cannot be loaded.
const OvcFilter* pcdFilter();

#endif
