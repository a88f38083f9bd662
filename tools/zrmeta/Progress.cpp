/*
 * Shows how far a load has come. Report is called once per document, after its import, and either
 * writes a plain line or redraws the bar; Finish ends the bar's line after the last one. The bar
 * itself has no newline: a redraw returns to the line start and clears it, so whatever else goes
 * to the same terminal must clear it first, as Report does for a failure.
 */
#include "Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "Output.h"

namespace zrmeta {

namespace {

constexpr std::size_t kBarCells = 24;
constexpr auto kRedrawEvery = std::chrono::milliseconds(80);
constexpr const char* kClearLine = "\r\033[K";

std::size_t TerminalColumns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// The end of a path is what tells documents apart.
std::string FitLeft(const std::string& text, std::size_t width) {
    if (DisplayWidth(text) <= width) return text;
    if (width < 4) return {};
    // Grows the kept end byte by byte while it fits beside the dots, then drops a character cut at
    // its front. In 10 cells "data/roads.xml" becomes "...ads.xml".
    std::size_t start = text.size();
    while (start > 0 && DisplayWidth(text.substr(start - 1)) <= width - 3) --start;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    return "..." + text.substr(start);
}

}  // namespace

std::string FormatDuration(double seconds) {
    char text[32];
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%.1f s", std::max(0.0, seconds));
        return text;
    }
    // Rounding before splitting carries over: 119.6 gives 120 and so "2:00", not "1:60".
    const long total = std::lround(seconds);
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

Progress::Progress(std::size_t total, bool terminal, std::ostream& out)
    : total_(total), terminal_(terminal), out_(out), start_(Clock::now()), lastDraw_() {}

double Progress::Seconds() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

void Progress::Report(const std::string& document, const ImportResult& result) {
    ++done_;
    const std::string count = std::to_string(done_);
    const std::string all = std::to_string(total_);
    // Pads to the total's digits: 7 of 120 gives "[  7/120] ".
    const std::string counter =
        "[" + std::string(all.size() - std::min(all.size(), count.size()), ' ') + count + "/" + all + "] ";
    const std::string line = std::string(OutcomeName(result.outcome)) + " " + document +
                             (result.reason.empty() ? "" : ": " + result.reason);
    if (!terminal_) {
        out_ << counter << line << '\n';
        return;
    }
    // A failure stays on screen above the bar.
    if (result.outcome == Outcome::Failed) out_ << kClearLine << counter << line << '\n';
    const auto now = Clock::now();
    // The last report is drawn whatever the interval, so the bar ends up full.
    if (done_ == total_ || result.outcome == Outcome::Failed || now - lastDraw_ >= kRedrawEvery) {
        DrawBar(document);
        lastDraw_ = now;
    }
}

void Progress::DrawBar(const std::string& document) {
    const double seconds = Seconds();
    const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0.0;
    // Needs done_ <= total_, or the unsigned subtractions below wrap. 30 of 120 fills 30 * 24 /
    // 120 = 6 cells.
    const std::size_t filled = total_ ? done_ * kBarCells / total_ : kBarCells;
    char figures[96];
    const int digits = static_cast<int>(std::to_string(total_).size());
    std::snprintf(figures, sizeof figures, " %*zu/%zu [%s%s] %3zu%%  %.1f docs/s  %s left", digits,
                  done_, total_, std::string(filled, '#').c_str(),
                  std::string(kBarCells - filled, '-').c_str(),
                  total_ ? done_ * 100 / total_ : 100, rate,
                  rate > 0 ? FormatDuration(static_cast<double>(total_ - done_) / rate).c_str()
                           : "-:--");
    // The bar is plain ASCII up to here, so its bytes are its cells.
    std::string bar = figures;
    const std::size_t columns = TerminalColumns();
    // One column spare: writing the last one makes some terminals wrap.
    if (bar.size() + 3 < columns) bar += "  " + FitLeft(document, columns - bar.size() - 3);
    out_ << kClearLine << bar << std::flush;
}

void Progress::Finish() {
    // Without a report there is no bar, and an empty load adds no blank line.
    if (terminal_ && done_ > 0) out_ << '\n';
    out_ << std::flush;
}

}  // namespace zrmeta
