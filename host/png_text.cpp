#include "host/png_text.h"

namespace pcdhost {

namespace {

// Latin-1 bytes of UTF-8 `text`, or false when it holds a character beyond
// Latin-1 (or is not UTF-8).
bool toLatin1(const std::string& text, std::string& latin1) {
    latin1.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            latin1.push_back(static_cast<char>(c));
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size() &&
                   (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            latin1.push_back(static_cast<char>(((c & 0x03) << 6) |
                                               (static_cast<unsigned char>(text[++i]) & 0x3F)));
        } else {
            return false;
        }
    }
    return true;
}

// Not compressed (readers that scan for an XMP packet find it so), no
// language tag, no translated keyword.
PngText international(const std::string& keyword, const std::string& value) {
    PngText out{"iTXt", std::vector<uint8_t>(keyword.begin(), keyword.end())};
    out.data.insert(out.data.end(), {0, 0, 0, 0, 0});
    out.data.insert(out.data.end(), value.begin(), value.end());
    return out;
}

}  // namespace

PngText pngText(const std::string& keyword, const std::string& value) {
    std::string latin1;
    if (!toLatin1(value, latin1)) return international(keyword, value);
    PngText out{"tEXt", std::vector<uint8_t>(keyword.begin(), keyword.end())};
    out.data.push_back(0);
    out.data.insert(out.data.end(), latin1.begin(), latin1.end());
    return out;
}

PngText pngXmp(const std::string& packet) {
    return international("XML:com.adobe.xmp", packet);
}

}  // namespace pcdhost
