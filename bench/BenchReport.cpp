/*
 * Collects measured lines and self-check results, then renders them twice: as a fixed-width text
 * table and as JSON. A caller fills in a line's ratio, lets JudgeAtMost or JudgeAtLeast derive its
 * target, verdict and margin, and only then adds it, because the report stores lines as they are
 * and judges nothing itself. Both renderings use the same signs for absent data: a reference that
 * is not above zero, or an empty ratio or target text, is left out. Self-checks are kept apart
 * from verdicts, and they alone decide ChecksPassed.
 */
#include "BenchReport.h"

#include <cstdio>
#include <iomanip>

namespace zrbench {

namespace {

// Keeps fewer decimals as values grow: 1234.6 gives "1235", 12.34 gives "12.3" and 0.5 gives
// "0.50". Zero gives an empty text, so a line without a figure shows only its unit. Negative
// values fall to the last branch and keep two decimals.
std::string Figure(double value) {
    char text[32];
    if (value == 0.0) return "";
    if (value >= 1000.0)
        std::snprintf(text, sizeof text, "%.0f", value);
    else if (value >= 10.0)
        std::snprintf(text, sizeof text, "%.1f", value);
    else
        std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

const char* VerdictText(Verdict verdict) {
    switch (verdict) {
        case Verdict::Met: return "met";
        case Verdict::Missed: return "MISSED";
        case Verdict::None: break;
    }
    return "";
}

}  // namespace

// Passed checks are stored too, because Print and ToJson report them along with the failed ones.
void Report::Check(const std::string& name, bool passed, const std::string& detail) {
    checks_.push_back({name, passed, detail});
}

// True when no check was recorded at all.
bool Report::ChecksPassed() const {
    for (const auto& check : checks_)
        if (!check.passed) return false;
    return true;
}

void Report::Print(std::ostream& out) const {
    // setw pads but never cuts, so a text longer than its column pushes the rest of that row to
    // the right.
    const auto cell = [&](const std::string& text, int width) {
        out << std::left << std::setw(width) << text;
    };
    cell("group", 22);
    cell("measurement", 72);
    cell("library", 22);
    cell("reference", 34);
    cell("ratio", 34);
    cell("target", 8);
    // The six padded columns add up to 192, so the rule runs six characters into the verdict
    // column, which has no width of its own.
    out << "verdict\n" << std::string(198, '-') << "\n";
    for (const Line& line : lines_) {
        cell(line.group, 22);
        cell(line.what, 72);
        cell(Figure(line.value) + " " + line.unit, 22);
        cell(line.reference > 0.0 ? Figure(line.reference) + " " + line.referenceWhat : "", 34);
        cell(line.ratioWhat.empty() ? "" : Figure(line.ratio) + " " + line.ratioWhat, 34);
        cell(line.target, 8);
        out << VerdictText(line.verdict) << (line.missedBy.empty() ? "" : " by " + line.missedBy)
            << "\n";
    }
    out << "\nself-checks: ";
    // Failed checks are listed by name while they are counted; passed ones appear only in the
    // total, e.g. "4 of 5 passed" after one FAILED line.
    int failed = 0;
    for (const auto& check : checks_)
        if (!check.passed) {
            ++failed;
            out << "\n  FAILED " << check.name << (check.detail.empty() ? "" : ": ") << check.detail;
        }
    out << (failed ? "\n" : "") << checks_.size() - static_cast<std::size_t>(failed) << " of "
        << checks_.size() << " passed\n";
}

nlohmann::json Report::ToJson() const {
    // Starts from a copy of the info object, so its entries stand at the top level beside
    // "results" and the self-check keys. An info key with one of those names would be overwritten.
    nlohmann::json root = info_;
    nlohmann::json lines = nlohmann::json::array();
    for (const Line& line : lines_) {
        nlohmann::json entry = {{"group", line.group}, {"measurement", line.what},
                                {"value", line.value}, {"unit", line.unit}};
        // Absent figures are omitted instead of written as 0, so a reader of the JSON must test
        // for the key.
        if (line.reference > 0.0) {
            entry["reference"] = line.reference;
            entry["reference_what"] = line.referenceWhat;
        }
        if (!line.ratioWhat.empty()) {
            entry["ratio"] = line.ratio;
            entry["ratio_what"] = line.ratioWhat;
        }
        if (!line.target.empty()) {
            entry["target"] = line.target;
            entry["verdict"] = VerdictText(line.verdict);
            if (!line.missedBy.empty()) entry["missed_by"] = line.missedBy;
        }
        if (!line.details.is_null()) entry["details"] = line.details;
        lines.push_back(entry);
    }
    root["results"] = lines;
    nlohmann::json checks = nlohmann::json::array();
    for (const auto& check : checks_)
        checks.push_back({{"check", check.name}, {"passed", check.passed}, {"detail", check.detail}});
    root["self_checks"] = checks;
    root["self_checks_passed"] = ChecksPassed();
    return root;
}

// A ratio equal to the bound meets it, here and in AtLeast. A NaN ratio compares false and so
// counts as missed in both.
Verdict AtMost(double ratio, double bound) { return ratio <= bound ? Verdict::Met : Verdict::Missed; }
Verdict AtLeast(double ratio, double bound) { return ratio >= bound ? Verdict::Met : Verdict::Missed; }

// Reads line.ratio, which must be set beforehand. A ratio of 5.4 against 3 gives the target "<= 3"
// and a miss of "1.80x"; as a difference, 1.42 against 1 gives "+0.42". With difference set, the
// target text shows two significant digits while the comparison uses the full bound.
void JudgeAtMost(Line& line, double bound, bool difference) {
    char text[32];
    std::snprintf(text, sizeof text, difference ? "<= %.2g" : "<= %g", bound);
    line.target = text;
    line.verdict = AtMost(line.ratio, bound);
    // A met target leaves missedBy untouched. The buffer can be reused below because target
    // already holds its own copy.
    if (line.verdict != Verdict::Missed) return;
    if (difference)
        std::snprintf(text, sizeof text, "+%.2f", line.ratio - bound);
    else
        std::snprintf(text, sizeof text, "%.2fx", bound > 0 ? line.ratio / bound : 0.0);
    line.missedBy = text;
}

// The factor is turned round compared with JudgeAtMost so that a miss still reads above one: 4
// against a bound of 10 gives "2.50x". The test on the ratio avoids dividing by zero.
void JudgeAtLeast(Line& line, double bound) {
    char text[32];
    std::snprintf(text, sizeof text, ">= %g", bound);
    line.target = text;
    line.verdict = AtLeast(line.ratio, bound);
    if (line.verdict != Verdict::Missed) return;
    std::snprintf(text, sizeof text, "%.2fx", line.ratio > 0 ? bound / line.ratio : 0.0);
    line.missedBy = text;
}

// Commas go in from the right, so an insertion never shifts the positions still to come: 1234567
// becomes "1234,567" at index 4, then "1,234,567" at index 1. Stopping above 0 keeps "123" free of
// a leading comma, and the sign is added last so that it is not counted as a digit.
std::string Grouped(long long value) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(static_cast<std::size_t>(i), ",");
    return value < 0 ? "-" + digits : digits;
}

}  // namespace zrbench
