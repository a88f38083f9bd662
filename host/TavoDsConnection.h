#ifndef TAVO_DS_CONNECTION_H
#define TAVO_DS_CONNECTION_H

#include "TavoString.h"
#include "ZrHostExport.h"

namespace TAVO {

// Connection record of a datasource or of the metadata store.
class ZRHOST_EXPORT TavoDsConnection {
public:
    TavoDsConnection() = default;
    TavoDsConnection(const TavoDsConnection&) = default;
    TavoDsConnection& operator=(const TavoDsConnection&) = default;
    virtual ~TavoDsConnection();

    // 1 when every field is equal.
    unsigned char operator==(const TavoDsConnection& other) const;

    int engineType = 0;   // 12 Oracle, 14 file-like (server alone), 16 SQL Server
    TavoString driver;
    TavoString server;
    TavoString database;
    TavoString user;
    TavoString password;
};

}  // namespace TAVO

#endif
