#ifndef ZRMETA_SERVE_FILTER_H
#define ZRMETA_SERVE_FILTER_H

#include <string>
#include <vector>

#include "RecordId.h"
#include "ZrMtDocumentFields.h"

namespace zrmeta::serve {

using ZRK::Extent;

// The record types: a datasource is a series of datasets.
constexpr const char* kDatasourceType = "series";
constexpr const char* kDatasetType = "dataset";

// A time or a period; an empty end is open. Texts are ISO 8601 dates or times,
// compared on their common leading part ("2023" holds "2023-05-01").
struct Period {
    std::string start;
    std::string end;
};

// A condition on records, as both interfaces ask for them.
struct Filter {
    enum class Kind {
        All,         // every record
        And,         // every child holds
        Or,          // some child holds
        Not,         // the one child does not hold
        Contains,    // some text of the record holds value (any case)
        Like,        // property matches the pattern value; without wildcards,
                     // a value of property holds the text

        Equal,       // property is value
        Intersects,  // the record's extent meets box
        Ids,         // the record is one of ids
        During,      // the record's date lies in period
    };
    Kind kind = Kind::All;
    std::vector<Filter> children;
    // Like and Equal: "anytext", "title", "abstract", "subject", "identifier"
    // or "type".
    std::string property;
    std::string value;
    char wildCard = '%';
    char singleChar = '_';
    char escapeChar = '\\';
    // Like and Equal: letters compare in their case also where the store's
    // own comparison would ignore it.
    bool matchCase = false;
    Extent box;
    std::vector<RecordKey> ids;
    Period period;

    static Filter Of(Kind kind) {
        Filter f;
        f.kind = kind;
        return f;
    }
};

// Whether text matches a Like pattern.
bool LikeMatches(const std::string& text, const Filter& like);
// Whether the Like pattern holds a wildcard or single-character mark that
// is not escaped.
bool HasWildcards(const Filter& like);
// The literal characters of the pattern, its escapes taken out.
std::string LiteralText(const Filter& like);
// Whether text holds part, ASCII letters in any case.
bool ContainsText(const std::string& text, const std::string& part);

}  // namespace zrmeta::serve

#endif
