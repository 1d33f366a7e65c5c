// What the commands share: the filter's level scan and description with
// their failures said for a person, and the level a request stands for.
#ifndef OVPCD_HOST_LEVELS_H
#define OVPCD_HOST_LEVELS_H

#include <cstdint>
#include <string>
#include <vector>

#include "filter/ovpcd.h"
#include "host/filter_library.h"
#include "host/options.h"
#include "host/picture.h"

namespace pcdhost {

std::string sizeText(int32_t width, int32_t height);
// "3", or "?" for a level the ladder does not know.
std::string levelName(int32_t level);

// A named pipe or a device is not handed to the filter: opening one may
// wait for a writer for ever, or act on the device. False with a sentence
// naming the file in `error` for such a file.
bool refuseSpecialFile(const std::string& file, std::string& error);

// The filter's level scan; on failure a sentence naming the file in
// `error`. A missing file or a folder is named as such.
bool checkedScan(const FilterOperations& filter, const std::string& file, LevelScan& scan,
                 std::string& error);

// The levels to ask the filter for (-1: its default), or a sentence why the
// file lacks the one asked for.
bool chooseLevels(const Options& options, const LevelScan& scan, const std::string& file,
                  std::vector<int32_t>& levels, std::string& error);

// The filter's description at `requested`, and the level it stands at; a
// sentence naming the file in `error` on failure.
bool describeLevel(const FilterOperations& filter, const std::string& file, int32_t requested,
                   OvcLevelInfo& description, int32_t& level, std::string& error);

}  // namespace pcdhost

#endif
