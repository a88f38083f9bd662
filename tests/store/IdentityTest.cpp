// Connection identities and metadata table names.

#include <gtest/gtest.h>

#include <string>

#include "StatementLog.h"
#include "StoreAccess.h"
#include "TestStore.h"
#include "ZrMetaDatabase.h"

namespace {

using Access = ZRK::ZrMetaDatabaseTestAccess;

std::string Text(const TAVO::TavoString& text) { return text.Str(); }

// The texts come in the order an identity lists them: server, database, driver, user. The password
// defaults to empty because it takes no part in the identity made from a record.
TAVO::TavoDsConnection Record(int type, const char* server, const char* database,
                              const char* driver, const char* user, const char* password = "") {
    TAVO::TavoDsConnection record;
    record.engineType = type;
    record.server = server;
    record.database = database;
    record.driver = driver;
    record.user = user;
    record.password = password;
    return record;
}

// GetConnectionStr takes the record by reference and may rewrite it, so each case holds the record
// before and after. Type 14 gives the server text unchanged; the other types here give server,
// database, driver and user, each followed by a dot. Four empty fields therefore still make
// "....".
TEST(IdentityTest, IdentityOfARecordFollowsItsEngineType) {
    struct Case {
        TAVO::TavoDsConnection record;
        const char* identity;
        TAVO::TavoDsConnection after;   // the record once the identity is made
    };
    const Case cases[] = {
        // Known by its server text alone, dots and all.
        {Record(14, "/data/roads.v2.shp", "db", "drv", "u", "pw"), "/data/roads.v2.shp",
         Record(14, "/data/roads.v2.shp", "db", "drv", "u", "pw")},
        // Oracle: the database becomes the user, the driver "Oracle".
        {Record(12, "orcl", "D", "", "U"), "orcl.U.Oracle.U.", Record(12, "orcl", "U", "Oracle", "U")},
        // Never the password.
        {Record(16, "srv", "shop", "SQL Server", "sa", "secret"), "srv.shop.SQL Server.sa.",
         Record(16, "srv", "shop", "SQL Server", "sa", "secret")},
        {Record(0, "", "", "", ""), "....", Record(0, "", "", "", "")},
    };
    ZRK::ZrMetaDatabase db;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identity);
        // A working copy, because the cases are const. For Oracle the first call turns database
        // "D" into "U"; the second finds "U" already there and gives the same identity.
        TAVO::TavoDsConnection record = c.record;
        EXPECT_EQ(c.identity, Text(Access::GetConnectionStr(db, record)));
        EXPECT_EQ(1, record == c.after);
        // Making it again changes nothing more.
        EXPECT_EQ(c.identity, Text(Access::GetConnectionStr(db, record)));
        EXPECT_EQ(1, record == c.after);
    }
}

// Parsing cuts at the first four dots and puts the rest, dots included, into the password. With
// fewer than four dots the whole text becomes the server: "/data/roads.v2.shp" has two, so nothing
// is cut off.
TEST(IdentityTest, IdentityParsesBackIntoARecord) {
    struct Case {
        const char* identity;
        TAVO::TavoDsConnection parsed;
    };
    const Case cases[] = {
        {"", TAVO::TavoDsConnection()},
        {"srv.shop.SQL Server.sa.", Record(0, "srv", "shop", "SQL Server", "sa")},
        // Everything after the fourth dot is the password's place.
        {"srv.shop.drv.sa.pw.with.dots", Record(0, "srv", "shop", "drv", "sa", "pw.with.dots")},
        // Empty components keep their places.
        {"srv..drv.sa.", Record(0, "srv", "", "drv", "sa")},
        {"..drv..", Record(0, "", "", "drv", "")},
        {"....", Record(0, "", "", "", "")},
        // Fewer than four dots: an identity made from the server alone.
        {"/data/roads.v2.shp", Record(0, "/data/roads.v2.shp", "", "", "")},
        {"a.b.c", Record(0, "a.b.c", "", "", "")},
        {"plain", Record(0, "plain", "", "", "")},
        // A dotted server shifts the fields.
        {"10.0.0.1.shop.drv.sa.", Record(0, "10", "0", "0", "1", "shop.drv.sa.")},
    };
    ZRK::ZrMetaDatabase db;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identity);
        TAVO::TavoString identity(c.identity);
        const TAVO::TavoDsConnection parsed = Access::GetDsConnection(db, identity);
        EXPECT_EQ(Text(c.parsed.server), Text(parsed.server));
        EXPECT_EQ(Text(c.parsed.database), Text(parsed.database));
        EXPECT_EQ(Text(c.parsed.driver), Text(parsed.driver));
        EXPECT_EQ(Text(c.parsed.user), Text(parsed.user));
        EXPECT_EQ(Text(c.parsed.password), Text(parsed.password));
        // An identity carries no engine type, so the parsed record keeps the default one. The type
        // 0 given to the expected records is not compared.
        EXPECT_EQ(TAVO::TavoDsConnection().engineType, parsed.engineType);
        EXPECT_EQ(c.identity, Text(identity));
    }
}

