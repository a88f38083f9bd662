/*
 * Finds the tables whose extent meets or holds a rectangle, and reads the extents that tables' own
 * documents state. The dataset extents are compared inside the store, in statements built by
 * UnionMeets. For document extents, ReadDocumentExtents fetches the rows that may hold a box edge,
 * feeds them in document order to a DocumentBoxes for each table and keeps the union of the boxes;
 * Meets and Holds then make the same comparisons in memory. Only the in-memory side splits a box
 * that crosses the antimeridian.
 */
#include "ZrMtDatasourceExtent.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

#include "ZrMtAddedSchema.h"
#include "ZrMtFetch.h"
#include "ZrODBCCI.h"

namespace ZRK {
namespace mt {

using TAVO::TavoRect2D;
using TAVO::TavoString;

namespace {

// The values serve three ways: as index into edges_, as bit number in given_ and as column in
// EdgeOf's names. A change of order must be made in the names too; kAllEdges is the four bits 0 to
// 3 together.
enum Edge { kWest, kSouth, kEast, kNorth };
constexpr int kAllEdges = 0xF;

// Drops a namespace prefix, whichever the document uses: "gmd:westBoundLongitude" gives
// "westBoundLongitude".
std::string LocalName(const std::string& name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// The edge an element name stands for; -1 for any other element.
int EdgeOf(const std::string& name) {
    // Each row follows the order of Edge, since the column found is returned as the edge.
    static const char* const names[][4] = {
        {"westBoundLongitude", "southBoundLatitude", "eastBoundLongitude", "northBoundLatitude"},
        {"westbc", "southbc", "eastbc", "northbc"}};
    const std::string local = LocalName(name);
    for (const auto& set : names)
        for (int edge = kWest; edge <= kNorth; ++edge)
            if (local == set[edge]) return edge;
    return -1;
}

// A number as a document writes it, whatever the process's locale; false for
// anything else (text around it, nothing, infinities).
bool ParseNumber(const std::string& text, double& value) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in >> value;
    if (in.fail() || !std::isfinite(value)) return false;
    in >> std::ws;
    // Blanks after the number are allowed, anything else is not: "116.5 " passes, "116.5 deg"
    // stops before the end and fails.
    return in.eof();
}

// West greater than east is how a box says it runs over the antimeridian, as from 170 to -170.
bool Crosses(const GeoBox& box) { return box.west > box.east; }

// The one or two plain boxes a box stands for: two halves where it crosses
// the antimeridian.
std::vector<GeoBox> Halves(const GeoBox& box) {
    if (!Crosses(box)) return {box};
    // From 170 to -170 this gives 170 to 180 and -180 to -170, each with west not above east, so
    // plain comparisons work on it.
    return {{box.west, box.south, 180, box.north}, {-180, box.south, box.east, box.north}};
}

// The rows that can hold an edge: an edge element, or an element inside one
// (ISO writes the number in a gco:Decimal). Names compare exactly afterwards.
constexpr const char* kEdgeRows =
    "(KyMtName Like '%BoundLongitude' Or KyMtName Like '%BoundLatitude' Or KyMtParentName Like "
    "'%BoundLongitude' Or KyMtParentName Like '%BoundLatitude' Or KyMtName In "
    "('westbc','eastbc','southbc','northbc'))";

// A row of the edges statement: its table, row number, names and text.
struct EdgeRow {
    TextBuffer<kTableNameWidth + 1> table;
    TextBuffer<kNameWidth + 1> name;
    TextBuffer<kNameWidth + 1> parent;
    TextBuffer<kValueWidth + 1> value;
    // The positions follow the select list in ReadDocumentExtents; the two must change together.
    void Define(ZrODBCCICursor& cursor) {
        table.Define(cursor, 1);
        cursor.DefineByPos(2, &id, sizeof id, &indicator, ZR_ODBC_INT);
        name.Define(cursor, 3);
        parent.Define(cursor, 4);
        value.Define(cursor, 5);
    }
    void Clear() {
        table.Clear();
        name.Clear();
        parent.Clear();
        value.Clear();
    }
    int id = 0;
    int indicator = 0;
};

// A copy of one row that outlives the fetch, as EdgeRow's buffers are used again for the next row.
struct ReadEdge {
    int rowId;
    std::string name;
    std::string parent;
    std::string value;
};

}  // namespace

// West may exceed east, for a box over the antimeridian, but south may not exceed north.
bool InRange(const GeoBox& box) {
    return std::fabs(box.west) <= 180 && std::fabs(box.east) <= 180 && box.south >= -90 &&
           box.north <= 90 && box.south <= box.north;
}

// False for no boxes, with all left untouched. A single box comes back as it is, even one that
// crosses the antimeridian; 10 to 20 and 15 to 30 degrees of longitude give 10 to 30.
bool UnionOf(const std::vector<GeoBox>& boxes, GeoBox& all) {
    if (boxes.empty()) return false;
    all = boxes.front();
    for (std::size_t i = 1; i < boxes.size(); ++i) {
        const GeoBox& other = boxes[i];
        // Boxes on both sides of the antimeridian span every longitude.
        if (Crosses(all) || Crosses(other)) {
            // From here on the union no longer counts as crossing, and later plain boxes cannot
            // narrow it.
            all.west = -180;
            all.east = 180;
        } else {
            all.west = std::min(all.west, other.west);
            all.east = std::max(all.east, other.east);
        }
        all.south = std::min(all.south, other.south);
        all.north = std::max(all.north, other.north);
    }
    return true;
}

// Rows must come in document order, because a box is put together from whichever edges follow each
// other. The element's own name is tried before its parent's. An edge element without a number of
// its own is passed over, so only the child holding the number counts.
void DocumentBoxes::AddRow(const std::string& name, const std::string& parent,
                           const std::string& value) {
    int edge = EdgeOf(name);
    if (edge < 0) edge = EdgeOf(parent);
    double number = 0;
    if (edge < 0 || !ParseNumber(value, number)) return;
    // An edge seen again before the other three have come means a new box has begun. The
    // unfinished one is dropped, not completed with edges of the next.
    if (given_ & (1 << edge)) Close();
    edges_[edge] = number;
    given_ |= 1 << edge;
    if (given_ == kAllEdges) Close();
}

// Keeps the box only if it is complete and in range; either way the next one starts empty. The old
// numbers may stay in edges_, since given_ tells which of them count.
void DocumentBoxes::Close() {
    if (given_ == kAllEdges) {
        const GeoBox box{edges_[kWest], edges_[kSouth], edges_[kEast], edges_[kNorth]};
        if (InRange(box)) boxes_.push_back(box);
    }
    given_ = 0;
}

// An unfinished box at the end of the document has no part in this.
bool DocumentBoxes::Union(GeoBox& box) const { return UnionOf(boxes_, box); }

namespace {

// The comparisons of the dataset bounds queries, over a union whose edges
// are west, east, south and north (column expressions).
TavoString UnionMeets(const TavoRect2D& rectangle, bool intersects, const char* west,
                      const char* east, const char* south, const char* north) {
    // The rectangle's top is its northern edge, so south is compared with top for meeting and with
    // bottom for holding. For a union from 0 to 10 and a rectangle from 5 to 20, meeting asks 0 <=
    // 20 and 10 >= 5, which is true; holding asks 0 <= 5 and 10 >= 20, which is not.
    TavoString limits;
    if (intersects)
        limits.Format("%s <= %.16f And %s >= %.16f And %s <= %.16f And %s >= %.16f", west,
                      rectangle.right, east, rectangle.left, south, rectangle.top, north,
                      rectangle.bottom);
    else
        limits.Format("%s <= %.16f And %s >= %.16f And %s >= %.16f And %s <= %.16f", west,
                      rectangle.left, east, rectangle.right, north, rectangle.top, south,
                      rectangle.bottom);
    return limits;
}

}  // namespace

bool ReadTablesByDatasetExtent(ZrODBCCIConnection* connection, const char* collation, bool kept,
                               const TavoRect2D& rectangle, bool intersects,
                               std::vector<TavoString>& tables, TavoString& error) {
    // The union covers the gaps between datasets as well: with datasets at 0 to 1 and 9 to 10, a
    // rectangle at 4 to 5 still meets the table.
    const TavoString grouped =
        UnionMeets(rectangle, intersects, "Min(KyLeft)", "Max(KyRight)", "Min(KyBottom)", "Max(KyTop)");
    TavoString statement;
    // Rows marked exact are answered from the kept union; for those marked 0 the union is worked
    // out again from the register. A table without a row in the extent table is in neither half.
    // The collation is pasted straight after a column name, so unless empty it must bring its own
    // leading blank.
    if (kept) {
        statement.Format(
            "Select KyMtTableName From %s Where KyMtExact = 1 And %s Union All Select "
            "Min(KyMtTableName) From KyMtRegister Where KyMtState = 1 And KyMtTableName Is Not "
            "Null And KyMtTableName%s In (Select KyMtTableName From %s Where KyMtExact = 0) Group "
            "By KyMtTableName%s Having %s",
            kDatasourceExtentTable,
            UnionMeets(rectangle, intersects, "KyLeft", "KyRight", "KyBottom", "KyTop").Cstr(),
            collation, kDatasourceExtentTable, collation, grouped.Cstr());
    } else {
        // Grouping goes by the collated name, so Min picks one spelling for each group.
        statement.Format("Select Min(KyMtTableName) From KyMtRegister Where KyMtState = 1 And "
                         "KyMtTableName Is Not Null Group By KyMtTableName%s Having %s",
                         collation, grouped.Cstr());
    }
    TextBuffer<kTableNameWidth + 1> table;
    return ForEachRow({connection, statement, __LINE__}, table,
                      [&] { tables.push_back(table.Text()); }, error);
}

bool ReadTablesWithoutDatasets(ZrODBCCIConnection* connection, const char* collation,
                               std::vector<TavoString>& tables, TavoString& error) {
    TavoString statement;
    // A table whose datasets are all in a state other than 1 counts as having none.
    statement.Format("Select d.KyMtTableName From KyMtDSRegister d Where d.KyMtState = 1 And Not "
                     "Exists (Select 1 From KyMtRegister r Where r.KyMtState = 1 And "
                     "r.KyMtTableName%s = d.KyMtTableName)",
                     collation);
    TextBuffer<kTableNameWidth + 1> table;
    return ForEachRow({connection, statement, __LINE__}, table,
                      [&] { tables.push_back(table.Text()); }, error);
}

bool ReadDocumentExtents(ZrODBCCIConnection* connection, const std::vector<TavoString>& tables,
                         std::map<std::string, GeoBox>& extents, TavoString& error) {
    // Tables are read in batches, one Union All statement for each. Their names go into the text
    // both as a literal and as a table name, so they must be plain names. A table without a usable
    // box gets no entry in extents, and entries from earlier batches stay when a later one fails.
    return ForEachTableBatch(tables.size(), [&](std::size_t first, std::size_t end) {
        TavoString statement, part;
        for (std::size_t i = first; i < end; ++i) {
            part.Format("%sSelect '%s',KyRID,KyMtName,KyMtParentName,KyMtValueStr From %s Where "
                        "KyMtnDs=1 And %s",
                        i == first ? "" : " Union All ", tables[i].Cstr(), tables[i].Cstr(),
                        kEdgeRows);
            statement += part;
        }
        // One statement returns rows of several tables, so they are sorted out by the name each
        // part selects as its first column.
        std::map<std::string, std::vector<ReadEdge>> rows;
        EdgeRow columns;
        if (!ForEachRow({connection, statement, __LINE__}, columns,
                        [&] {
                            rows[columns.table.Text().Str()].push_back(
                                {columns.id, columns.name.Text().Str(),
                                 columns.parent.Text().Str(), columns.value.Text().Str()});
                        },
                        error))
            return false;
        for (auto& [table, edges] : rows) {
            // Document order, whatever order the union gave them in.
            std::sort(edges.begin(), edges.end(),
                      [](const ReadEdge& a, const ReadEdge& b) { return a.rowId < b.rowId; });
            // A fresh one for each table, or edges left over from one document would be joined to
            // the next.
            DocumentBoxes boxes;
            for (const ReadEdge& edge : edges) boxes.AddRow(edge.name, edge.parent, edge.value);
            GeoBox box;
            if (boxes.Union(box)) extents[table] = box;
        }
        return true;
    });
}

// Touching edges count as meeting. An extent from 170 to -170 meets a rectangle from 175 to 178
// through its first half. The rectangle itself is not split, so its left must not exceed its
// right.
bool Meets(const GeoBox& extent, const TavoRect2D& rectangle) {
    for (const GeoBox& part : Halves(extent))
        if (part.west <= rectangle.right && part.east >= rectangle.left &&
            part.south <= rectangle.top && part.north >= rectangle.bottom)
            return true;
    return false;
}

// One half must hold the whole rectangle: an extent from 170 to -170 holds 175 to 180, but not
// -180 to 180, which neither half covers.
bool Holds(const GeoBox& extent, const TavoRect2D& rectangle) {
    for (const GeoBox& part : Halves(extent))
        if (part.west <= rectangle.left && part.east >= rectangle.right &&
            part.north >= rectangle.top && part.south <= rectangle.bottom)
            return true;
    return false;
}

}  // namespace mt
}  // namespace ZRK
