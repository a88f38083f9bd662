// zrmeta on a store its user may only read, or may not read at all: every
// command that reads works on a read-only file and in a read-only folder;
// every command that changes the store refuses before it runs anything;
// on a file the user cannot read every command fails with exit code 1 and
// no search reports "no match".

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Catalogue.h"
#include "TestStore.h"

namespace zrtool {
namespace {

using Strings = std::vector<std::string>;

// Restrict() turns each value into a pair of modes, one for the store's folder and one for its
// file. The first two values leave the store readable and close one way of writing it; the third
// closes reading as well.
enum class Access { ReadOnlyFile, ReadOnlyFolder, Unreadable };

// One run of zrmeta with a piece of text its stdout must contain. The text is looked up as a
// substring, so a command may print more around it.
struct Command {
    Strings args;
    std::string shows;   // what stdout holds when it works
};

// Four tests share this list: those with read access expect each command to succeed, the others
// expect each to fail. It is built on the first call and lives until the program ends, so the
// returned reference stays valid.
const std::vector<Command>& ReadCommands() {
    static const std::vector<Command> commands = {
        {{"list"}, kLakewater},
        {{"list", "--source", "gis-sql01"}, "gauging_stations"},
        {{"find", "label", "Bodensee"}, kLakewater},
        {{"find", "describer", "Vienna"}, kCadastre},
        {{"find", "bounds", "9.70,47.52,9.74,47.49"}, "gauging_stations"},
        {{"find", "records", ">1000", "--source", "gis-sql01"}, "rivers"},
        {{"find", "type", "2", "--source", "gis-sql01"}, "rivers"},
        {{"get", "title", "--source", "LANDREG"}, "Liegenschaftskataster"},
        {{"export", "--source", "gis-sql01", "--dataset", "gauging_stations"}, "Gauging stations, Lake Constance basin"},
    };
    return commands;
}

// Used for the file store only. All commands run one after the other on the same store, so one
// that got through would also alter what the next ones meet.
std::vector<Strings> ChangeCommands() {
    return {
        {"init"},
        {"import", Example("docs/alps.xml"), "--server", "/srv/new"},
        {"load", Example("manifest.json")},
        {"set", "title", "changed", "--source", "LANDREG"},
        {"describe", "--source", "LANDREG", "--describer", "changed"},
        {"delete", "--source", "LANDREG"},
        {"drop", "--yes"},
    };
}

// The example catalogue in a store whose modes the test then sets.
class RestrictedStore : public ::testing::Test {
protected:
    // Builds the store with the test's own rights first and takes rights away last, since "init"
    // and "load" have to write. The folder starts out open to its owner only, so each case also
    // sets the folder's mode to let another user in.
    void Restrict(Access access) {
        const Result init = space_.Run({"init"});
        ASSERT_EQ(init.code, 0) << Show(init);
        const Result load = space_.Run({"load", Example("manifest.json")});
        ASSERT_EQ(load.code, 0) << Show(load);
        // Set only once the store exists: TearDown() takes an empty path to mean that there is
        // nothing to restore or compare.
        store_ = space_.Path("metadata.db");
        // Read before the modes change, because at mode 0000 an ordinary owner could not read the
        // file either.
        before_ = ReadFile(store_);
        switch (access) {
            case Access::ReadOnlyFile:
                // With the folder writable for everybody, the file's own mode is the one thing
                // that can stop a change.
                ASSERT_EQ(0, chmod(space_.Dir().c_str(), 0777));
                ASSERT_EQ(0, chmod(store_.c_str(), 0444));
                break;
            case Access::ReadOnlyFolder:
                // The file could be written: only the folder stands in the way.
                ASSERT_EQ(0, chmod(store_.c_str(), 0666));
                // Mode 0555 lets the user enter the folder and open the store, but not create,
                // rename or delete a file in it.
                ASSERT_EQ(0, chmod(space_.Dir().c_str(), 0555));
                break;
            case Access::Unreadable:
                // The folder stays open to all, so the failure the test sees comes from the file's
                // mode and not from a folder that cannot be entered.
                ASSERT_EQ(0, chmod(space_.Dir().c_str(), 0755));
                ASSERT_EQ(0, chmod(store_.c_str(), 0000));
                break;
        }
    }

