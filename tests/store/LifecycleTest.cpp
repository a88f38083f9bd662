// Store lifecycle on a real store: create, open, close, drop, copies, and the
// numbering and listing helpers the other operations build on.

#include <gtest/gtest.h>

#include <cctype>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "StatementLog.h"
#include "StoreAccess.h"
#include "TestStore.h"
#include "ZrMetaDatabase.h"

namespace {

using Access = ZRK::ZrMetaDatabaseTestAccess;

std::string Text(const TAVO::TavoString& text) { return text.Str(); }

// A store object whose statements are all logged.
struct TracedStore {
    TracedStore() { db.SetStatementTrace(log.Tracer()); }
    zrtest::StatementLog log;
    ZRK::ZrMetaDatabase db;
};

class LifecycleTest : public ::testing::TestWithParam<int> {
protected:
    LifecycleTest() : store(GetParam()) {}

    void MakeRegisters() {
        ZRK::ZrMtSql sql;
        store.Exec(sql.GetDsRegisterSql(GetParam()).Cstr());
        store.Exec(sql.GetDtRegisterSql(GetParam()).Cstr());
    }

    void Register(int id, const std::string& table, int state = 1) {
        store.Exec("Insert Into KyMtDSRegister(KyMtDsID,KyMtTableName,KyMtDsType,"
                   "KyMtConnectName,KyMtDsDescriber,KyMtState) Values(" +
                   std::to_string(id) + ",'" + table + "',16,'srv.db" + std::to_string(id) +
                   ".drv.usr.','',"+ std::to_string(state) + ")");
    }

    bool TableIsGone(const std::string& table) { return TableIsGoneFrom(store, table); }

    // True when the table does not exist: only then can it be made again.
    static bool TableIsGoneFrom(zrtest::TestStore& where, const std::string& table) {
        const bool made = where.Inspect().ExecUpdate(("Create Table " + table + "(a int)").c_str());
        if (made) where.Exec("Drop Table " + table);
        return made;
    }

