#ifndef ZR_TEST_EXCHANGE_SUPPORT_H
#define ZR_TEST_EXCHANGE_SUPPORT_H

// Shared by the reading, import and export tests: engine objects, documents
// read back into trees, locale switching and failure injection in the store.

#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TestStore.h"
#include "ZrDataSource.h"
#include "ZrMarkup.h"
#include "ZrMtEngineType.h"

namespace zrtest {

// A datasource known by its location alone (engine type 14).
inline TAVO::TavoDsConnection FileSource(const std::string& location) {
    TAVO::TavoDsConnection record;
    record.engineType = ZRK::ZrMtEngine::kServerNamed;
    record.server = location.c_str();
    return record;
}

// A datasource whose Open fails.
class ClosedDataSource : public ZRK::ZrDataSource {
public:
    ClosedDataSource() : ZrDataSource(FileSource("/data/offline.shp"), "offline") {}
    unsigned char Open() override { return 0; }
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Element {
    std::string name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<Element> children;
};

inline void ReadElement(ZRK::ZrMarkup& markup, Element& element) {
    element.name = markup.GetTagName();
    element.text = markup.GetData();
    for (int i = 0; i < markup.GetAttribCount(); ++i) {
        const std::string name = markup.GetAttribName(i);
        element.attributes.emplace_back(name, markup.GetAttrib(name.c_str()));
    }
    while (markup.FindChildElem()) {
        markup.IntoElem();
        element.children.emplace_back();
        ReadElement(markup, element.children.back());
        markup.OutOfElem();
    }
}

// The element tree of a document text; adds a failure when it is not well formed.
inline Element ReadTree(const std::string& text) {
    Element root;
    ZRK::ZrMarkup markup;
    if (!markup.SetDoc(text)) {
        ADD_FAILURE() << "not well formed (" << markup.GetError() << "): " << text;
        return root;
    }
    if (!markup.GetXMLFileHeader().empty()) markup.MoveNextElem();
    ReadElement(markup, root);
    return root;
}

inline int CountElements(const Element& element) {
    int count = 1;
    for (const Element& child : element.children) count += CountElements(child);
    return count;
}

inline const Element* FindElement(const Element& element, const std::string& name) {
    if (element.name == name) return &element;
    for (const Element& child : element.children)
        if (const Element* found = FindElement(child, name)) return found;
    return nullptr;
}

// Switches the process locale for one scope.
class LocaleScope {
public:
    explicit LocaleScope(const char* name) : saved_(std::setlocale(LC_ALL, nullptr)) {
        if (!std::setlocale(LC_ALL, name)) ADD_FAILURE() << "locale " << name << " is missing";
    }
    ~LocaleScope() { std::setlocale(LC_ALL, saved_.c_str()); }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    std::string saved_;
};

inline const std::vector<const char*>& TestLocales() {
    static const std::vector<const char*> locales = {"C", "C.UTF-8"};
    return locales;
}

// Whether the store keeps bytes that are not UTF-8 (a GB2312 document's
// texts): a PostgreSQL store checks its texts and refuses them.
inline bool KeepsForeignBytes(const TestStore& store) { return !store.IsPostgres(); }

// Makes every insert into table fail once `condition` (a count over the table)
// reaches its threshold: the store itself refuses the row.
inline void RefuseInserts(TestStore& store, const std::string& table, const std::string& count,
                          int threshold) {
    const std::string limit = std::to_string(threshold);
    if (store.IsPostgres()) {
        store.Exec("Create Function zr_refuse() Returns trigger Language plpgsql As $$ Begin If (" +
                   count + ") >= " + limit +
                   " Then Raise Exception 'boom'; End If; Return New; End $$");
        store.Exec("Create Trigger zr_refuse Before Insert On " + table +
                   " For Each Row Execute Function zr_refuse()");
        return;
    }
    store.Exec("Create Trigger zr_refuse Before Insert On " + table + " When (" + count +
               ") >= " + limit + " Begin Select Raise(Abort, 'boom'); End");
}

inline void AcceptInserts(TestStore& store, const std::string& table) {
    if (store.IsPostgres()) {
        store.Exec("Drop Trigger zr_refuse On " + table);
        store.Exec("Drop Function zr_refuse()");
        return;
    }
    store.Exec("Drop Trigger zr_refuse");
}

}  // namespace zrtest

#endif
