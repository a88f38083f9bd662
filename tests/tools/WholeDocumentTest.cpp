// What zrmeta does with documents stored already and with documents whose
// import did not finish, on the store of the run: a document that differs is
// reported as such and replaced only with --replace (the old one whole when
// the new one fails), load counts the differing apart from the identical,
// and an import killed while it stores its document is marked by list and
// given out by nothing, until the next import stores it whole.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StoreArgs.h"
#include "TestStore.h"
#include "ToolRunner.h"

namespace zrtool {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// True when part occurs anywhere in text. An empty part is found in every text, so the
// expectations here pass real words.
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Gives each test a fresh store and a working folder of its own, so a test sees just the documents
// it stored itself. Inside a test the store carries over from one Run to the next, which the tests
// rely on.
class WholeDocumentTest : public ::testing::Test {
protected:
    // The assertion is fatal, so googletest skips the test body when the store could not be
    // created.
    void SetUp() override {
        const Result init = Run({"init"});
        ASSERT_EQ(init.code, 0) << Show(init);
    }

    // Adds the options that select the store and hands its password over in the environment. A
    // test that starts zrmeta without this method has to supply both itself, as the killed import
    // below does.
    Result Run(const Strings& args) {
        return space_.Run(WithStore(store_, args), StorePassword(store_));
    }