TEST(IdentityTest, RecordsWithoutDotsSurviveTheRoundTripButThePassword) {
    ZRK::ZrMetaDatabase db;
    for (TAVO::TavoDsConnection record :
         {Record(16, "srv", "shop", "SQL Server", "sa", "secret"), Record(16, "srv", "", "", "sa"),
          Record(12, "orcl", "x", "y", "scott", "tiger")}) {
        TAVO::TavoDsConnection expected = record;
        // The call rewrites expected as well: for the Oracle record database "x" becomes "scott"
        // and driver "y" becomes "Oracle". The comparison needs these values, as they are what the
        // identity holds.
        TAVO::TavoString identity = Access::GetConnectionStr(db, expected);
        expected.password = "";
        TAVO::TavoDsConnection parsed = Access::GetDsConnection(db, identity);
        parsed.engineType = expected.engineType;
        EXPECT_EQ(1, parsed == expected) << Text(identity);
    }
    // A dotted server does not come back as it went in.
    TAVO::TavoDsConnection dotted = Record(16, "10.0.0.1", "shop", "drv", "sa");
    // The identity is "10.0.0.1.shop.drv.sa.", and its first four dots all belong to the address
    // or follow it directly: server "10", database "0", driver "0", user "1", password
    // "shop.drv.sa.".
    TAVO::TavoString identity = Access::GetConnectionStr(db, dotted);
    TAVO::TavoDsConnection parsed = Access::GetDsConnection(db, identity);
    // Sets the type the record had, so that the difference found below comes from the shifted
    // fields.
    parsed.engineType = ZRK::ZrMtEngine::kSqlServer;
    EXPECT_EQ(0, parsed == dotted);
}

// The parameter is the engine type number of the store. db is declared last and so destroyed
// first, while the log it reports to and the store it is connected to still exist.
class TableNameTest : public ::testing::TestWithParam<int> {
protected:
    TableNameTest() : store(GetParam()) {
        // EXPECT and not ASSERT, since an ASSERT returns from the function, which a constructor
        // does not allow.
        EXPECT_EQ(1, db.CreateMtDataBase(store.Record()));
        db.SetStatementTrace(log.Tracer());
    }

    // Writes an active registration straight into the register, past db. The table name follows
    // from the id, so a lookup result tells which row matched. The identity is put between quotes
    // as it is and must hold no single quote.
    void Register(int id, const std::string& identity, int type = 16) {
        store.Exec("Insert Into KyMtDSRegister(KyMtDsID,KyMtTableName,KyMtDsType,KyMtConnectName,"
                   "KyMtState) Values(" + std::to_string(id) + ",'KyMetaData_" +
                   std::to_string(id) + "'," + std::to_string(type) + ",'" + identity + "',1)");
    }

    int RegisterRows() { return store.Count("Select Count(1) From KyMtDSRegister"); }

    zrtest::TestStore store;
    zrtest::StatementLog log;
    ZRK::ZrMetaDatabase db;
};

TEST_P(TableNameTest, UnregisteredIdentityGetsTheNextFreeNumberWithoutWritingIt) {
    TAVO::TavoDsConnection record = Record(16, "srv", "shop", "drv", "sa");
    EXPECT_EQ("KyMetaData_1", Text(Access::GetMtTableName(db, record)));
    // The next number is the highest one plus one: with 7 and 2 registered it is 8, not 3, which
    // is free too and follows the row written last. Asking reserves nothing, so the second call
    // gives 8 again.
    Register(7, "other.db.drv.u.");
    Register(2, "third.db.drv.u.");
    EXPECT_EQ("KyMetaData_8", Text(Access::GetMtTableName(db, record)));
    EXPECT_EQ("KyMetaData_8", Text(Access::GetMtTableName(db, record)));
    EXPECT_EQ(2, RegisterRows());
}

