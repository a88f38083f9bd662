/*
 * Gives the query definitions their unset state, copying and comparison. The datasource and
 * dataset definitions each add fields to a common base, and their operators run the base's
 * operator first, then handle their own fields. Copy construction is defaulted, while assignment
 * and equality name each field by hand.
 */
#include "ZrMtQueryDef.h"

namespace ZRK {

// -1 is no query's selector, so a definition nobody filled in runs nothing.
ZrMtQueryDef::ZrMtQueryDef() : reserved(-1), literalText(0) {}

ZrMtQueryDef::ZrMtQueryDef(const ZrMtQueryDef& other) = default;

ZrMtQueryDef::~ZrMtQueryDef() = default;

// A field added to the class must be added here and in operator==; the defaulted copy constructor
// picks it up by itself. Returning void, assignments cannot be chained.
void ZrMtQueryDef::operator=(const ZrMtQueryDef& other) {
    connection = other.connection;
    reserved = other.reserved;
    bounds = other.bounds;
    labelName = other.labelName;
    labelValue = other.labelValue;
    literalText = other.literalText;
}

unsigned char ZrMtQueryDef::operator==(const ZrMtQueryDef& other) const {
    return (connection == other.connection) && reserved == other.reserved &&
           (bounds == other.bounds) && labelName == other.labelName &&
           labelValue == other.labelValue && literalText == other.literalText;
}

// The base constructor has already set reserved to -1; queryType starts from the same value.
ZrMtQueryDsDef::ZrMtQueryDsDef() : queryType(-1) {}

ZrMtQueryDsDef::ZrMtQueryDsDef(const ZrMtQueryDsDef& other) = default;

ZrMtQueryDsDef::~ZrMtQueryDsDef() = default;

void ZrMtQueryDsDef::operator=(const ZrMtQueryDsDef& other) {
    ZrMtQueryDef::operator=(other);
    queryType = other.queryType;
    dsDescriber = other.dsDescriber;
}

unsigned char ZrMtQueryDsDef::operator==(const ZrMtQueryDsDef& other) const {
    // The qualified name is needed: a plain operator==(other) would call this same function
    // without end.
    return ZrMtQueryDef::operator==(other) && queryType == other.queryType &&
           dsDescriber == other.dsDescriber;
}

ZrMtQueryDtDef::ZrMtQueryDtDef() : queryType(-1), dtType(-1) {}

ZrMtQueryDtDef::ZrMtQueryDtDef(const ZrMtQueryDtDef& other) = default;

ZrMtQueryDtDef::~ZrMtQueryDtDef() = default;

void ZrMtQueryDtDef::operator=(const ZrMtQueryDtDef& other) {
    // Without this call the connection, bounds and label fields would keep their old values.
    ZrMtQueryDef::operator=(other);
    dtType = other.dtType;
    queryType = other.queryType;
    condition = other.condition;
}

unsigned char ZrMtQueryDtDef::operator==(const ZrMtQueryDtDef& other) const {
    return ZrMtQueryDef::operator==(other) && dtType == other.dtType &&
           queryType == other.queryType && condition == other.condition;
}

}  // namespace ZRK
