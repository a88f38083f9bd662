#ifndef ZR_MT_ENGINE_TYPE_H
#define ZR_MT_ENGINE_TYPE_H

namespace ZRK {

// The engine type codes (TavoDsConnection::engineType) the library gives a
// meaning to. Of a store, the dialect its statements are written in: the
// embedded SQLite store and PostgreSQL are spoken to in the SQL Server
// dialect. Of a datasource, what its identity is made of: its location
// alone for kServerNamed, server, database, driver and user for any other.
namespace ZrMtEngine {
constexpr int kOracle = 12;
constexpr int kServerNamed = 14;
constexpr int kSqlServer = 16;
}  // namespace ZrMtEngine

}  // namespace ZRK

#endif
