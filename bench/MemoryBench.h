#ifndef ZR_BENCH_MEMORY_H
#define ZR_BENCH_MEMORY_H

// Peak resident memory of one large import, measured in a process of its own
// so that nothing else the benchmark did is counted.

#include <string>

#include "BenchReport.h"

namespace zrbench {

struct MemoryOptions {
    double megabytes = 50.0;   // size of the generated document
    std::string workDir;
    std::string program;       // this program, started again as the child
};

void RunMemory(const MemoryOptions& options, Report& report);

// The child's side: imports the document into a new SQLite store and prints
// one line "imported <flag> rows <n> baseline_kb <kb>". Returns the exit code.
int RunMemoryChild(const std::string& storePath, const std::string& documentPath);

}  // namespace zrbench

#endif
