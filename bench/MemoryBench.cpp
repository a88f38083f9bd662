/*
 * Imports one large document in a child process and sets the child's peak resident memory against
 * the size of the document. RunMemory writes the document, RunChild starts this program again with
 * --memory-child and gathers its standard output and resource usage, and RunMemoryChild does the
 * import on the other side. The two sides share nothing but the file paths and one printed line,
 * so the format printed there and the one scanned in RunMemory have to change together.
 */
#include "MemoryBench.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "BenchClock.h"
#include "BenchDocument.h"
#include "BenchStore.h"
#include "ZrMetaDatabase.h"

namespace zrbench {

namespace {

// The kernel keeps VmHWM as the highest resident size so far, in kB. For a line like "VmHWM:
// 9000 kB" stol skips the blanks, stops before the unit and gives 9000. Without such a line the
// result is -1.
long PeakResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// A descriptor pair closed on every path.
class Pipe {
public:
    Pipe() { ok_ = pipe(ends_) == 0; }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    // A copy would close the same descriptor numbers a second time, by then perhaps belonging to
    // something else.
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool Ok() const { return ok_; }
    int Read() const { return ends_[0]; }
    int Write() const { return ends_[1]; }
    void CloseRead() { Close(0); }
    void CloseWrite() { Close(1); }

private:
    void Close(int end) {
        if (ok_ && ends_[end] >= 0) close(ends_[end]);
        // Marks the end as closed, so the destructor can follow an explicit CloseWrite without
        // closing twice.
        ends_[end] = -1;
    }
    int ends_[2] = {-1, -1};
    bool ok_ = false;
};

// The defaults describe a child that did not run, so RunChild can return early at any failure and
// the caller's check still fails.
struct ChildOutcome {
    bool ran = false;
    int exitCode = -1;
    std::string output;
    long peakKb = 0;
    double seconds = 0.0;
};

ChildOutcome RunChild(const std::string& program, const std::string& storePath,
                      const std::string& documentPath) {
    ChildOutcome outcome;
    Pipe output;
    if (!output.Ok()) return outcome;
    // The seconds span the child's whole life: fork, program start, opening the store, import and
    // the counting of rows.
    const Stopwatch watch;
    const pid_t pid = fork();
    if (pid < 0) return outcome;
    if (pid == 0) {
        // The descriptor made by dup2 survives execl, so what the new program prints to standard
        // output ends up in the pipe.
        dup2(output.Write(), STDOUT_FILENO);
        execl(program.c_str(), program.c_str(), "--memory-child", storePath.c_str(),
              documentPath.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl failed. _exit skips the exit handlers and stdio buffers
        // inherited from the parent, which would otherwise run or be written twice; 127 then fails
        // the exit code test.
        _exit(127);
    }
    // The parent's own copy of the write end has to go first, or read would never report the end
    // of the output.
    output.CloseWrite();
    char buffer[256];
    ssize_t got;
    // Draining the pipe before waiting matters: a child that filled it would block in its write
    // while the parent blocked in wait4.
    while ((got = read(output.Read(), buffer, sizeof buffer)) > 0)
        outcome.output.append(buffer, static_cast<std::size_t>(got));
    int status = 0;
    struct rusage usage {};
    // wait4 reaps the child and returns the usage of this one process, where getrusage would
    // combine all children waited for.
    if (wait4(pid, &status, 0, &usage) != pid) return outcome;
    outcome.seconds = watch.Seconds();
    // A child ended by a signal counts as not run and keeps exit code -1.
    outcome.ran = WIFEXITED(status);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.peakKb = usage.ru_maxrss;
    return outcome;
}

// A document of about `megabytes`, sized from the bytes per element of a sample.
std::size_t ElementsFor(double megabytes) {
    // If the sample came to 5,000,000 bytes, that is 250 bytes per element, and 50 MB would need
    // 200,000 elements.
    constexpr std::size_t kSample = 20000;
    const double bytesPerElement =
        static_cast<double>(MakeIsoDocument(kSample, 7).ToXml().size()) / kSample;
    return static_cast<std::size_t>(megabytes * 1e6 / bytesPerElement);
}

}  // namespace

void RunMemory(const MemoryOptions& options, Report& report) {
    const std::size_t elements = ElementsFor(options.megabytes);
    const std::string documentPath = options.workDir + "/memory.xml";
    const std::string storePath = options.workDir + "/memory.db";
    std::size_t documentBytes = 0;
    {
        // The inner scope releases the text before the child starts; the byte count is what later
        // lines need.
        const std::string xml = MakeIsoDocument(elements, 50).ToXml();
        documentBytes = xml.size();
        report.Check("write the memory document", WriteFile(documentPath, xml));
    }

    const ChildOutcome child = RunChild(options.program, storePath, documentPath);
    // -1 cannot equal the element count, so output that does not parse fails the check below.
    long long rows = -1;
    int imported = 0;
    long baselineKb = 0;
    // Searching for the word lets other output come before the result line.
    const std::size_t said = child.output.find("imported");
    if (said != std::string::npos)
        std::sscanf(child.output.c_str() + said, "imported %d rows %lld baseline_kb %ld", &imported,
                    &rows, &baselineKb);
    report.Check("memory import ran and stored every element",
                 child.ran && child.exitCode == 0 && imported == 1 &&
                     rows == static_cast<long long>(elements),
                 "child said: " + child.output);

    const double documentMb = documentBytes / 1e6;
    // ru_maxrss counts units of 1,024 bytes, the document is in millions of bytes. A peak of
    // 195,313 kB is about 200 MB, which for a 50 MB document is a ratio of 4.
    const double peakMb = child.peakKb * 1024.0 / 1e6;
    Line line = Measured("memory sqlite",
              "import of a " + std::to_string(static_cast<int>(documentMb + 0.5)) + " MB document (" +
                  Grouped(static_cast<long long>(elements)) + " elements)",
              peakMb, "MB peak RSS");
    line.reference = documentMb;
    line.referenceWhat = "MB document";
    line.ratio = peakMb / documentMb;
    line.ratioWhat = "x the document";
    line.target = "<= 4";
    line.verdict = AtMost(line.ratio, 4.0);
    report.Add(line);
    report.Add(Measured("memory sqlite", "process before the import (store open)", baselineKb * 1024.0 / 1e6,
                "MB peak RSS"));
    report.Add(Measured("memory sqlite", "import time of that document", child.seconds, "s"));

    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::remove((storePath + suffix).c_str());
    std::remove(documentPath.c_str());
}

int RunMemoryChild(const std::string& storePath, const std::string& documentPath) {
    // Declared before db, so it is destroyed after it and the store's file outlasts the library's
    // connection.
    std::unique_ptr<BenchStore> store = BenchStore::Sqlite(storePath);
    ZRK::ZrMetaDatabase db;
    if (!db.CreateMtDataBase(store->Record())) {
        // Keeps the shape of the success line, so the parent scans it as an import that failed and
        // shows the reason with it.
        std::printf("imported 0 rows -1 baseline_kb 0 (store: %s)\n", db.GetLastError().Cstr());
        return 1;
    }
    // The high-water mark cannot fall, so the baseline has to be taken before the import raises
    // it.
    const long baselineKb = PeakResidentKb();
    TAVO::TavoDsConnection record;
    record.engineType = ZRK::ZrMtEngine::kSqlServer;
    record.driver = "SQL Server";
    record.server = "gis-bench-01";
    record.database = "memory";
    record.user = "bench";
    ZRK::ZrDataSource source(record, "Benchmark catalogue");
    TAVO::TavoString path(documentPath.c_str());
    const int imported = db.ImportMetaData(&source, path);
    const std::string table = store->TableOf(IdentityOf(source.GetConnectionInfo()));
    // An unregistered datasource has no table name to select from; -1 reports that without running
    // a broken statement.
    const long long rows = table.empty() ? -1 : store->Count("Select Count(1) From " + table);
    std::printf("imported %d rows %lld baseline_kb %ld\n", imported, rows, baselineKb);
    std::fflush(stdout);
    return imported == 1 ? 0 : 1;
}

}  // namespace zrbench
