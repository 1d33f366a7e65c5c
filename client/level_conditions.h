// What became of each level the pack's header declares, inside the client.
#ifndef OVPCD_CLIENT_LEVEL_CONDITIONS_H
#define OVPCD_CLIENT_LEVEL_CONDITIONS_H

#include <cstdint>
#include <string>

#include "client/filter_module.h"

namespace ovclient {

// "level 5 (16Base, 3072x2048)".
std::string levelWithSize(int32_t level);

// Fills what the header declares and each level's condition into a scan
// whose present flags the filter wrote.
void findConditions(const OvcFilter& filter, const char* file, OvcLevelScan& scan);

std::string missingLevelText(const int32_t* present, const OvcLevelCondition* condition,
                             int32_t level);

}  // namespace ovclient

#endif