    // Gives the rights back before anything else: the comparison has to read the file, and the
    // destructor of space_, which runs later, has to delete the folder's contents.
    void TearDown() override {
        if (store_.empty()) return;
        chmod(space_.Dir().c_str(), 0700);
        chmod(store_.c_str(), 0600);
        // Compares the whole file byte for byte. EXPECT_TRUE on a plain comparison keeps the two
        // binary contents out of the failure message, where EXPECT_EQ would print both.
        EXPECT_TRUE(before_ == ReadFile(store_)) << "the store changed";
    }

    Workspace space_;
    std::string store_;
    std::string before_;
};

// Covers the modes in which reading must still work. Access::Unreadable is not among its
// parameters, because that mode expects the opposite result from the same commands.
class ReadOnlyStore : public RestrictedStore, public ::testing::WithParamInterface<Access> {
protected:
    void SetUp() override { Restrict(GetParam()); }
};

// Reads and refused changes share one store, and TearDown() then checks that neither kind altered
// a byte of it.
TEST_P(ReadOnlyStore, ReadsWorkAndChangesAreRefusedAtOnce) {
    for (const Command& command : ReadCommands()) {
        SCOPED_TRACE(testing::PrintToString(command.args));
        const Result result = space_.RunUnprivileged(command.args);
        EXPECT_EQ(result.code, 0) << Show(result);
        EXPECT_NE(result.out.find(command.shows), std::string::npos) << Show(result);
    }
    // The reason in the message depends on what stands in the way, so a refusal that names the
    // wrong obstacle fails the test too.
    const std::string why = GetParam() == Access::ReadOnlyFile
                                ? "the file is read-only for this user"
                                : "is not writable for this user";
    for (const Strings& args : ChangeCommands()) {
        SCOPED_TRACE(testing::PrintToString(args));
        const Result result = space_.RunUnprivileged(args);
        EXPECT_EQ(result.code, 1) << Show(result);
        EXPECT_NE(result.err.find("cannot change the store 'metadata.db': " ), std::string::npos)
            << Show(result);
        EXPECT_NE(result.err.find(why), std::string::npos) << Show(result);
        EXPECT_NE(result.err.find("it can only be read"), std::string::npos) << Show(result);
    }
}

// Calls Restrict() from the test body, as the plain fixture has no SetUp() of its own. Empty
// stdout is checked beside the exit code so that no partial answer slips out before the error.
TEST_F(RestrictedStore, NothingReadsAStoreThatCannotBeRead) {
    Restrict(Access::Unreadable);
    for (const Command& command : ReadCommands()) {
        SCOPED_TRACE(testing::PrintToString(command.args));
        const Result result = space_.RunUnprivileged(command.args);
        EXPECT_EQ(result.code, 1) << Show(result);
        EXPECT_TRUE(result.out.empty()) << Show(result);
        EXPECT_NE(result.err.find("cannot open the store 'metadata.db'"), std::string::npos)
            << Show(result);
    }
}

// The same on PostgreSQL: the catalogue loaded by the store's owner, then
// read by a role granted Select only, and by one that may not select.
class ServerRoles : public ::testing::Test {
protected:
    // GTEST_SKIP() returns from here and the test body is not run, but TearDown() still is. That
    // is why TearDown() asks for the store's kind again.
    void SetUp() override {
        if (!store_.IsPostgres()) GTEST_SKIP() << "roles concern the PostgreSQL store";
        const Result init = RunAs(store_.Record(), {"init"});
        ASSERT_EQ(init.code, 0) << Show(init);
        const Result load = RunAs(store_.Record(), {"load", Example("manifest.json")});
        ASSERT_EQ(load.code, 0) << Show(load);
        before_ = Registers();
    }
    void TearDown() override {
        if (store_.IsPostgres()) {
            EXPECT_EQ(before_, Registers()) << "the store changed";
        }
    }

    // Takes args by value so that the connection options can be appended to the copy. The password
    // goes through the environment rather than the command line; the rest of the role's record
    // becomes options.
    Result RunAs(const TAVO::TavoDsConnection& role, Strings args) const {
        const Strings store = {"--store-driver",   role.driver.Str(), "--store-server",
                               role.server.Str(),  "--store-database", role.database.Str(),
                               "--store-user",     role.user.Str()};
        args.insert(args.end(), store.begin(), store.end());
        return space_.Run(args, {{"ZRMETA_STORE_PASSWORD", role.password.Str()}});
    }

