/*
 * Holds the default behaviour of datasources and datasets, which report the values given at
 * construction. A datasource copies its connection record, while a dataset only keeps the pointer
 * to its datasource, which must therefore outlive any use of it.
 */
#include "ZrDataSource.h"

namespace ZRK {

ZrDataSource::ZrDataSource(const TAVO::TavoDsConnection& connection,
                           const TAVO::TavoString& description)
    : connection_(connection), description_(description) {}

ZrDataSource::~ZrDataSource() = default;

unsigned char ZrDataSource::Open() {
    opened_ = 1;
    return 1;
}

ZrDataset::ZrDataset(ZrDataSource* source, const TAVO::TavoString& name, int type,
                     const TAVO::TavoRect2D& bounds, int recordCount)
    : source_(source), name_(name), type_(type), bounds_(bounds), recordCount_(recordCount) {}

ZrDataset::~ZrDataset() = default;

int ZrDataset::GetType() { return type_; }

TAVO::TavoString ZrDataset::GetName() { return name_; }

// Hands out the member itself, so a caller's change stays in the dataset.
TAVO::TavoRect2D& ZrDataset::GetBounds() { return bounds_; }

int ZrDataset::GetRecordCount() { return recordCount_; }

}  // namespace ZRK
