// Creating the store's database on SQL Server, driven by the scripted access
// layer (ScriptedOdbc.cpp), which answers as a server would.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ScriptedOdbc.h"
#include "ZrMetaDatabase.h"

namespace {

using zrtest::LogEntries;
using zrtest::Script;

// Each log entry is a verb followed by the full SQL text, so these constants hold whole entries.
// They serve both the exact comparison of a log and the lookups through LogEntries. The quoted
// name is the database that SetUp puts in the record.
const char kExists[] = "exec SELECT * FROM MASTER.DBO.SYSDATABASES WHERE NAME='Shop'";
const char kFileName[] = "exec SELECT filename FROM MASTER.DBO.SYSDATABASES WHERE DBID=1";
const char kDsRegister[] =
    "update Create Table KyMtDSRegister(KyMtDsID int Default 0 Not NULL,KyMtTableName "
    "VARCHAR(64),KyMtDsType int,KyMtConnectName VARCHAR(128),KyMtDsDescriber VARCHAR(256),"
    "KyMtState int Default 0 Not NULL)";
// Expected right after kDsRegister, once the store is connected to Shop itself. The 64-character
// KyMtDtName set here is the limit that dataset names have to fit.
const char kDtRegister[] =
    "update Create Table KyMtRegister(KyMtDtType int,KyMtTableName VARCHAR(64),KyMtDtName "
    "VARCHAR(64),KyRecordCount int,KyLeft float DEFAULT 0 NOT NULL,KyRight float DEFAULT 0 NOT "
    "NULL,KyTop float DEFAULT 0 NOT NULL,KyBottom float DEFAULT 0 NOT NULL,KyMtState int "
    "Default 0 Not NULL)";

class SqlServerCreateTest : public ::testing::Test {
protected:
    // The script is one shared object that both the store and the test reach, so it is replaced
    // before each test; otherwise log entries and settings would carry over. The record is
    // complete for a SQL Server store, and a test changes just the field it is about.
    void SetUp() override {
        Script() = zrtest::OdbcScript();
        record.engineType = ZRK::ZrMtEngine::kSqlServer;
        record.driver = "ODBC Driver 18 for SQL Server";
        record.server = "db1";
        record.database = "Shop";
        record.user = "sa";
        record.password = "secret";
    }

    // Returns a copy, so what is compared stays fixed even if the store logs more afterwards.
    std::vector<std::string> Log() const { return Script().log; }

