// What a pack's header says about the scan, as the host reports it and
// carries it into the pictures it writes. A field the pack leaves blank
// (or marks unset) stays empty: nothing is made up for it.
#ifndef OVPCD_HOST_METADATA_H
#define OVPCD_HOST_METADATA_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pcdhost {

struct PackMetadata {
    std::string medium;        // "colour negative", "colour reversal", ...
    std::string scannerMaker;  // blank-padded text of the pack, trimmed
    std::string scannerModel;
    std::string scanTime;  // ISO 8601 in UTC, "2026-12-24T09:00:00Z"
    std::optional<bool> sceneBalance;
    std::string filmTerm;    // the film term number, as text
    std::string copyright;   // "restricted (rights file NAME)" or "restricted"
    std::string rightsFile;  // NAME alone, when the header names one

    bool empty() const {
        return medium.empty() && scannerMaker.empty() && scannerModel.empty() && scanTime.empty() &&
               !sceneBalance && filmTerm.empty() && copyright.empty();
    }

    // The fields present, labelled, in a fixed order: for info and for the
    // text chunks and comments of the formats that have no tag of their own.
    std::vector<std::pair<std::string, std::string>> fields() const {
        std::vector<std::pair<std::string, std::string>> out;
        auto add = [&](const char* label, const std::string& value) {
            if (!value.empty()) out.emplace_back(label, value);
        };
        add("Medium", medium);
        add("Scanner maker", scannerMaker);
        add("Scanner model", scannerModel);
        add("Scan time", scanTime);
        if (sceneBalance) out.emplace_back("Scene balance", *sceneBalance ? "on" : "off");
        add("Film term", filmTerm);
        add("Copyright", copyright);
        return out;
    }
};

}  // namespace pcdhost

#endif
