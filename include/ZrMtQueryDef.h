#ifndef ZR_MT_QUERY_DEF_H
#define ZR_MT_QUERY_DEF_H

#include "TavoDsConnection.h"
#include "TavoRect2D.h"
#include "TavoString.h"
#include "ZrMetaDataExport.h"

namespace ZRK {

// The queryType values of a datasource query (ZrMtQueryDsDef).
namespace ZrMtDsQuery {
constexpr int kLabel = 0;       // own document holds item labelName with labelValue in its text
constexpr int kDescriber = 2;   // the describer matches dsDescriber
constexpr int kContains = 3;    // the datasource's extent contains bounds
constexpr int kIntersects = 4;  // the datasource's extent and bounds share a point
}  // namespace ZrMtDsQuery

// The queryType values of a dataset query (ZrMtQueryDtDef).
namespace ZrMtDtQuery {
constexpr int kLabel = 0;            // label within connection's datasource, narrowed by condition
constexpr int kContains = 1;         // the extent contains bounds, in every datasource
constexpr int kRecordCount = 2;      // KyRecordCount meets condition
constexpr int kType = 3;             // of type dtType
constexpr int kIntersects = 4;       // the extent and bounds share a point, in every datasource
constexpr int kLabelEverywhere = 5;  // label in every datasource, each dataset once
}  // namespace ZrMtDtQuery

// What datasource and dataset queries share. Plain value.
class ZRMETADATA_EXPORT ZrMtQueryDef {
public:
    ZrMtQueryDef();
    ZrMtQueryDef(const ZrMtQueryDef& other);
    virtual ~ZrMtQueryDef();
    // Assigns every base field; cannot be chained.
    void operator=(const ZrMtQueryDef& other);
    // 1 when every base field is equal (connection, reserved, bounds,
    // labelName, labelValue, literalText, in that order).
    unsigned char operator==(const ZrMtQueryDef& other) const;

    int reserved;                       // -1 until set; read by no query
    TAVO::TavoString labelName;         // item name, a LIKE pattern
    TAVO::TavoString labelValue;        // text searched inside the item's value
    // 0 (the default): labelValue and dsDescriber are LIKE patterns ("%" any
    // run, "_" any one character). 1: they are plain text, found as written,
    // "%", "_", "[", "!" and "'" included; a literal describer is found
    // anywhere inside the describer.
    unsigned char literalText;
    TAVO::TavoRect2D bounds;            // bounds queries: the rectangle to contain or meet
    TAVO::TavoDsConnection connection;  // datasource whose datasets are searched
};

// A datasource query: queryType 0 label query, 2 describer query, 3 bounds
// (the datasource's extent contains the rectangle), 4 intersecting bounds (the
// extent and the rectangle share at least a point). A datasource's extent is
// the union of its datasets' extents, or without datasets that of the
// geographic bounding boxes of its own document.
class ZRMETADATA_EXPORT ZrMtQueryDsDef : public ZrMtQueryDef {
public:
    ZrMtQueryDsDef();
    ZrMtQueryDsDef(const ZrMtQueryDsDef& other);
    ~ZrMtQueryDsDef() override;
    void operator=(const ZrMtQueryDsDef& other);
    unsigned char operator==(const ZrMtQueryDsDef& other) const;

    int queryType;                      // -1 until set: runs nothing
    TAVO::TavoString dsDescriber;
};

// A dataset query: queryType 0 label, 1 bounds (the extent contains the
// rectangle), 2 record count, 3 type, 4 intersecting bounds (the extent and the
// rectangle share at least a point), 5 label in every datasource (each dataset
// once; connection and condition not read).
class ZRMETADATA_EXPORT ZrMtQueryDtDef : public ZrMtQueryDef {
public:
    ZrMtQueryDtDef();
    ZrMtQueryDtDef(const ZrMtQueryDtDef& other);
    ~ZrMtQueryDtDef() override;
    void operator=(const ZrMtQueryDtDef& other);
    unsigned char operator==(const ZrMtQueryDtDef& other) const;

    int queryType;                      // -1 until set: runs nothing
    int dtType;                         // -1 until set
    // Record-count query: the comparison after KyRecordCount ("> 100");
    // label query: an optional further condition on the dataset register.
    // Only expressions over the register's columns are accepted.
    TAVO::TavoString condition;
};

// A document a catalogue-wide query found or listed: a datasource's own
// (ownDocument), or its dataset dataName's; tableName is the datasource's
// metadata table, as its records carry it; whole, whether its registration
// is whole (its document stored to the end).
struct ZrMtCatalogueEntry {
    TAVO::TavoString tableName;
    bool ownDocument = true;
    TAVO::TavoString dataName;
    bool whole = true;
};

// A document's date as the catalogue index holds it
// (ZrMetaDatabase::MetaDataQueryCatalogueDates).
struct ZrMtCatalogueDate {
    ZrMtCatalogueEntry entry;
    // ISO 8601 as ReadDocumentFields reads it from the document export gives
    // ("2020", "2020-05-17", "2020-05-17T10:30:00Z").
    TAVO::TavoString date;
};

}  // namespace ZRK

#endif
