// What the host tells a person: report lines on standard output, failures
// on standard error, and on a terminal a progress bar below them.
#ifndef OVPCD_HOST_REPORT_H
#define OVPCD_HOST_REPORT_H

#include <cstddef>
#include <string>

#include "host/parallel.h"

namespace pcdhost {

// Serialises what the workers print, and keeps a progress bar on a
// terminal below the lines.
class Reporter {
public:
    Reporter(size_t total, bool bar) : total_(total), bar_(bar) {}

    void success(const std::string& text);
    void failure(const std::string& text);
    void fileDone();
    void finish();

private:
    void clearBar();
    void drawBar();

    Lock lock_;
    size_t total_;
    size_t done_ = 0;
    bool bar_;
};

// True when standard error is a terminal.
bool errorsOnTerminal();

}  // namespace pcdhost

#endif
