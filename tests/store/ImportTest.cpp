// Import of a datasource's or a dataset's document: register states, the
// metadata table in the store's dialect, exact matching of names, what a
// failure leaves behind and how the next import recovers from it.

#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "ExchangeSupport.h"
#include "StatementLog.h"
#include "StoreAccess.h"
#include "TestStore.h"
#include "ZrMetaDatabase.h"
#include "ZrMtSql.h"

namespace {

using Access = ZRK::ZrMetaDatabaseTestAccess;
using Rows = std::vector<std::vector<std::string>>;
using zrtest::Fixture;
using zrtest::TempFile;

const std::string kWorked = Fixture("worked_example.xml");
const std::string kIso = Fixture("iso19139_utf8.xml");

// Counts the elements with the tests' own reader instead of db. An import stores one row per
// element, so this is the row count a complete import must reach.
int ElementsIn(const std::string& path) {
    return zrtest::CountElements(zrtest::ReadTree(zrtest::ReadFile(path)));
}

std::string Repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// Looks at the start of the statement alone, ignoring case. "Update KyMtRegister ..." counts as a
// change, while a Select that mentions an update further on does not. The statement has to begin
// with its verb, without leading blanks.
bool ChangesTheStore(const std::string& statement) {
    for (const char* verb : {"insert", "update", "delete", "drop", "create", "truncate"}) {
        const std::string prefix(verb);
        if (statement.size() >= prefix.size() &&
            strncasecmp(statement.c_str(), prefix.c_str(), prefix.size()) == 0)
            return true;
    }
    return false;
}

// Each test gets a new store in one dialect, so numbers and table names start from 1. As db is
// declared after store and log, it is destroyed before them.
class ImportTest : public ::testing::TestWithParam<int> {
protected:
    ImportTest() : store(GetParam()) {}

    // Connects here and not in the constructor, because ASSERT_TRUE has to be able to end the
    // test. Clearing the log afterwards drops the statements that made the store, so a test sees
    // its own alone.
    void SetUp() override {
        db.SetStatementTrace(log.Tracer());
        ASSERT_TRUE(db.CreateMtDataBase(store.Record()));
        log.Clear();
    }

    // Gives 1 when the document is stored or the registration is already active, and 0 on failure.
    // The overload below does the same for a dataset.
    unsigned char Import(ZRK::ZrDataSource& source, const std::string& path) {
        TAVO::TavoString text(path.c_str());
        return db.ImportMetaData(&source, text);
    }
    unsigned char Import(ZRK::ZrDataset& dataset, const std::string& path) {
        TAVO::TavoString text(path.c_str());
        return db.ImportMetaData(&dataset, text);
    }

    // An empty condition counts the whole table. The default table is the one that the first
    // datasource registered in an empty store gets; for a later datasource the table has to be
    // named.
    int Count(const std::string& where, const std::string& table = "KyMetaData_1") {
        const std::string condition = where.empty() ? "" : " Where " + where;
        return store.Count("Select Count(1) From " + table + condition);
    }

    // Covers the statements since the last log.Clear(), so a test clears the log right before the
    // call it wants to judge.
    bool LogChangedTheStore() const {
        for (const std::string& statement : log.Statements())
            if (ChangesTheStore(statement)) return true;
        return false;
    }

    std::string Error() const { return db.GetLastError().Str(); }

    // A table counts as present when a count over it runs, which needs no catalog query of one
    // dialect or another. Any other failure of that statement would read as absent too.
    bool TableExists(const std::string& table) {
        store.Inspect().ExecStatCount(("Select Count(1) From " + table).c_str(), "test");
        return !store.Inspect().LastStatementFailed();
    }

