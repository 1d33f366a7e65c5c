/*
 * Writes lines to standard output and standard error and keeps the progress bar under the latter.
 * Every Reporter line goes through toErrors(), which clears the bar, prints and draws it again
 * under one lock, so lines from several threads do not mix. Counts change under the same lock, and
 * drawBar() works out the fill, rate and time left from them. Failures of standard output are kept
 * apart, in two atomics that printOut() sets and standardOutputError() reads.
 */
#include "host/report.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "host/native_files.h"
#include "host/stop_signals.h"
#include "host/outcomes.h"

namespace pcdhost {

namespace {
constexpr size_t kBarWidth = 30;
}  // namespace

std::string shownName(const std::string& name) {
    static const char hex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
#if defined(_WIN32)
        // Names are shown in the system's own form, whichever separator built them.
        if (c == '/') {
            shown.push_back('\\');
            continue;
        }
#endif
        // Bytes from 0x80 up pass unchanged, so a UTF-8 name stays readable.
        if (byte >= 0x20 && byte != 0x7f) {
            shown.push_back(c);
            continue;
        }
        shown.push_back('\\');
        switch (c) {
        case '\n': shown.push_back('n'); break;
        case '\r': shown.push_back('r'); break;
        case '\t': shown.push_back('t'); break;
        default:
            // Two hex digits, high half first: byte 0x1b gives 1 and 11, shown as \x1b.
            shown.push_back('x');
            shown.push_back(hex[byte >> 4]);
            shown.push_back(hex[byte & 15]);
        }
    }
    return shown;
}

std::string stoppedBy(int signal) {
    return std::string(outcomeInfo(Outcome::Stopped).said) + " " + signalName(signal);
}

namespace {

std::atomic<int> firstOutputError{0};
std::atomic<bool> outputFailureSaid{false};

// The exchange succeeds only while the stored value is 0, so the first error stays. EIO stands in
// when errno was not set, since a stored 0 would read as no failure.
void noteOutputError(int error) {
    int none = 0;
    firstOutputError.compare_exchange_strong(none, error != 0 ? error : EIO);
}

}  // namespace

void printOut(const std::string& line) {
    // Cleared first, so that an older errno is not taken for this write's error.
    errno = 0;
    if (std::fputs(line.c_str(), stdout) < 0 || std::fputc('\n', stdout) == EOF ||
        std::fflush(stdout) != 0)
        noteOutputError(errno);
}

int standardOutputError() {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) noteOutputError(errno);
    return outputFailureSaid.load() ? 0 : firstOutputError.load();
}

void standardOutputFailureSaid() {
    outputFailureSaid.store(true);
}

void Reporter::start() {
    Hold hold(lock_);
    started_ = std::chrono::steady_clock::now();
    drawBar();
}

// Takes no lock: drawBar() calls it with the lock already held.
std::chrono::steady_clock::duration Reporter::elapsed() const {
    return std::chrono::steady_clock::now() - started_;
}

void Reporter::success(const std::string& text) {
    if (!quiet_) toErrors(text);
}

void Reporter::notice(const std::string& text) {
    if (!quiet_) toErrors(text);
}

void Reporter::failure(const std::string& text) {
    toErrors(text);
}

void Reporter::toErrors(const std::string& text) {
    Hold hold(lock_);
    clearBar();
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    drawBar();
}

void Reporter::rows(size_t /*fileIndex*/, int32_t rows, int32_t height) {
    // Rows count for a single file only: in a batch the files are the
    // measure. Redrawn when the bar grows, not for every row.
    if (!bar_ || total_ != 1 || height <= 0) return;
    Hold hold(lock_);
    rows_ = rows;
    height_ = height;
    // Of 2048 rows, 1024 fill 15 of the 30 cells; the next redraw comes at row 1093, where the
    // division first gives 16.
    const size_t fill = static_cast<size_t>(rows) * kBarWidth / static_cast<size_t>(height);
    if (fill == drawnFill_ && rows != height) return;
    clearBar();
    drawBar();
}

// Leaves done_ alone and drops the row count, so the bar goes back to counting files.
void Reporter::fileDropped() {
    Hold hold(lock_);
    rows_ = 0;
    height_ = 0;
    clearBar();
    drawBar();
}

void Reporter::fileDone() {
    Hold hold(lock_);
    ++done_;
    rows_ = 0;
    height_ = 0;
    clearBar();
    drawBar();
}

void Reporter::finish() {
    Hold hold(lock_);
    // Must come before bar_ is unset, after which clearBar() does nothing. Lines printed later
    // draw no bar.
    clearBar();
    bar_ = false;
}

void Reporter::clearBar() {
    // Back to the first column, then erase to the end of the line.
    if (bar_) std::fputs("\r\033[K", stderr);
}

void Reporter::drawBar() {
    if (!bar_) return;
    const size_t width = kBarWidth;
    std::string count;
    size_t filled = 0;
    // The rate so far, and the time the rest takes at that rate, once
    // anything is done.
    const double seconds = std::chrono::duration<double>(elapsed()).count();
    // 50 of 200 files in 25 s make 2.0 files/s, and the other 150 take 75 s: ", 2.0 files/s, 1 min
    // 15 s left". Empty while nothing is done, which also keeps the rate from being a zero
    // divisor.
    auto pace = [&](size_t done, size_t whole, const char* unit) {
        if (done == 0 || seconds <= 0) return std::string();
        const double rate = static_cast<double>(done) / seconds;
        char text[48];
        std::snprintf(text, sizeof text, rate < 10 ? ", %.1f %s/s" : ", %.0f %s/s", rate, unit);
        const auto left = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(static_cast<double>(whole - done) / rate));
        return std::string(text) + (done < whole ? ", " + durationText(left) + " left" : "");
    };
    if (total_ == 1 && done_ == 0 && height_ > 0) {
        filled = static_cast<size_t>(rows_) * width / static_cast<size_t>(height_);
        count = std::to_string(rows_) + "/" + std::to_string(height_) + " rows" +
                pace(static_cast<size_t>(rows_), static_cast<size_t>(height_), "rows");
    } else {
        // An empty total shows a full bar instead of dividing by zero.
        filled = total_ == 0 ? width : done_ * width / total_;
        count = std::to_string(done_) + "/" + std::to_string(total_) + " files" +
                pace(done_, total_, "files");
    }
    drawnFill_ = filled;
    std::string text =
        "\r[" + std::string(filled, '#') + std::string(width - filled, '.') + "] " + count;
    // No newline: the cursor stays on the bar's line, where clearBar() can erase it.
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

std::string durationText(std::chrono::steady_clock::duration span) {
    const double seconds = std::chrono::duration<double>(span).count();
    char text[32];
    if (seconds < 10) {
        std::snprintf(text, sizeof text, "%.1f s", seconds < 0 ? 0.0 : seconds);
        return text;
    }
    // Rounded before the unit is chosen, so 59.6 s becomes "1 min 00 s" and not "60 s".
    const auto whole = static_cast<long long>(seconds + 0.5);
    if (whole < 60)
        std::snprintf(text, sizeof text, "%lld s", whole);
    else if (whole < 3600)
        std::snprintf(text, sizeof text, "%lld min %02lld s", whole / 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld h %02lld min", whole / 3600, whole / 60 % 60);
    return text;
}

bool errorsOnTerminal() {
#if defined(_WIN32)
    return _isatty(2) != 0;
#else
    return isatty(2) != 0;
#endif
}

}  // namespace pcdhost
