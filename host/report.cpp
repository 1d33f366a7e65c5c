#include "host/report.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace pcdhost {

void Reporter::success(const std::string& text) {
    Hold hold(lock_);
    clearBar();
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
    drawBar();
}

void Reporter::failure(const std::string& text) {
    Hold hold(lock_);
    clearBar();
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    drawBar();
}

void Reporter::fileDone() {
    Hold hold(lock_);
    ++done_;
    clearBar();
    drawBar();
}

void Reporter::finish() {
    Hold hold(lock_);
    clearBar();
    bar_ = false;
}

void Reporter::clearBar() {
    if (bar_) std::fputs("\r\033[K", stderr);
}

void Reporter::drawBar() {
    if (!bar_) return;
    const size_t width = 30;
    const size_t filled = total_ == 0 ? width : done_ * width / total_;
    std::string text = "\r[" + std::string(filled, '#') + std::string(width - filled, '.') + "] " +
                       std::to_string(done_) + "/" + std::to_string(total_) + " files";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

bool errorsOnTerminal() {
#if defined(_WIN32)
    return _isatty(2) != 0;
#else
    return isatty(2) != 0;
#endif
}

}  // namespace pcdhost
