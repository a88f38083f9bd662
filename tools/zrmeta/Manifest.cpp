/*
 * Builds a LoadPlan, either from a JSON manifest or from the XML files of one folder. For a
 * manifest, control runs down through ReadPlan, ReadDatasource and ReadDataset, which check the
 * shape of a value before they read its members and pass along a text saying where in the manifest
 * they are. A fault below travels up as an EntryError holding that place, and ReadManifest turns
 * it into an OperationError headed by the file's path. The rules shared with the command line come
 * from Options.cpp, and their UsageError is caught here and given a place too. ScanFolder reads no
 * document's content: it sorts names into datasources and left-out entries.
 */
#include "Manifest.h"

#include "ZrFileStdio.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "Failure.h"
#include "Files.h"
#include "Identity.h"
#include "Options.h"

namespace zrmeta {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A fault at a place in the manifest; ReadManifest adds the file name.
struct EntryError {
    // Empty for a fault of the manifest as a whole, in which case ReadManifest prints no place.
    std::string where;
    std::string message;
};

// Callers rely on this not returning: Required, for one, dereferences its iterator right after the
// check that calls it.
[[noreturn]] void Fail(const std::string& where, const std::string& message) {
    throw EntryError{where, message};
}

// The top level has an empty place, so a key there stands alone; otherwise "datasources[1]" and
// "bounds" give "datasources[1].bounds".
std::string Member(const std::string& where, const std::string& key) {
    return where.empty() ? key : where + "." + key;
}

// Refuses misspelt keys that the readers would otherwise pass over, such as "record" for the
// optional "records". Callers check that the value is an object first, because items() on an array
// yields its indexes as keys.
void CheckKeys(const json& object, const std::string& where, const std::set<std::string>& known) {
    for (const auto& item : object.items())
        if (!known.count(item.key())) Fail(where, "unknown key '" + item.key() + "'");
}

// Checks presence, not type. The reference points into the given object, so it is good only as
// long as that object lives.
const json& Required(const json& object, const std::string& where, const std::string& key) {
    const auto found = object.find(key);
    if (found == object.end()) Fail(where, "missing '" + key + "'");
    return *found;
}

// An absent optional key and an empty string both come back as "", so callers cannot tell them
// apart. A key that is present with null is not absent: it is refused as a wrong type.
std::string Text(const json& object, const std::string& where, const std::string& key,
                 bool required) {
    const auto found = object.find(key);
    if (found == object.end()) {
        if (required) Fail(where, "missing '" + key + "'");
        return {};
    }
    if (!found->is_string())
        Fail(Member(where, key), std::string("expected a string, got ") + found->type_name());
    return found->get<std::string>();
}

// The fallback stands for an absent key only and is not held against the lowest value. A number
// written with a fraction, such as 3.0, is refused even though its value is whole.
int Integer(const json& object, const std::string& where, const std::string& key, int fallback,
            long long lowest) {
    const auto found = object.find(key);
    if (found == object.end()) return fallback;
    if (!found->is_number_integer())
        Fail(Member(where, key), std::string("expected an integer, got ") + found->type_name());
    // Large unsigned values are capped before the range check, because a plain cast would wrap
    // them: 18446744073709551615 would become -1 and pass where negative values are allowed.
    // Capped to LLONG_MAX it exceeds INT_MAX and is refused, though the message then shows the
    // capped number.
    const long long value = found->is_number_unsigned()
                                ? static_cast<long long>(std::min<unsigned long long>(
                                      found->get<unsigned long long>(), LLONG_MAX))
                                : found->get<long long>();
    if (value < lowest || value > INT_MAX)
        Fail(Member(where, key), "expected an integer from " + std::to_string(lowest) + " to " +
                                     std::to_string(INT_MAX) + ", got " + std::to_string(value));
    return static_cast<int>(value);
}

double Number(const json& object, const std::string& where, const std::string& key) {
    const json& value = Required(object, where, key);
    if (!value.is_number())
        Fail(Member(where, key), std::string("expected a number, got ") + value.type_name());
    return value.get<double>();
}

// Takes the whole dataset rather than its bounds member, so that a missing member is reported at
// the dataset and a bad edge at "....bounds".
TAVO::TavoRect2D Bounds(const json& dataset, const std::string& where) {
    const std::string at = Member(where, "bounds");
    const json& bounds = Required(dataset, where, "bounds");
    if (!bounds.is_object())
        Fail(at, std::string("expected an object with left, top, right and bottom, got ") +
                     bounds.type_name());
    CheckKeys(bounds, at, {"left", "top", "right", "bottom"});
    const TAVO::TavoRect2D rectangle(Number(bounds, at, "left"), Number(bounds, at, "top"),
                                     Number(bounds, at, "right"), Number(bounds, at, "bottom"));
    try {
        // The message from CheckBounds already begins with "bounds", so the fault is placed at the
        // dataset, not at its bounds, to avoid naming them twice.
        CheckBounds(rectangle, "bounds");
    } catch (const UsageError& error) {
        Fail(where, error.what());
    }
    return rectangle;
}

// Relative names count from the manifest's folder, not the working folder: base "maps" and
// "../a.xml" give "a.xml". The normalising works on the text alone and does not look at the disk
// or resolve links.
std::string DocumentPath(const fs::path& base, const std::string& document) {
    const fs::path path(document);
    return (path.is_absolute() ? path : base / path).lexically_normal().string();
}

const json& List(const json& object, const std::string& where, const std::string& key) {
    // Static, so that the reference returned for an absent list stays valid after the call.
    static const json empty = json::array();
    const auto found = object.find(key);
    if (found == object.end()) return empty;
    if (!found->is_array())
        Fail(Member(where, key), std::string("expected a list, got ") + found->type_name());
    return *found;
}

// Checks the members in a fixed order and stops at the first fault, so a dataset with several
// faults reports one at a time.
DatasetEntry ReadDataset(const json& dataset, const std::string& where, const fs::path& base) {
    if (!dataset.is_object()) Fail(where, std::string("expected an object, got ") + dataset.type_name());
    CheckKeys(dataset, where, {"name", "type", "records", "bounds", "document"});
    DatasetEntry entry;
    entry.where = where;
    entry.name = Text(dataset, where, "name", true);
    try {
        CheckDatasetName(entry.name, "name");
    } catch (const UsageError& error) {
        Fail(where, error.what());
    }
    // Integer would quietly use its fallback for an absent type, so presence is demanded first.
    // The records count has no such check and is 0 when left out.
    Required(dataset, where, "type");
    entry.type = Integer(dataset, where, "type", 0, INT_MIN);
    entry.records = Integer(dataset, where, "records", 0, 0);
    entry.bounds = Bounds(dataset, where);
    entry.document = DocumentPath(base, Text(dataset, where, "document", true));
    return entry;
}

DatasourceEntry ReadDatasource(const json& datasource, const std::string& where,
                               const fs::path& base) {
    if (!datasource.is_object())
        Fail(where, std::string("expected an object, got ") + datasource.type_name());
    CheckKeys(datasource, where,
              {"engine", "server", "database", "driver", "user", "description", "document",
               "datasets"});
    SourceOptions fields;
    // The fallback is the default of SourceOptions, so a manifest and the command line agree on
    // the engine when none is named.
    fields.engine = Integer(datasource, where, "engine", fields.engine, 0);
    fields.server = Text(datasource, where, "server", true);
    fields.database = Text(datasource, where, "database", false);
    fields.driver = Text(datasource, where, "driver", false);
    fields.user = Text(datasource, where, "user", false);
    DatasourceEntry entry;
    entry.where = where;
    entry.description = Text(datasource, where, "description", false);
    try {
        // The empty prefix makes messages quote manifest keys, as in 'server', instead of options.
        // An empty server passes Text above, since the key is there, and is refused here.
        entry.record = SourceRecord(fields, "");
        CheckDescriber(entry.description, "description");
    } catch (const UsageError& error) {
        Fail(where, error.what());
    }
    entry.document = DocumentPath(base, Text(datasource, where, "document", true));

    const json& datasets = List(datasource, where, "datasets");
    // Names need to be unique within one datasource only; two datasources may each have a dataset
    // of the same name. The comparison is exact, so case matters.
    std::set<std::string> names;
    for (std::size_t i = 0; i < datasets.size(); ++i) {
        const std::string at = Member(where, "datasets[" + std::to_string(i) + "]");
        DatasetEntry dataset = ReadDataset(datasets[i], at, base);
        // The set takes a copy of the name, and this must come before the dataset is moved into
        // the entry.
        if (!names.insert(dataset.name).second)
            Fail(at, "dataset '" + dataset.name + "' is listed twice in this datasource");
        entry.datasets.push_back(std::move(dataset));
    }
    return entry;
}

LoadPlan ReadPlan(const json& manifest, const std::string& origin, const fs::path& base) {
    if (!manifest.is_object()) Fail("", "the manifest must be an object with a 'datasources' list");
    CheckKeys(manifest, "", {"datasources"});
    // List takes an absent key for an empty list, so without this line a manifest of "{}" would
    // pass as a plan with nothing to do. An explicit empty list does pass.
    Required(manifest, "", "datasources");
    const json& datasources = List(manifest, "", "datasources");
    LoadPlan plan;
    plan.origin = origin;
    std::map<std::string, std::string> seen;   // identity -> where
    for (std::size_t i = 0; i < datasources.size(); ++i) {
        const std::string where = "datasources[" + std::to_string(i) + "]";
        DatasourceEntry entry = ReadDatasource(datasources[i], where, base);
        const std::string identity = IdentityOf(entry.record);
        // When the identity is already there, emplace changes nothing and hands back the first
        // entry, whose place goes into the message.
        const auto [earlier, fresh] = seen.emplace(identity, where);
        if (!fresh)
            Fail(where, "the same datasource as " + earlier->second + " ('" + identity + "')");
        plan.datasources.push_back(std::move(entry));
    }
    return plan;
}

// nlohmann counts from the start of the text; people count lines.
std::string Position(const std::string& text, std::size_t byte) {
    const std::size_t end = std::min(byte == 0 ? 0 : byte - 1, text.size());
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// "[json.exception.parse_error.101] parse error at line 7, column 3: syntax
// error ..." -> "syntax error ...".
std::string ParseMessage(const std::string& what) {
    // The search does not stop at the bracketed "parse_error", which has an underscore. Starting
    // the colon search from here skips the prefix, and a message without ": " is kept whole.
    const std::size_t start = what.find("parse error");
    const std::size_t colon = what.find(": ", start == std::string::npos ? 0 : start);
    return colon == std::string::npos ? what : what.substr(colon + 2);
}

// Letter case is ignored, so "A.XML" counts. A file named just ".xml" does not, since the
// filesystem library sees that as a name without an extension.
bool HasXmlExtension(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".xml";
}

}  // namespace

// Each datasource has a document of its own besides those of its datasets: two datasources with
// three and no datasets make 1 + 3 + 1 + 0 = 5.
std::size_t LoadPlan::DocumentCount() const {
    std::size_t count = 0;
    for (const DatasourceEntry& datasource : datasources) count += 1 + datasource.datasets.size();
    return count;
}

LoadPlan ReadManifest(const std::string& path) {
    // An empty answer means the file can be read; otherwise the reason goes into the message
    // before any reading is tried.
    const std::string why = WhyUnreadable(path);
    if (!why.empty()) throw OperationError("cannot read '" + path + "': " + why);
    const std::string text = ReadWholeFile(path);
    json manifest;
    try {
        manifest = json::parse(text);
    } catch (const json::parse_error& error) {
        throw OperationError(path + ": " + Position(text, error.byte) + ": " +
                             ParseMessage(error.what()));
    }
    try {
        return ReadPlan(manifest, path, fs::path(path).parent_path());
    } catch (const EntryError& error) {
        throw OperationError(path + ": " + (error.where.empty() ? "" : error.where + ": ") +
                             error.message);
    }
}

LoadPlan ScanFolder(const std::string& folder) {
    LoadPlan plan;
    std::vector<fs::path> documents;
    std::error_code failure;
    // The error_code forms do not throw. A failure to open the folder or to advance ends the loop
    // just as the last entry does, so the check after the loop is what tells a broken scan from a
    // finished one.
    for (fs::directory_iterator it(folder, failure), end; !failure && it != end;
         it.increment(failure)) {
        // This text later becomes the server of the record, so normalising makes "./maps" and
        // "maps" yield the same "maps/a.xml".
        const fs::path entry = it->path().lexically_normal();
        if (!HasXmlExtension(entry)) {
            plan.leftOut.push_back({entry.string(), "not an *.xml document"});
            continue;
        }
        // Told without opening the entry, which a FIFO would block.
        const std::string problem = ZRK::ZrFileStdio::RegularFileProblem(entry.c_str());
        if (problem.empty())
            documents.push_back(entry);
        else
            plan.leftOut.push_back({entry.string(), problem});
    }
    if (failure) throw OperationError("cannot read the folder '" + folder + "': " + failure.message());
    // Directory order is unspecified, so both lists are sorted to make runs repeatable. This one
    // is sorted before the check for no documents, whose message prints it.
    std::sort(plan.leftOut.begin(), plan.leftOut.end(),
              [](const LeftOut& a, const LeftOut& b) { return a.entry < b.entry; });
    if (documents.empty()) {
        std::string message = "the folder '" + folder + "' holds no *.xml documents";
        for (const LeftOut& out : plan.leftOut) message += "\n  left out " + out.entry + ": " + out.reason;
        throw OperationError(message);
    }
    std::sort(documents.begin(), documents.end());

    plan.origin = folder;
    for (const fs::path& document : documents) {
        DatasourceEntry entry;
        entry.where = document.string();
        entry.document = document.string();
        SourceOptions fields;
        fields.server = entry.document;
        // One refused document does not stop the scan: its reason is kept in the entry, whose
        // record stays at its defaults, and the remaining documents are still planned. Code that
        // uses the plan has to look at invalid before it uses the record.
        try {
            entry.record = SourceRecord(fields, "");
        } catch (const UsageError& error) {
            entry.invalid = error.what();
        }
        plan.datasources.push_back(std::move(entry));
    }
    return plan;
}

}  // namespace zrmeta