TEST_P(TableNameTest, RegisteredIdentityGivesItsStoredName) {
    Register(42, "srv.shop.drv.sa.");
    Register(3, "srv.shop.drv.other.");
    // Stored with a text in the fifth component: still this record's.
    Register(5, "orcl.scott.Oracle.scott.tiger");
    Register(6, "/data/roads.shp", 14);
    struct Case {
        TAVO::TavoDsConnection record;
        const char* table;
    };
    // The highest id is 42, so an identity that matches no row yields KyMetaData_43. User "s" must
    // do so: its identity ends in "s.", and the dot keeps it from matching the row of "sa".
    const Case cases[] = {
        {Record(16, "srv", "shop", "drv", "sa", "pw"), "KyMetaData_42"},
        {Record(16, "srv", "shop", "drv", "other"), "KyMetaData_3"},
        {Record(12, "orcl", "ignored", "", "scott"), "KyMetaData_5"},
        {Record(14, "/data/roads.shp", "", "", ""), "KyMetaData_6"},
        // The server-only form is matched as it is, with nothing after it.
        {Record(14, "/data/roads", "", "", ""), "KyMetaData_43"},
        {Record(16, "srv", "shop", "drv", "s"), "KyMetaData_43"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        TAVO::TavoDsConnection record = c.record;
        EXPECT_EQ(c.table, Text(Access::GetMtTableName(db, record)));
    }
}

// Names are matched exactly: "_" and "%" in an identity reach no other row.
TEST_P(TableNameTest, WildcardsInAnIdentityMatchOnlyThemselves) {
    // Read as a pattern, "_" would stand for the x and the X of this row, and the first lookup
    // would give KyMetaData_1 instead of the next free number 3.
    Register(1, "srv.shop.SQLxServer.gisXadmin.");
    Register(2, "srv.shop.SQL_Server.gis%.");
    TAVO::TavoDsConnection underscore = Record(16, "srv", "shop", "SQL_Server", "gis_admin");
    EXPECT_EQ("KyMetaData_3", Text(Access::GetMtTableName(db, underscore)));
    TAVO::TavoDsConnection percent = Record(16, "srv", "shop", "SQL_Server", "gis%");
    EXPECT_EQ("KyMetaData_2", Text(Access::GetMtTableName(db, percent)));
    // Row 2 ends in "gis%." and this identity in "gis.", so they differ; a stored percent sign is
    // no wildcard either.
    TAVO::TavoDsConnection prefix = Record(16, "srv", "shop", "SQL_Server", "gis");
    EXPECT_EQ("KyMetaData_3", Text(Access::GetMtTableName(db, prefix)));
    Register(4, "C:/data/axb.shp", 14);
    TAVO::TavoDsConnection file = Record(14, "C:/data/a_b.shp", "", "", "");
    EXPECT_EQ("KyMetaData_5", Text(Access::GetMtTableName(db, file)));
}

TEST_P(TableNameTest, WithoutStoreConnectionTheNameIsEmptyButTheRecordStillChanges) {
    ZRK::ZrMetaDatabase closed;
    TAVO::TavoDsConnection record = Record(12, "orcl", "D", "drv", "U");
    // The identity is made before the store is asked, which is why the Oracle rewriting shows
    // although no name comes back.
    EXPECT_EQ("", Text(Access::GetMtTableName(closed, record)));
    EXPECT_EQ("U", Text(record.database));
    EXPECT_EQ("Oracle", Text(record.driver));
}

// A register that cannot be read is no register without the identity: no
// made-up name comes back, and the store's message does.
TEST_P(TableNameTest, UnreadableRegisterGivesNoName) {
    // An empty register would give KyMetaData_1 here. Dropping the table makes the read itself
    // fail, and the empty name lets a caller tell the two apart.
    store.Exec("Drop Table KyMtDSRegister");
    TAVO::TavoDsConnection record = Record(16, "srv", "shop", "drv", "sa");
    EXPECT_EQ("", Text(Access::GetMtTableName(db, record)));
    EXPECT_NE(std::string::npos, db.GetLastError().Str().find("cannot read the datasource register"))
        << db.GetLastError().Str();
}

TEST_P(TableNameTest, IdentityOfATableIsReadFromTheRegister) {
    Register(1, "srv.shop.drv.sa.");
    // The part before the x's is 16 bytes long, so the text has 128. One byte of the read buffer
    // goes to the terminating zero, and 127 come back.
    Register(2, "srv.shop.drv.pw." + std::string(112, 'x'));
    EXPECT_EQ("srv.shop.drv.sa.", Text(Access::GetConnectionStr(db, TAVO::TavoString("KyMetaData_1"))));
    // Read through a 128-byte buffer.
    EXPECT_EQ(127u, Access::GetConnectionStr(db, TAVO::TavoString("KyMetaData_2")).Str().size());
    EXPECT_EQ("", Text(Access::GetConnectionStr(db, TAVO::TavoString("KyMetaData_9"))));
    // An empty table name is answered without asking the store, so the log stays empty.
    log.Clear();
    EXPECT_EQ("", Text(Access::GetConnectionStr(db, TAVO::TavoString(""))));
    EXPECT_EQ(0u, log.Size());
    ZRK::ZrMetaDatabase closed;
    EXPECT_EQ("", Text(Access::GetConnectionStr(closed, TAVO::TavoString("KyMetaData_1"))));
    // A failing read gives empty text as well.
    store.Exec("Drop Table KyMtDSRegister");
    EXPECT_EQ("", Text(Access::GetConnectionStr(db, TAVO::TavoString("KyMetaData_1"))));
    EXPECT_FALSE(db.GetLastError().IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Dialects, TableNameTest, ::testing::ValuesIn(zrtest::StoreDialects()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Dialect" + std::to_string(info.param);
                         });

}  // namespace
