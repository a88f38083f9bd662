/*
 * Encodes what a metadata row cannot hold of an element into one string, and keeps it with the
 * whole text in a side table under the table name and row number. EncodeContent writes records
 * that DecodeContent reads back through Reader, cutting the texts out of the whole text by their
 * lengths. Checksums over the row's columns, set by Sign, decide later whether the kept text or
 * attributes still belong to the row. SetItemText rewrites the row first, then reads, deletes and
 * reinserts what is kept, while GetItemText prefers the kept text and falls back to the row's. The
 * functions that change the store start and end no transaction.
 */
#include "ZrMtExactContent.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ZrMtAddedSchema.h"
#include "ZrMtDialect.h"
#include "ZrMtFetch.h"
#include "ZrODBCCI.h"

namespace ZRK {
namespace mt {

namespace {

// Format: "X1" and then records, each a letter and its fields, every field
// written as its length in decimal, ":" and its bytes.
//   S textSum attributeSum   N name (the element's whole name, when its
//   row holds it cut)   A name value   T length (of a text)
//   C comment   P target data   E (a child element)   D document type
//   B / F: the comments and instructions that follow stand before / after
//   the top element.
constexpr const char* kMagic = "X1";

// The length in front lets a field hold any bytes, even digits, colons or record letters, without
// escaping: "a:b" is written as "3:a:b". Lengths count bytes, not characters.
void PutField(std::string& out, const std::string& field) {
    out += std::to_string(field.size());
    out += ':';
    out += field;
}

// Walks an encoded string once from front to back. It holds a reference, so the string must
// outlive the reader. After a failed read the position may stand inside a field, so the caller has
// to give up on the whole string.
class Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {}
    bool AtEnd() const { return at_ >= text_.size(); }
    bool Letter(char& letter) {
        if (AtEnd()) return false;
        letter = text_[at_++];
        return true;
    }
    // Reads the decimal length, the colon and then that many bytes: from "3:abcE" it yields "abc"
    // and leaves the reader at "E". At least one digit is required, and "0:" is a valid empty
    // field.
    bool Field(std::string& field) {
        std::size_t length = 0;
        bool digits = false;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            length = length * 10 + static_cast<std::size_t>(text_[at_++] - '0');
            // Checked after each digit, so a long run of digits is refused before the
            // multiplication can overflow; no field can be longer than the string holding it.
            if (length > text_.size()) return false;
            digits = true;
        }
        if (!digits || at_ >= text_.size() || text_[at_] != ':') return false;
        ++at_;
        // The colon has been passed, so at_ is at most the string's size and the subtraction
        // cannot wrap.
        if (length > text_.size() - at_) return false;
        field.assign(text_, at_, length);
        at_ += length;
        return true;
    }

private:
    const std::string& text_;
    std::size_t at_ = 0;
};

// FNV-1a, 64 bits, over each field and then its length, so that no two
// different lists of fields run together the same.
std::string Checksum(std::initializer_list<const std::string*> fields) {
    std::uint64_t hash = 14695981039346656037ull;
    const auto mix = [&hash](unsigned char c) {
        hash ^= c;
        hash *= 1099511628211ull;
    };
    for (const std::string* field : fields) {
        for (unsigned char c : *field) mix(c);
        // The length goes in as eight bytes, lowest first, whatever the width of size_t, so stored
        // sums compare equal across platforms. It keeps "ab","c" apart from "a","bc", whose bytes
        // alone would run together as "abc".
        for (std::uint64_t size = field->size(), i = 0; i < 8; ++i, size >>= 8)
            mix(static_cast<unsigned char>(size & 0xFF));
    }
    // Sixteen hexadecimal digits, padded with zeros, and the terminating zero.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

// The name is part of both sums, so a renamed row invalidates the kept text and the kept
// attributes alike, while a change to the value alone leaves the attribute sum standing.
std::string TextSumOf(const RowTexts& row) { return Checksum({&row.name, &row.value}); }

// The lists are hashed as the joined strings the row stores, not as split pairs, so any change to
// their underscores counts as a change too.
std::string AttributeSumOf(const RowTexts& row) {
    return Checksum({&row.name, &row.attribNames, &row.attribValues});
}

// The text before the first "_" of list, taken off the list with the run of
// underscores after it. A list without "_" gives the empty text and stays.
std::string TakeToken(std::string& list) {
    // "a__b" gives "a" and leaves "b"; "_b" gives the empty text and leaves "b"; "a_" gives "a"
    // and leaves the list empty.
    const std::size_t at = list.find('_');
    if (at == std::string::npos) return std::string();
    std::string token = list.substr(0, at);
    const std::size_t rest = list.find_first_not_of('_', at);
    list.erase(0, rest == std::string::npos ? list.size() : rest);
    return token;
}

}  // namespace

// The pairs (a,1) and (b,2) become "a_b" and "1_2". The join loses information: underscores inside
// a name or value look like separators, and empty values at the end vanish. RowHoldsElement
// detects such cases by splitting the lists again.
AttributeLists JoinAttributes(const ZrMarkupAttributes& attributes) {
    AttributeLists lists;
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        if (i > 0) {
            lists.names += '_';
            lists.values += '_';
        }
        lists.names += attributes[i].first;
        lists.values += attributes[i].second;
    }
    // As the rows have always held them: without underscores at the end.
    while (!lists.names.empty() && lists.names.back() == '_') lists.names.pop_back();
    while (!lists.values.empty() && lists.values.back() == '_') lists.values.pop_back();
    return lists;
}