    zrtest::TestStore store;
    zrtest::StatementLog log;
    ZRK::ZrMetaDatabase db;
    // A file source of type 14, whose identity is its path. In the description the escape \xA9
    // ends at the "s", which is no hex digit.
    ZRK::ZrDataSource hydro{zrtest::FileSource("/data/hydro.shp"), "R\xC3\xA9seau hydrographique"};
};

TEST_P(ImportTest, NewDatasourceIsRegisteredWithItsTableInTheStoreDialect) {
    ASSERT_EQ(1, Import(hydro, kIso)) << Error();
    EXPECT_EQ((Rows{{"1", "KyMetaData_1", "14", "/data/hydro.shp", "R\xC3\xA9seau hydrographique",
                     "1"}}),
              store.Rows("Select KyMtDsID,KyMtTableName,KyMtDsType,KyMtConnectName,"
                         "KyMtDsDescriber,KyMtState From KyMtDSRegister",
                         6));
    EXPECT_EQ(ElementsIn(kIso), Count(""));
    // Rows of a datasource carry KyMtnDs 1 and an empty data name, those of a dataset KyMtnDs 0
    // and its name. Both kinds share the datasource's table, so this count and the one above being
    // equal shows that no dataset rows were written.
    EXPECT_EQ(ElementsIn(kIso), Count("KyMtnDs = 1 And KyMtDataName = ''"));

    TAVO::TavoString table("KyMetaData_1");
    // The expected statement comes from the generator for this dialect, and the log must hold it
    // exactly once, letter for letter.
    const std::string create = ZRK::ZrMtSql().GetMetaDataTableSql(GetParam(), table).Str();
    const std::vector<std::string> statements = log.Statements();
    EXPECT_EQ(1, std::count(statements.begin(), statements.end(), create));
    const int sequenceStatements =
        log.CountStartingWith("Drop SEQUENCE ky_seq_KyMetaData_1") +
        log.CountStartingWith("Create SEQUENCE ky_seq_KyMetaData_1 start with 1");
    // Type 12 is Oracle: one Drop and one Create of the sequence make 2. The other dialects must
    // run neither.
    EXPECT_EQ(GetParam() == 12 ? 2 : 0, sequenceStatements);

    // A server datasource is registered under its four text fields. The identity expected below
    // ends after "reader.", so the password set here must not reach the register.
    TAVO::TavoDsConnection server;
    server.engineType = ZRK::ZrMtEngine::kSqlServer;
    server.server = "gis-db";
    server.database = "cadastre";
    server.driver = "ODBC Driver 17 for SQL Server";
    server.user = "reader";
    server.password = "s3cret";
    ZRK::ZrDataSource cadastre(server, "Cadastre");
    ASSERT_EQ(1, Import(cadastre, kWorked)) << Error();
    EXPECT_EQ((Rows{{"2", "KyMetaData_2", "16",
                     "gis-db.cadastre.ODBC Driver 17 for SQL Server.reader.", "1"}}),
              store.Rows("Select KyMtDsID,KyMtTableName,KyMtDsType,KyMtConnectName,KyMtState "
                         "From KyMtDSRegister Where KyMtDsID = 2",
                         5));
    EXPECT_EQ(ElementsIn(kWorked), Count("", "KyMetaData_2"));
    EXPECT_EQ(2, Access::DsCount(db));
}

// One statement finds the registration by its fields and reads its state.
TEST_P(ImportTest, ActiveDatasourceRunsOnlyTheLookup) {
    ASSERT_EQ(1, Import(hydro, kWorked)) << Error();
    log.Clear();
    EXPECT_EQ(1, Import(hydro, kIso));
    const std::vector<std::string> statements = log.Statements();
    ASSERT_EQ(1u, statements.size());
    EXPECT_EQ(0u, statements[0].find("Select c.KyMtTableName,r.KyMtState From KyMtDsConnection c,"
                                     "KyMtDSRegister r"))
        << statements[0];
    // An active registration answers 1 without storing: the second document, kIso, leaves the row
    // count at that of kWorked.
    EXPECT_EQ(ElementsIn(kWorked), Count(""));
}

TEST_P(ImportTest, DatasetIsRegisteredWithItsTypeCountAndBounds) {
    const TAVO::TavoRect2D bounds(1.4462, 49.2415, 3.559, 48.1201);  // left, top, right, bottom
    // Importing a dataset first sees to its datasource. As hydro is not registered yet, the
    // document goes into KyMetaData_1 twice: once with KyMtnDs 1, once with KyMtnDs 0 under the
    // dataset's name.
    ZRK::ZrDataset sections(&hydro, "Troncons", 3, bounds, 1250);
    ASSERT_EQ(1, Import(sections, kIso)) << Error();
    // Its datasource, not yet registered, stores the same document as its own.
    EXPECT_EQ(1, Count("KyMtState = 1", "KyMtDSRegister"));
    EXPECT_EQ(ElementsIn(kIso), Count("KyMtnDs = 1 And KyMtDataName = ''"));
    EXPECT_EQ(ElementsIn(kIso), Count("KyMtnDs = 0 And KyMtDataName = 'Troncons'"));
    EXPECT_EQ(1, Count("KyMtDtType = 3 And KyMtTableName = 'KyMetaData_1' And KyMtDtName = "
                       "'Troncons' And KyRecordCount = 1250 And KyLeft = 1.4462 And "
                       "KyRight = 3.559 And KyTop = 49.2415 And KyBottom = 48.1201 And "
                       "KyMtState = 1",
                       "KyMtRegister"));

    // By now hydro is active, so this import adds rows for the dataset alone; the datasource keeps
    // the document of the first import.
    ZRK::ZrDataset works(&hydro, "Ouvrages", 1, TAVO::TavoRect2D(), 12);
    ASSERT_EQ(1, Import(works, kWorked)) << Error();
    EXPECT_EQ(ElementsIn(kWorked), Count("KyMtnDs = 0 And KyMtDataName = 'Ouvrages'"));
    EXPECT_EQ(ElementsIn(kIso), Count("KyMtnDs = 1"));

    log.Clear();
    // An active dataset answers 1 as well, and a different document does not replace the stored
    // one.
    EXPECT_EQ(1, Import(sections, kWorked));
    EXPECT_FALSE(LogChangedTheStore());
}

TEST_P(ImportTest, NamesWithWildcardsReachOnlyTheirOwnRows) {
    // In each pair the first name, read as a Like pattern, matches the second: "_" stands for the
    // X, "%" for "_main".
    const std::pair<const char*, const char*> pairs[] = {{"roads_1", "roadsX1"},
                                                         {"water%", "water_main"}};
    const int elements = ElementsIn(kWorked);
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.first);
        const std::string wild = pair.first, plain = pair.second;
        ZRK::ZrDataset first(&hydro, plain.c_str(), 1, TAVO::TavoRect2D(), 1);
        ZRK::ZrDataset second(&hydro, wild.c_str(), 1, TAVO::TavoRect2D(), 1);
        ASSERT_EQ(1, Import(first, kWorked)) << Error();
        // As a pattern the name would find the other dataset active.
        ASSERT_EQ(1, Import(second, kWorked)) << Error();
        EXPECT_EQ(elements, Count("KyMtDataName = '" + wild + "'"));
        EXPECT_EQ(1, Count("KyMtDtName = '" + wild + "' And KyMtState = 1", "KyMtRegister"));

