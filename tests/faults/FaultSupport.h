#ifndef ZR_TEST_FAULT_SUPPORT_H
#define ZR_TEST_FAULT_SUPPORT_H

// What the fault, concurrency and hostile-document tests share: documents of
// a known shape, engine objects, child processes and control of the server.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TavoDsConnection.h"
#include "TestStore.h"
#include "ZrDataSource.h"
#include "ZrMetaDatabase.h"

namespace zrtest {

// A well-formed metadata document with exactly `elements` elements (at least
// 1): a root with sections of items, each item with an attribute and a text.
std::string MetadataDocument(int elements, const std::string& tag = "item");

// A datasource whose identity is the text `name` alone (engine type 14).
std::unique_ptr<ZRK::ZrDataSource> MakeSource(const std::string& name);
std::unique_ptr<ZRK::ZrDataset> MakeDataset(ZRK::ZrDataSource& source, const std::string& name);

// The metadata table the store registered for a datasource, or empty text.
std::string TableOf(TestStore& store, const std::string& sourceName);
// True when no value of `column` occurs twice in `table` (and the table can
// be read): no row number was taken twice.
bool ColumnIsUnique(TestStore& store, const std::string& table, const std::string& column);

// A forked child running body. Its exit status is 0 when body raised no test
// failure, 1 when it did, 128 + signal when it died. With dropPrivileges a
// child of root becomes the user nobody first, for whom file modes count.
// A child still running at destruction is killed.
class ChildProcess {
public:
    explicit ChildProcess(const std::function<void()>& body, bool dropPrivileges = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits for the child's end; -1 when there is no child.
    int Wait();

private:
    pid_t pid_ = -1;
};

// Runs body in a child and waits for it: the child's exit status.
int RunInChild(const std::function<void()>& body, bool dropPrivileges = false);

// Runs each body in a child of its own; all wait at one gate that opens once
// every child has started, so their work overlaps. The children's exit
// statuses, in the order of bodies.
std::vector<int> RunAtOnce(const std::vector<std::function<void()>>& bodies);

// The PostgreSQL server of the run (ZR_TEST_PG_CTL). Stop is as sudden as a
// crash; the destructor brings a stopped server back, so a failing test does
// not leave the rest of the suite without one.
class ServerControl {
public:
    ServerControl() = default;
    ~ServerControl();
    ServerControl(const ServerControl&) = delete;
    ServerControl& operator=(const ServerControl&) = delete;

    static bool Available();
    bool Stop();
    bool Start();
    bool Stopped() const { return stopped_; }

private:
    bool stopped_ = false;
};

// Ends, from the server side, every session the role has open; returns how
// many it ended.
int TerminateSessions(const std::string& role);

}  // namespace zrtest

#endif