    // Flattens the rows of both registers into one string, so that two states compare with a
    // single EXPECT_EQ. The "Order By" clauses matter: without them the server may return
    // unchanged rows in another order. A row a, b, c, d becomes "a|b|c|d|". Both statements select
    // four columns, the number given to Rows(); a column not named here is not compared.
    std::string Registers() {
        std::string rows;
        for (const char* statement :
             {"Select KyMtDsID, KyMtConnectName, KyMtDsDescriber, KyMtState From KyMtDSRegister "
              "Order By KyMtDsID",
              "Select KyMtTableName, KyMtDtName, KyRecordCount, KyMtState From KyMtRegister "
              "Order By KyMtTableName, KyMtDtName"})
            for (const auto& row : store_.Rows(statement, 4))
                for (const auto& value : row) rows += value + "|";
        return rows;
    }

    zrtest::TestStore store_;
    Workspace space_;
    std::string before_;
};

// SetUp() has filled the store as its owner; here only the role differs, so a failed read points
// to a right that reading should not need.
TEST_F(ServerRoles, ASelectOnlyRoleReadsEverythingAndChangesNothing) {
    const TAVO::TavoDsConnection reader = store_.ReaderRecord(true);
    for (const Command& command : ReadCommands()) {
        SCOPED_TRACE(testing::PrintToString(command.args));
        const Result result = RunAs(reader, command.args);
        EXPECT_EQ(result.code, 0) << Show(result);
        EXPECT_NE(result.out.find(command.shows), std::string::npos) << Show(result);
    }
    // The server refuses what would change it ("init" and a load of what is
    // stored already change nothing, and succeed).
    space_.Write("new/extra.xml", "<metadata><title>extra</title></metadata>\n");
    // Not ChangeCommands(), which holds "init" and a load of the manifest that SetUp() has already
    // loaded. The load here takes the folder with the new document instead, so it has something to
    // write.
    const std::vector<Strings> changes = {
        {"import", Example("docs/alps.xml"), "--server", "/srv/new"},
        {"load", space_.Path("new")},
        {"set", "title", "changed", "--source", "LANDREG"},
        {"describe", "--source", "LANDREG", "--describer", "changed"},
        {"delete", "--source", "LANDREG"},
        {"drop", "--yes"},
    };
    for (const Strings& args : changes) {
        SCOPED_TRACE(testing::PrintToString(args));
        const Result result = RunAs(reader, args);
        EXPECT_EQ(result.code, 1) << Show(result);
        // PostgreSQL words its refusals in two ways: "permission denied" for a missing privilege,
        // and "must be owner" for actions reserved to an object's owner, such as dropping a table.
        const bool refused = result.err.find("permission denied") != std::string::npos ||
                             result.err.find("must be owner") != std::string::npos;
        EXPECT_TRUE(refused) << Show(result);
        // A refusal is no busy store.
        EXPECT_EQ(result.err.find("busy"), std::string::npos) << Show(result);
    }
}

// The refusal has to reach the user as an error from the server; an empty result with exit code 0
// would look like a search without hits.
TEST_F(ServerRoles, NothingReadsWhatTheRoleMayNotSelect) {
    const TAVO::TavoDsConnection stranger = store_.ReaderRecord(false);
    for (const Command& command : ReadCommands()) {
        SCOPED_TRACE(testing::PrintToString(command.args));
        const Result result = RunAs(stranger, command.args);
        EXPECT_EQ(result.code, 1) << Show(result);
        EXPECT_TRUE(result.out.empty()) << Show(result);
        EXPECT_NE(result.err.find("permission denied"), std::string::npos) << Show(result);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ReadOnlyStore,
                         ::testing::Values(Access::ReadOnlyFile, Access::ReadOnlyFolder),
                         [](const ::testing::TestParamInfo<Access>& info) {
                             // The returned text becomes the last part of the test's name, and
                             // names must be unique within the suite. Any value other than
                             // ReadOnlyFile gets the second name, so a third mode in the list
                             // above needs a name of its own here.
                             return info.param == Access::ReadOnlyFile ? "FileMode444"
                                                                       : "FolderMode555";
                         });

}  // namespace
}  // namespace zrtool
