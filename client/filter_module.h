// The loaded filter behind an OvcFilter: its module and the operations
// fetched from it (by ordinal on Windows, by name on Linux).
#ifndef OVPCD_CLIENT_FILTER_MODULE_H
#define OVPCD_CLIENT_FILTER_MODULE_H

#include <string>

#include "client/ovpcd_client.h"

struct OvcFilter {
    OvcFilter() = default;
    OvcFilter(const OvcFilter&) = delete;
    OvcFilter& operator=(const OvcFilter&) = delete;
    ~OvcFilter();

    void* module = nullptr;
    std::string path;
    FltInfoFn info = nullptr;
    FltLoadFn load = nullptr;
    FltGetResFn getRes = nullptr;
    FltEnumDimensionsFn enumDimensions = nullptr;
    FltGetDimensionFn getDimension = nullptr;
};

#endif
