#ifndef ZR_DATA_SOURCE_H
#define ZR_DATA_SOURCE_H

#include "TavoDsConnection.h"
#include "TavoRect2D.h"
#include "TavoString.h"
#include "ZrHostExport.h"

namespace ZRK {

// A datasource of the engine as the metadata library sees it. An engine
// binding overrides the virtual operations.
class ZRHOST_EXPORT ZrDataSource {
public:
    ZrDataSource(const TAVO::TavoDsConnection& connection, const TAVO::TavoString& description);
    virtual ~ZrDataSource();

    // The datasource's own record: changes made through it change the datasource.
    TAVO::TavoDsConnection& GetConnectionInfo() { return connection_; }
    TAVO::TavoString GetDescription() const { return description_; }
    unsigned char IsOpen() const { return opened_; }
    // Opens the datasource; the default marks it open and returns 1.
    virtual unsigned char Open();

protected:
    unsigned char opened_ = 0;

private:
    TAVO::TavoDsConnection connection_;
    TAVO::TavoString description_;
};

// A dataset of a datasource. Does not own its datasource.
class ZRHOST_EXPORT ZrDataset {
public:
    ZrDataset(ZrDataSource* source, const TAVO::TavoString& name, int type,
              const TAVO::TavoRect2D& bounds, int recordCount);
    virtual ~ZrDataset();

    ZrDataSource* GetDataSource() const { return source_; }
    virtual int GetType();
    virtual TAVO::TavoString GetName();
    virtual TAVO::TavoRect2D& GetBounds();
    virtual int GetRecordCount();

private:
    ZrDataSource* source_;
    TAVO::TavoString name_;
    int type_;
    TAVO::TavoRect2D bounds_;
    int recordCount_;
};

}  // namespace ZRK

#endif
