// zrmeta on a store its user may only read, or may not read at all: every
// command that reads works on a read-only file and in a read-only folder;
// every command that changes the store refuses before it runs anything;
// on a file the user cannot read every command fails with exit code 1 and
// no search reports "no match".

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Catalogue.h"

namespace zrtool {
namespace {

using Strings = std::vector<std::string>;

enum class Access { ReadOnlyFile, ReadOnlyFolder, Unreadable };

struct Command {
    Strings args;
    std::string shows;   // what stdout holds when it works
};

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
    void Restrict(Access access) {
        const Result init = space_.Run({"init"});
        ASSERT_EQ(init.code, 0) << Show(init);
        const Result load = space_.Run({"load", Example("manifest.json")});
        ASSERT_EQ(load.code, 0) << Show(load);
        store_ = space_.Path("metadata.db");
        before_ = ReadFile(store_);
        switch (access) {
            case Access::ReadOnlyFile:
                ASSERT_EQ(0, chmod(space_.Dir().c_str(), 0777));
                ASSERT_EQ(0, chmod(store_.c_str(), 0444));
                break;
            case Access::ReadOnlyFolder:
                // The file could be written: only the folder stands in the way.
                ASSERT_EQ(0, chmod(store_.c_str(), 0666));
                ASSERT_EQ(0, chmod(space_.Dir().c_str(), 0555));
                break;
            case Access::Unreadable:
                ASSERT_EQ(0, chmod(space_.Dir().c_str(), 0755));
                ASSERT_EQ(0, chmod(store_.c_str(), 0000));
                break;
        }
    }

    void TearDown() override {
        if (store_.empty()) return;
        chmod(space_.Dir().c_str(), 0700);
        chmod(store_.c_str(), 0600);
        EXPECT_TRUE(before_ == ReadFile(store_)) << "the store changed";
    }

    Workspace space_;
    std::string store_;
    std::string before_;
};

class ReadOnlyStore : public RestrictedStore, public ::testing::WithParamInterface<Access> {
protected:
    void SetUp() override { Restrict(GetParam()); }
};

TEST_P(ReadOnlyStore, ReadsWorkAndChangesAreRefusedAtOnce) {
    for (const Command& command : ReadCommands()) {
        SCOPED_TRACE(testing::PrintToString(command.args));
        const Result result = space_.RunUnprivileged(command.args);
        EXPECT_EQ(result.code, 0) << Show(result);
        EXPECT_NE(result.out.find(command.shows), std::string::npos) << Show(result);
    }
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

INSTANTIATE_TEST_SUITE_P(Modes, ReadOnlyStore,
                         ::testing::Values(Access::ReadOnlyFile, Access::ReadOnlyFolder),
                         [](const ::testing::TestParamInfo<Access>& info) {
                             return info.param == Access::ReadOnlyFile ? "FileMode444"
                                                                       : "FolderMode555";
                         });

}  // namespace
}  // namespace zrtool