ZrMarkupAttributes SplitAttributes(const std::string& names, const std::string& values) {
    ZrMarkupAttributes attributes;
    if (names.empty()) return attributes;
    std::string nameList = names;
    std::string valueList = values;
    // The names decide how many attributes there are. Names "a_b" with values "1_2_3" give a=1 and
    // b=2_3, since the last name takes the rest. With the values "1" alone, the list has no
    // underscore to cut at, so a stays empty and b gets 1.
    while (nameList.find('_') != std::string::npos) {
        std::string name = TakeToken(nameList);
        std::string value = TakeToken(valueList);
        attributes.emplace_back(std::move(name), std::move(value));
    }
    attributes.emplace_back(std::move(nameList), std::move(valueList));
    return attributes;
}

// Must be given the row as the store holds it, cut to its columns, since later checks compare
// against columns read back. Signing with the uncut text would make every check fail for a row
// that was cut.
void ExactContent::Sign(const RowTexts& row) {
    textSum = TextSumOf(row);
    attributeSum = AttributeSumOf(row);
}

bool ExactContent::TextHolds(const RowTexts& row) const { return textSum == TextSumOf(row); }

bool ExactContent::AttributesHold(const RowTexts& row) const {
    return attributeSum == AttributeSumOf(row);
}

// The other parts keep their order behind the new text: text, element, text, comment becomes text,
// element, comment. An empty text leaves no text part at all, so the encoding then goes with an
// empty whole text.
void ExactContent::ReplaceText(const std::string& text) {
    ZrMarkupParts kept;
    if (!text.empty()) kept.push_back(ZrMarkupPart{ZrMarkupPart::Text, std::string(), text});
    for (ZrMarkupPart& part : parts)
        if (part.kind != ZrMarkupPart::Text) kept.push_back(std::move(part));
    parts = std::move(kept);
}

// A text "Hi", a child element and a text "you" give the records "T1:2", "E" and "T1:3", with
// "Hiyou" expected as the whole text. The caller has to store the concatenation of the text parts
// in their order, or decoding fails.
std::string EncodeContent(const ExactContent& content) {
    std::string out = kMagic;
    out += 'S';
    PutField(out, content.textSum);
    PutField(out, content.attributeSum);
    if (!content.name.empty()) {
        out += 'N';
        PutField(out, content.name);
    }
    // The records follow the order of the attributes, which decoding restores and RowHoldsElement
    // treats as significant.
    for (const auto& attribute : content.attributes) {
        out += 'A';
        PutField(out, attribute.first);
        PutField(out, attribute.second);
    }
    const auto putParts = [&out](const ZrMarkupParts& parts) {
        for (const ZrMarkupPart& part : parts) {
            switch (part.kind) {
                case ZrMarkupPart::Text:
                    out += 'T';
                    // The field holds the length of the text written as digits, so it has a length
                    // of its own: a text of 12 bytes becomes "T2:12".
                    PutField(out, std::to_string(part.value.size()));
                    break;
                case ZrMarkupPart::Comment:
                    out += 'C';
                    PutField(out, part.value);
                    break;
                case ZrMarkupPart::Instruction:
                    out += 'P';
                    PutField(out, part.target);
                    PutField(out, part.value);
                    break;
                case ZrMarkupPart::Element:
                    out += 'E';
                    break;
                case ZrMarkupPart::Doctype:
                    out += 'D';
                    PutField(out, part.value);
                    break;
            }
        }
    };
    putParts(content.parts);
    // The B and F sections come after the content because their letters redirect every part that
    // follows, and nothing switches back to the content. An empty section is left out, letter
    // included.
    if (!content.before.empty()) {
        out += 'B';
        putParts(content.before);
    }
    if (!content.after.empty()) {
        out += 'F';
        putParts(content.after);
    }
    return out;
}

