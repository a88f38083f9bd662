#ifndef ZR_BENCH_REPORT_H
#define ZR_BENCH_REPORT_H

// The benchmark's results: one table for the terminal and the same figures
// as JSON, with the verdict of every self-check.

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <vector>

namespace zrbench {

enum class Verdict { None, Met, Missed };

struct Line {
    std::string group;           // "import sqlite", "search", ...
    std::string what;            // "10,000 elements", "label query, 1,000 datasources"
    double value = 0.0;          // the library's figure, in unit
    std::string unit;
    double reference = 0.0;      // what it is measured against, in the same unit (0: none)
    std::string referenceWhat;
    double ratio = 0.0;          // the figure that counts
    std::string ratioWhat;       // "x limit", "elements per round trip", "growth exponent"
    std::string target;          // e.g. "<= 3"; empty when no target applies
    Verdict verdict = Verdict::None;
    std::string missedBy;        // how far a missed target is, e.g. "1.8x"
    nlohmann::json details;      // further figures, for the JSON only
};

// A line with the library's figure only; callers add the reference and target.
inline Line Measured(std::string group, std::string what, double value, std::string unit) {
    Line line;
    line.group = std::move(group);
    line.what = std::move(what);
    line.value = value;
    line.unit = std::move(unit);
    return line;
}

class Report {
public:
    void Add(Line line) { lines_.push_back(std::move(line)); }
    // A self-check: the benchmark's own proof that a figure measured real work.
    void Check(const std::string& name, bool passed, const std::string& detail = {});
    bool ChecksPassed() const;
    void SetInfo(const std::string& key, nlohmann::json value) { info_[key] = std::move(value); }

    void Print(std::ostream& out) const;
    nlohmann::json ToJson() const;

private:
    struct CheckResult {
        std::string name;
        bool passed;
        std::string detail;
    };
    std::vector<Line> lines_;
    std::vector<CheckResult> checks_;
    nlohmann::json info_ = nlohmann::json::object();
};

// Verdict of a ratio against an upper or a lower bound.
Verdict AtMost(double ratio, double bound);
Verdict AtLeast(double ratio, double bound);

// Sets line's target, verdict and, when missed, by how much: as a factor
// ("1.8x") for ratios, as a difference ("+0.42") for exponents.
void JudgeAtMost(Line& line, double bound, bool difference = false);
void JudgeAtLeast(Line& line, double bound);

// 1234567 -> "1,234,567"
std::string Grouped(long long value);

}  // namespace zrbench

#endif
