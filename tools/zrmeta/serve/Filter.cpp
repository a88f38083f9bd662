/*
 * Decides whether texts match the patterns and search words of a Filter. The pattern functions
 * first split the pattern into steps with the same helper, so they agree on what is escaped and
 * what is a wildcard. Nothing is kept between calls.
 */
#include "Filter.h"

#include <cctype>

namespace zrmeta::serve {

namespace {

char Folded(char c, bool matchCase) {
    return matchCase ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// One step of the pattern: a literal character, any one, or any run.
struct Step {
    enum { Literal, One, Run } kind;
    char c;
};

std::vector<Step> Steps(const Filter& like) {
    std::vector<Step> steps;
    const std::string& p = like.value;
    for (std::size_t i = 0; i < p.size(); ++i) {
        // The escape is tested first, so that an escaped wildcard becomes a literal. An escape
        // character at the very end has nothing to escape and is taken as itself, unless it is
        // also a wildcard mark.
        if (p[i] == like.escapeChar && i + 1 < p.size()) steps.push_back({Step::Literal, p[++i]});
        else if (p[i] == like.wildCard) steps.push_back({Step::Run, 0});
        else if (p[i] == like.singleChar) steps.push_back({Step::One, 0});
        else steps.push_back({Step::Literal, p[i]});
    }
    return steps;
}

}  // namespace

bool LikeMatches(const std::string& text, const Filter& like) {
    const std::vector<Step> steps = Steps(like);
    // Iterative matching with one back-off point for the last run: linear
    // in practice and never exponential.
    std::size_t t = 0, s = 0, runStep = std::string::npos, runText = 0;
    while (t < text.size()) {
        if (s < steps.size() && steps[s].kind == Step::Run) {
            runStep = s++;
            runText = t;
        } else if (s < steps.size() &&
                   (steps[s].kind == Step::One ||
                    Folded(steps[s].c, like.matchCase) == Folded(text[t], like.matchCase))) {
            ++s;
            ++t;
        } else if (runStep != std::string::npos) {
            // The last run swallows one more character and the steps after it start again. For
            // "%ab" on "abab", the first "ab" uses up the steps with text left over; the run then
            // grows to "ab" and the second "ab" matches.
            s = runStep + 1;
            t = ++runText;
        } else {
            return false;
        }
    }
    while (s < steps.size() && steps[s].kind == Step::Run) ++s;
    return s == steps.size();
}

bool HasWildcards(const Filter& like) {
    for (const Step& step : Steps(like))
        if (step.kind != Step::Literal) return true;
    return false;
}

std::string LiteralText(const Filter& like) {
    std::string text;
    for (const Step& step : Steps(like))
        if (step.kind == Step::Literal) text += step.c;
    return text;
}

bool ContainsText(const std::string& text, const std::string& part) {
    if (part.empty()) return true;
    if (part.size() > text.size()) return false;
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
        std::size_t j = 0;
        while (j < part.size() && Folded(text[i + j], false) == Folded(part[j], false)) ++j;
        if (j == part.size()) return true;
    }
    return false;
}

}  // namespace zrmeta::serve