    zrtest::TestStore store;
};

TEST_P(LifecycleTest, FreshObjectIsClosedAndRunsNothing) {
    TracedStore traced;
    ZRK::ZrMetaDatabase& db = traced.db;
    EXPECT_EQ(0, db.IsOpen());
    EXPECT_EQ(1, db.GetMtConnectionInfo() == TAVO::TavoDsConnection());
    EXPECT_EQ(1, db.CloseMtDataBase());
    EXPECT_EQ(0, db.DropMtDataBase());
    EXPECT_EQ(-1, Access::GetMaxID(db, "KyMtDSRegister", "KyMtDsID"));
    EXPECT_EQ(0, Access::GetAllMtTableNames(db).GetSize());
    EXPECT_EQ(-1, Access::StoreType(db));
    EXPECT_EQ(1, Access::WalkLevel(db));
    EXPECT_EQ(1, Access::WalkItemNo(db));
    EXPECT_EQ(0u, traced.log.Size());
}

TEST_P(LifecycleTest, CreateConnectsAndMakesBothRegisters) {
    TracedStore traced;
    ASSERT_EQ(1, traced.db.CreateMtDataBase(store.Record()));
    EXPECT_EQ(1, traced.db.IsOpen());
    EXPECT_EQ(GetParam(), Access::StoreType(traced.db));
    EXPECT_EQ(1, traced.db.GetMtConnectionInfo() == store.Record());
    EXPECT_EQ("", Text(traced.db.GetLastError()));
    ZRK::ZrMtSql sql;
    const std::vector<std::string> expected = {Text(sql.GetDsRegisterSql(GetParam())),
                                               Text(sql.GetDtRegisterSql(GetParam()))};
    // The journal settings of an SQLite file come first.
    std::vector<std::string> statements;
    for (const std::string& statement : traced.log.Statements())
        if (statement.rfind("PRAGMA", 0) != 0) statements.push_back(statement);
    ASSERT_LE(2u, statements.size());
    EXPECT_EQ(expected, std::vector<std::string>(statements.begin(), statements.begin() + 2));
    // Then what the library adds beside them, and nothing else: its tables
    // and its indexes.
    const std::vector<std::string> added = {
        "KyMtExactContent",      "KyMtDsConnection",    "KyMtImportClaim",    "KyMtDsRegisterId",
        "KyMtDsRegisterTable",   "KyMtRegisterDataset", "KyMtDSRegisterByTable",
        "KyMtRegisterByTable",   "KyMtRegisterByDataset", "KyMtDSRegisterByIdentity",
        "KyMtRegisterByCount",   "KyMtRegisterByType",    "KyMtRegisterBounds",
        "KyMtDsDescriberText",   "pg_trgm",               "KyMtCatalogue",
        "KyMtDatasourceExtent",
        // SQLite's R-tree and trigram index are each made, kept by triggers and
        // filled in one transaction; PostgreSQL fills the datasources' extents
        // holding the register against writers.
        "Begin Immediate",       "Commit",                "Lock Table KyMtRegister"};
    const auto lowered = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    for (std::size_t i = 2; i < statements.size(); ++i) {
        bool names = false;
        for (const std::string& name : added)
            names = names || lowered(statements[i]).find(lowered(name)) != std::string::npos;
        EXPECT_TRUE(names) << statements[i];
    }
    // The indexes exact matches need on SQLite, whose unique ones cannot serve
    // them, the one on the identity texts, the record-count and type queries'
    // indexes, PostgreSQL's extents' and trigram indexes, and the catalogue
    // index's by document (and PostgreSQL's of its texts).
    EXPECT_EQ(store.IsPostgres() ? 7 : 7, traced.log.CountStartingWith("Create Index "));
    EXPECT_EQ(store.IsPostgres() ? 0 : 3, traced.log.CountStartingWith("Create Virtual Table "));
    EXPECT_FALSE(TableIsGone("KyMtExactContent"));
    EXPECT_FALSE(TableIsGone("KyMtDsConnection"));
    EXPECT_FALSE(TableIsGone("KyMtImportClaim"));
    // The registers take rows that name every column.
    Register(3, "KyMetaData_3");
    store.Exec("Insert Into KyMtRegister(KyMtDtType,KyMtTableName,KyMtDtName,KyRecordCount,"
               "KyLeft,KyRight,KyTop,KyBottom,KyMtState) Values(1,'KyMetaData_3','roads',5,"
               "0,1,1,0,1)");
    EXPECT_EQ(4, Access::GetMaxID(traced.db, "KyMtDSRegister", "KyMtDsID"));
}

TEST_P(LifecycleTest, CreateOnExistingRegistersKeepsTheirRows) {
    MakeRegisters();
    Register(1, "KyMetaData_1");
    Register(2, "KyMetaData_2");
    ZRK::ZrMetaDatabase db;
    ASSERT_EQ(1, db.CreateMtDataBase(store.Record()));
    EXPECT_EQ(2, store.Count("Select Count(1) From KyMtDSRegister"));
    EXPECT_EQ(0, Access::DsCount(db));
    EXPECT_EQ("", Text(db.GetLastError()));
}

TEST_P(LifecycleTest, CreateOnAnOpenObjectStartsOverOnTheNewStore) {
    zrtest::TestStore other(GetParam());
    ZRK::ZrMetaDatabase db;
    ASSERT_EQ(1, db.OpenMtDataBase(store.Record()));
    ASSERT_EQ(1, db.CreateMtDataBase(other.Record()));
    EXPECT_EQ(1, db.GetMtConnectionInfo() == other.Record());
    EXPECT_FALSE(TableIsGoneFrom(other, "KyMtDSRegister"));
    EXPECT_TRUE(TableIsGone("KyMtDSRegister"));
}

TEST_P(LifecycleTest, OpenReadsTheDatasourceCountAndIgnoresALaterRecord) {
    MakeRegisters();
    Register(1, "KyMetaData_1");
    Register(2, "KyMetaData_2", 0);
    zrtest::TestStore other(GetParam());
    TracedStore traced;
    ASSERT_EQ(1, traced.db.OpenMtDataBase(store.Record()));
    EXPECT_EQ(2, Access::DsCount(traced.db));
    EXPECT_EQ(GetParam(), Access::StoreType(traced.db));
    traced.log.Clear();
    EXPECT_EQ(1, traced.db.OpenMtDataBase(other.Record()));
    EXPECT_EQ(1, traced.db.GetMtConnectionInfo() == store.Record());
    EXPECT_EQ(0u, traced.log.Size());
}

// A role that may not create in the store's schema: the create fails with
// the server's reason for its first statement, and leaves nothing open.
TEST_P(LifecycleTest, CreateWhereNothingCanBeMadeFailsWithTheFirstReason) {
    if (!store.IsPostgres()) GTEST_SKIP() << "roles concern the PostgreSQL store";
    TAVO::TavoDsConnection stranger = store.StrangerRecord();
    stranger.engineType = GetParam();
    ZRK::ZrMetaDatabase db;
    EXPECT_EQ(0, db.CreateMtDataBase(stranger));
    EXPECT_EQ(0, db.IsOpen());
    EXPECT_EQ(nullptr, Access::StoreConnection(db));
    const std::string error = Text(db.GetLastError());
    EXPECT_EQ(0u, error.find("store not created: ")) << error;
    EXPECT_NE(std::string::npos, error.find("no schema has been selected to create in")) << error;
    EXPECT_NE(std::string::npos, error.find("KyMtDSRegister")) << error;
}

TEST_P(LifecycleTest, OpenWithoutRegistersStillOpens) {
    ZRK::ZrMetaDatabase db;
    EXPECT_EQ(1, db.OpenMtDataBase(store.Record()));
    EXPECT_EQ(1, db.IsOpen());
    EXPECT_EQ(0, Access::DsCount(db));
}

TEST_P(LifecycleTest, UnreachableStoreLeavesTheObjectClosedWithTheReason) {
    TAVO::TavoDsConnection unreachable = store.Record();
    unreachable.database = "/no/such/directory/store.db";
    for (bool create : {false, true}) {
        SCOPED_TRACE(create ? "create" : "open");
        ZRK::ZrMetaDatabase db;
        const unsigned char result =
            create ? db.CreateMtDataBase(unreachable) : db.OpenMtDataBase(unreachable);
        EXPECT_EQ(0, result);
        EXPECT_EQ(0, db.IsOpen());
        EXPECT_EQ(nullptr, Access::StoreConnection(db));
        EXPECT_EQ(0L, Access::ConnectionShares(db));
        // On SQL Server a create goes on to the database-creation path, which
        // admits no path for a name.
        const char* reason = create && GetParam() == 16 ? "database name not admitted"
                                                        : "store not reachable: ";
        EXPECT_EQ(0u, Text(db.GetLastError()).find(reason)) << Text(db.GetLastError());
        EXPECT_EQ(-1, Access::StoreType(db));
        // A later success clears the reason.
        EXPECT_EQ(1, db.OpenMtDataBase(store.Record()));
        EXPECT_EQ("", Text(db.GetLastError()));
    }
}

TEST_P(LifecycleTest, UnknownEngineTypeConnectsWithoutMakingTables) {
    TAVO::TavoDsConnection record = store.Record();
    record.engineType = ZRK::ZrMtEngine::kServerNamed;
    TracedStore traced;
    ASSERT_EQ(1, traced.db.CreateMtDataBase(record));
    EXPECT_EQ(1, traced.db.IsOpen());
    EXPECT_EQ(14, Access::StoreType(traced.db));
    EXPECT_EQ(0u, traced.log.Size());
    EXPECT_TRUE(TableIsGone("KyMtDSRegister"));
    EXPECT_TRUE(TableIsGone("KyMtRegister"));
}

TEST_P(LifecycleTest, CloseKeepsTheLastRecordAndTypeAndCanBeRepeated) {
    ZRK::ZrMetaDatabase db;
    ASSERT_EQ(1, db.CreateMtDataBase(store.Record()));
    EXPECT_EQ(1, db.CloseMtDataBase());
    EXPECT_EQ(0, db.IsOpen());
    EXPECT_EQ(nullptr, Access::StoreConnection(db));
    EXPECT_EQ(1, db.CloseMtDataBase());
    EXPECT_EQ(GetParam(), Access::StoreType(db));
    EXPECT_EQ(1, db.GetMtConnectionInfo() == store.Record());
    EXPECT_EQ(0, db.DropMtDataBase());
    EXPECT_EQ("store not open", Text(db.GetLastError()));
}

TEST_P(LifecycleTest, GetMaxIdIsOneMoreThanTheLargestNumber) {
    MakeRegisters();
    ZRK::ZrMetaDatabase db;
    ASSERT_EQ(1, db.OpenMtDataBase(store.Record()));
    EXPECT_EQ(1, Access::GetMaxID(db, "KyMtDSRegister", "KyMtDsID"));
    Register(7, "KyMetaData_7");
    Register(3, "KyMetaData_3");
    EXPECT_EQ(8, Access::GetMaxID(db, "KyMtDsRegister", "KyMtDsID"));
    // A read that fails reports -1 and says why.
    EXPECT_EQ(-1, Access::GetMaxID(db, "NoSuchTable", "KyMtDsID"));
    EXPECT_FALSE(db.GetLastError().IsEmpty());
    // The largest number leaves none to give out.
    Register(2147483647, "KyMetaData_Last");
    EXPECT_EQ(-1, Access::GetMaxID(db, "KyMtDSRegister", "KyMtDsID"));
}

TEST_P(LifecycleTest, GetAllMtTableNamesListsEveryRegisterRow) {
    ZRK::ZrMetaDatabase db;
    ASSERT_EQ(1, db.OpenMtDataBase(store.Record()));
    // Without a register the count fails and nothing is listed.
    EXPECT_EQ(0, Access::GetAllMtTableNames(db).GetSize());
    MakeRegisters();
    EXPECT_EQ(0, Access::GetAllMtTableNames(db).GetSize());
    Register(1, "KyMetaData_1");
    Register(2, "KyMetaData_2", 0);
    // A name that fills its 64-byte column.
    Register(3, std::string(63, 'T') + "c");
    std::vector<std::string> expected = {"KyMetaData_1", "KyMetaData_2", std::string(63, 'T')};
    // Only the SQL Server register lets a row go without a table name: it
    // reads as empty, not as the name before it.
    if (GetParam() == 16) {
        store.Exec("Insert Into KyMtDSRegister(KyMtDsID,KyMtState) Values(4,1)");
        expected.insert(expected.begin(), "");
    }
    const TAVO::TavoArray<TAVO::TavoString> names = Access::GetAllMtTableNames(db);
    std::vector<std::string> listed;
    for (const TAVO::TavoString& name : names) listed.push_back(Text(name));
    std::sort(listed.begin(), listed.end());
    // The 64-byte buffer holds 63 bytes of it.
    EXPECT_EQ(expected, listed);
}

TEST_P(LifecycleTest, DropRemovesEveryRegisteredTableThenTheRegisters) {
    MakeRegisters();
    const std::vector<std::string> tables = {"KyMetaData_1", "KyMetaData_2", "KyMetaData_3"};
    for (std::size_t i = 0; i < tables.size(); ++i) {
        store.Exec("Create Table " + tables[i] + "(KyRID int)");
        Register(static_cast<int>(i) + 1, tables[i], i == 1 ? 0 : 1);
    }
    // A row naming something that is no plain table name is passed over.
    Register(4, "KyMetaData_4; Drop Table Victim");
    store.Exec("Create Table Victim(a int)");
    TracedStore traced;
    ASSERT_EQ(1, traced.db.OpenMtDataBase(store.Record()));
    traced.log.Clear();
    ASSERT_EQ(1, traced.db.DropMtDataBase());
    EXPECT_EQ(1, traced.db.IsOpen());

    std::vector<std::string> changes;
    for (const std::string& statement : traced.log.Statements())
        if (statement.rfind("Select", 0) != 0) changes.push_back(statement);
    // The tables the library adds go after the metadata tables, before the
    // registers; on SQLite the triggers of the datasources' extents, the
    // R-tree and the trigram index, each before its table.
    std::vector<std::string> added = {"Drop Table KyMtCatalogue", "Drop Table KyMtCatalogueState",
                                      "Drop Table KyMtExactContent", "Drop Table KyMtDsConnection",
                                      "Drop Table KyMtImportClaim"};
    if (store.IsPostgres())
        for (const char* last : {"Drop Function If Exists KyMtCatalogueTouch() Cascade",
                                 "Drop Function If Exists KyMtCatalogueKeptTouch() Cascade",
                                 "Drop Function If Exists KyMtDatasourceExtentKeep() Cascade",
                                 "Drop Table If Exists KyMtDatasourceExtent"})
            added.push_back(last);
    else
        for (const char* last : {"Drop Table If Exists KyMtCatalogueText",
                                 "Drop Trigger If Exists KyMtDatasourceExtentAdd",
                                 "Drop Trigger If Exists KyMtDatasourceExtentWiden",
                                 "Drop Trigger If Exists KyMtDatasourceExtentNarrow",
                                 "Drop Trigger If Exists KyMtDatasourceExtentRemove",
                                 "Drop Table If Exists KyMtDatasourceExtent",
                                 "Drop Trigger If Exists KyMtRegisterBoundsAdd",
                                 "Drop Trigger If Exists KyMtRegisterBoundsChange",
                                 "Drop Trigger If Exists KyMtRegisterBoundsRemove",
                                 "Drop Table If Exists KyMtRegisterBounds",
                                 "Drop Trigger If Exists KyMtDsDescriberTextAdd",
                                 "Drop Trigger If Exists KyMtDsDescriberTextChange",
                                 "Drop Trigger If Exists KyMtDsDescriberTextRemove",
                                 "Drop Table If Exists KyMtDsDescriberText"})
            added.push_back(last);
    ASSERT_EQ(2 * tables.size() + 4 + added.size(), changes.size());
    const auto addedBegin = changes.begin() + 2 * static_cast<std::ptrdiff_t>(tables.size());
    const auto addedEnd = addedBegin + static_cast<std::ptrdiff_t>(added.size());
    EXPECT_EQ(added, std::vector<std::string>(addedBegin, addedEnd));
    changes.erase(addedBegin, addedEnd);
    // Each table is truncated, then dropped, in the order the register gives them.
    std::vector<std::string> dropped;
    for (std::size_t i = 0; i < 2 * tables.size(); i += 2) {
        const std::string table = changes[i + 1].substr(std::string("Drop Table ").size());
        EXPECT_EQ("TrunCate Table " + table, changes[i]);
        dropped.push_back(table);
    }
    std::sort(dropped.begin(), dropped.end());
    EXPECT_EQ(tables, dropped);
    const std::vector<std::string> registers = {
        "TrunCate Table KyMtRegister", "Drop Table KyMtRegister", "TrunCate Table KyMtDSRegister",
        "Drop Table KyMtDSRegister"};
    EXPECT_EQ(registers, std::vector<std::string>(changes.end() - 4, changes.end()));

    for (const std::string& table : tables) EXPECT_TRUE(TableIsGone(table)) << table;
    EXPECT_TRUE(TableIsGone("KyMtExactContent"));
    EXPECT_TRUE(TableIsGone("KyMtRegister"));
    EXPECT_TRUE(TableIsGone("KyMtDSRegister"));
    EXPECT_FALSE(TableIsGone("Victim"));

    // Dropping again: the last drop fails and decides the result.
    EXPECT_EQ(0, traced.db.DropMtDataBase());
    EXPECT_EQ(0u, Text(traced.db.GetLastError()).find("store not dropped: "));
    EXPECT_EQ(1, traced.db.IsOpen());
}

TEST_P(LifecycleTest, TraceFollowsTheObjectToLaterConnectionsAndCanBeSwitchedOff) {
    zrtest::StatementLog log;
    ZRK::ZrMetaDatabase db;
    db.SetStatementTrace(log.Tracer());
    ASSERT_EQ(1, db.OpenMtDataBase(store.Record()));
    const std::size_t afterOpen = log.Size();
    EXPECT_EQ(1, log.CountStartingWith("Select Count(1) From KyMtDsRegister"));
    db.CloseMtDataBase();
    ASSERT_EQ(1, db.CreateMtDataBase(store.Record()));
    // On SQLite, first the journal mode is read and the syncing set, as the open did.
    const std::size_t journal = store.IsPostgres() ? 0 : 2;
    // Both registers, the looks for the three added tables the open made, the
    // three indexes on the registers the open could not make without them
    // (a look, the creation, a look again), the look for the fields index,
    // the index on the identity texts and the record-count and type queries'
    // indexes (on PostgreSQL each after a look); on SQLite also the three
    // register indexes of its exact matches. No metadata table is looked at.
    // Then the extents' and the describers' structures: on PostgreSQL a look,
    // the index, a look again, and for the trigram index also the look for
    // the extension's schema; on SQLite for each a look, the transaction that
    // makes and fills it and its three triggers, and the looks again. Then
    // the catalogue index: the look for the kept texts' table, the looks for
    // its tables and triggers (SQLite: also how its text index follows its
    // rows; PostgreSQL: its tables, functions, the kept texts' trigger and
    // the text index), the one statement that finds held tables whose
    // deletions no trigger follows, the look for its date column, and the one
    // that finds the datasources it lacks.
    // Then the datasources' extents: a look for the table, the statements
    // that make and fill it with what keeps it (SQLite: the table, its four
    // triggers each dropped and made, the emptying and the filling;
    // PostgreSQL: the table, the register held, the function and trigger,
    // the emptying and the filling), and the looks again.
    const std::size_t catalogue = store.IsPostgres() ? 10 : 9;
    const std::size_t extents = store.IsPostgres() ? 1 + 6 + 2 : 1 + 11 + 2;
    const std::size_t created = afterOpen + journal + 15 +
                                (store.IsPostgres() ? 2 + 4 + 3 + 4 : 4 + 2 + 2 * 11) + catalogue +
                                extents;
    EXPECT_EQ(created, log.Size());
    db.SetStatementTrace(ZRK::ZrStatementTrace());
    Access::GetMaxID(db, "KyMtDSRegister", "KyMtDsID");
    EXPECT_EQ(created, log.Size());
    // Set on an open object, it applies at once.
    db.SetStatementTrace(log.Tracer());
    Access::GetMaxID(db, "KyMtDSRegister", "KyMtDsID");
    EXPECT_EQ(1, log.CountStartingWith("Select Max(KyMtDsID) From KyMtDSRegister"));
}

// Copies share the one connection: it stays usable until the last copy lets
// go, whichever that is (a connection ended early would fail or crash here).
TEST_P(LifecycleTest, CopiesShareTheConnectionUntilTheLastOneGoes) {
    MakeRegisters();
    Register(5, "KyMetaData_5");
    enum class Order { CloseOriginal, DestroyOriginal, DestroyCopy, AssignClosed };
    for (Order order : {Order::CloseOriginal, Order::DestroyOriginal, Order::DestroyCopy,
                        Order::AssignClosed}) {
        SCOPED_TRACE(static_cast<int>(order));
        auto original = std::make_unique<ZRK::ZrMetaDatabase>();
        ASSERT_EQ(1, original->OpenMtDataBase(store.Record()));
        auto copy = std::make_unique<ZRK::ZrMetaDatabase>(*original);
        ZRK::ZrMetaDatabase assigned;
        assigned = *copy;
        EXPECT_EQ(3L, Access::ConnectionShares(*original));
        EXPECT_EQ(Access::StoreConnection(*original), Access::StoreConnection(assigned));
        EXPECT_EQ(1, assigned.IsOpen());
        EXPECT_EQ(1, assigned.GetMtConnectionInfo() == store.Record());

        ZRK::ZrMetaDatabase* survivor = nullptr;
        switch (order) {
            case Order::CloseOriginal:
                EXPECT_EQ(1, original->CloseMtDataBase());
                EXPECT_EQ(0, original->IsOpen());
                survivor = copy.get();
                break;
            case Order::DestroyOriginal:
                original.reset();
                survivor = copy.get();
                break;
            case Order::DestroyCopy:
                copy.reset();
                survivor = original.get();
                break;
            case Order::AssignClosed:
                *original = ZRK::ZrMetaDatabase();
                EXPECT_EQ(0, original->IsOpen());
                survivor = copy.get();
                break;
        }
        EXPECT_EQ(2L, Access::ConnectionShares(*survivor));
        EXPECT_EQ(1, survivor->IsOpen());
        EXPECT_EQ(6, Access::GetMaxID(*survivor, "KyMtDSRegister", "KyMtDsID"));
        EXPECT_EQ(1, assigned.CloseMtDataBase());
        EXPECT_EQ(1L, Access::ConnectionShares(*survivor));
        EXPECT_EQ(6, Access::GetMaxID(*survivor, "KyMtDSRegister", "KyMtDsID"));
    }
}

TEST_P(LifecycleTest, SelfAssignmentKeepsTheConnection) {
    ZRK::ZrMetaDatabase db;
    ASSERT_EQ(1, db.CreateMtDataBase(store.Record()));
    ZRK::ZrMetaDatabase& alias = db;
    db = alias;
    EXPECT_EQ(1, db.IsOpen());
    EXPECT_EQ(1L, Access::ConnectionShares(db));
    EXPECT_EQ(1, Access::GetMaxID(db, "KyMtDSRegister", "KyMtDsID"));
}

INSTANTIATE_TEST_SUITE_P(Dialects, LifecycleTest, ::testing::ValuesIn(zrtest::StoreDialects()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Dialect" + std::to_string(info.param);
                         });

}  // namespace
