/*
 * Lays out what the commands print, as tables for people or as JSON. A Table only collects rows
 * until Print or PrintRows is called, because a column's width depends on all its cells. Both go
 * through PrintLines, which measures and pads with DisplayWidth, and so with the UTF-8 decoding in
 * NextCodePoint. The number and JSON helpers share no state with the table.
 */
#include "Output.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>

namespace zrmeta {

namespace {

// Decodes one UTF-8 sequence at text[pos]; a stray or cut byte decodes as itself.
char32_t NextCodePoint(const std::string& text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    const std::size_t extra = lead >= 0xF0 && lead < 0xF8 ? 3
                              : lead >= 0xE0 && lead < 0xF0 ? 2
                              : lead >= 0xC0 && lead < 0xE0 ? 1
                                                            : 0;
    // Moving on by one byte keeps pos growing on bad input too, which DisplayWidth's loop needs to
    // end.
    if (extra == 0 || pos + extra >= text.size()) {
        ++pos;
        return lead;
    }
    // Keeps the lead's payload bits: mask 0x1F, 0x0F or 0x07. C3 A9 gives 3, then 3 << 6 | 0x29 =
    // 0xE9.
    char32_t code = lead & (0x3F >> extra);
    for (std::size_t i = 1; i <= extra; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return lead;
        }
        code = (code << 6) | (next & 0x3F);
    }
    pos += extra + 1;
    return code;
}

bool IsWide(char32_t code) {
    return (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
           (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
           (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
           (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x20000 && code <= 0x3FFFD);
}

void Pad(std::ostream& out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out << ' ';
}

}  // namespace

std::size_t DisplayWidth(const std::string& text) {
    std::size_t width = 0;
    for (std::size_t pos = 0; pos < text.size();) width += IsWide(NextCodePoint(text, pos)) ? 2 : 1;
    return width;
}

Table::Table(std::vector<Column> columns) : columns_(std::move(columns)) {}

void Table::AddRow(std::vector<std::string> cells) {
    // Cuts or fills the row to the column count, so PrintLines can index widths and columns_ by
    // cell.
    cells.resize(columns_.size());
    rows_.push_back(std::move(cells));
}

void Table::Print(std::ostream& out) const { PrintLines(out, true, ""); }

void Table::PrintRows(std::ostream& out, const std::string& indent) const {
    PrintLines(out, false, indent);
}

void Table::PrintLines(std::ostream& out, bool headings, const std::string& indent) const {
    std::vector<std::size_t> widths;
    for (const Column& column : columns_)
        widths.push_back(headings ? DisplayWidth(column.heading) : 0);
    for (const auto& row : rows_)
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], DisplayWidth(row[i]));

    auto printLine = [&](const std::vector<std::string>& cells) {
        out << indent;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            // Cannot wrap, as widths[i] is the largest width in the column. A right-aligned "12"
            // under ENGINE gets 6 - 2 = 4 spaces.
            const std::size_t gap = widths[i] - DisplayWidth(cells[i]);
            const bool last = i + 1 == cells.size();
            if (columns_[i].align == Align::Right) Pad(out, gap);
            out << cells[i];
            if (columns_[i].align == Align::Left && !last) Pad(out, gap);
            if (!last) out << "  ";
        }
        out << '\n';
    };
    if (headings) {
        std::vector<std::string> names;
        for (const Column& column : columns_) names.push_back(column.heading);
        printLine(names);
    }
    for (const auto& row : rows_) printLine(row);
}

std::string FormatNumber(double value) {
    char text[40];
    // 17 digits bring back any finite double, so a match comes there at the latest: -122.4194
    // fails with 6 digits and stops at 7. NaN equals nothing and keeps the last text.
    for (int precision = 6; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

Json NullIfEmpty(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

void PrintJson(std::ostream& out, const Json& document) {
    // The false leaves non-ASCII characters unescaped.
    out << document.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

}  // namespace zrmeta
