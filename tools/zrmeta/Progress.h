#ifndef ZRMETA_PROGRESS_H
#define ZRMETA_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <string>

#include "Importer.h"

namespace zrmeta {

// Progress of a load on stderr: a bar redrawn in place on a terminal (count,
// rate, time left), one plain line per document otherwise.
class Progress {
public:
    Progress(std::size_t total, bool terminal, std::ostream& out);

    void Report(const std::string& document, const ImportResult& result);
    // Leaves the finished bar on its own line.
    void Finish();

private:
    using Clock = std::chrono::steady_clock;

    void DrawBar(const std::string& document);
    double Seconds() const;

    std::size_t total_;
    std::size_t done_ = 0;
    bool terminal_;
    std::ostream& out_;
    Clock::time_point start_;
    Clock::time_point lastDraw_;
};

// "7.2 s", "12:34", "1:02:03".
std::string FormatDuration(double seconds);

}  // namespace zrmeta

#endif