// Rebuilds the parts in one pass, with wholeText consumed from the left by the T records. An
// unknown letter, a broken field or lengths that do not add up refuse the whole encoding rather
// than giving part of it.
bool DecodeContent(const std::string& encoded, const std::string& wholeText,
                   ExactContent& content) {
    content = ExactContent();
    // An encoded string shorter than the mark, the empty one included, compares unequal here, so
    // the substr after it starts within the string.
    if (encoded.compare(0, 2, kMagic) != 0) return false;
    const std::string body = encoded.substr(2);
    Reader reader(body);
    // Where the parts being read go: the content first, then the section opened by the last B or
    // F.
    ZrMarkupParts* parts = &content.parts;
    std::size_t textUsed = 0;
    char letter = 0;
    while (reader.Letter(letter)) {
        std::string first;
        std::string second;
        switch (letter) {
            case 'S':
                if (!reader.Field(content.textSum) || !reader.Field(content.attributeSum))
                    return false;
                break;
            case 'N':
                if (!reader.Field(content.name)) return false;
                break;
            case 'D':
                if (!reader.Field(first)) return false;
                parts->push_back(ZrMarkupPart{ZrMarkupPart::Doctype, std::string(), first});
                break;
            case 'A':
                if (!reader.Field(first) || !reader.Field(second)) return false;
                content.attributes.emplace_back(std::move(first), std::move(second));
                break;
            case 'T': {
                // Texts are allowed only in the element's content, because the whole text covers
                // nothing around the top element.
                if (!reader.Field(first) || parts != &content.parts) return false;
                char* end = nullptr;
                const unsigned long long length = std::strtoull(first.c_str(), &end, 10);
                // textUsed never exceeds the size of wholeText, so the subtraction cannot wrap. A
                // length too large for strtoull comes back as its maximum and is refused here as
                // well; *end catches anything after the digits.
                if (*end || length > wholeText.size() - textUsed) return false;
                parts->push_back(ZrMarkupPart{ZrMarkupPart::Text, std::string(),
                                              wholeText.substr(textUsed, length)});
                textUsed += length;
                break;
            }
            case 'C':
                if (!reader.Field(first)) return false;
                parts->push_back(ZrMarkupPart{ZrMarkupPart::Comment, std::string(), first});
                break;
            case 'P':
                if (!reader.Field(first) || !reader.Field(second)) return false;
                parts->push_back(ZrMarkupPart{ZrMarkupPart::Instruction, first, second});
                break;
            case 'E':
                parts->push_back(ZrMarkupPart{ZrMarkupPart::Element, std::string(), std::string()});
                break;
            case 'B':
                parts = &content.before;
                break;
            case 'F':
                parts = &content.after;
                break;
            default:
                return false;
        }
    }
    // Text left over means the encoding and the whole text do not belong together: lengths 2 and 3
    // fit "Hiyou" but not "Hiyou!".
    return textUsed == wholeText.size();
}

// Tests by round trip whether the row is enough by itself. Attributes a=1 and b="" are stored as
// "a_b" and "1", which split back into a="" and b=1, so the answer is false.
bool RowHoldsElement(const std::string& rowText, const std::string& rowAttribNames,
                     const std::string& rowAttribValues, const std::string& wholeText,
                     const ZrMarkupAttributes& attributes, bool plainContent) {
    if (!plainContent || rowText != wholeText) return false;
    if (attributes.empty()) return rowAttribNames.empty() && rowAttribValues.empty();
    return SplitAttributes(rowAttribNames, rowAttribValues) == attributes;
}

namespace {

using TAVO::TavoString;

constexpr const char* kSource = "Src/MetaData/ZrMtExactContent";

// A row's columns as the checksums cover them, with its number.
struct ItemRow {
    int id = 0;
    char name[kNameWidth + 1] = {};
    char value[kValueWidth + 1] = {};
    char attribNames[kAttribNameWidth + 1] = {};
    char attribValues[kAttribValueWidth + 1] = {};
    int indicator = 0;

