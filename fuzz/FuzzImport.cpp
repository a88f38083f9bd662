// libFuzzer target: every input is a metadata document, imported for one
// datasource of a SQLite store and then unregistered again, so that each
// input also runs the re-import of an unregistered datasource.
//
// Beyond crashes and sanitizer reports it stops on a broken promise: an
// import that reports success without an active registration, or failure
// with one, or a stored document whose export is not well-formed XML, or
// one a strict, namespace-aware parser refuses; and for a document in valid
// UTF-8 (declared so, or not declared at all), an export that is not valid
// UTF-8 or whose elements, attributes and texts are not the document's.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "XmlCheck.h"
#include "ZrDataSource.h"
#include "ZrMetaDatabase.h"
#include "ZrODBCCI.h"
#include "ZrTextCodec.h"

namespace {

// $TMPDIR, else tmpfs where there is one: the store commits after every
// statement. A crash leaves the folder behind, so scripts/test.sh points
// TMPDIR at a scratch folder of its own.
std::string ScratchFolder() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string pattern = tmpdir && *tmpdir ? tmpdir
                          : access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                          : "/tmp";
    pattern += "/zr-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
}

TAVO::TavoDsConnection SourceRecord() {
    TAVO::TavoDsConnection record;
    record.engineType = ZRK::ZrMtEngine::kServerNamed;
    record.server = "fuzzed-source";
    return record;
}

// Whether the document is valid UTF-8 and read as such: no declaration,
// or one that declares no encoding or UTF-8.
bool ReadAsUtf8(const std::string& document) {
    if (ZRK::ZrTextCodec::FirstInvalidUtf8(document.data(), document.size()) != document.size())
        return false;
    if (document.compare(0, 5, "<?xml") != 0) return true;
    const std::size_t end = document.find("?>");
    const std::size_t at = document.find("encoding", 5);
    if (end == std::string::npos || at == std::string::npos || at > end) return true;
    const std::size_t quote = document.find_first_of("\"'", at);
    if (quote == std::string::npos || quote > end) return true;
    const std::size_t close = document.find(document[quote], quote + 1);
    if (close == std::string::npos || close > end) return false;
    std::string name;
    for (std::size_t i = quote + 1; i < close; ++i)
        if (document[i] != '-' && document[i] != '_')
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(document[i])));
    return name == "UTF8";
}

class FuzzStore {
public:
    FuzzStore()
        : folder_(ScratchFolder()),
          storePath_(folder_ + "/store.db"),
          documentPath_(folder_ + "/document.xml"),
          source_(SourceRecord(), "fuzzed") {
        record_.engineType = ZRK::ZrMtEngine::kSqlServer;
        // The SQLite store the way the run names it, as the suite's stores:
        // natively, or with ZR_TEST_STORE=sqlite-odbc through the ODBC driver.
        const char* path = std::getenv("ZR_TEST_STORE");
        const bool odbc = path && std::string(path) == "sqlite-odbc";
        record_.driver = odbc ? "libsqlite3odbc.so" : "SQLite3";
        record_.database = storePath_.c_str();
        if (!db_.CreateMtDataBase(record_) ||
            !inspect_.DriverConnect(record_.driver, record_.server, record_.database, record_.user,
                                    record_.password)) {
            std::fprintf(stderr, "fuzz store: cannot set up %s\n", storePath_.c_str());
            std::abort();
        }
    }

    ~FuzzStore() {
        inspect_.DisConnect();
        db_.CloseMtDataBase();
        std::remove(documentPath_.c_str());
        std::remove(storePath_.c_str());
        std::remove((storePath_ + "-journal").c_str());
        rmdir(folder_.c_str());
    }

    FuzzStore(const FuzzStore&) = delete;
    FuzzStore& operator=(const FuzzStore&) = delete;

    void Run(const std::uint8_t* data, std::size_t size) {
        const std::string document(reinterpret_cast<const char*>(data), size);
        {
            std::ofstream out(documentPath_, std::ios::binary | std::ios::trunc);
            out << document;
        }
        TAVO::TavoString path(documentPath_.c_str());
        const bool stored = db_.ImportMetaData(&source_, path) != 0;
        const unsigned active =
            inspect_.ExecStatCount("Select Count(1) From KyMtDSRegister Where KyMtState = 1", "fuzz");
        if (stored != (active == 1)) Fail(stored ? "stored without an active registration"
                                                 : "refused but left an active registration");
        if (stored) {
            const std::string exported = db_.ExportMetaData(&source_).Str();
            std::string problem = zrtest::XmlProblem(exported);
            if (problem.empty()) problem = zrtest::StrictXmlProblem(exported);
            if (!problem.empty()) Fail(("export is not well-formed XML: " + problem).c_str());
            // Valid UTF-8 in, valid UTF-8 out, and the same elements: cuts
            // and conversions keep characters whole, and nothing is lost.
            if (ReadAsUtf8(document)) {
                problem = zrtest::Utf8Problem(exported);
                if (problem.empty()) problem = zrtest::TreeDifference(document, exported);
                if (!problem.empty()) Fail(("export differs from the document: " + problem).c_str());
            }
        }
        db_.DeleteMetaData(&source_);
    }

private:
    [[noreturn]] static void Fail(const char* what) {
        std::fprintf(stderr, "fuzz import: %s\n", what);
        std::abort();
    }

    std::string folder_;
    std::string storePath_;
    std::string documentPath_;
    TAVO::TavoDsConnection record_;
    ZRK::ZrMetaDatabase db_;
    ZRK::ZrODBCCIConnection inspect_;
    ZRK::ZrDataSource source_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzStore store;
    store.Run(data, size);
    return 0;
}
