#include "TestStore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace zrtest {

namespace {

std::string Env(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

std::string MakeTempPath(const std::string& suffix) {
    std::string pattern = Env("TMPDIR", "/tmp") + "/zrtest-XXXXXX" + suffix;
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = mkstemps(buffer.data(), static_cast<int>(suffix.size()));
    if (fd < 0) return {};
    close(fd);
    return buffer.data();
}

}  // namespace

StoreKind CurrentStoreKind() {
    const std::string kind = Env("ZR_TEST_STORE", ZR_TEST_DEFAULT_STORE);
    return kind == "postgres" ? StoreKind::Postgres : StoreKind::Sqlite;
}

const char* StoreKindName(StoreKind kind) {
    return kind == StoreKind::Postgres ? "postgres" : "sqlite";
}

std::vector<int> StoreDialects() {
    if (CurrentStoreKind() == StoreKind::Postgres) return {16};
    return {12, 16};
}

TestStore::TestStore(int dialect) : kind_(CurrentStoreKind()) {
    record_.engineType = dialect;
    if (kind_ == StoreKind::Sqlite) {
        path_ = MakeTempPath(".db");
        // The library creates the file's tables itself; start from no file at all.
        std::remove(path_.c_str());
        record_.driver = "SQLite3";
        record_.database = path_.c_str();
        return;
    }
    ADD_FAILURE() << "the postgres test store is not set up in this build";
}

TestStore::~TestStore() {
    inspect_.reset();
    if (!path_.empty()) {
        std::remove(path_.c_str());
        std::remove((path_ + "-journal").c_str());
        std::remove((path_ + "-wal").c_str());
        std::remove((path_ + "-shm").c_str());
    }
}

ZRK::ZrODBCCIConnection& TestStore::Inspect() {
    if (!inspect_) {
        inspect_ = std::make_unique<ZRK::ZrODBCCIConnection>();
        if (!inspect_->DriverConnect(record_.driver, record_.server, record_.database,
                                     record_.user, record_.password))
            ADD_FAILURE() << "inspection connection failed: " << inspect_->LastError();
    }
    return *inspect_;
}

int TestStore::Count(const std::string& statement) {
    return static_cast<int>(Inspect().ExecStatCount(statement.c_str(), "tests"));
}

void TestStore::Exec(const std::string& statement) {
    if (!Inspect().ExecUpdate(statement.c_str()))
        ADD_FAILURE() << "statement failed: " << statement << ": " << Inspect().LastError();
}

std::vector<std::vector<std::string>> TestStore::Rows(const std::string& statement, int columns) {
    std::vector<std::vector<std::string>> rows;
    ZRK::ZrODBCCICursor cursor(&Inspect());
    std::vector<std::vector<char>> buffers(static_cast<std::size_t>(columns),
                                           std::vector<char>(257));
    std::vector<int> indicators(static_cast<std::size_t>(columns));
    const char kNull[] = "<null>";
    try {
        cursor.Open(0);
        cursor.Prepare(statement.c_str());
        for (int i = 0; i < columns; ++i)
            cursor.DefineByPos(i + 1, buffers[i].data(), 257, &indicators[i], ZRK::ZR_ODBC_TEXT);
        cursor.Execute(__LINE__, __FILE__);
        for (;;) {
            for (auto& buffer : buffers) std::strcpy(buffer.data(), kNull);
            const short status = cursor.Fetch();
            if (status != 0 && status != 1) break;
            std::vector<std::string> row;
            for (auto& buffer : buffers) row.emplace_back(buffer.data());
            rows.push_back(row);
        }
        cursor.Close();
    } catch (ZRK::ZrODBCCIException* e) {
        ADD_FAILURE() << "select failed: " << statement << ": " << e->Describe();
        delete e;
        cursor.Close();
    }
    return rows;
}

std::string Fixture(const std::string& name) { return std::string(ZR_TEST_FIXTURES) + "/" + name; }

TempFile::TempFile(const std::string& content, const std::string& suffix)
    : path_(MakeTempPath(suffix)) {
    std::ofstream out(path_, std::ios::binary);
    out << content;
}

TempFile::~TempFile() {
    if (!path_.empty()) std::remove(path_.c_str());
}

}  // namespace zrtest