    // The positions match the select list of RowsSql; the joined statement in GetItemText starts
    // with the same five columns for that reason.
    void Define(ZrODBCCICursor& cursor) {
        cursor.DefineByPos(1, &id, sizeof id, &indicator, ZR_ODBC_INT);
        cursor.DefineByPos(2, name, sizeof name, &indicator, ZR_ODBC_TEXT);
        cursor.DefineByPos(3, value, sizeof value, &indicator, ZR_ODBC_TEXT);
        cursor.DefineByPos(4, attribNames, sizeof attribNames, &indicator, ZR_ODBC_TEXT);
        cursor.DefineByPos(5, attribValues, sizeof attribValues, &indicator, ZR_ODBC_TEXT);
    }
    // Assigns over the object in place, so the addresses given to the cursor stay valid, and a
    // column the next fetch leaves untouched reads as empty.
    void Clear() { *this = ItemRow(); }
    RowTexts Texts() const { return RowTexts{name, value, attribNames, attribValues}; }
};

struct Kept {
    std::string wholeText;
    std::string encoded;
};

TavoString RowsSql(const TavoString& table, const TavoString& where) {
    TavoString statement;
    statement.Format("Select KyRID,KyMtName,KyMtValueStr,KyMtAttriButeName,KyMtAttriButeValue "
                     "From %s Where %s Order By KyRID",
                     table.Cstr(), where.Cstr());
    return statement;
}

// The columns where names are the metadata table's alone. The rows first
// (Cross Join keeps that order on SQLite), found through the metadata
// table's indexes, then what is kept for each by its key, rather than every
// text kept for the table.
TavoString KeptSql(const TavoString& table, const TavoString& where) {
    TavoString statement;
    statement.Format("Select x.KyRID,x.KyMtText,x.KyMtContent From %s r Cross Join %s x Where "
                     "x.KyMtTableName = '%s' And x.KyRID = r.KyRID And %s",
                     table.Cstr(), kExactContentTable, Quote(table).Cstr(), where.Cstr());
    return statement;
}

// The rows where selects, in document order. Throws the access layer's error.
std::vector<ItemRow> ReadRows(ZrODBCCIConnection& connection, const TavoString& table,
                              const TavoString& where, const char* sourcePath) {
    std::vector<ItemRow> rows;
    ZrODBCCICursor cursor(&connection);
    ItemRow row;
    cursor.Open(0);
    cursor.Prepare(RowsSql(table, where));
    row.Define(cursor);
    cursor.Execute(__LINE__, sourcePath);
    while (IsRow(cursor.Fetch())) {
        // Stores a copy; the cursor goes on filling row itself, so growth of the vector does not
        // disturb the fetch.
        rows.push_back(row);
        row.Clear();
    }
    cursor.Close();
    return rows;
}

std::unordered_map<int, Kept> ReadKept(ZrODBCCIConnection& connection, const TavoString& table,
                                       const TavoString& where, const char* sourcePath) {
    std::unordered_map<int, Kept> kept;
    ZrODBCCICursor cursor(&connection);
    int id = 0;
    int indicator = 0;
    cursor.Open(0);
    cursor.Prepare(KeptSql(table, where));
    cursor.DefineByPos(1, &id, sizeof id, &indicator, ZR_ODBC_INT);
    cursor.Execute(__LINE__, sourcePath);
    while (IsRow(cursor.Fetch())) {
        // Rows without kept content get no entry, which SetItemText passes on as a null pointer.
        Kept& content = kept[id];
        cursor.GetLongText(2, content.wholeText);
        cursor.GetLongText(3, content.encoded);
    }
    cursor.Close();
    return kept;
}

// The element's content with text as its only text: the rest carried over
// from what was kept while the row's attribute columns still show it (the
// text columns are the ones just rewritten), else as the row gives it. False
// when the row holds the element whole.
bool ContentWithText(const ItemRow& row, const Kept* kept, const std::string& text,
                     ExactContent& content) {
    // These are the columns after the update, so the value is the new text as cut, and its sum is
    // the one to store.
    const RowTexts texts = row.Texts();
    // The order matters: AttributesHold reads the sum that DecodeContent has just filled in. The
    // text sum is not tested, since the old one cannot match a value that has just changed.
    if (!kept || !DecodeContent(kept->encoded, kept->wholeText, content) ||
        !content.AttributesHold(texts)) {
        // Without kept content the row holds its element, text aside.
        if (texts.value == text) return false;
        // A refused decoding may have filled content in part, so it starts over from what the row
        // shows.
        content = ExactContent();
        content.attributes = SplitAttributes(texts.attribNames, texts.attribValues);
    }
    content.ReplaceText(text);
    // Last, because the sums carried over describe the row before its text was changed; left as
    // they were, TextHolds would refuse the new text.
    content.Sign(texts);
    return true;
}

bool Run(ZrODBCCIConnection& connection, const TavoString& statement, TavoString& error) {
    if (connection.ExecUpdate(statement)) return true;
    error = connection.LastError().c_str();
    return false;
}

// Takes the strings by value because the cursor is given writable pointers into them, and they
// must live until Execute. Binding them also keeps long texts out of the statement. A store error
// leaves as a thrown pointer for the caller to take over.
void InsertKept(ZrODBCCIConnection& connection, const TavoString& table, int id,
                std::string wholeText, std::string encoded, const char* sourcePath) {
    TavoString statement;
    statement.Format("Insert Into %s(KyMtTableName,KyRID,KyMtText,KyMtContent) Values('%s',?,?,?)",
                     kExactContentTable, Quote(table).Cstr());
    ZrODBCCICursor cursor(&connection);
    int indicator = 0;
    cursor.Open(0);
    cursor.Prepare(statement);
    cursor.BindByPos(1, &id, sizeof id, &indicator, ZR_ODBC_INT);
    cursor.BindByPos(2, &wholeText[0], static_cast<int>(wholeText.size()), &indicator,
                     ZR_ODBC_LONG_TEXT);
    cursor.BindByPos(3, &encoded[0], static_cast<int>(encoded.size()), &indicator,
                     ZR_ODBC_LONG_TEXT);
    cursor.Execute(__LINE__, sourcePath);
    cursor.Close();
}

}  // namespace

