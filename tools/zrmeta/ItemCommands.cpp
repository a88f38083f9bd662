/*
 * Provides the commands get, set, describe and delete, which work on metadata the store already
 * holds. AddItemCommands ties the options of each command to a struct, and the command's callback
 * passes that struct to the matching Run function. Each Run function checks its options before it
 * creates a session, then looks up the datasource, does its work and prints JSON or plain text.
 * Problems leave as exceptions: UsageError for options that do not fit together, OperationError
 * when the store yields or accepts nothing.
 */
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include "Catalog.h"
#include "Commands.h"
#include "Failure.h"
#include "Options.h"
#include "Output.h"
#include "Session.h"

namespace zrmeta {

namespace {

// Serves both get and set; get has no value option and leaves that field empty.
struct ItemOptions {
    std::string item;
    std::string value;
    SourceOptions source;
    std::string dataset;
    // Filled in while the commands are set up, and dereferenced by the Run functions without a
    // null check. Its count() tells an option that was given from one left out, which the text
    // alone cannot do when it is empty.
    CLI::Option* datasetOption = nullptr;
};

struct DescribeOptions {
    SourceOptions source;
    std::string describer;
    std::string dataset;
    // 0 is a valid new count as well as the default, so recordsOption decides whether the count
    // changes, not this value.
    int records = 0;
    // Has no option pointer beside it: an empty text counts as not given.
    std::string bounds;
    std::string rename;
    CLI::Option* describerOption = nullptr;
    CLI::Option* datasetOption = nullptr;
    CLI::Option* recordsOption = nullptr;
    CLI::Option* renameOption = nullptr;
};

struct DeleteOptions {
    SourceOptions source;
    std::string dataset;
    CLI::Option* datasetOption = nullptr;
};

// Goes by whether the option was given, not by its text, so that an empty name reaches the name
// check as well. The code after it takes an empty name to mean the datasource itself, which for
// delete would be a different target.
void CheckDatasetOption(const CLI::Option* option, const std::string& name) {
    if (option->count()) CheckDatasetName(name, "--dataset");
}

// The record through which an item of the datasource, or of one of its datasets, is read.
ZRK::ZrMetaData ItemOwner(Session& session, const Datasource& source, const std::string& dataset) {
    // Either registration is handed back as a plain ZrMetaData, so get and set read an item the
    // same way for both kinds of owner.
    if (dataset.empty()) return source.registration;
    return FindDataset(session, source, dataset);
}

std::string OwnerLabel(const Datasource& source, const std::string& dataset) {
    return dataset.empty() ? Quoted(source.identity) : DatasetLabel(source, dataset);
}

// The one command here that opens the session for reading; set, describe and delete open it for
// changes.
void RunGet(const GlobalOptions& global, const ItemOptions& options) {
    CheckDatasetOption(options.datasetOption, options.dataset);
    if (options.item.empty()) throw UsageError("the item name is empty");
    CheckSourceGiven(options.source);
    Session session(global);
    session.OpenForReading();
    const Datasource source = FindDatasource(session, options.source);
    ZRK::ZrMetaData owner = ItemOwner(session, source, options.dataset);
    TAVO::TavoString item(options.item);
    // An empty text alone does not tell why nothing came back, so the owner's last error is
    // fetched right after this read and looked at together with the value.
    const std::string value = owner.GetItemValue(item).Str();
    // A document that is not whole gives no item, and says why.
    const std::string why = owner.GetLastError().Str();
    // The error counts only when the value is empty: text that was read is printed even if an
    // error text is present.
    if (value.empty() && !why.empty())
        throw OperationError("no item of " + OwnerLabel(source, options.dataset) +
                             " is given out: " + why);
    // An item that is missing and one whose text is empty read the same.
    if (value.empty())
        throw OperationError("no text is stored under item " + Quoted(options.item) + " of " +
                             OwnerLabel(source, options.dataset) + " (no such item, or it is empty)");
    if (global.json)
        PrintJson(std::cout, {{"source", source.identity},
                              {"dataset", NullIfEmpty(options.dataset)},
                              {"item", options.item},
                              {"value", value}});
    else
        std::cout << value << '\n';
}

// Updates first and looks afterwards. The owner record is fetched before the update and then used
// to read the item back, because a successful update does not prove that a row matched.
void RunSet(const GlobalOptions& global, const ItemOptions& options) {
    CheckDatasetOption(options.datasetOption, options.dataset);
    if (options.item.empty()) throw UsageError("the item name is empty");
    CheckSourceGiven(options.source);
    Session session(global);
    session.OpenForChanges();
    const Datasource source = FindDatasource(session, options.source);
    ZRK::ZrMetaData owner = ItemOwner(session, source, options.dataset);
    // A modifiable copy, since source is const; the describe functions copy the record in the same
    // way before they call the store.
    TAVO::TavoDsConnection record = source.record;
    TAVO::TavoString item(options.item);
    TAVO::TavoString value(options.value);
    const std::string label = OwnerLabel(source, options.dataset);
    if (!session.Store().UpdateMetaData(record, item, value, TAVO::TavoString(options.dataset)))
        throw OperationError("cannot change item " + Quoted(options.item) + " of " + label + ": " +
                             session.Reason("the store refused the change"));
    // The store reports success for an update that found no row.
    if (!options.value.empty() && owner.GetItemValue(item).IsEmpty())
        throw OperationError("no item " + Quoted(options.item) + " is stored for " + label +
                             "; nothing changed");
    if (global.json)
        PrintJson(std::cout, {{"source", source.identity},
                              {"dataset", NullIfEmpty(options.dataset)},
                              {"item", options.item},
                              {"value", options.value},
                              {"status", "updated"}});
    else
        std::cout << "Set every item " << Quoted(options.item) << " of " << label << ".\n";
}

// Sends back the whole registration as it was looked up, with the describer alone exchanged, so
// the other fields keep their stored values.
void DescribeDatasource(Session& session, const Datasource& source, const std::string& describer) {
    ZRK::ZrDsMetaData update = source.registration;
    update.dsDescriber = describer;
    TAVO::TavoDsConnection record = source.record;
    if (!session.Store().UpdateMetaInfo(record, update))
        throw OperationError("cannot change the describer of " + Quoted(source.identity) + ": " +
                             session.Reason("the store refused the change"));
}

// Starts from the dataset's current register row and overwrites the fields whose options were
// given. With --records 1840 alone, the stored name and bounds go back unchanged beside the new
// count.
void DescribeDataset(Session& session, const Datasource& source, const DescribeOptions& options) {
    ZRK::ZrDtMetaData update = FindDataset(session, source, options.dataset);
    if (options.recordsOption->count()) update.recordCount = options.records;
    // The library renames the dataset's metadata rows with its register row.
    if (options.renameOption->count()) update.dataName = options.rename;
    if (!options.bounds.empty()) {
        const TAVO::TavoRect2D bounds = ParseBounds(options.bounds, "--bounds", false);
        update.boundLeft = bounds.left;
        update.boundTop = bounds.top;
        update.boundRight = bounds.right;
        update.boundBottom = bounds.bottom;
    }
    TAVO::TavoDsConnection record = source.record;
    // The row is addressed by its present name; a new name travels only in update.dataName. Using
    // the new name here would look for a row that does not exist yet.
    TAVO::TavoString name(options.dataset);
    if (!session.Store().UpdateMetaInfo(record, name, update))
        throw OperationError("cannot change the register row of " +
                             DatasetLabel(source, options.dataset) + ": " +
                             session.Reason("the store refused the change"));
}

// The presence of --dataset picks one of two option groups that exclude each other: --records,
// --bounds and --rename with it, --describer without it. Options of the wrong group are refused
// rather than ignored, and at least one change has to be given.
void RunDescribe(const GlobalOptions& global, const DescribeOptions& options) {
    const bool dataset = options.datasetOption->count() > 0;
    if (dataset) {
        CheckDatasetName(options.dataset, "--dataset");
        if (options.describerOption->count())
            throw UsageError(
                "--describer belongs to the datasource; a dataset takes --records, --bounds and "
                "--rename");
        if (!options.recordsOption->count() && options.bounds.empty() &&
            !options.renameOption->count())
            throw UsageError("say what changes: --records, --bounds, --rename or several");
        if (options.renameOption->count()) CheckDatasetName(options.rename, "--rename");
        // Called for its check alone, with the result dropped, so that a bad text is refused
        // before the store is opened. DescribeDataset parses the same text again for its values.
        if (!options.bounds.empty()) ParseBounds(options.bounds, "--bounds", false);
    } else {
        if (options.recordsOption->count() || !options.bounds.empty() ||
            options.renameOption->count())
            throw UsageError("--records, --bounds and --rename describe a dataset: add --dataset NAME");
        if (!options.describerOption->count()) throw UsageError("say what changes: --describer TEXT");
        CheckDescriber(options.describer, "--describer");
    }
    CheckSourceGiven(options.source);
    Session session(global);
    session.OpenForChanges();
    const Datasource source = FindDatasource(session, options.source);
    if (dataset)
        DescribeDataset(session, source, options);
    else
        DescribeDatasource(session, source, options.describer);
    // Built from the --dataset name, so after a rename the message still shows the name the
    // dataset had before; the JSON output does the same.
    const std::string label =
        dataset ? DatasetLabel(source, options.dataset) : Quoted(source.identity);
    if (global.json)
        PrintJson(std::cout, {{"source", source.identity},
                              {"dataset", NullIfEmpty(options.dataset)},
                              {"status", "updated"}});
    else
        std::cout << (dataset ? "Updated the register row of " : "Updated the describer of ")
                  << label << ".\n";
}

// The store deletes by object, not by name, so the library objects are rebuilt here from what was
// looked up.
void RunDelete(const GlobalOptions& global, const DeleteOptions& options) {
    CheckDatasetOption(options.datasetOption, options.dataset);
    CheckSourceGiven(options.source);
    Session session(global);
    session.OpenForChanges();
    const Datasource target = FindDatasource(session, options.source);
    // Declared outside the branches because both need it: it is the thing to delete when no
    // dataset is named, and the parent of the dataset otherwise.
    ZRK::ZrDataSource source(target.record, "");
    bool deleted = false;
    if (options.dataset.empty()) {
        deleted = session.Store().DeleteMetaData(&source);
    } else {
        // The lookup supplies the type, bounds and record count that the dataset's constructor
        // asks for. The dataset is built on a pointer to source, which has to stay alive until the
        // deletion has returned.
        const ZRK::ZrDtMetaData registered = FindDataset(session, target, options.dataset);
        ZRK::ZrDataset dataset(&source, options.dataset, registered.dtType,
                               TAVO::TavoRect2D(registered.boundLeft, registered.boundTop,
                                                registered.boundRight, registered.boundBottom),
                               registered.recordCount);
        deleted = session.Store().DeleteMetaData(&dataset);
    }
    const std::string label = OwnerLabel(target, options.dataset);
    if (!deleted)
        throw OperationError("cannot delete the metadata of " + label + ": " +
                             session.Reason("the store refused the deletion"));
    if (global.json)
        PrintJson(std::cout, {{"source", target.identity},
                              {"dataset", NullIfEmpty(options.dataset)},
                              {"status", "deleted"}});
    else if (options.dataset.empty())
        std::cout << "Deleted the metadata of " << label
                  << "; its datasets keep theirs, and it stays listed until imported again.\n";
    else
        std::cout << "Deleted " << label << ".\n";
}

// Returns the option so that the caller can keep it and later ask for its count().
CLI::Option* AddDatasetOption(CLI::App& command, std::string& name, const char* description) {
    return command.add_option("--dataset", name, description);
}

}  // namespace

// CLI11 writes the parsed values into the bound variables after this function has returned. The
// option structs are therefore held by shared pointers, and the copy in each callback keeps its
// struct alive. The global options are captured by reference, so that object has to outlive the
// callbacks.
void AddItemCommands(CommandSet& commands) {
    const GlobalOptions& global = commands.Global();
    CLI::App& app = commands.App();

    auto get = std::make_shared<ItemOptions>();
    CLI::App* getting = commands.Add(app, "get", "Print the text of one metadata item",
                                     [&global, get] { RunGet(global, *get); });
    getting->add_option("item", get->item, "Item (element) name, e.g. title; a LIKE pattern")
        ->required();
    AddSourceOptions(*getting, get->source);
    // Assigned after the callback was made, yet visible to it, because the callback holds a
    // pointer to the struct and not a copy of its fields.
    get->datasetOption = AddDatasetOption(*getting, get->dataset, "An item of this dataset instead");

    auto set = std::make_shared<ItemOptions>();
    CLI::App* setting = commands.Add(app, "set",
                                     "Change the text of every item of that name (attributes "
                                     "and the tree stay)",
                                     [&global, set] { RunSet(global, *set); });
    setting->add_option("item", set->item, "Item (element) name, matched exactly")->required();
    setting->add_option("value", set->value,
                        "The new text, of any length: the rows keep it cut to their column, "
                        "the store keeps it whole")
        ->required();
    AddSourceOptions(*setting, set->source);
    set->datasetOption = AddDatasetOption(*setting, set->dataset, "Change this dataset's items instead");

    auto describe = std::make_shared<DescribeOptions>();
    CLI::App* describing = commands.Add(
        app, "describe",
        "Change a datasource's describer, or a dataset's record count, bounds or name",
        [&global, describe] { RunDescribe(global, *describe); });
    AddSourceOptions(*describing, describe->source);
    describe->describerOption =
        describing->add_option("--describer", describe->describer, "The datasource's new describer");
    describe->datasetOption =
        AddDatasetOption(*describing, describe->dataset, "Change this dataset's register row instead");
    // The check runs while the command line is parsed, so a count such as -1 is refused before
    // RunDescribe starts.
    describe->recordsOption =
        describing->add_option("--records", describe->records, "The dataset's new record count")
            ->check(CLI::NonNegativeNumber);
    describing->add_option("--bounds", describe->bounds,
                           "The dataset's new extent LEFT,TOP,RIGHT,BOTTOM");
    describe->renameOption = describing->add_option(
        "--rename", describe->rename, "The dataset's new name (its metadata goes with it)");

    // delete is a C++ keyword, so the variable cannot carry the command's name as the others do.
    auto remove = std::make_shared<DeleteOptions>();
    CLI::App* deleting = commands.Add(
        app, "delete",
        "Unregister the metadata of a datasource (its datasets keep theirs) or of a dataset",
        [&global, remove] { RunDelete(global, *remove); });
    AddSourceOptions(*deleting, remove->source);
    remove->datasetOption = AddDatasetOption(*deleting, remove->dataset, "Delete this dataset instead");
}

}  // namespace zrmeta
