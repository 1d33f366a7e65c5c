#include "host/salvage.h"

#include <exception>
#include <memory>
#include <vector>

namespace pcdhost {

namespace {

// The ranges named one by one; past them a count.
constexpr int kNamedRanges = 6;

struct Collect {
    Picture* picture = nullptr;
    int32_t depth = 8;
    std::exception_ptr thrown;
};

int32_t sizePicture(void* user, const OvcLevelInfo* info) {
    Collect& collect = *static_cast<Collect*>(user);
    try {
        collect.picture->width = info->width;
        collect.picture->height = info->height;
        const size_t samples =
            static_cast<size_t>(info->width) * 3 * static_cast<size_t>(info->height);
        if (collect.depth == 16)
            collect.picture->rgb16.reserve(samples);
        else
            collect.picture->rgb.reserve(samples);
        return 1;
    } catch (...) {
        collect.thrown = std::current_exception();
        return 0;
    }
}

int32_t appendRow(void* user, const void* samples, int32_t /*y*/) {
    Collect& collect = *static_cast<Collect*>(user);
    Picture& picture = *collect.picture;
    const size_t count = static_cast<size_t>(picture.width) * 3;
    try {
        if (collect.depth == 16) {
            const auto* row = static_cast<const uint16_t*>(samples);
            picture.rgb16.insert(picture.rgb16.end(), row, row + count);
        } else {
            const auto* row = static_cast<const uint8_t*>(samples);
            picture.rgb.insert(picture.rgb.end(), row, row + count);
        }
        return 1;
    } catch (...) {
        collect.thrown = std::current_exception();
        return 0;
    }
}

}  // namespace

namespace {

// "rows 3, 7-9 and 1200-2047": the rows whose flag is `flag`; "" none.
std::string rowRanges(const OvcSalvage& salvage, uint8_t flag) {
    const int32_t rows = ladderSize(salvage.level).height;
    std::vector<std::string> ranges;
    int more = 0;
    for (int32_t r = 0; r < rows;) {
        if (salvage.filled[r] != flag) {
            ++r;
            continue;
        }
        int32_t end = r;
        while (end + 1 < rows && salvage.filled[end + 1] == flag) ++end;
        if (static_cast<int>(ranges.size()) < kNamedRanges)
            ranges.push_back(end == r ? std::to_string(r)
                                      : std::to_string(r) + "-" + std::to_string(end));
        else
            ++more;
        r = end + 1;
    }
    if (ranges.empty()) return {};
    std::string text = salvage.turned != 0 ? "stored rows " : "rows ";
    for (size_t i = 0; i < ranges.size(); ++i) {
        const bool last = i + 1 == ranges.size() && more == 0;
        text += (i == 0 ? "" : last ? " and " : ", ") + ranges[i];
    }
    if (more > 0) text += " and " + std::to_string(more) + " more ranges";
    return text;
}

}  // namespace

std::string filledRowsText(const OvcSalvage& salvage) {
    const std::string whole = rowRanges(salvage, 1);
    const std::string colour = rowRanges(salvage, 2);
    if (whole.empty() && colour.empty()) return "no rows";
    if (colour.empty()) return whole;
    return whole.empty() ? "the colour of " + colour : whole + " and the colour of " + colour;
}

bool readSalvagedPicture(const FilterOperations& filter, const std::string& file, int32_t level,
                         int32_t depth, Picture& picture, std::string& filled, std::string& error) {
    picture = Picture{};
    Collect collect;
    collect.picture = &picture;
    collect.depth = depth;
    OvcRowReader reader{};
    reader.begin = &sizePicture;
    reader.row = &appendRow;
    reader.user = &collect;
    reader.depth = depth;
    // The record holds a flag per row of 16Base: not for the stack.
    const auto salvage = std::make_unique<OvcSalvage>();
    const auto failure = std::make_unique<OvcError>();
    const int32_t result =
        ovcReadSalvaged(&filter, file.c_str(), level, &reader, salvage.get(), failure.get());
    if (collect.thrown) std::rethrow_exception(collect.thrown);
    if (!succeeded(result, *failure, error)) return false;
    filled = filledRowsText(*salvage);
    return true;
}

}  // namespace pcdhost