    zrtest::TestStore store_;
    Workspace space_;
};

TEST_F(WholeDocumentTest, ADifferingDocumentIsReplacedOnlyWithReplaceAndOnlyWhole) {
    // The first two files hold the same elements and texts and differ in the XML declaration and
    // in the white space between elements, so the second must count as identical. The last one
    // never closes its title and cannot be parsed.
    space_.Write("old.xml", "<doc><title>Old</title><kw>one</kw></doc>");
    space_.Write("same.xml", "<?xml version=\"1.0\"?>\n<doc>\n  <title>Old</title>\n  <kw>one</kw>\n</doc>\n");
    space_.Write("new.xml", "<doc><title>New</title><kw>two</kw></doc>");
    space_.Write("broken.xml", "<doc><title>Broken</doc>");
    struct Target {
        const char* what;
        Strings select;   // the options that name it on import
        Strings exported; // and on export
    };
    // Both targets run on one store, so the order matters: the datasource /data/a is registered by
    // the first and exists already when the second adds the dataset roads to it. Import names the
    // datasource by its fields, export by its identity.
    const Target targets[] = {
        {"datasource", {"--server", "/data/a"}, {"--source", "/data/a"}},
        {"dataset",
         {"--server", "/data/a", "--dataset", "roads", "--type", "2", "--bounds", "0,1,1,0"},
         {"--source", "/data/a", "--dataset", "roads"}},
    };
    const auto with = [](Strings head, const Strings& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    for (const Target& target : targets) {
        SCOPED_TRACE(target.what);
        // Takes the file name inside the workspace and puts the target's options before the extra
        // ones, as in import old.xml --server /data/a --replace.
        const auto import = [&](const std::string& file, Strings extra = {}) {
            return Run(with(with({"import", space_.Path(file)}, target.select), extra));
        };
        const auto exportNow = [&] { return Run(with({"export"}, target.exported)); };
        ASSERT_EQ(import("old.xml").code, 0);
        // The export taken here is the yardstick for later comparisons. The file itself would not
        // do, since an export carries no XML declaration and may be laid out differently.
        const Result old = exportNow();
        ASSERT_EQ(old.code, 0) << Show(old);
        ASSERT_TRUE(Has(old.out, "Old"));

        struct Case {
            const char* file;
            Strings extra;
            int code;
            std::string says;     // on stdout, or on stderr for a failure
            bool becomesNew;
        };
        // The rows run in order on the same stored document. The first four must leave the old one
        // in place, and each is compared with the first export; the replacing row therefore has to
        // stay last, because any row after it would find the new document.
        const Case cases[] = {
            {"same.xml", {}, 0, "is stored already; nothing changed", false},
            {"same.xml", {"--replace"}, 0, "is stored already; nothing changed", false},
            {"new.xml", {}, 0,
             "is stored already, and the given document differs: --replace replaces it", false},
            {"broken.xml", {"--replace"}, 1, "cannot import", false},
            {"new.xml", {"--replace"}, 0, "Replaced the metadata of", true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.file) + (c.extra.empty() ? "" : " --replace"));
            const Result result = import(c.file, c.extra);
            EXPECT_EQ(result.code, c.code) << Show(result);
            // Outcomes are printed on stdout and failures on stderr, so the expected exit code
            // picks the stream to search.
            EXPECT_TRUE(Has(c.code == 0 ? result.out : result.err, c.says)) << Show(result);
            const Result exported = exportNow();
            ASSERT_EQ(exported.code, 0) << Show(exported);
            // Equality of the whole export also catches a partial change, such as a replaced title
            // beside the old keyword after broken.xml failed.
            if (!c.becomesNew) {
                EXPECT_EQ(exported.out, old.out) << "the stored document changed";
                continue;
            }
            EXPECT_TRUE(Has(exported.out, "New")) << exported.out;
            EXPECT_FALSE(Has(exported.out, "Old")) << exported.out;
        }
        // The same outcomes as JSON, the new document stored now.
        const std::pair<Strings, const char*> statuses[] = {
            {{"new.xml", "--json"}, "already active"},
            {{"old.xml", "--json"}, "differs"},
            {{"old.xml", "--replace", "--json"}, "replaced"},
            {{"old.xml", "--json"}, "already active"},
        };
        // Each row starts from what the one before left: new.xml is stored, so it is active and
        // old.xml differs; the third row puts old.xml back, and the fourth finds it active.
        for (const auto& [args, status] : statuses) {
            SCOPED_TRACE(args[0] + " " + args[1]);
            // The first string is the file, the rest are options, so the row with old.xml,
            // --replace and --json passes the last two as extra.
            const json answer = Json(import(args[0], Strings(args.begin() + 1, args.end())));
            EXPECT_EQ(answer["status"], status) << answer.dump();
        }
        // After going from old to new and back, the export must match the first one byte for byte.
        EXPECT_EQ(exportNow().out, old.out);
    }
}

TEST_F(WholeDocumentTest, LoadCountsDifferingDocumentsApartAndReplacesThemOnlyWithReplace) {
    for (const char* name : {"a", "b", "c"})
        space_.Write(std::string("cat/") + name + ".xml",
                     std::string("<doc><title>") + name + "</title></doc>");
    // Three files, three imports: this is the base from which the counts below are worked out.
    const json first = Json(Run({"load", space_.Path("cat"), "--json"}));
    ASSERT_EQ(first["imported"], 3) << first.dump();
    space_.Write("cat/b.xml", "<doc><title>b, revised</title></doc>");

    struct Case {
        Strings extra;
        int imported, active, differs, replaced;
    };
    // Only b.xml was rewritten, so a and c are active and b differs. The third row moves b from
    // differs to replaced, and from the fourth on all three are active. The counts of each row add
    // up to 3, so no file is dropped or counted twice.
    const Case cases[] = {
        {{}, 0, 2, 1, 0},
        {{}, 0, 2, 1, 0},   // still: nothing was replaced
        {{"--replace"}, 0, 2, 0, 1},
        {{"--replace"}, 0, 3, 0, 0},
        {{}, 0, 3, 0, 0},
    };
    for (const Case& c : cases) {
        Strings args = {"load", space_.Path("cat"), "--json"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const json summary = Json(Run(args));
        EXPECT_EQ(summary["imported"], c.imported) << summary.dump();
        EXPECT_EQ(summary["already_active"], c.active) << summary.dump();
        EXPECT_EQ(summary["differs"], c.differs) << summary.dump();
        EXPECT_EQ(summary["replaced"], c.replaced) << summary.dump();
        EXPECT_EQ(summary["failed"], 0) << summary.dump();
    }
    // The path of a loaded file serves as the source name here, and the export shows that the
    // revised text was really stored, not just counted.
    EXPECT_TRUE(Has(Run({"export", "--source", space_.Path("cat/b.xml")}).out, "b, revised"));

    // The text names them too.
    space_.Write("cat/c.xml", "<doc><title>c, revised</title></doc>");
    const Result text = Run({"load", space_.Path("cat")});
    // A differing document is an outcome and not a failure, so the exit code stays 0.
    EXPECT_EQ(text.code, 0) << Show(text);
    // Now c.xml is the one that differs, which leaves a and b active. The pattern also requires
    // the two lines to follow each other directly, while the width of the gap before the numbers
    // is free.
    EXPECT_TRUE(std::regex_search(text.out, std::regex(R"(already active +2\n  differs +1\n)")))
        << text.out;
    EXPECT_TRUE(Has(text.out, "stored already, and the given document differs: --replace replaces it"))
        << text.out;
    const Result replaced = Run({"load", space_.Path("cat"), "--replace"});
    EXPECT_TRUE(std::regex_search(replaced.out, std::regex(R"(  replaced +1\n)"))) << replaced.out;
}

// A document of sections of items, long enough for SQLite to commit it in
// several parts.
std::string LongDocument(int elements) {
    // Counts the root as one of the elements, so the items run from 1 to elements - 1: for 20000
    // the last is "text 19999". The final check of the killed import looks for exactly that
    // number.
    std::string xml = "<metadata>";
    for (int i = 1; i < elements; ++i) xml += "<item>text " + std::to_string(i) + "</item>";
    return xml + "</metadata>";
}

// Runs zrmeta with --trace and kills it right after the occurrence-th
// statement that starts with prefix; false when it ended before.
bool KillAtStatement(const Workspace& space, const Strings& args, const Environment& environment,
                     const std::string& prefix, int occurrence) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        // Set after the fork, so the variables reach zrmeta and leave the environment of the test
        // process alone.
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        // Leaves with _exit, because exit would run the handlers and flush the buffers copied from
        // the test process. The same holds when execv fails.
        if (chdir(space.Dir().c_str()) != 0) _exit(127);
        // The trace arrives on stderr, which becomes the pipe. Stdout goes to /dev/null, so the
        // child cannot stall on output that nobody reads.
        dup2(pipeEnds[1], 2);
        dup2(open("/dev/null", O_WRONLY), 1);
        dup2(open("/dev/null", O_RDONLY), 0);
        close(pipeEnds[0]);
        // The pointers refer to the strings in args, which live until execv replaces the process;
        // execv needs the closing null pointer.
        std::vector<char*> argv{const_cast<char*>(ZRMETA_BINARY)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(ZRMETA_BINARY, argv.data());
        _exit(127);
    }
    // The parent must drop its copy of the writing end. While it is open, the pipe never reports
    // its end, and getline would wait forever for a child that finished early.
    close(pipeEnds[1]);
    FILE* trace = fdopen(pipeEnds[0], "r");
    const std::string marker = "zrmeta: trace: " + prefix;
    int seen = 0;
    bool killed = false;
    char* line = nullptr;
    std::size_t size = 0;
    // The rows' statements are read at a bounded pace: with the pipe full
    // the import waits for its trace, and so lasts several of its parts
    // however fast the store writes.
    const std::string rows = "zrmeta: trace: Insert Into KyMetaData_";
    while (!killed && getline(&line, &size, trace) > 0) {
        // The counter moves only on a line that starts with the marker, since && skips it
        // otherwise. With occurrence 3 the first two matches fall through to the branch below,
        // where they are slowed down if they are row inserts, and the third kills.
        if (std::string(line).compare(0, marker.size(), marker) == 0 && ++seen >= occurrence) {
            kill(child, SIGKILL);
            killed = true;
        } else if (std::string(line).compare(0, rows.size(), rows) == 0) {
            usleep(300);
        }
    }
    // getline allocates the buffer and reuses it for each line, so it is released once, after the
    // loop.
    std::free(line);
    std::fclose(trace);
    int status = 0;
    // Collects the child so that no zombie stays behind. Sending the signal is not proof enough: a
    // child that had just ended by itself also accepts it, and only the wait status tells the two
    // apart.
    waitpid(child, &status, 0);
    return killed && WIFSIGNALED(status);
}

TEST_F(WholeDocumentTest, AnImportKilledWhileItStoresIsMarkedAndGivenOutByNothing) {
    // On SQLite after its first part, elsewhere among the inserts of its
    // one transaction.
    const bool parts = !store_.IsPostgres();
    // SQLite gets the far longer document because its import has to reach a second part before it
    // is killed; elsewhere a few inserts are enough.
    const int elements = parts ? 500000 : 20000;
    space_.Write("long.xml", LongDocument(elements));
    space_.Write("other.xml", "<metadata><item>text 1</item></metadata>");
    // Shares the text "text 1" with the long document, so the search further down would return two
    // datasources if the unfinished one were given out.
    ASSERT_EQ(Run({"import", space_.Path("other.xml"), "--server", "/data/other"}).code, 0);
    const Strings import =
        WithStore(store_, {"import", space_.Path("long.xml"), "--server", "/data/long", "--trace"});
    ASSERT_TRUE(KillAtStatement(space_, import, StorePassword(store_),
                                parts ? "Update KyMtDSRegister Set KyMtState = KyMtState"
                                      : "Insert Into KyMetaData_",
                                parts ? 2 : 3))
        << "the import ended before it was killed";

    const Result exported = Run({"export", "--source", "/data/long"});
    EXPECT_EQ(exported.code, 1) << Show(exported);
    EXPECT_TRUE(exported.out.empty()) << "part of a document came out";
    EXPECT_TRUE(Has(exported.err, "its import did not finish; import it again")) << exported.err;
    const Result item = Run({"get", "--source", "/data/long", "item"});
    EXPECT_EQ(item.code, 1) << Show(item);
    EXPECT_TRUE(Has(item.err, "its import did not finish")) << item.err;

    // Searches find the whole document only.
    const json found = Json(Run({"find", "label", "text 1", "--json"}));
    // Exactly one hit, although both documents contain the text.
    ASSERT_EQ(found["datasources"].size(), 1u) << found.dump();
    EXPECT_EQ(found["datasources"][0]["identity"], "/data/other");

    // Listed, marked.
    const json listed = Json(Run({"list", "--json"}));
    std::map<std::string, std::string> states;
    // Collected in a map, so the comparison ignores the order of the list but still fails on a
    // missing or additional datasource.
    for (const json& source : listed["datasources"]) states[source["identity"]] = source["state"];
    EXPECT_EQ(states, (std::map<std::string, std::string>{{"/data/long", "unfinished"},
                                                           {"/data/other", "whole"}}));
    const Result table = Run({"list"});
    EXPECT_TRUE(std::regex_search(table.out, std::regex(R"(/data/long +0 +unfinished )")))
        << table.out;
    EXPECT_TRUE(Has(table.out, "unfinished: its import did not finish")) << table.out;

    // Imported again, at once, whole.
    const Result again = Run({"import", space_.Path("long.xml"), "--server", "/data/long"});
    // No --replace is given: the unfinished document must not count as a stored one that differs,
    // and the answer is a plain "Imported".
    ASSERT_EQ(again.code, 0) << Show(again);
    EXPECT_TRUE(Has(again.out, "Imported")) << again.out;
    const Result whole = Run({"export", "--source", "/data/long"});
    ASSERT_EQ(whole.code, 0) << Show(whole);
    // The last item proves that the end was stored too. The "<" closes the number, so that a
    // longer one beginning with the same digits cannot match.
    EXPECT_TRUE(Has(whole.out, "text " + std::to_string(elements - 1) + "<")) << "cut";
    EXPECT_FALSE(Has(Run({"list"}).out, "unfinished"));
}

}  // namespace
}  // namespace zrtool
