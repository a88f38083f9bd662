/*
 * Answers searches and look-ups over the metadata store by turning a filter tree into an ordered
 * set of record keys and reading in full only the records it needs. Search calls Evaluate, which
 * recurses through And, Or and Not and passes leaves to EvaluateLeaf. There the store's queries
 * propose keys, and Holds or During checks against the records what those queries leave open.
 * Registrations, dataset rows, keys and records are kept in members once read and are not read
 * again, except a record that Find has handed over. A failing store query ends in StoreFailure
 * through Fail.
 */
#include "Catalogue.h"

#include <algorithm>
#include <cctype>

namespace zrmeta::serve {

using ZRK::ReadDocumentFields;
using ZRK::ParseXml;
using ZRK::kDocumentDepth;

namespace {

// The longest run of the pattern without wildcards, to ask the store with.
std::string LongestLiteral(const Filter& like) {
    // With % and _ as the wildcards, "al%pine_x" falls into "al", "pine" and "x", and "pine" is
    // returned. Of two runs equally long the first wins; a pattern made of wildcards alone gives
    // an empty text, which EvaluateLeaf must not search with.
    std::string best, run;
    const std::string& p = like.value;
    for (std::size_t i = 0; i < p.size(); ++i) {
        // An escaped character is literal, so it joins the run without ending it.
        if (p[i] == like.escapeChar && i + 1 < p.size()) {
            run += p[++i];
        } else if (p[i] == like.wildCard || p[i] == like.singleChar) {
            if (run.size() > best.size()) best = run;
            run.clear();
        } else {
            run += p[i];
        }
    }
    // The last run has no wildcard after it to trigger the comparison above, so it is compared
    // here.
    return run.size() > best.size() ? run : best;
}

// "%text%" with no further wildcard: what the store finds for text is then
// exactly what the pattern selects.
bool IsPlainContains(const Filter& like) {
    const std::string& p = like.value;
    // Three characters are the least that leave one of text between the two wildcards.
    if (p.size() < 3 || p.front() != like.wildCard || p.back() != like.wildCard) return false;
    for (std::size_t i = 1; i + 1 < p.size(); ++i)
        if (p[i] == like.wildCard || p[i] == like.singleChar || p[i] == like.escapeChar) return false;
    return true;
}

// Compares as far as the shorter text goes, so dates of different precision can meet: "2020" and
// "2020-05-17" compare as equal. This relies on dates written with the year first and with leading
// zeros.
int CompareLeading(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    return a.compare(0, n, b, 0, n);
}

// An empty bound leaves that side open, and an undated record is in no period. Both ends are
// included: a record dated "2020-05" is in a period starting on 2020-05-10, because the month may
// reach into it.
bool InPeriod(const std::string& date, const Period& period) {
    if (date.empty()) return false;
    if (!period.start.empty() && CompareLeading(date, period.start) < 0) return false;
    if (!period.end.empty() && CompareLeading(date, period.end) > 0) return false;
    return true;
}

// The record of a document the catalogue index names; none for a table
// named otherwise than by its number.
std::optional<RecordKey> KeyOf(const ZRK::ZrMtCatalogueEntry& entry) {
    const auto table = TableNumber(entry.tableName.Str());
    if (!table) return std::nullopt;
    // A datasource's own document has a key with an empty name, as everywhere in this file, so the
    // same record found in two ways is one key in the set.
    return RecordKey{*table, !entry.ownDocument, entry.ownDocument ? "" : entry.dataName.Str()};
}

// Names that do not yield a table number are dropped, as they belong to no record.
std::set<int> TableNumbers(const std::vector<TAVO::TavoString>& tables) {
    std::set<int> numbers;
    for (const TAVO::TavoString& table : tables)
        if (const auto number = TableNumber(table.Str())) numbers.insert(*number);
    return numbers;
}

// A Like without wildcards looks for its text inside the values, as q= does:
// clients send a bare word for "records that mention it".
bool SearchesInside(const Filter& f) {
    // The type and the identifier are left out: a bare word there must match the whole value, not
    // a part of it.
    return f.kind == Filter::Kind::Like && f.property != "type" && f.property != "identifier" &&
           !HasWildcards(f);
}

bool EqualText(const std::string& value, const std::string& text, bool matchCase) {
    if (matchCase) return value == text;
    // A text of the same length as the value can be contained in it only by being the whole of it,
    // so ContainsText serves as the comparison without case.
    return value.size() == text.size() && ContainsText(value, text);
}

bool HoldsText(const std::string& value, const std::string& text, bool matchCase) {
    return matchCase ? value.find(text) != std::string::npos : ContainsText(value, text);
}

// Takes the filter by value, so the caller's own keeps its setting.
Filter CaseKept(Filter like) {
    like.matchCase = true;
    return like;
}

// Leaves the store answers by itself come first in an And: what they select
// narrows what the others must read.
bool AnsweredByStore(const Filter& f) {
    switch (f.kind) {
        case Filter::Kind::Contains:
        case Filter::Kind::Intersects:
        case Filter::Kind::Ids: return true;
        case Filter::Kind::Like:
        case Filter::Kind::Equal: return f.property != "type";
        default: return false;
    }
}

}  // namespace

// Falls back until there is something to show: the document's title, then a dataset's name or a
// datasource's describer, and last the datasource's identity.
std::string Record::Title() const {
    if (!fields.title.empty()) return fields.title;
    if (key.dataset) return key.name;
    return describer.empty() ? sourceIdentity : describer;
}

// A dataset has no describer of its own, so without an abstract it gets an empty text, not that of
// its datasource.
std::string Record::Abstract() const {
    if (!fields.abstract.empty()) return fields.abstract;
    return key.dataset ? "" : describer;
}

// To be called right after the failed store call, since the store reports its last error. It does
// not return, and callers depend on that: they go on as if the query had succeeded.
void Catalogue::Fail(const std::string& what) {
    const std::string reason = store_.GetLastError().Str();
    throw StoreFailure(what + ": " + (reason.empty() ? "the store gave no reason" : reason));
}

// Fills a local map first and moves it into the member at the end, so a failure halfway leaves
// sources_ unset and the next call reads again. Should two registrations yield the same table
// number, emplace keeps the first.
const std::map<int, ZRK::ZrDsMetaData>& Catalogue::Sources() {
    if (sources_) return *sources_;
    TAVO::TavoArray<ZRK::ZrDsMetaData> records;
    if (!store_.MetaDataQueryDsAll(records)) Fail("cannot list the datasources");
    std::map<int, ZRK::ZrDsMetaData> sources;
    for (const ZRK::ZrDsMetaData& record : records) {
        const auto table = TableNumber(record.tableName.Str());
        if (table) sources.emplace(*table, record);
    }
    sources_ = std::move(sources);
    return *sources_;
}

// Returns null when the table is not registered. The pointer leads into one of two maps, whose
// elements stay in place as others are added.
const ZRK::ZrDsMetaData* Catalogue::Registration(int table) {
    // Once the whole register has been read it is the answer, also for tables that are missing
    // from it.
    if (sources_) {
        const auto listed = sources_->find(table);
        return listed != sources_->end() ? &listed->second : nullptr;
    }
    const auto known = registrations_.find(table);
    if (known != registrations_.end()) return &known->second;
    // The one register row through the table index, not the whole register.
    ZRK::ZrDsMetaData record;
    const TAVO::TavoString name = ZRK::ZrMetaDatabase::MetaDataTableName(table);
    if (store_.MetaDataQueryDsOfTable(name, record))
        return &registrations_.emplace(table, record).first->second;
    // No row found is not yet a failure; only a failed operation is reported, and otherwise the
    // search goes on.
    if (store_.LastOperationFailed()) Fail("cannot read the registration of " + name.Str());
    // A table named otherwise (another case, leading zeros) is still the
    // record of its number: the listing finds it.
    const auto listed = Sources().find(table);
    return listed != Sources().end() ? &listed->second : nullptr;
}

const std::vector<ZRK::ZrDtMetaData>& Catalogue::DatasetsOf(int table) {
    auto known = datasets_.find(table);
    if (known != datasets_.end()) return known->second;
    std::vector<ZRK::ZrDtMetaData> datasets;
    // A table that is not registered gets an empty list, which is kept like any other.
    if (const ZRK::ZrDsMetaData* registration = Registration(table)) {
        // The query works on a copy, so the kept registration stays as it was read.
        ZRK::ZrDsMetaData source = *registration;
        TAVO::TavoArray<ZRK::ZrDtMetaData> records;
        if (!store_.MetaDataQueryDtAll(source, records))
            Fail("cannot list the datasets of '" + source.connectName.Str() + "'");
        for (const ZRK::ZrDtMetaData& record : records)
            if (IsWhole(record)) datasets.push_back(record);
    }
    return datasets_.emplace(table, std::move(datasets)).first->second;
}

// Looks in the full listing first, if DatasetsOf has read it, then among the rows read singly, and
// asks the store last. Returns null when no whole registration has exactly this name.
const ZRK::ZrDtMetaData* Catalogue::Dataset(const RecordKey& key) {
    const ZRK::ZrDtMetaData* own = nullptr;
    const auto listed = datasets_.find(key.table);
    if (listed != datasets_.end()) {
        for (const ZRK::ZrDtMetaData& dataset : listed->second)
            if (dataset.dataName.Str() == key.name) own = &dataset;
        return own;
    }
    const auto known = datasetRows_.find(key);
    if (known != datasetRows_.end()) return known->second ? &*known->second : nullptr;
    std::optional<ZRK::ZrDtMetaData> found;
    if (const ZRK::ZrDsMetaData* registration = Registration(key.table)) {
        ZRK::ZrDsMetaData source = *registration;
        TAVO::TavoArray<ZRK::ZrDtMetaData> records;
        if (!store_.MetaDataQueryDtOfName(source, key.name, records))
            Fail("cannot read the dataset '" + key.name + "' of '" + source.connectName.Str() + "'");
        // The store may compare names in any case: the record's is exact.
        for (const ZRK::ZrDtMetaData& record : records)
            if (IsWhole(record) && record.dataName.Str() == key.name) found = record;
    }
    // A dataset that was not found is kept too, as an empty optional, so asking for it again costs
    // no query.
    const auto kept = datasetRows_.emplace(key, std::move(found)).first;
    return kept->second ? &*kept->second : nullptr;
}

// Fetches the rows of many datasets with one query for each table, ahead of Load, which would
// otherwise ask for them one by one. With three datasets wanted from table 7 and one from table 9,
// table 7 is queried here and the single one is left to Dataset. The map holds pointers into keys,
// so the caller's vector must not change meanwhile.
void Catalogue::ReadDatasets(const std::vector<RecordKey>& keys) {
    std::map<int, std::vector<const RecordKey*>> unread;
    for (const RecordKey& key : keys)
        if (key.dataset && !datasets_.count(key.table) && !datasetRows_.count(key))
            unread[key.table].push_back(&key);
    for (const auto& [table, wanted] : unread) {
        const ZRK::ZrDsMetaData* registration = Registration(table);
        // One alone, or none registered: as Dataset reads it.
        if (wanted.size() < 2 || !registration) continue;
        ZRK::ZrDsMetaData source = *registration;
        std::vector<TAVO::TavoString> names;
        for (const RecordKey* key : wanted) names.emplace_back(key->name);
        TAVO::TavoArray<ZRK::ZrDtMetaData> records;
        if (!store_.MetaDataQueryDtOfNames(source, names, records))
            Fail("cannot read the datasets of '" + source.connectName.Str() + "'");
        for (const RecordKey* key : wanted) {
            std::optional<ZRK::ZrDtMetaData> found;
            for (const ZRK::ZrDtMetaData& record : records)
                if (IsWhole(record) && record.dataName.Str() == key->name) found = record;
            // Names the store did not return are stored as empty, so Dataset finds its answer here
            // without another query.
            datasetRows_.emplace(*key, std::move(found));
        }
    }
}

bool Catalogue::IsWhole(const ZRK::ZrMetaData& registration) {
    return registration.registerState == 1;
}

bool Catalogue::SourceIsWhole(int table) {
    const ZRK::ZrDsMetaData* registration = Registration(table);
    return registration && IsWhole(*registration);
}

// A dataset needs its datasource registered, but not whole, and must be whole itself. AllKeys
// draws the same line, so a key that is listed can also be found.
bool Catalogue::Exists(const RecordKey& key) {
    if (!Registration(key.table)) return false;
    if (!key.dataset) return SourceIsWhole(key.table);
    return Dataset(key) != nullptr;
}

Catalogue::Keys Catalogue::AllKeys() {
    if (allKeys_) return *allKeys_;
    // The datasets' register rows without their records: a listing of the
    // whole catalogue reads every row, and needs only the keys.
    std::vector<ZRK::ZrMtCatalogueEntry> entries;
    if (!store_.MetaDataQueryDtEntries(entries)) Fail("cannot list the datasets");
    Keys keys;
    for (const auto& [table, source] : Sources())
        if (IsWhole(source)) keys.insert(RecordKey{table, false, ""});
    for (const ZRK::ZrMtCatalogueEntry& entry : entries) {
        const auto table = TableNumber(entry.tableName.Str());
        // A dataset whose datasource is not registered belongs to no record.
        if (table && entry.whole && Sources().count(*table))
            keys.insert(RecordKey{*table, true, entry.dataName.Str()});
    }
    // Kept for later calls, but returned as a copy that the caller may change.
    allKeys_ = std::move(keys);
    return *allKeys_;
}

Catalogue::Keys Catalogue::Containing(const std::string& text) {
    std::vector<ZRK::ZrMtCatalogueEntry> entries;
    std::vector<TAVO::TavoString> unheld;
    // A false result has two meanings: the operation failed, or the index cannot answer. The
    // second is no error, and the slower label queries take over.
    if (!store_.MetaDataQueryCatalogue(text.c_str(), entries, unheld)) {
        if (store_.LastOperationFailed()) Fail("cannot search the catalogue index");
        return ContainingByLabels(text);
    }
    Keys keys;
    for (const ZRK::ZrMtCatalogueEntry& entry : entries)
        if (const auto table = TableNumber(entry.tableName.Str()))
            keys.insert(RecordKey{*table, !entry.ownDocument,
                                  entry.ownDocument ? "" : entry.dataName.Str()});
    if (unheld.empty()) return keys;
    // Tables another program changed since they were indexed: what the
    // label queries find in them stands instead.
    std::set<int> changed;
    for (const TAVO::TavoString& table : unheld)
        if (const auto number = TableNumber(table.Str())) changed.insert(*number);
    for (const RecordKey& key : ContainingByLabels(text))
        if (changed.count(key.table)) keys.insert(key);
    return keys;
}

// The search that does without the catalogue index: one query for the datasources' documents and
// one for the datasets'. An empty result is an ordinary answer, so each query is followed at once
// by a check for failure.
Catalogue::Keys Catalogue::ContainingByLabels(const std::string& text) {
    Keys keys;
    // Literal texts: "%", "_" and quotes in them are found as written.
    ZRK::ZrMtQueryDsDef sourceQuery;
    sourceQuery.queryType = ZRK::ZrMtDsQuery::kLabel;
    sourceQuery.labelName = "%";
    sourceQuery.labelValue = text.c_str();
    sourceQuery.literalText = 1;
    const TAVO::TavoArray<ZRK::ZrDsMetaData> sources = store_.MetaDataQueryDs(sourceQuery);
    if (store_.LastOperationFailed()) Fail("cannot search the datasources' documents");
    for (const ZRK::ZrDsMetaData& source : sources) {
        const auto table = TableNumber(source.tableName.Str());
        if (table) keys.insert(RecordKey{*table, false, ""});
    }
    // One search through every datasource's table for the datasets.
    ZRK::ZrMtQueryDtDef datasetQuery;
    datasetQuery.queryType = ZRK::ZrMtDtQuery::kLabelEverywhere;
    datasetQuery.labelName = "%";
    datasetQuery.labelValue = text.c_str();
    datasetQuery.literalText = 1;
    const TAVO::TavoArray<ZRK::ZrDtMetaData> datasets = store_.MetaDataQueryDt(datasetQuery);
    if (store_.LastOperationFailed()) Fail("cannot search the datasets' documents");
    for (const ZRK::ZrDtMetaData& dataset : datasets) {
        const auto table = TableNumber(dataset.tableName.Str());
        if (table) keys.insert(RecordKey{*table, true, dataset.dataName.Str()});
    }
    return keys;
}

Catalogue::Keys Catalogue::Intersecting(const Extent& box) {
    // A box across the antimeridian is its two halves.
    std::vector<Extent> parts;
    // West greater than east marks a box across the antimeridian. From 170 to -170 it becomes 170
    // to 180 and -180 to -170.
    if (box.west > box.east) {
        parts.push_back({box.west, box.south, 180, box.north});
        parts.push_back({-180, box.south, box.east, box.north});
    } else {
        parts.push_back(box);
    }
    // Being a set, it counts a record that touches both halves once.
    Keys keys;
    for (const Extent& part : parts) {
        // The rectangle takes left, top, right, bottom, so north comes before south here, unlike
        // in Extent.
        const TAVO::TavoRect2D rectangle(part.west, part.north, part.east, part.south);
        ZRK::ZrMtQueryDtDef datasetQuery;
        datasetQuery.queryType = ZRK::ZrMtDtQuery::kIntersects;
        datasetQuery.bounds = rectangle;
        const TAVO::TavoArray<ZRK::ZrDtMetaData> datasets = store_.MetaDataQueryDt(datasetQuery);
        if (store_.LastOperationFailed()) Fail("cannot search the datasets' extents");
        for (const ZRK::ZrDtMetaData& dataset : datasets)
            if (const auto table = TableNumber(dataset.tableName.Str()))
                keys.insert(RecordKey{*table, true, dataset.dataName.Str()});
        // A datasource by its own extent: its datasets' together, or its
        // document's where it has none.
        ZRK::ZrMtQueryDsDef sourceQuery;
        sourceQuery.queryType = ZRK::ZrMtDsQuery::kIntersects;
        sourceQuery.bounds = rectangle;
        const TAVO::TavoArray<ZRK::ZrDsMetaData> sources = store_.MetaDataQueryDs(sourceQuery);
        if (store_.LastOperationFailed()) Fail("cannot search the datasources' extents");
        for (const ZRK::ZrDsMetaData& source : sources)
            if (const auto table = TableNumber(source.tableName.Str()))
                keys.insert(RecordKey{*table, false, ""});
    }
    return keys;
}

// Takes dates from the catalogue index where it holds them and reads documents for the rest. A
// false result without a failure means that the index gives no dates, and then each candidate's
// document is read.
Catalogue::Keys Catalogue::During(const Period& period, const Keys* within) {
    std::vector<ZRK::ZrMtCatalogueDate> dates;
    std::vector<TAVO::TavoString> unheld;
    const bool indexed = store_.MetaDataQueryCatalogueDates(dates, unheld);
    if (!indexed && store_.LastOperationFailed()) Fail("cannot read the catalogue index's dates");
    Keys keys;
    for (const ZRK::ZrMtCatalogueDate& dated : dates)
        if (InPeriod(dated.date.Str(), period))
            if (const auto key = KeyOf(dated.entry)) keys.insert(*key);
    keys = Restrict(std::move(keys), within);
    if (indexed && unheld.empty()) return keys;
    // Tables changed behind the library's back since they were indexed, or
    // every table where the index keeps no dates: their documents decide.
    const std::set<int> changed = TableNumbers(unheld);
    // This loads whole records, so it goes through the narrowed set when there is one, and through
    // the changed tables alone when the index did answer.
    for (const RecordKey& key : within ? *within : AllKeys())
        if ((!indexed || changed.count(key.table)) && InPeriod(Load(key).fields.date, period))
            keys.insert(key);
    return keys;
}

// Puts a record together from its registration, its document and its extent, and keeps it. The
// returned reference is valid until Find takes the record out. A key whose registration has gone
// throws StoreFailure, so callers should pass keys that were just found.
const Record& Catalogue::Load(const RecordKey& key) {
    auto known = loaded_.find(key);
    if (known != loaded_.end()) return known->second;
    const ZRK::ZrDsMetaData* registered = Registration(key.table);
    if (!registered) throw StoreFailure("the datasource of '" + RecordId(key) + "' is no longer registered");
    ZRK::ZrDsMetaData registration = *registered;
    Record record;
    record.key = key;
    record.id = RecordId(key);
    record.type = key.dataset ? kDatasetType : kDatasourceType;
    record.sourceIdentity = registration.connectName.Str();
    record.describer = registration.dsDescriber.Str();
    record.engineType = registration.dsType;

    if (key.dataset) {
        const ZRK::ZrDtMetaData* own = Dataset(key);
        if (!own) throw StoreFailure("the dataset '" + key.name + "' is no longer registered");
        record.datasetType = own->dtType;
        record.recordCount = own->recordCount;
        record.extent = Extent{own->boundLeft, own->boundBottom, own->boundRight, own->boundTop};
        ZRK::ZrDtMetaData dataset = *own;
        // An empty document is allowed; the check for failure separates a dataset without one from
        // a read that went wrong.
        record.document = store_.ExportMetaData(dataset).Str();
        if (record.document.empty() && store_.LastOperationFailed())
            Fail("cannot read the document of '" + key.name + "'");
    } else {
        record.document = store_.ExportMetaData(registration).Str();
        if (record.document.empty() && store_.LastOperationFailed())
            Fail("cannot read the document of '" + record.sourceIdentity + "'");
        // The extent of a datasource is the smallest box round its whole datasets: 9 to 10 and 9.5
        // to 11 degrees east give 9 to 11. The first dataset sets the box and the others widen it.
        for (const ZRK::ZrDtMetaData& dataset : DatasetsOf(key.table)) {
            const Extent e{dataset.boundLeft, dataset.boundBottom, dataset.boundRight,
                           dataset.boundTop};
            if (!record.extent) {
                record.extent = e;
                continue;
            }
            record.extent->west = std::min(record.extent->west, e.west);
            record.extent->south = std::min(record.extent->south, e.south);
            record.extent->east = std::max(record.extent->east, e.east);
            record.extent->north = std::max(record.extent->north, e.north);
        }
    }
    // A document that is missing or does not parse is no error here: the record is still returned,
    // with empty fields and the reason in documentProblem.
    if (!record.document.empty()) {
        record.parsed = ParseXml(record.document, true, kDocumentDepth);
        if (record.parsed.ok) record.fields = ReadDocumentFields(record.parsed.root);
        else record.documentProblem = "the stored document does not parse: " + record.parsed.error;
    } else if (record.documentProblem.empty()) {
        record.documentProblem = "no document is stored";
    }
    // Datasets have their extent from the register by now, so this serves datasources without a
    // whole dataset, which take the one in their document, if it gives one.
    if (!record.extent) record.extent = record.fields.extent;
    return loaded_.emplace(key, std::move(record)).first->second;
}

// A null within means no restriction, unlike an empty set, which leaves nothing. The intersection
// needs both sides in the same order, which the sets provide.
Catalogue::Keys Catalogue::Restrict(Keys keys, const Keys* within) {
    if (!within) return keys;
    Keys kept;
    std::set_intersection(keys.begin(), keys.end(), within->begin(), within->end(),
                          std::inserter(kept, kept.end()));
    return kept;
}

// Decides one Equal or Like leaf for one record. The type and the identifier come from the key
// alone and are tested first, so that no document has to be read for them.
bool Catalogue::Holds(const Filter& leaf, const RecordKey& key) {
    const std::string type = key.dataset ? kDatasetType : kDatasourceType;
    if (leaf.property == "type")
        return leaf.kind == Filter::Kind::Equal ? EqualText(type, leaf.value, false)
                                                : LikeMatches(type, leaf);
    // An id names one record: never in another case.
    if (leaf.property == "identifier")
        return leaf.kind == Filter::Kind::Equal ? RecordId(key) == leaf.value
                                                : LikeMatches(RecordId(key), CaseKept(leaf));
    // From here on the record's document is needed, which makes this the costly part of a search.
    const Record& record = Load(key);
    std::vector<std::string> values;
    if (leaf.property == "anytext") {
        values = record.fields.texts;
    } else if (leaf.property == "title") {
        values = {record.Title()};
    } else if (leaf.property == "abstract") {
        values = {record.Abstract()};
    } else if (leaf.property == "subject") {
        values = record.fields.keywords;
    }
    const bool inside = SearchesInside(leaf);
    const std::string literal = inside ? LiteralText(leaf) : leaf.value;
    // One matching value is enough, so a record with several keywords is found by any of them. A
    // property not named above has no values and matches nothing.
    for (const std::string& value : values) {
        if (leaf.kind == Filter::Kind::Equal ? EqualText(value, literal, leaf.matchCase)
            : inside                          ? HoldsText(value, literal, leaf.matchCase)
                                              : LikeMatches(value, leaf))
            return true;
    }
    return false;
}

// Gathers candidates as cheaply as it can, then has Holds test them one by one unless the store's
// answer is already exact. Contains, Intersects, Ids and During return straight away, since their
// keys need no such test.
Catalogue::Keys Catalogue::EvaluateLeaf(const Filter& f, const Keys* within) {
    using Kind = Filter::Kind;
    Keys candidates;
    bool exact = false;
    switch (f.kind) {
        case Kind::Contains: return Restrict(Containing(f.value), within);
        case Kind::Intersects: return Restrict(Intersecting(f.box), within);
        case Kind::Ids:
            // Ids come from the request, so those that name no existing record are dropped.
            for (const RecordKey& key : f.ids)
                if (Exists(key)) candidates.insert(key);
            return Restrict(candidates, within);
        case Kind::Like:
        case Kind::Equal: {
            if (f.property == "type" || f.property == "identifier") {
                // No store search helps here; Holds settles these from the keys.
                candidates = within ? *within : AllKeys();
                break;
            }
            const bool inside = SearchesInside(f);
            // The text to search the store with: the whole value for Equal, the unescaped word for
            // a Like without wildcards, and otherwise the longest piece between wildcards. For
            // "%alp%lake%" with % as the wildcard that is "lake", and Holds then tests the full
            // pattern.
            const std::string literal = f.kind == Kind::Equal ? f.value
                                        : inside               ? LiteralText(f)
                                                               : LongestLiteral(f);
            // Without a literal, as for a pattern of wildcards alone, there is nothing to search
            // for and every allowed key stays a candidate.
            candidates = literal.empty() ? (within ? *within : AllKeys())
                                         : Restrict(Containing(literal), within);
            // Text anywhere in the record is what the store found, in the
            // case it compares in, as for q=.
            exact = f.property == "anytext" && !f.matchCase &&
                    (inside || (f.kind == Kind::Like && IsPlainContains(f)));
            break;
        }
        case Kind::During: return During(f.period, within);
        default: break;
    }
    if (exact) return candidates;
    Keys kept;
    for (const RecordKey& key : candidates)
        if (Holds(f, key)) kept.insert(key);
    return kept;
}

// Returns the keys that match f, taken from within when it is given. Passing the narrowed set down
// is what keeps the costly leaves from reading records that are already ruled out.
Catalogue::Keys Catalogue::Evaluate(const Filter& f, const Keys* within) {
    using Kind = Filter::Kind;
    switch (f.kind) {
        case Kind::All: return within ? *within : AllKeys();
        case Kind::And: {
            std::vector<const Filter*> order;
            for (const Filter& child : f.children) order.push_back(&child);
            // Stable, so the children keep the request's order inside both groups. The result of
            // an And does not depend on the order, only the work does.
            std::stable_partition(order.begin(), order.end(),
                                  [](const Filter* c) { return AnsweredByStore(*c); });
            // Unset means not narrowed yet, which must stay distinct from an empty set, where
            // nothing matched.
            std::optional<Keys> current;
            if (within) current = *within;
            for (const Filter* child : order) {
                current = Evaluate(*child, current ? &*current : nullptr);
                // Further conditions can only remove keys, so an empty set is final and the
                // remaining children are skipped.
                if (current->empty()) break;
            }
            // Still unset when there are no children and no restriction: an empty And matches
            // everything.
            return current ? *current : AllKeys();
        }
        case Kind::Or: {
            Keys all;
            for (const Filter& child : f.children) {
                // Each branch starts from the same restriction, not from the result of the one
                // before, and the set merges records found twice.
                Keys part = Evaluate(child, within);
                all.insert(part.begin(), part.end());
            }
            return all;
        }
        case Kind::Not: {
            // The complement needs a set to be taken from: the restriction, or else the whole
            // catalogue. From records a, b and c with b excluded, a and c remain. Without a child
            // nothing is excluded.
            Keys universe = within ? *within : AllKeys();
            if (f.children.empty()) return universe;
            const Keys excluded = Evaluate(f.children.front(), &universe);
            Keys kept;
            std::set_difference(universe.begin(), universe.end(), excluded.begin(),
                                excluded.end(), std::inserter(kept, kept.end()));
            return kept;
        }
        default: return EvaluateLeaf(f, within);
    }
}

// The matches come in key order, so for an unchanged catalogue the pages of repeated requests fit
// together without gaps or repeats.
Page Catalogue::Search(const Filter& filter, std::size_t offset, std::size_t limit) {
    const Keys keys = Evaluate(filter, nullptr);
    Page page;
    // Counted before the page is cut out, so an offset past the end gives an empty page that still
    // tells the full number.
    page.matched = keys.size();
    // Only the page's records are read, each through its own table's rows.
    std::vector<RecordKey> shown;
    std::size_t index = 0;
    for (const RecordKey& key : keys) {
        // With offset 20 and limit 10 the first 20 keys are passed over and those at index 20 to
        // 29 are shown.
        if (index++ < offset) continue;
        if (shown.size() >= limit) break;
        shown.push_back(key);
    }
    // Must come before the loads, which then find their dataset rows already read.
    ReadDatasets(shown);
    for (const RecordKey& key : shown) page.records.push_back(Load(key));
    return page;
}

std::optional<Record> Catalogue::Find(const RecordKey& key) {
    if (!Exists(key)) return std::nullopt;
    // Puts the record into loaded_, from which the next statement takes it; without this there
    // might be nothing to take out. References to this record from earlier loads end here.
    Load(key);
    // Handed over, not copied: the document and its tree are the record's
    // largest part (a later Load reads it again).
    return std::move(loaded_.extract(key).mapped());
}

}  // namespace zrmeta::serve
