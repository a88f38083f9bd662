#ifndef ZRMETA_OUTPUT_H
#define ZRMETA_OUTPUT_H

#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zrmeta {

// Keys keep the order they are written in, which reads better than sorted.
using Json = nlohmann::ordered_json;

enum class Align { Left, Right };

struct Column {
    std::string heading;
    Align align = Align::Left;
};

// A table for people: columns padded to their widest cell, measured in
// terminal cells rather than bytes so accented and CJK text stays aligned.
class Table {
public:
    explicit Table(std::vector<Column> columns);
    void AddRow(std::vector<std::string> cells);
    void Print(std::ostream& out) const;
    // The rows alone, each line indented.
    void PrintRows(std::ostream& out, const std::string& indent) const;

private:
    void PrintLines(std::ostream& out, bool headings, const std::string& indent) const;

    std::vector<Column> columns_;
    std::vector<std::vector<std::string>> rows_;
};

// Terminal cells that text takes: UTF-8 code points, East Asian wide ones
// counting two. Bytes that are not UTF-8 count one each.
std::size_t DisplayWidth(const std::string& text);

// Shortest text that reads back as the same double ("9.15", "-122.4194").
std::string FormatNumber(double value);

// A text, or null for an empty one ("dataset": null for a datasource).
Json NullIfEmpty(const std::string& text);

// Writes a JSON document and a newline. Stored texts that are not UTF-8 (a
// GB2312 document is stored as it is) come out with replacement characters
// instead of aborting the output.
void PrintJson(std::ostream& out, const Json& document);

}  // namespace zrmeta

#endif
