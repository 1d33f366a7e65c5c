// What the host tells a person: convert's report lines and failures on
// standard error (standard output may carry a picture), and on a terminal
// a progress bar below them.
#ifndef OVPCD_HOST_REPORT_H
#define OVPCD_HOST_REPORT_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/parallel.h"

namespace pcdhost {

// A file name as printed: control characters escaped (\n, \t, \x1b, ...)
// so that a name cannot break a line of the report or drive a terminal.
std::string shownName(const std::string& name);

// "stopped by SIGINT": what a batch that a signal stopped says first.
std::string stoppedBy(int signal);

// `line` and a newline on standard output, flushed; a failure is kept for
// standardOutputError().
void printOut(const std::string& line);
// Flushes standard output; the system's error number of the first write
// to it that failed and was not said already, or 0.
int standardOutputError();
// A write to standard output failed and the failure has been said.
void standardOutputFailureSaid();

// Serialises what the workers print, and keeps a progress bar on a
// terminal below the lines: files done, or for a single file the rows
// delivered so far.
class Reporter {
public:
    // `quiet`: no bar, and only failures are said.
    Reporter(size_t total, bool bar, bool quiet = false)
        : total_(total), bar_(bar && !quiet), quiet_(quiet) {}

    void start();                           // the bar at once, at 0 of the total
    void success(const std::string& text);  // a file done; standard error
    void notice(const std::string& text);   // standard error, not a failure
    void failure(const std::string& text);  // standard error, said even when quiet
    // Rows delivered of picture `height` rows high, of the file `fileIndex`.
    void rows(size_t fileIndex, int32_t rows, int32_t height);
    void fileDone();
    // A file the stop dropped: not done, and the bar does not count it.
    void fileDropped();
    void finish();
    // The time since start(), for the summary.
    std::chrono::steady_clock::duration elapsed() const;

private:
    void toErrors(const std::string& text);
    void clearBar();
    void drawBar();

    Lock lock_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    size_t total_;
    size_t done_ = 0;
    int32_t rows_ = 0;  // of the single file, while it loads
    int32_t height_ = 0;
    size_t drawnFill_ = 0;
    bool bar_;
    bool quiet_;
};

// True when standard error is a terminal.
bool errorsOnTerminal();

// A span of time as a person reads it: "0.4 s", "12 s", "3 min 05 s",
// "2 h 03 min".
std::string durationText(std::chrono::steady_clock::duration span);

}  // namespace pcdhost

#endif