    TAVO::TavoDsConnection record;
};

// No database is listed in the script, so the first connect to Shop fails and the store goes
// through master: it looks for the name, asks where master's file lies, creates Shop beside it,
// drops the master connection and connects to Shop again.
TEST_F(SqlServerCreateTest, MissingDatabaseIsCreatedThroughMasterThenRegistersAreMade) {
    // masterFile is what the scripted server answers; directory is the part expected in the new
    // file names, with its closing backslash.
    struct Case {
        const char* masterFile;
        const char* directory;
    };
    // The directory is what remains of the master file name, whatever its case.
    const Case cases[] = {
        {"C:\\MSSQL\\DATA\\MASTER.MDF", "C:\\MSSQL\\DATA\\"},
        {"D:\\Program Files\\SQL\\Data\\master.mdf", "D:\\Program Files\\SQL\\Data\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.masterFile);
        // A fresh script for each case: the log is compared whole, so entries of the previous case
        // would make it fail.
        Script() = zrtest::OdbcScript();
        Script().masterFile = c.masterFile;
        const std::string dir = c.directory;
        {
            // The store lives in an inner block so that its destructor has run by the time the
            // connections are counted again below.
            ZRK::ZrMetaDatabase store;
            ASSERT_EQ(1, store.CreateMtDataBase(record));
            EXPECT_EQ(1, store.IsOpen());
            // The refused first connect leaves no error text behind once the whole call has
            // succeeded.
            EXPECT_EQ("", std::string(store.GetLastError().Cstr()));
            // For the second case the data file becomes D:\Program Files\SQL\Data\Shop_Data.mdf.
            // The double quotes keep the blank in that path inside one file name.
            const std::string create =
                "update CREATE DATABASE Shop ON PRIMARY (NAME=Shop,FILENAME=\"" + dir +
                "Shop_Data.mdf\",SIZE=10MB,FILEGROWTH=20)LOG ON (NAME=Shop_log,FILENAME=\"" +
                dir + "Shop_Log.ldf\",SIZE=10MB,FILEGROWTH=20)";
            // The whole log in order, so an extra, missing or moved statement fails the test. The
            // disconnect and delete after the create belong to the master connection, which is
            // gone before Shop is tried again. A unique index is counted, created and counted
            // again; the two plain ones are counted just before their creation.
            const std::vector<std::string> expected = {
                "connect Shop fail", "connect master ok", kExists, kFileName, create,
                "disconnect",        "delete",            "connect Shop ok", kDsRegister,
                kDtRegister,
                // The scripted store has every table it is asked about, and
                // no index.
                "count Select Count(1) From KyMtExactContent Where 1 = 0",
                "count Select Count(1) From KyMtDsConnection Where 1 = 0",
                "count Select Count(1) From KyMtImportClaim Where 1 = 0",
                "count Select Count(1) From sys.indexes Where name = 'KyMtDsRegisterId'",
                "update Create Unique Index KyMtDsRegisterId On KyMtDSRegister(KyMtDsID)",
                "count Select Count(1) From sys.indexes Where name = 'KyMtDsRegisterId'",
                "count Select Count(1) From sys.indexes Where name = 'KyMtDsRegisterTable'",
                "update Create Unique Index KyMtDsRegisterTable On KyMtDSRegister(KyMtTableName)",
                "count Select Count(1) From sys.indexes Where name = 'KyMtDsRegisterTable'",
                "count Select Count(1) From sys.indexes Where name = 'KyMtRegisterDataset'",
                "update Create Unique Index KyMtRegisterDataset On "
                "KyMtRegister(KyMtTableName,KyMtDtName)",
                "count Select Count(1) From sys.indexes Where name = 'KyMtRegisterDataset'",
                "count Select Count(1) From sys.indexes Where name = 'KyMtDsConnectionFields'",
                "update Create Unique Index KyMtDsConnectionFields On "
                "KyMtDsConnection(KyMtIdentityForm,KyMtServer,KyMtDatabase,KyMtDriver,KyMtUser)",
                "count Select Count(1) From sys.indexes Where name = 'KyMtDsConnectionFields'",
                // The record-count and type queries' register indexes.
                "count Select Count(1) From sys.indexes Where name = 'KyMtRegisterByCount'",
                "update Create Index KyMtRegisterByCount On KyMtRegister(KyMtTableName,KyRecordCount)",
                "count Select Count(1) From sys.indexes Where name = 'KyMtRegisterByType'",
                "update Create Index KyMtRegisterByType On KyMtRegister(KyMtTableName,KyMtDtType)",
                // The metadata tables that lack their indexes (none here).
                "exec Select name From sys.tables Where name Like 'KyMetaData!_%' Escape '!' And "
                "(name + '_Dt' Not In (Select name From sys.indexes Where name Is Not Null) Or "
                "name + '_Ds' Not In (Select name From sys.indexes Where name Is Not Null))"};
            EXPECT_EQ(expected, Log());
            // The reconnect uses the caller's own record again.
            EXPECT_EQ("ODBC Driver 18 for SQL Server|db1|Shop|sa|secret",
                      Script().lastConnectArguments);
            // Two connects succeeded, but master's was released, so the one left is the connection
            // to Shop.
            EXPECT_EQ(1, Script().liveConnections);
        }
        EXPECT_EQ(0, Script().liveConnections);
    }
}

// Here Shop exists and merely refuses. The lookup in master finds it, so the create is skipped and
// the store goes straight to the reconnect. With one refusal the second connect succeeds and the
// call returns 1; with two, both attempts on Shop fail and it returns 0.
TEST_F(SqlServerCreateTest, ExistingDatabaseThatRefusedTheFirstConnectIsNotCreated) {
    struct Case {
        int refusals;
        unsigned char result;
    };
    // The reconnect is tried once; its outcome decides.
    for (const Case c : {Case{1, 1}, Case{2, 0}}) {
        SCOPED_TRACE(c.refusals);
        Script() = zrtest::OdbcScript();
        Script().databases = {"Shop"};
        Script().masterFile = "C:\\DATA\\MASTER.MDF";
        Script().refusals = c.refusals;
        ZRK::ZrMetaDatabase store;
        EXPECT_EQ(c.result, store.CreateMtDataBase(record));
        EXPECT_EQ(c.result, store.IsOpen());
        EXPECT_TRUE(LogEntries("update CREATE DATABASE").empty());
        // The path of master's file matters just for a create, so it is not asked for either.
        EXPECT_TRUE(LogEntries(kFileName).empty());
        EXPECT_EQ(1u, LogEntries(kExists).size());
        EXPECT_EQ(2u, LogEntries("connect Shop").size());
        // The store is still in scope: a success holds one connection, and a failure must already
        // have released what it opened.
        EXPECT_EQ(c.result ? 1 : 0, Script().liveConnections);
        // The two entries are the register tables, made only after a successful reconnect.
        EXPECT_EQ(c.result ? 2u : 0u, LogEntries("update Create Table").size());
        // An error text is present exactly when the call failed.
        EXPECT_EQ(c.result == 0, !store.GetLastError().IsEmpty());
    }
}

// The name stands bare in CREATE DATABASE, so one that would need quoting, or would end the
// statement early, must stop the call before any SQL is built from it.
TEST_F(SqlServerCreateTest, NamesThatCannotStandUnquotedRunNothing) {
    for (const char* name : {"a-b", "a b", "", "Shop;DROP TABLE x", "Sh'op", "[Shop]"}) {
        SCOPED_TRACE(name);
        Script() = zrtest::OdbcScript();
        Script().masterFile = "C:\\DATA\\MASTER.MDF";
        record.database = name;
        ZRK::ZrMetaDatabase store;
        EXPECT_EQ(0, store.CreateMtDataBase(record));
        EXPECT_EQ(0, store.IsOpen());
        // The log ends with the release of the refused connection: master is not contacted at all.
        const std::vector<std::string> expected = {std::string("connect ") + name + " fail",
                                                   "disconnect", "delete"};
        EXPECT_EQ(expected, Log());
        EXPECT_EQ(0, Script().liveConnections);
        EXPECT_FALSE(store.GetLastError().IsEmpty());
    }
}

TEST_F(SqlServerCreateTest, MasterRefusingTheConnectionEndsTheCreate) {
    Script().masterAccepts = false;
    Script().masterFile = "C:\\DATA\\MASTER.MDF";
    ZRK::ZrMetaDatabase store;
    EXPECT_EQ(0, store.CreateMtDataBase(record));
    EXPECT_EQ(0, store.IsOpen());
    // Two connects but one disconnect and one delete: the same connection object is tried on Shop
    // and then on master, and is released once.
    const std::vector<std::string> expected = {"connect Shop fail", "connect master fail",
                                               "disconnect", "delete"};
    EXPECT_EQ(expected, Log());
    EXPECT_EQ(0, Script().liveConnections);
    EXPECT_NE(std::string::npos,
              std::string(store.GetLastError().Cstr()).find("store not reachable"));
}

TEST_F(SqlServerCreateTest, DatabaseErrorInTheFallbackIsCaughtAndLeavesTheStoreClosed) {
    // The first text occurs in the lookup of the name, the second in the query for master's file,
    // so each of the two fallback queries fails in turn.
    for (const char* failing : {"WHERE NAME=", "WHERE DBID=1"}) {
        SCOPED_TRACE(failing);
        Script() = zrtest::OdbcScript();
        Script().masterFile = "C:\\DATA\\MASTER.MDF";
        Script().throwOn = failing;
        ZRK::ZrMetaDatabase store;
        EXPECT_EQ(0, store.CreateMtDataBase(record));
        EXPECT_EQ(0, store.IsOpen());
        // Neither the create nor the register tables were attempted.
        EXPECT_TRUE(LogEntries("update").empty());
        EXPECT_EQ(2u, LogEntries("connect").size());   // no reconnect after master
        EXPECT_EQ(0, Script().liveConnections);
        EXPECT_NE(std::string::npos,
                  std::string(store.GetLastError().Cstr()).find("permission denied"));
    }
}

// The script names no master file, so that query yields no row and no directory can be derived.
// The reconnect still takes place and fails because Shop was not created. Each of the two
// connection objects, master's and the reconnect's, gets its own disconnect and delete.
TEST_F(SqlServerCreateTest, NoMasterFileRowMeansNoCreateAndTheReconnectDecides) {
    ZRK::ZrMetaDatabase store;
    EXPECT_EQ(0, store.CreateMtDataBase(record));
    const std::vector<std::string> expected = {"connect Shop fail", "connect master ok", kExists,
                                               kFileName, "disconnect", "delete",
                                               "connect Shop fail", "disconnect", "delete"};
    EXPECT_EQ(expected, Log());
    EXPECT_EQ(0, Script().liveConnections);
}

// With another engine type the first refusal is final: no master connection, no lookup, no second
// attempt.
TEST_F(SqlServerCreateTest, OtherEngineTypesHaveNoFallback) {
    record.engineType = ZRK::ZrMtEngine::kOracle;
    ZRK::ZrMetaDatabase store;
    EXPECT_EQ(0, store.CreateMtDataBase(record));
    const std::vector<std::string> expected = {"connect Shop fail", "disconnect", "delete"};
    EXPECT_EQ(expected, Log());
}

// Copies share the one connection; it is disconnected and deleted once, by
// whichever copy lets go last.
TEST_F(SqlServerCreateTest, CopiesEndTheSharedConnectionExactlyOnce) {
    Script().databases = {"Shop"};
    enum class Order { CloseOriginalFirst, DestroyCopyFirst, AssignOverOriginal };
    for (Order order : {Order::CloseOriginalFirst, Order::DestroyCopyFirst,
                        Order::AssignOverOriginal}) {
        SCOPED_TRACE(static_cast<int>(order));
        // Just the log is cleared. Replacing the script would also drop Shop from its databases,
        // and the connect would be refused.
        Script().log.clear();
        {
            ZRK::ZrMetaDatabase original;
            ASSERT_EQ(1, original.CreateMtDataBase(record));
            // Held by pointer so that the copy can be destroyed at a chosen moment while the
            // original lives on.
            auto copy = std::make_unique<ZRK::ZrMetaDatabase>(original);
            EXPECT_EQ(1, copy->IsOpen());
            switch (order) {
                case Order::CloseOriginalFirst:
                    // Closing gives up this object's share and reports success, although the
                    // connection stays up for the copy.
                    EXPECT_EQ(1, original.CloseMtDataBase());
                    EXPECT_EQ(0, original.IsOpen());
                    EXPECT_EQ(1, copy->IsOpen());
                    EXPECT_TRUE(LogEntries("delete").empty());
                    copy.reset();
                    break;
                case Order::DestroyCopyFirst:
                    // The original keeps the connection until the end of the block, where its
                    // destructor ends it.
                    copy.reset();
                    EXPECT_TRUE(LogEntries("delete").empty());
                    EXPECT_EQ(1, original.IsOpen());
                    break;
                case Order::AssignOverOriginal:
                    // Taking a closed object's state lets go of the share.
                    original = ZRK::ZrMetaDatabase();
                    EXPECT_EQ(0, original.IsOpen());
                    EXPECT_TRUE(LogEntries("delete").empty());
                    copy.reset();
                    break;
            }
        }
        // Both objects are gone here, so each order must have led to a single disconnect and a
        // single delete.
        EXPECT_EQ(1u, LogEntries("disconnect").size());
        EXPECT_EQ(1u, LogEntries("delete").size());
        EXPECT_EQ(0, Script().liveConnections);
    }
}

}  // namespace
