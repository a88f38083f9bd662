#ifndef ZR_MT_DATASOURCE_EXTENT_H
#define ZR_MT_DATASOURCE_EXTENT_H

// A datasource's extent, which its register row does not hold: the union of
// its datasets' register extents, or where it has no dataset the union of the
// geographic bounding boxes its own document gives (ISO 19139 and 19115-3
// west/east/south/northBoundLongitude and -Latitude, FGDC westbc ... northbc).
// Derived from the registers and rows on every call, so that it is right
// whatever wrote them.

#include <map>
#include <string>
#include <vector>

#include "TavoRect2D.h"
#include "TavoString.h"
#include "ZrMtDocumentFields.h"

namespace ZRK {

class ZrODBCCIConnection;

namespace mt {

// Degrees; west beyond east crosses the antimeridian.
using GeoBox = Extent;

// Whether a box read from a document is one: edges within the globe, south
// not above north.
bool InRange(const GeoBox& box);
// The union of boxes (a box on either side of the antimeridian makes it span
// every longitude); false when there is none.
bool UnionOf(const std::vector<GeoBox>& boxes, GeoBox& all);

// The boxes of one document, from its rows in document order: each row that
// is (or whose parent is) one of the eight edge elements gives that edge of
// the box being read; an edge given twice starts the next box. Boxes with an
// edge missing or out of range are left out.
class DocumentBoxes {
public:
    void AddRow(const std::string& name, const std::string& parent, const std::string& value);
    // The union of the complete boxes; false when there is none.
    bool Union(GeoBox& box) const;

private:
    void Close();

    std::vector<GeoBox> boxes_;
    double edges_[4] = {0, 0, 0, 0};
    int given_ = 0;  // a bit per edge of the box being read
};

// The tables whose datasets stored whole (the others are not searched) have
// register extents that together meet the rectangle (intersects) or contain
// it, compared by the store; table names compare with collation after them
// (see Dialect::TextCollation). With kept, the unions KyMtDatasourceExtent
// holds exact stand for the groups, and only the others are grouped. False
// on a store error, described in error.
bool ReadTablesByDatasetExtent(ZrODBCCIConnection* connection, const char* collation, bool kept,
                               const TAVO::TavoRect2D& rectangle, bool intersects,
                               std::vector<TAVO::TavoString>& tables, TAVO::TavoString& error);

// The tables of the datasources stored whole that no dataset stored whole
// names. False on a store error, described in error.
bool ReadTablesWithoutDatasets(ZrODBCCIConnection* connection, const char* collation,
                               std::vector<TAVO::TavoString>& tables, TAVO::TavoString& error);

// The union of the boxes of the datasource's own document (KyMtnDs 1) of each
// of the (plain) tables, for those that give one; kTablesPerStatement tables
// to a statement. False on a store error, described in error.
bool ReadDocumentExtents(ZrODBCCIConnection* connection, const std::vector<TAVO::TavoString>& tables,
                         std::map<std::string, GeoBox>& extents, TAVO::TavoString& error);

// Whether the extent shares a point with the rectangle (left <= right, bottom
// <= top), edges included.
bool Meets(const GeoBox& extent, const TAVO::TavoRect2D& rectangle);
// Whether the extent holds the whole rectangle, edges included.
bool Holds(const GeoBox& extent, const TAVO::TavoRect2D& rectangle);

}  // namespace mt
}  // namespace ZRK

#endif