TavoString ClearStaleContentSql(const TavoString& table, int firstId) {
    TavoString statement;
    statement.Format("Delete From %s Where KyMtTableName = '%s' And KyRID >= %d",
                     kExactContentTable, Quote(table).Cstr(), firstId);
    return statement;
}

// Finds the numbers by selecting from the metadata table, so it has to run while the rows are
// still there.
TavoString KeptOfRowsSql(const TavoString& table, const TavoString& where) {
    TavoString statement;
    statement.Format("Delete From %s Where KyMtTableName = '%s' And KyRID In (Select KyRID From %s "
                     "Where %s)",
                     kExactContentTable, Quote(table).Cstr(), table.Cstr(), where.Cstr());
    return statement;
}

bool DeleteRows(ZrODBCCIConnection& connection, const TavoString& table, const TavoString& where,
                bool exactContent, TavoString& error) {
    TavoString rows;
    rows.Format("Delete From %s Where %s", table.Cstr(), where.Cstr());
    // What is kept goes first: once the rows are deleted, the inner Select of KeptOfRowsSql would
    // find none of them and their kept content would stay behind. A failure here leaves the rows
    // untouched.
    if (exactContent && !Run(connection, KeptOfRowsSql(table, where), error)) return false;
    return Run(connection, rows, error);
}

// The condition is evaluated again after the Update, for the rows and for what is kept. It must
// therefore select the same rows before and after, which a condition on KyMtValueStr may not do.
bool SetItemText(ZrODBCCIConnection& connection, const TavoString& table, const TavoString& where,
                 const TavoString& text, bool exactContent, TavoString& error) {
    TavoString update;
    // The text is cut before it is quoted, so the width applies to the text as stored and not to
    // its quoted form.
    update.Format("Update %s Set KyMtValueStr = '%s' Where %s", table.Cstr(),
                  Quote(FitColumn(text, kValueWidth)).Cstr(), where.Cstr());
    if (!Run(connection, update, error)) return false;
    if (!exactContent) return true;
    try {
        const std::vector<ItemRow> rows = ReadRows(connection, table, where, kSource);
        // Has to be read before the Delete below, which removes the only copy of the comments,
        // instructions and attributes to be carried over.
        const std::unordered_map<int, Kept> kept = ReadKept(connection, table, where, kSource);
        TavoString clear;
        clear.Format("Delete From %s Where KyMtTableName = '%s' And KyRID In (Select KyRID From "
                     "%s Where %s)",
                     kExactContentTable, Quote(table).Cstr(), table.Cstr(), where.Cstr());
        if (!Run(connection, clear, error)) return false;
        // Each row gets at most one new record. A row that holds its element whole gets none, and
        // the Delete has already removed any older one.
        for (const ItemRow& row : rows) {
            const auto found = kept.find(row.id);
            ExactContent content;
            if (!ContentWithText(row, found == kept.end() ? nullptr : &found->second, text.Str(),
                                 content))
                continue;
            InsertKept(connection, table, row.id, text.Str(), EncodeContent(content), kSource);
        }
        return true;
    } catch (ZrODBCCIException* raw) {
        // The access layer throws pointers to exceptions; the unique_ptr takes ownership so that
        // the object is freed once its description is copied.
        const std::unique_ptr<ZrODBCCIException> failure(raw);
        error = failure->Describe().c_str();
        return false;
    }
}

