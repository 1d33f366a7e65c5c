// The data of PNG's text chunks: a keyword's text as tEXt (Latin-1) or iTXt
// (UTF-8 beyond it), and an XMP packet as the iTXt chunk its readers look
// for.
#ifndef OVPCD_HOST_PNG_TEXT_H
#define OVPCD_HOST_PNG_TEXT_H

#include <cstdint>
#include <string>
#include <vector>

namespace pcdhost {

struct PngText {
    const char* type;  // "tEXt" or "iTXt"
    std::vector<uint8_t> data;
};

// `value` (UTF-8) under `keyword`: tEXt when it is all Latin-1, else iTXt.
PngText pngText(const std::string& keyword, const std::string& value);
// The iTXt chunk "XML:com.adobe.xmp" with `packet`.
PngText pngXmp(const std::string& packet);

}  // namespace pcdhost

#endif
