/*
 * Moves whole metadata documents between files and the store, through the import and export
 * commands. The parser fills an options structure for each command, and its runner later checks
 * them, opens a session, resolves the datasource and hands the document over. Import passes the
 * work to Importer and reports the outcome it returns; export asks the store for the text and
 * sends it to a file or to stdout. Options are checked before the session is opened, so a usage
 * error never touches the store.
 */
#include <iostream>
#include <memory>
#include <optional>

#include <CLI/CLI.hpp>

#include "Catalog.h"
#include "Commands.h"
#include "Failure.h"
#include "Files.h"
#include "Identity.h"
#include "Importer.h"
#include "Output.h"
#include "Session.h"

namespace zrmeta {

namespace {

// Filled by the parser and read when the command runs. The option pointers answer whether an
// option was given at all, which the values cannot: a type of 0 may be typed or just the default.
struct ImportOptions {
    std::string document;
    SourceOptions source;
    std::string description;
    std::string dataset;
    int type = 0;
    int records = 0;
    std::string bounds;
    bool replace = false;
    CLI::Option* datasetOption = nullptr;
    CLI::Option* typeOption = nullptr;
    CLI::Option* descriptionOption = nullptr;
};

// The option pointer separates a --dataset given with an empty name from one that was left out.
struct ExportOptions {
    SourceOptions source;
    std::string dataset;
    std::string output;
    CLI::Option* datasetOption = nullptr;
};

// Goes to stderr, so stdout carries the result alone and stays valid JSON with --json.
void Note(const std::string& command, const std::string& text) {
    std::cerr << "zrmeta: " << command << ": note: " << text << '\n';
}

// The datasource an import names: registered already, or new from its fields.
Datasource ImportTarget(Session& session, const ImportOptions& options) {
    // A given identity has to be registered already, and FindDatasource throws if it is not. Only
    // separate fields can describe a new datasource.
    if (!options.source.identity.empty()) return FindDatasource(session, options.source);
    const TAVO::TavoDsConnection record = SourceRecord(options.source, "--");
    const std::string identity = IdentityOf(record);
    const auto registration = FindRegistration(session, identity);
    // An unregistered datasource gets a default registration, whose empty connectName is the sign
    // RunImport tests for.
    return Datasource{record, identity, registration.value_or(ZRK::ZrDsMetaData())};
}

// Needs the option pointers set by AddExchangeCommands. It runs before the session is opened, so a
// wrong combination or an unreadable document ends the command with the store untouched.
void CheckImportOptions(const ImportOptions& options) {
    CheckSourceGiven(options.source);
    const bool dataset = options.datasetOption->count() > 0;
    if (dataset) {
        CheckDatasetName(options.dataset, "--dataset");
        // The type is checked by its presence, not its value, so a type code of 0 can be given.
        if (!options.typeOption->count() || options.bounds.empty())
            throw UsageError("a dataset needs --type and --bounds (and may have --records)");
    } else if (options.typeOption->count() || !options.bounds.empty() || options.records != 0) {
        throw UsageError("--type, --records and --bounds describe a dataset: add --dataset NAME");
    }
    CheckDescriber(options.description, "--description");
    const std::string why = WhyUnreadable(options.document);
    if (!why.empty()) throw OperationError("cannot read '" + options.document + "': " + why);
}

void PrintImport(const GlobalOptions& global, const ImportOptions& options,
                 const Datasource& target, Outcome outcome) {
    if (global.json) {
        PrintJson(std::cout, {{"document", options.document},
                              {"source", target.identity},
                              {"dataset", NullIfEmpty(options.dataset)},
                              {"status", OutcomeName(outcome)}});
        return;
    }
    const std::string what = options.dataset.empty() ? Quoted(target.identity)
                                                     : DatasetLabel(target, options.dataset);
    // The default branch is the first import of a document. A failed outcome does not get here,
    // because RunImport throws before it prints.
    switch (outcome) {
        case Outcome::AlreadyActive:
            std::cout << "The metadata of " << what << " is stored already; nothing changed.\n";
            break;
        case Outcome::Differs:
            std::cout << "The metadata of " << what
                      << " is stored already, and the given document differs: --replace replaces "
                         "it.\n";
            break;
        case Outcome::Replaced:
            std::cout << "Replaced the metadata of " << what << " with " << Quoted(options.document)
                      << ".\n";
            break;
        default:
            std::cout << "Imported " << Quoted(options.document) << " as the metadata of " << what
                      << ".\n";
    }
}

void RunImport(const GlobalOptions& global, const ImportOptions& options) {
    CheckImportOptions(options);
    // Parsed ahead of the session, so malformed bounds are refused before the store is opened for
    // changes. Without a dataset the empty rectangle is not used.
    const TAVO::TavoRect2D bounds =
        options.bounds.empty() ? TAVO::TavoRect2D() : ParseBounds(options.bounds, "--bounds", false);
    Session session(global);
    session.OpenForChanges();
    const Datasource target = ImportTarget(session, options);
    const bool registered = !target.registration.connectName.IsEmpty();
    // Just a note: the import goes on, and the description typed is not the one that stays.
    if (registered && options.descriptionOption->count())
        Note("import", Quoted(target.identity) + " is registered already and keeps its "
                       "description; change it with 'zrmeta describe'");

    // Built from the target's record, so it stands for the same datasource whether that came from
    // an identity or from fields.
    ZRK::ZrDataSource source(target.record, options.description);
    Importer importer(session, options.replace);
    ImportResult result;
    if (options.dataset.empty()) {
        result = importer.ImportDatasource(source, options.document);
    } else {
        // Told in advance, because one command then has two effects: with /data/a unknown,
        // importing the dataset roads also registers /data/a and gives it this document.
        if (!registered)
            Note("import", Quoted(target.identity) + " is not registered yet: it is registered "
                           "now, with this document as its own metadata too");
        // The dataset is given the address of source, which therefore has to be declared before it
        // and stay in scope until the import returns.
        ZRK::ZrDataset dataset(&source, options.dataset, options.type, bounds, options.records);
        result = importer.ImportDataset(dataset, options.document);
    }
    // Must come before the printing, which would describe a failed import as a finished one.
    if (result.outcome == Outcome::Failed)
        throw OperationError("cannot import " + Quoted(options.document) + ": " + result.reason);
    PrintImport(global, options, target, result.outcome);
}

void RunExport(const GlobalOptions& global, const ExportOptions& options) {
    // Tests the presence of the option, so an empty name is passed to the check too. Further down
    // an empty name means the datasource itself.
    if (options.datasetOption->count()) CheckDatasetName(options.dataset, "--dataset");
    CheckSourceGiven(options.source);
    Session session(global);
    session.OpenForReading();
    const Datasource target = FindDatasource(session, options.source);
    ZRK::ZrDataSource source(target.record, "");
    std::string document;
    std::string what = Quoted(target.identity);
    if (options.dataset.empty()) {
        document = session.Store().ExportMetaData(&source).Str();
    } else {
        // The user gives only the name, so type, bounds and record count are taken from the
        // registration. A name that is not registered throws here, before any export is tried.
        const ZRK::ZrDtMetaData registered = FindDataset(session, target, options.dataset);
        ZRK::ZrDataset dataset(&source, options.dataset, registered.dtType,
                               TAVO::TavoRect2D(registered.boundLeft, registered.boundTop,
                                                registered.boundRight, registered.boundBottom),
                               registered.recordCount);
        document = session.Store().ExportMetaData(&dataset).Str();
        what = DatasetLabel(target, options.dataset);
    }
    // An empty text stands for no document. It must be ruled out before the next step, since
    // back() is undefined on an empty string.
    if (document.empty())
        throw OperationError("no document is stored for " + what + ": " +
                             session.Reason("it was deleted, or never imported"));
    // Ends the text with exactly one added newline if it had none. This happens before the size is
    // taken, so the reported bytes include it and match what was passed to the file.
    if (document.back() != '\n') document += '\n';

    // The file is written first and reported afterwards, so a failed write that throws leaves no
    // success message. With --json the report gives file and size instead of the document.
    if (!options.output.empty()) {
        WriteWholeFile(options.output, document);
        if (global.json)
            PrintJson(std::cout, {{"source", target.identity},
                                  {"dataset", NullIfEmpty(options.dataset)},
                                  {"file", options.output},
                                  {"bytes", document.size()}});
        else
            std::cout << "Wrote the metadata of " << what << " to " << Quoted(options.output)
                      << " (" << document.size() << " bytes).\n";
    } else if (global.json) {
        PrintJson(std::cout, {{"source", target.identity},
                              {"dataset", NullIfEmpty(options.dataset)},
                              {"document", document}});
    } else {
        // The bare document with nothing around it, so that it can be redirected into a file or
        // piped on.
        std::cout << document;
    }
}

}  // namespace

// Runs before the command line is parsed and only declares options. The values arrive in the
// shared structures during parsing, and the runners read them after that.
void AddExchangeCommands(CommandSet& commands) {
    const GlobalOptions& global = commands.Global();

    // Shared ownership keeps the options alive after this function returns: CLI11 holds references
    // to the fields and writes to them while parsing, and the runner stored in the command set
    // owns a copy of the pointer. A local variable would be gone by then.
    auto in = std::make_shared<ImportOptions>();
    CLI::App* import = commands.Add(
        commands.App(), "import",
        "Store the metadata document of one datasource, or of one dataset of a datasource",
        [&global, in] { RunImport(global, *in); });
    import->add_option("document", in->document, "The metadata XML document")->required();
    AddSourceOptions(*import, in->source);
    // The returned pointer is kept because CheckImportOptions and RunImport ask it whether the
    // option was given.
    in->descriptionOption =
        import->add_option("--description", in->description, "Description of a new datasource")
            ->group("Datasource");
    in->datasetOption = import->add_option("--dataset", in->dataset, "Name of the dataset")
                            ->group("Dataset (the document is the dataset's)");
    in->typeOption = import->add_option("--type", in->type, "The engine's type code of the dataset")
                         ->group("Dataset (the document is the dataset's)");
    import->add_option("--records", in->records, "Number of records of the dataset")
        ->check(CLI::NonNegativeNumber)
        ->group("Dataset (the document is the dataset's)");
    import->add_option("--bounds", in->bounds, "Extent LEFT,TOP,RIGHT,BOTTOM (top is the larger y)")
        ->group("Dataset (the document is the dataset's)");
    import->add_flag("--replace", in->replace,
                     "Replace a stored document that differs from this one (in one transaction: "
                     "the old one stays whole if this one fails)");

    // A structure separate from the import's, so the two commands can both have a --dataset
    // without sharing its value.
    auto out = std::make_shared<ExportOptions>();
    CLI::App* exporting = commands.Add(
        commands.App(), "export",
        "Write the stored document of a datasource or a dataset (no XML declaration)",
        [&global, out] { RunExport(global, *out); });
    AddSourceOptions(*exporting, out->source);
    out->datasetOption =
        exporting->add_option("--dataset", out->dataset, "The dataset's document instead");
    exporting->add_option("-o,--output", out->output, "Write to this file instead of stdout");
}

}  // namespace zrmeta