bool GetItemText(ZrODBCCIConnection& connection, const TavoString& table, const TavoString& where,
                 bool exactContent, const char* sourcePath, TavoString& text) {
    // One statement: the row and, after it, what is kept beside it.
    TavoString statement;
    if (exactContent)
        statement.Format("Select r.KyRID,r.KyMtName,r.KyMtValueStr,r.KyMtAttriButeName,"
                         "r.KyMtAttriButeValue,x.KyMtText,x.KyMtContent From %s r Left Join %s x "
                         "On x.KyMtTableName = '%s' And x.KyRID = r.KyRID Where %s Order By r.KyRID",
                         table.Cstr(), kExactContentTable, Quote(table).Cstr(), where.Cstr());
    else
        statement = RowsSql(table, where);
    // Declared outside the try block so that the handler can still close it.
    ZrODBCCICursor cursor(&connection);
    try {
        ItemRow row;
        cursor.Open(0);
        cursor.Prepare(statement);
        row.Define(cursor);
        cursor.Execute(__LINE__, sourcePath);
        // Only the first row is fetched, and the order by KyRID makes it the first in document
        // order.
        if (!IsRow(cursor.Fetch())) {
            cursor.Close();
            return false;
        }
        // The row's own text is the answer unless every check below passes, so missing,
        // undecodable or outdated kept content falls back to it.
        text = row.value;
        Kept kept;
        ExactContent content;
        // Evaluated from left to right: both long texts must be read before they are decoded, and
        // the sum exists only after decoding. Only the text sum is asked, so changed attribute
        // columns do not discard the kept text.
        if (exactContent && cursor.GetLongText(6, kept.wholeText) &&
            cursor.GetLongText(7, kept.encoded) &&
            DecodeContent(kept.encoded, kept.wholeText, content) && content.TextHolds(row.Texts()))
            text = TavoString(kept.wholeText.data(), kept.wholeText.size());
        cursor.Close();
        return true;
    } catch (ZrODBCCIException* raw) {
        const std::unique_ptr<ZrODBCCIException> failure(raw);
        cursor.Close();
        return false;
    }
}

// Adds to tables without emptying it, so one set can collect the results of several calls. Names
// inserted before an error stay in it.
bool TablesWithKeptText(ZrODBCCIConnection& connection, const LikeOperand& operand,
                        const TavoString& candidates, std::set<std::string>& tables,
                        TavoString& error) {
    TavoString statement;
    statement.Format("Select Distinct KyMtTableName From %s Where KyMtText Like '%s'%s%s%s",
                     kExactContentTable, operand.pattern.Cstr(), operand.escape,
                     candidates.IsEmpty() ? "" : " And ", candidates.Cstr());
    TextBuffer<kTableNameWidth + 1> table;
    return ForEachRow({&connection, statement, __LINE__, kSource}, table,
                      [&] { tables.insert(table.Text().Str()); }, error);
}

// The row's own column is tried as well because a row that holds its element whole has no kept
// text. The outer parentheses keep the Or together when the condition is combined with others by
// And. The inner Select refers to the outer row by the table's own name, so the statement using
// this must not give the table an alias.
TavoString WholeTextLike(const TavoString& table, const LikeOperand& operand, bool exactContent) {
    TavoString condition;
    if (!exactContent) {
        condition.Format("KyMtValueStr Like '%s'%s", operand.pattern.Cstr(), operand.escape);
        return condition;
    }
    // Looked up for each row the statement's other conditions leave, by its
    // key, rather than reading every text kept for the table first.
    condition.Format("(KyMtValueStr Like '%s'%s Or Exists (Select 1 From %s x Where "
                     "x.KyMtTableName = '%s' And x.KyRID = %s.KyRID And x.KyMtText Like '%s'%s))",
                     operand.pattern.Cstr(), operand.escape, kExactContentTable,
                     Quote(table).Cstr(), table.Cstr(), operand.pattern.Cstr(), operand.escape);
    return condition;
}

}  // namespace mt
}  // namespace ZRK