        // Clearing the leftovers of the wildcard name spares the other dataset.
        store.Exec("Update KyMtRegister Set KyMtState = 0 Where KyMtDtName = '" + wild + "'");
        // State 0 makes the import store again, and it first removes the rows under that name. The
        // wildcard name ends up with one document's rows instead of two, and the plain name loses
        // nothing.
        ASSERT_EQ(1, Import(second, kWorked)) << Error();
        EXPECT_EQ(elements, Count("KyMtDataName = '" + wild + "'"));
        EXPECT_EQ(elements, Count("KyMtDataName = '" + plain + "'"));
        EXPECT_EQ(2, Count("KyMtDtName In ('" + wild + "','" + plain + "') And KyMtState = 1",
                           "KyMtRegister"));
    }
}

TEST_P(ImportTest, IdentifyingTextsThatDoNotFitAreRefusedBeforeAnyChange) {
    struct Case {
        const char* label;
        std::string location;
        bool ofDataset;
        std::string datasetName;
        bool stored;
    };
    const std::string base = "/data/";
    // The limits count bytes and are tried on both sides of the edge: "/data/" has 6, so 122
    // letters more make 128, which fits, and 123 make 129, which does not. Each case has a
    // location of its own, so none finds an earlier registration.
    const Case cases[] = {
        {"identity of 128 bytes", base + Repeat("p", 128 - 6), false, "", true},
        {"identity of 129 bytes", base + Repeat("q", 129 - 6), false, "", false},
        {"dataset name of 64 bytes", "/data/a.shp", true, Repeat("d", 64), true},
        {"dataset name of 65 bytes", "/data/b.shp", true, Repeat("e", 65), false},
        {"dataset without a name", "/data/c.shp", true, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ZRK::ZrDataSource source(zrtest::FileSource(c.location), "");
        ZRK::ZrDataset dataset(&source, c.datasetName.c_str(), 1, TAVO::TavoRect2D(), 1);
        log.Clear();
        const unsigned char result =
            c.ofDataset ? Import(dataset, kWorked) : Import(source, kWorked);
        EXPECT_EQ(c.stored ? 1 : 0, result) << Error();
        if (c.stored && c.ofDataset) {
            EXPECT_EQ(1, Count("KyMtDtName = '" + c.datasetName + "' And KyMtState = 1",
                               "KyMtRegister"));
        } else if (c.stored) {
            EXPECT_EQ(1, Count("KyMtConnectName = '" + c.location + "' And KyMtState = 1",
                               "KyMtDSRegister"));
        } else {
            // For a refused dataset this covers its datasource too: the name is checked before the
            // datasource is registered.
            EXPECT_FALSE(LogChangedTheStore());
            EXPECT_FALSE(Error().empty());
        }
    }
}

// A register row is outside input too: its table name stands unquoted in the
// statements, so one that is no plain name goes no further.
TEST_P(ImportTest, RegisterRowNamingNoPlainTableIsRefused) {
    // State 0 takes the import past the quick answer for an active registration, so that it needs
    // the table name. Put into a statement as it is, this text would carry a second statement with
    // it.
    store.Exec("Insert Into KyMtDSRegister(KyMtDsID,KyMtTableName,KyMtDsType,KyMtConnectName,"
               "KyMtState) Values(1,'KyMetaData_1 Where 1=0; Drop Table KyMtRegister',14,"
               "'/data/hydro.shp',0)");
    ZRK::ZrDataset sections(&hydro, "Troncons", 1, TAVO::TavoRect2D(), 1);
    log.Clear();
    EXPECT_EQ(0, Import(hydro, kWorked));
    EXPECT_NE(std::string::npos, Error().find("no table")) << Error();
    EXPECT_EQ(0, Import(sections, kWorked));
    // Exports reach the table through the same register row, for the datasource as for its
    // dataset, and must refuse it too; they do so with an empty text.
    EXPECT_EQ("", db.ExportMetaData(&hydro).Str());
    EXPECT_EQ("", db.ExportMetaData(&sections).Str());
    EXPECT_NE(std::string::npos, Error().find("no table")) << Error();
    EXPECT_FALSE(LogChangedTheStore());
    for (const std::string& statement : log.Statements())
        EXPECT_EQ(std::string::npos, statement.find("Drop Table KyMtRegister")) << statement;
}

TEST_P(ImportTest, DescriptionIsCutToItsColumnBetweenCharacters) {
    const std::string e = "\xC3\xA9";
    // The text has 401 bytes. The x puts the character ends at odd counts: x and 127 characters of
    // two bytes make 255, and byte 256 would be half a character.
    ZRK::ZrDataSource source(zrtest::FileSource("/data/long.shp"), ("x" + Repeat(e, 200)).c_str());
    ASSERT_EQ(1, Import(source, kWorked)) << Error();
    // Compared in the store: a read buffer would cut a longer text the same way.
    EXPECT_EQ(1, Count("KyMtDsDescriber = 'x" + Repeat(e, 127) + "'", "KyMtDSRegister"));
}

// Only what a strict XML parser reads is stored: the document is refused
// with the place and the reason, and the store keeps nothing of it.
TEST_P(ImportTest, DocumentsThatAreNoXmlAreRefusedWithTheirPlaceAndLeaveNothing) {
    struct Case {
        const char* label;
        std::string document;
        std::string reason;
    };
    // Two blanks, the title tag and "Gauge " take 15 columns of the third line, so the control
    // character stands in column 16.
    const std::string atom =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<entry xmlns=\"http://www.w3.org/2005/Atom\">\n"
        "  <title>Gauge \x13readings</title>\n</entry>\n";
    // Lines and columns count from 1, and the place is where the offending item starts: in the
    // first case four characters precede the second element, hence column 5. Of two forbidden
    // characters the first is named, U+0001 before U+0002.
    const Case cases[] = {
        {"two top elements", "<a/><b/>", "line 1, column 5: a second top element: a document has one"},
        {"text after the top element", "<a>x</a>\ntail", "line 2, column 1: text after the top element"},
        {"a second declaration after the top element", "<a/>\n<?xml version=\"1.0\"?>",
         "line 2, column 1: a second XML declaration, after the top element"},
        {"a second declaration inside", "<?xml version=\"1.0\"?>\n<a><?xml version=\"1.0\"?></a>",
         "line 2, column 4: an XML declaration where only the start of the document may have one"},
        {"raw start of heading", "<r>\x01\x02</r>",
         "line 1, column 4: the character U+0001 stands in the document as itself"},
        {"raw escape in an attribute", "<r a=\"x\x1By\"/>",
         "line 1, column 8: the character U+001B stands in the document as itself"},
        {"raw vertical tab in a comment", "<r><!--\x0B--></r>",
         "line 1, column 8: the character U+000B stands in the document as itself"},
        {"raw U+FFFE", "<r>a\xEF\xBF\xBE</r>",
         "line 1, column 5: the character U+FFFE stands in the document as itself"},
        {"reference to a forbidden character", "<r>\n  <t>&#x13;</t>\n</r>",
         "line 2, column 6: the character reference &#x13; in a text names U+0013"},
        {"raw U+0013 in an Atom entry", atom,
         "line 3, column 16: the character U+0013 stands in the document as itself"},
        {"an undeclared prefix", "<gmd:MD_Metadata/>", "line 1, column 1: unbound prefix"},
        {"an undeclared entity", "<r>&nbsp;</r>", "line 1, column 4: undefined entity"},
        {"an attribute twice", "<r a=\"1\" a=\"2\"/>",
         "line 1, column 10: element 'r' has the attribute 'a' twice"},
        {"nothing but a declaration", "<?xml version=\"1.0\"?>\n", "line 2, column 1: no element found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempFile document(c.document);
        ZRK::ZrDataset dataset(&hydro, "Troncons", 1, TAVO::TavoRect2D(), 1);
        // Both kinds share one store without cleaning in between, since a refused document must
        // leave no registration or table for the next round to meet.
        for (bool ofDataset : {false, true}) {
            EXPECT_EQ(0, ofDataset ? Import(dataset, document.Path()) : Import(hydro, document.Path()));
            const std::string expected = document.Path() + ": " + c.reason;
            // Compares the beginning alone; the message may go on after the reason.
            EXPECT_EQ(expected, Error().substr(0, expected.size()));
            EXPECT_EQ(0, Count("", "KyMtDSRegister"));
            EXPECT_EQ(0, Count("", "KyMtRegister"));
            EXPECT_FALSE(TableExists("KyMetaData_1"));
        }
    }
}

TEST_P(ImportTest, UnreadableDocumentFailsWithItsReason) {
    TempFile empty("");
    struct Case {
        const char* label;
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {"missing file", "/nonexistent/zr/metadata.xml",
         "cannot read /nonexistent/zr/metadata.xml: No such file or directory"},
        {"malformed document", Fixture("malformed.xml"),
         Fixture("malformed.xml") + ": line 3, column 26: mismatched tag"},
        {"empty file", empty.Path(), empty.Path() + ": line 1, column 1: no element found"},
        {"directory", "/tmp", "cannot read /tmp: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Gives each case an empty register, so that the zero counts below speak about this
        // import.
        store.Exec("Delete From KyMtDSRegister");
        ZRK::ZrDataset dataset(&hydro, "Troncons", 1, TAVO::TavoRect2D(), 1);
        for (bool ofDataset : {false, true}) {
            EXPECT_EQ(0, ofDataset ? Import(dataset, c.path) : Import(hydro, c.path));
            EXPECT_EQ(0u, Error().find(c.reason)) << Error();
            EXPECT_EQ(0, Count("", "KyMtDSRegister"));
            EXPECT_EQ(0, Count("", "KyMtRegister"));
            // The document is read before any table is made for it.
            EXPECT_FALSE(TableExists("KyMetaData_1"));
        }
    }
}

// A scratch folder holding a FIFO and a dangling link, removed afterwards.
class SpecialFiles {
public:
    SpecialFiles() {
        // mkdtemp replaces the X's in place, so the pattern must be a writable array. ADD_FAILURE
        // marks the test as failed but goes on, which a constructor needs, as it cannot use
        // ASSERT.
        char pattern[] = "/tmp/zrtest-special-XXXXXX";
        if (!mkdtemp(pattern)) ADD_FAILURE() << "mkdtemp";
        folder_ = pattern;
        // Nothing opens this FIFO for writing, so an ordinary blocking open for reading would wait
        // without end; the time limit of WithinASecond catches that.
        if (mkfifo(Fifo().c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo";
        if (symlink((folder_ + "/nowhere.xml").c_str(), Dangling().c_str()) != 0)
            ADD_FAILURE() << "symlink";
    }
    // The folder goes last, because rmdir removes a folder only when it is empty. unlink takes
    // away the link itself and does not follow it.
    ~SpecialFiles() {
        unlink(Fifo().c_str());
        unlink(Dangling().c_str());
        rmdir(folder_.c_str());
    }
    // The destructor of a copy would remove the files while the original still uses them.
    SpecialFiles(const SpecialFiles&) = delete;
    SpecialFiles& operator=(const SpecialFiles&) = delete;

    const std::string& Folder() const { return folder_; }
    std::string Fifo() const { return folder_ + "/b.xml"; }
    std::string Dangling() const { return folder_ + "/gone.xml"; }

private:
    std::string folder_;
};

// What import, run on its own thread, answered within a second. One still
// running then ends the test program: it would hang the run otherwise.
unsigned char WithinASecond(const std::function<unsigned char()>& import, const std::string& what) {
    // The task hands its result to the future, which can be waited for with a time limit; joining
    // a std::thread cannot.
    std::packaged_task<unsigned char()> task(import);
    std::future<unsigned char> answer = task.get_future();
    std::thread running(std::move(task));
    if (answer.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: the import of %s still runs after a second\n", what.c_str());
        // The import works on objects of the calling test by reference, so the test must not go on
        // while the thread runs, and a std::thread cannot be stopped from outside. _Exit ends the
        // program at once, without running destructors.
        std::_Exit(1);
    }
    running.join();
    return answer.get();
}

TEST_P(ImportTest, SpecialPathsFailAtOnceAndLeaveTheStoreAsItWas) {
    SpecialFiles files;
    struct Case {
        std::string path;
        std::string reason;
    };
    // Several of these would mislead a plain read, each in its own way: /dev/zero has no end, a
    // FIFO without a writer blocks, and /dev/null reads like an empty file.
    const Case cases[] = {
        {"/dev/zero", "not a regular file (a character device)"},
        {files.Fifo(), "not a regular file (a FIFO)"},
        {"/dev/null", "not a regular file (a character device)"},
        {files.Folder(), "not a regular file (a directory)"},
        {files.Dangling(), "No such file or directory (a symbolic link to nothing)"},
    };
    ZRK::ZrDataset dataset(&hydro, "Troncons", 1, TAVO::TavoRect2D(1, 2, 3, 0), 7);
    for (const Case& c : cases) {
        for (bool ofDataset : {false, true}) {
            SCOPED_TRACE(c.path + (ofDataset ? " for a dataset" : " for a datasource"));
            log.Clear();
            const unsigned char result = WithinASecond(
                [&] { return ofDataset ? Import(dataset, c.path) : Import(hydro, c.path); },
                c.path);
            EXPECT_EQ(0, result);
            EXPECT_EQ("cannot read " + c.path + ": " + c.reason, Error());
            EXPECT_FALSE(LogChangedTheStore());
            EXPECT_EQ(0, Count("", "KyMtDSRegister"));
            EXPECT_EQ(0, Count("", "KyMtRegister"));
            EXPECT_FALSE(TableExists("KyMetaData_1"));
        }
    }
    // The same datasource then imports as if nothing had happened.
    ASSERT_EQ(1, Import(dataset, kWorked)) << Error();
    // Number 1 and its table name are still free, so the ten failed attempts used up neither.
    EXPECT_EQ((Rows{{"1", "KyMetaData_1"}}),
              store.Rows("Select KyMtDsID,KyMtTableName From KyMtDSRegister", 2));
}

TEST_P(ImportTest, ArgumentsThatNameNothingFailWithoutAStatement) {
    ZRK::ZrDataSource* noSource = nullptr;
    ZRK::ZrDataset* noDataset = nullptr;
    // A dataset without a datasource has no identity to look up and no table to go to, so the
    // import fails before it asks the store.
    ZRK::ZrDataset orphan(nullptr, "Troncons", 1, TAVO::TavoRect2D(), 1);
    zrtest::ClosedDataSource offline;
    TAVO::TavoString path(kWorked.c_str());
    TAVO::TavoString noPath;
    EXPECT_EQ(0, db.ImportMetaData(noSource, path));
    EXPECT_EQ(0, db.ImportMetaData(noDataset, path));
    EXPECT_EQ(0, db.ImportMetaData(&orphan, path));
    EXPECT_EQ(0, db.ImportMetaData(&hydro, noPath));
    EXPECT_EQ(0, db.ImportMetaData(&offline, path));
    EXPECT_TRUE(log.Statements().empty());

    // CreateMtDataBase was not called on this one, so it has no store connection: arguments that
    // are good elsewhere fail, and an error is set.
    ZRK::ZrMetaDatabase closed;
    EXPECT_EQ(0, closed.ImportMetaData(&hydro, path));
    EXPECT_FALSE(closed.GetLastError().IsEmpty());
}

TEST_P(ImportTest, DocumentStartsAtItsFirstElementWithOrWithoutDeclaration) {
    const std::pair<std::string, std::string> documents[] = {
        {kWorked, "root"}, {Fixture("no_declaration.xml"), "metadata"}};
    for (const auto& document : documents) {
        SCOPED_TRACE(document.first);
        // The path of the document serves as the location too, so each document gets a
        // registration of its own, and its table can be looked up by that path.
        ZRK::ZrDataSource source(zrtest::FileSource(document.first), "");
        ASSERT_EQ(1, Import(source, document.first)) << Error();
        const std::string table = store.Rows("Select KyMtTableName From KyMtDSRegister Where "
                                             "KyMtConnectName = '" + document.first + "'", 1)[0][0];
        // Row 1 must be the top element: no parent name, level 1, first among its siblings. A
        // declaration stored as a row would show up here instead.
        EXPECT_EQ((Rows{{document.second, "", "1", "1"}}),
                  store.Rows("Select KyMtName,KyMtParentName,KyMtLevel,KyMtNO From " + table +
                                 " Where KyRID = 1",
                             4));
        EXPECT_EQ(ElementsIn(document.first), Count("", table));
    }
}

TEST_P(ImportTest, NoCharacterIsLostInAnyLocale) {
    const std::string columns =
        "Select KyMtName,KyMtParentName,KyMtAttriButeName,KyMtAttriButeValue,KyMtValueStr,"
        "KyMtLevel,KyMtNO From ";
    for (const char* locale : zrtest::TestLocales()) {
        SCOPED_TRACE(locale);
        zrtest::LocaleScope scope(locale);
        // Each locale gets a new store and a new database object, so the imports take tables 1, 2
        // and 3 in the order utf8, latin1, gb. The queries below rely on these numbers.
        zrtest::TestStore fresh(GetParam());
        ZRK::ZrMetaDatabase local;
        ASSERT_TRUE(local.CreateMtDataBase(fresh.Record()));
        ZRK::ZrDataSource utf8(zrtest::FileSource("/data/utf8.shp"), "");
        ZRK::ZrDataSource latin1(zrtest::FileSource("/data/latin1.shp"), "");
        ZRK::ZrDataSource gb(zrtest::FileSource("/data/gb.shp"), "");
        TAVO::TavoString utf8Path(kIso.c_str());
        TAVO::TavoString latin1Path(Fixture("iso19139_latin1.xml").c_str());
        TAVO::TavoString gbPath(Fixture("gb2312.xml").c_str());
        ASSERT_EQ(1, local.ImportMetaData(&utf8, utf8Path)) << local.GetLastError().Cstr();
        ASSERT_EQ(1, local.ImportMetaData(&latin1, latin1Path)) << local.GetLastError().Cstr();

        // The UTF-8 text is stored as the file has it, byte for byte.
        EXPECT_EQ(1, fresh.Count("Select Count(1) From KyMetaData_1 Where KyMtValueStr = "
                                 "'R\xC3\xA9seau hydrographique de la Seine & de ses affluents'"));
        // The ISO-8859-1 document ends up exactly as the UTF-8 one.
        const Rows fromUtf8 = fresh.Rows(columns + "KyMetaData_1 Order by KyRID", 7);
        // Without this check two empty results would pass as equal below.
        EXPECT_EQ(static_cast<std::size_t>(ElementsIn(kIso)), fromUtf8.size());
        EXPECT_EQ(fromUtf8, fresh.Rows(columns + "KyMetaData_2 Order by KyRID", 7));
        // GB2312 keeps its own bytes: "北京市土地利用现状图", where the store
        // takes them; a store of UTF-8 gets it converted.
        ASSERT_EQ(1, local.ImportMetaData(&gb, gbPath)) << local.GetLastError().Cstr();
        // The ten characters take 20 bytes in GB2312 and 30 in UTF-8; the store decides which form
        // is expected.
        const std::string title = zrtest::KeepsForeignBytes(fresh)
                                      ? "\xB1\xB1\xBE\xA9\xCA\xD0\xCD\xC1\xB5\xD8\xC0\xFB\xD3\xC3"
                                        "\xCF\xD6\xD7\xB4\xCD\xBC"
                                      : "\xE5\x8C\x97\xE4\xBA\xAC\xE5\xB8\x82\xE5\x9C\x9F\xE5\x9C\xB0"
                                        "\xE5\x88\xA9\xE7\x94\xA8\xE7\x8E\xB0\xE7\x8A\xB6\xE5\x9B\xBE";
        EXPECT_EQ((Rows{{title}}),
                  fresh.Rows("Select KyMtValueStr From KyMetaData_3 Where KyMtParentName = "
                             "'gmd:title'",
                             1));
    }
}

TEST_P(ImportTest, FailedWalkLeavesTwoRowsAndTheNextImportStoresAgain) {
    const int elements = ElementsIn(kWorked);
    ASSERT_EQ(1, Import(hydro, kWorked)) << Error();
    store.Exec("Update KyMtDSRegister Set KyMtState = 0");
    store.Exec("Delete From KyMetaData_1");
    // Inserts fail once the count query gives 2, so the walk stops at its third row.
    zrtest::RefuseInserts(store, "KyMetaData_1", "Select Count(*) From KyMetaData_1", 2);
    EXPECT_EQ(0, Import(hydro, kWorked));
    EXPECT_NE(std::string::npos, Error().find("boom")) << Error();
    // The rows written before the failure stay. The register state 0 checked next is what makes
    // the following import store the document again.
    EXPECT_EQ(2, Count(""));
    EXPECT_EQ(1, Count("KyMtState = 0", "KyMtDSRegister"));
    zrtest::AcceptInserts(store, "KyMetaData_1");
    ASSERT_EQ(1, Import(hydro, kWorked)) << Error();
    // One document's rows and not two more: the leftovers are removed before the document is
    // stored again.
    EXPECT_EQ(elements, Count(""));
    EXPECT_EQ(1, Count("KyMtState = 1", "KyMtDSRegister"));

    ZRK::ZrDataset sections(&hydro, "Troncons", 1, TAVO::TavoRect2D(), 1);
    ASSERT_EQ(1, Import(sections, kWorked)) << Error();
    store.Exec("Update KyMtRegister Set KyMtState = 0");
    store.Exec("Delete From KyMetaData_1 Where KyMtnDs = 0");
    // The count is limited to dataset rows, because the datasource's rows in the same table
    // already exceed 2 and would have the first insert refused.
    zrtest::RefuseInserts(store, "KyMetaData_1",
                          "Select Count(*) From KyMetaData_1 Where KyMtnDs = 0", 2);
    EXPECT_EQ(0, Import(sections, kWorked));
    EXPECT_EQ(2, Count("KyMtnDs = 0"));
    EXPECT_EQ(1, Count("KyMtState = 0", "KyMtRegister"));
    zrtest::AcceptInserts(store, "KyMetaData_1");
    ASSERT_EQ(1, Import(sections, kWorked)) << Error();
    EXPECT_EQ(elements, Count("KyMtnDs = 0"));
    EXPECT_EQ(elements, Count("KyMtnDs = 1"));
    EXPECT_EQ(1, Count("KyMtState = 1", "KyMtRegister"));
}

TEST_P(ImportTest, ReimportAfterDeletionKeepsTheRegisterRowAndTheDatasets) {
    ZRK::ZrDataset sections(&hydro, "Troncons", 3, TAVO::TavoRect2D(1, 4, 3, 2), 10);
    ASSERT_EQ(1, Import(hydro, kIso)) << Error();
    ASSERT_EQ(1, Import(sections, kWorked)) << Error();
    const std::string noDeclaration = Fixture("no_declaration.xml");

    // The datasource deleted: inactive, its own rows gone.
    store.Exec("Update KyMtDSRegister Set KyMtState = 0");
    store.Exec("Delete From KyMetaData_1 Where KyMtnDs = 1");
    // The connection is the same, so its identity finds the old register row. The new description
    // shows that the import sets this row active again but otherwise leaves it as it was.
    ZRK::ZrDataSource renamed(hydro.GetConnectionInfo(), "Another description");
    ASSERT_EQ(1, Import(renamed, noDeclaration)) << Error();
    EXPECT_EQ((Rows{{"1", "14", "R\xC3\xA9seau hydrographique", "1"}}),
              store.Rows("Select KyMtDsID,KyMtDsType,KyMtDsDescriber,KyMtState From "
                         "KyMtDSRegister",
                         4));
    EXPECT_EQ(ElementsIn(noDeclaration), Count("KyMtnDs = 1"));
    EXPECT_EQ(ElementsIn(kWorked), Count("KyMtnDs = 0 And KyMtDataName = 'Troncons'"));
    EXPECT_EQ(1, Count("KyMtState = 1", "KyMtRegister"));

    // Inactive and its table gone: the table (and on Oracle its sequence) is made again.
    store.Exec("Update KyMtDSRegister Set KyMtState = 0");
    // The dataset's rows go with the table; the import below brings back those of the datasource
    // alone.
    store.Exec("Drop Table KyMetaData_1");
    log.Clear();
    ASSERT_EQ(1, Import(hydro, kWorked)) << Error();
    EXPECT_EQ(ElementsIn(kWorked), Count("KyMtnDs = 1"));
    EXPECT_EQ(GetParam() == 12 ? 1 : 0,
              log.CountStartingWith("Create SEQUENCE ky_seq_KyMetaData_1 start with 1"));

    // The dataset deleted: a new register row with what the dataset says now.
    store.Exec("Delete From KyMtRegister");
    store.Exec("Delete From KyMetaData_1 Where KyMtnDs = 0");
    // With its register row deleted, the dataset has nothing to take over, unlike the datasource
    // that was merely set inactive. Type, count and bounds must therefore come from this object
    // and not from the earlier one.
    ZRK::ZrDataset resurveyed(&hydro, "Troncons", 4, TAVO::TavoRect2D(5, 8, 7, 6), 20);
    ASSERT_EQ(1, Import(resurveyed, kWorked)) << Error();
    EXPECT_EQ(1, Count("KyMtDtType = 4 And KyRecordCount = 20 And KyLeft = 5 And KyTop = 8 And "
                       "KyRight = 7 And KyBottom = 6 And KyMtState = 1",
                       "KyMtRegister"));
}

// Registrations another program made hold their numbers and table names,
// also when the two differ: a new datasource takes the next number whose
// table no registration names, and leaves theirs as they are.
TEST_P(ImportTest, NumbersAndTablesHeldByOtherRegistrationsAreLeftToThem) {
    const int elements = ElementsIn(kWorked);
    // Number 1 registers table 2, so the next number (2) names a held table.
    store.Exec("Insert Into KyMtDSRegister(KyMtDsID,KyMtTableName,KyMtDsType,KyMtConnectName,"
               "KyMtState) Values(1,'KyMetaData_2',14,'/data/rival.shp',1)");
    TAVO::TavoString held("KyMetaData_2");
    store.Exec(ZRK::ZrMtSql().GetMetaDataTableSql(GetParam(), held).Str());
    // A single row with a name of its own shows later whether the table was dropped, emptied or
    // written to.
    store.Exec("Insert Into KyMetaData_2(KyRID,KyMtName,KyMtLevel,KyMtNO,KyMtnDs) "
               "Values(1,'rival',1,1,1)");
    ASSERT_EQ(1, Import(hydro, kWorked)) << Error();
    EXPECT_EQ((Rows{{"rival"}}), store.Rows("Select KyMtName From KyMetaData_2", 1));
    // The highest number is 1, so 2 comes next; its table is held, and 3 is the first number after
    // it whose table is free.
    EXPECT_EQ((Rows{{"3", "KyMetaData_3", "1"}}),
              store.Rows("Select KyMtDsID,KyMtTableName,KyMtState From KyMtDSRegister "
                         "Where KyMtConnectName = '/data/hydro.shp'",
                         3));
    EXPECT_EQ(elements, store.Count("Select Count(1) From KyMetaData_3"));
    for (const std::string& statement : log.Statements())
        EXPECT_NE(0u, statement.rfind("Drop Table KyMetaData_2", 0)) << statement;
}

INSTANTIATE_TEST_SUITE_P(Dialects, ImportTest, ::testing::ValuesIn(zrtest::StoreDialects()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Dialect" + std::to_string(info.param);
                         });

// A document nested 100,000 levels deep goes in and comes back out without
// the walk or the rebuild running out of stack.
TEST(DeepDocumentTest, ImportsAndExportsWithoutRecursion) {
    constexpr int kDepth = 100000;
    std::string document;
    // The document is a single chain: 300,000 bytes of opening tags, one letter, 400,000 bytes of
    // closing tags.
    for (int i = 0; i < kDepth; ++i) document += "<e>";
    document += "v";
    for (int i = 0; i < kDepth; ++i) document += "</e>";
    TempFile file(document);

    zrtest::TestStore store(ZRK::ZrMtEngine::kSqlServer);
    ZRK::ZrMetaDatabase db;
    ASSERT_TRUE(db.CreateMtDataBase(store.Record()));
    ZRK::ZrDataSource source(zrtest::FileSource("/data/deep.shp"), "");
    TAVO::TavoString path(file.Path().c_str());
    ASSERT_EQ(1, db.ImportMetaData(&source, path)) << db.GetLastError().Cstr();

    EXPECT_EQ(kDepth, store.Count("Select Count(1) From KyMetaData_1"));
    // In a chain the row number equals the level, so the last row is the innermost element. Its
    // parent has the same name "e", and it holds the one value "v".
    EXPECT_EQ((Rows{{"e", "e", std::to_string(kDepth), "1", "v"}}),
              store.Rows("Select KyMtName,KyMtParentName,KyMtLevel,KyMtNO,KyMtValueStr From "
                         "KyMetaData_1 Where KyRID = " + std::to_string(kDepth),
                         5));
    // Looks for rows that break the chain: a level other than the row number, or a second sibling.
    EXPECT_EQ(0, store.Count("Select Count(1) From KyMetaData_1 Where KyMtLevel <> KyRID Or "
                             "KyMtNO <> 1"));
    // The level that db keeps must be back at 1 after the walk, although it went 100,000 levels
    // down.
    EXPECT_EQ(1, Access::WalkLevel(db));

    ZRK::ZrMarkup exported;
    ASSERT_TRUE(exported.SetDoc(db.ExportMetaData(&source).Str())) << exported.GetError();
    // Starts at 1 for the top element, because the loop counts children: each round finds one
    // element below the current one and steps into it, 99,999 times in all.
    int depth = 1;
    while (exported.FindChildElem()) {
        exported.IntoElem();
        ++depth;
    }
    EXPECT_EQ(kDepth, depth);
    // The loop ended where no child was found, so the position is on the innermost element and its
    // text can be read directly.
    EXPECT_EQ("v", exported.GetData());
}

}  // namespace
