/*
 * Turns the header the client reads from a pack into the host's own types. readPackMetadata goes
 * through readPackHeader, and both report failure as a sentence by way of succeeded().
 */
#include "host/pack_header.h"

#include "client/ovpcd_client.h"
#include "host/picture.h"

namespace pcdhost {

namespace {

// The header's fields in the words the host's reports and pictures carry.
PackMetadata metadataOf(const OvcPackHeader& h) {
    PackMetadata m;
    m.medium = h.medium;
    m.scannerMaker = h.scannerMaker;
    m.scannerModel = h.scannerModel;
    m.scanTime = h.scanTimeText;
    // A negative sceneBalance or filmTerm leaves the member at its default, which keeps "not
    // stated" apart from a stated 0.
    if (h.sceneBalance >= 0) m.sceneBalance = h.sceneBalance != 0;
    if (h.filmTerm >= 0) m.filmTerm = std::to_string(h.filmTerm);
    if (h.copyrightRestricted != 0) {
        const std::string rights = h.rightsFile;
        m.rightsFile = rights;
        m.copyright = rights.empty() ? "restricted" : "restricted (rights file " + rights + ")";
    }
    return m;
}

}  // namespace

const char* turnSentence(Turn turn) {
    switch (turn) {
    case Turn::None: break;
    case Turn::CounterClockwise: return "turned 90 degrees counter-clockwise to stand upright";
    case Turn::HalfTurn: return "turned 180 degrees to stand upright";
    case Turn::Clockwise: return "turned 90 degrees clockwise to stand upright";
    }
    return "none";
}

int turnDegreesClockwise(Turn turn) {
    switch (turn) {
    case Turn::None: break;
    // A quarter turn counter-clockwise is three quarters clockwise: 360 - 90 = 270.
    case Turn::CounterClockwise: return 270;
    case Turn::HalfTurn: return 180;
    case Turn::Clockwise: return 90;
    }
    return 0;
}

bool readPackHeader(const std::string& file, PackHeader& out, std::string& error) {
    out = PackHeader{};
    OvcPackHeader header;
    OvcError failure;
    if (!succeeded(ovcReadPackHeader(file.c_str(), &header, &failure), failure, error))
        return false;
    out.metadata = metadataOf(header);
    // The mask keeps the value within the four enumerators: 6 & 3 is 2, HalfTurn.
    out.turn = static_cast<Turn>(header.turn & 3);
    out.versionMajor = header.versionMajor;
    out.versionMinor = header.versionMinor;
    return true;
}

bool readPackMetadata(const std::string& file, PackMetadata& out, std::string& error) {
    PackHeader header;
    const bool ok = readPackHeader(file, header, error);
    // Copied on failure too: readPackHeader resets its output first, so the caller then gets
    // default metadata, not values left from an earlier file.
    out = header.metadata;
    return ok;
}

}  // namespace pcdhost
