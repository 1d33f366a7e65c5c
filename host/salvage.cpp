/*
 * Runs the client's salvage read into a Picture and puts the flags it leaves, one a row, into
 * words. rowRanges() joins neighbouring rows of equal flag, and filledRowsText() sets the ranges
 * of flag 1, rows filled whole, before those of flag 2, rows where only the colour was filled.
 */
#include "host/salvage.h"

#include <memory>
#include <vector>

namespace pcdhost {

namespace {

// The ranges named one by one; past them a count.
constexpr int kNamedRanges = 6;

// "rows 3, 7-9 and 1200-2047": the rows whose flag is `flag`; "" none.
std::string rowRanges(const OvcSalvage& salvage, uint8_t flag) {
    const int32_t rows = ladderSize(salvage.level).height;
    std::vector<std::string> ranges;
    int more = 0;
    // For flag 1, the flags 0 1 1 0 1 give the ranges "1-2" and "4".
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
        // When ranges were left out, "and" is kept for their count: eight ranges give six with
        // commas, then "and 2 more ranges".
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
    PictureCollector collect(picture, depth);
    OvcRowReader reader = collect.reader();
    // The record holds a flag per row of 16Base: not for the stack.
    const auto salvage = std::make_unique<OvcSalvage>();
    const auto failure = std::make_unique<OvcError>();
    const int32_t result =
        ovcReadSalvaged(&filter, file.c_str(), level, &reader, salvage.get(), failure.get());
    // Comes before the result is judged, so that what it throws reaches the caller rather than a
    // sentence in `error`.
    collect.rethrow();
    if (!succeeded(result, *failure, error)) return false;
    filled = filledRowsText(*salvage);
    return true;
}

}  // namespace pcdhost
