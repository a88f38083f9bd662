#include <memory>
#include <string>
#include <vector>

#include "ZrFileStdio.h"
#include "ZrMarkup.h"
#include "ZrMetaDatabase.h"
#include "ZrMtDialect.h"
#include "ZrODBCCI.h"
#include "ZrTextCodec.h"

namespace ZRK {

using TAVO::TavoString;

namespace {

constexpr int kLineBufferSize = 8192;
constexpr const char kUtf8Bom[] = "\xEF\xBB\xBF";

// The text between the first two double quotes after "encoding", if the
// line holds them.
bool FindDeclaredValue(const TavoString& line, TavoString& value) {
    const int at = line.Find("encoding");
    if (at < 0) return false;
    const TavoString rest = line.Mid(at);
    const int open = rest.Find('"');
    if (open < 0) return false;
    const int close = rest.Find('"', open + 1);
    if (close < 0) return false;
    value = rest.Mid(open + 1, close - open - 1);
    return true;
}

TavoString::Charset CharsetOfName(const TavoString& name) {
    if (name.CompareNoCase("UTF-8") == 0) return TavoString::UTF8;
    if (name.CompareNoCase("ISO-8859-1") == 0) return TavoString::Latin1;
    if (name.CompareNoCase("GB2312") == 0) return TavoString::GB2312;
    return TavoString::Default;
}

bool StartsDeclaration(const std::string& text) {
    const std::size_t from = text.compare(0, 3, kUtf8Bom) == 0 ? 3 : 0;
    return text.compare(from, 5, "<?xml") == 0;
}

// Only the XML declaration names the document's set: a later line that
// mentions an encoding in its text must not decide how the file is read.
TavoString DeclaredEncodingOfFile(const TavoString& path) {
    TavoString value;
    ZrFileStdio reader;
    reader.Open(path, ZrFileStdio::Read, kLineBufferSize);
    TavoString line;
    bool first = true;
    while (!reader.IsEOF()) {
        reader.ReadLine(line);
        if (first && !StartsDeclaration(line.Str())) break;
        first = false;
        if (FindDeclaredValue(line, value) || line.Find("?>") >= 0) break;
    }
    return value;
}

// The set the element texts are in once the document is loaded: UTF-8 and
// ISO-8859-1 documents are held in the process's set, every other document as
// the file has it.
int TextCharsetOf(TavoString::Charset declared) {
    return declared == TavoString::GB2312 ? TavoString::GB2312 : ZrToolkit::GetCurCharset();
}

TavoString FitText(const std::string& text, int width, int charset) {
    const std::size_t keep = ZrTextCodec::FitLength(text.data(), text.size(),
                                                    static_cast<std::size_t>(width), charset);
    return TavoString(text.data(), keep);
}

// Fills the working record for the navigator's current element, every text
// cut to its column, and returns the parent name to restore once the
// element's subtree is done.
TavoString DescribeElement(const ZrMarkup& markup, ZrMetaData& record, int walkLevel,
                           int& walkItemNo, int charset) {
    if (walkLevel > record.level) {
        walkItemNo = 1;
        record.parentName = record.itemName;
    }
    TavoString restoredParent = record.parentName;
    record.itemName = FitText(markup.GetTagName(), mt::kNameWidth, charset);
    record.valueStr = FitText(markup.GetData(), mt::kValueWidth, charset);
    record.level = walkLevel;
    record.itemNo = walkItemNo;

    TavoString names;
    TavoString values;
    const int count = markup.GetAttribCount();
    for (int i = 0; i < count; ++i) {
        const std::string name = markup.GetAttribName(i);
        names += name.c_str();
        names += '_';
        values += markup.GetAttrib(name.c_str()).c_str();
        values += '_';
    }
    names.TrimRight("_");
    values.TrimRight("_");
    record.attribName = FitText(names.Str(), mt::kAttribNameWidth, charset);
    record.attribValue = FitText(values.Str(), mt::kAttribValueWidth, charset);
    record.childName = FitText(markup.GetChildTagName(), mt::kNameWidth, charset);
    return restoredParent;
}

TavoString InsertRowSql(const TavoString& tableName, const ZrMetaData& record) {
    TavoString statement;
    statement.Format(
        "Insert Into %s(KyRID,KyMtDataName,KyMtParentName,KyMtChildName,KyMtName,"
        "KyMtAttriButeName,KyMtAttriButeValue,KyMtLevel,KyMtNO,KyMtnDs,KyMtValueStr) "
        "Values(?,'%s','%s','%s','%s','%s','%s',?,?,?,'%s')",
        tableName.Cstr(), mt::Quote(record.dataName).Cstr(), mt::Quote(record.parentName).Cstr(),
        mt::Quote(record.childName).Cstr(), mt::Quote(record.itemName).Cstr(),
        mt::Quote(record.attribName).Cstr(), mt::Quote(record.attribValue).Cstr(),
        mt::Quote(record.valueStr).Cstr());
    return statement;
}

}  // namespace

TavoString::Charset ZrMetaDatabase::GetFileEncoding(TavoString& source, unsigned char isFile) {
    if (isFile) return CharsetOfName(DeclaredEncodingOfFile(source));
    TavoString value;
    FindDeclaredValue(source, value);
    return CharsetOfName(value);
}

ZrMarkup ZrMetaDatabase::CharsetConvert(TavoString& path) {
    ZrMarkup markup;
    TavoString::Charset fileSet = GetFileEncoding(path, 1);
    const TavoString::Charset currentSet = ZrToolkit::GetCurCharset();
    markup.Load(path);
    if (fileSet == TavoString::Default) {
        // A declaration in single quotes escapes the line search; the parsed
        // declaration comes back in double quotes.
        TavoString declaration(markup.GetXMLFileHeader());
        fileSet = GetFileEncoding(declaration, 0);
    }
    if (fileSet < TavoString::UTF8 || fileSet == currentSet || !markup.IsWellFormed())
        return markup;

    const std::string document = markup.GetDoc();
    ZrTextCodec codec;
    TavoString converted;
    if (!codec.Open(currentSet, fileSet) ||
        !codec.Convert(converted, document.data(), document.size())) {
        // A partly converted document would lose characters: refuse it.
        SetError("cannot convert " + path + " from " + ZrTextCodec::CharsetName(fileSet).c_str() +
                 " to " + ZrTextCodec::CharsetName(currentSet).c_str());
        markup = ZrMarkup();
        return markup;
    }
    markup.SetDoc(converted.Str());
    return markup;
}

unsigned char ZrMetaDatabase::ImportMetaData(TavoString& tableName, ZrMetaData& record,
                                             ZrMarkup& markup) {
    TavoString declaration(markup.GetXMLFileHeader());
    const int charset = TextCharsetOf(GetFileEncoding(declaration, 0));

    // Pre-order walk without recursion, so that nesting depth costs heap, not
    // stack. Each entry is an element whose children are being walked, holding
    // the parent name to restore when it is done.
    std::vector<TavoString> open;
    TavoString restored = DescribeElement(markup, record, walkLevel, walkItemNo, charset);
    if (!InsertIntoMetaData(tableName, record)) return 0;
    open.push_back(std::move(restored));
    while (!open.empty()) {
        if (markup.FindChildElem(nullptr)) {
            markup.IntoElem();
            ++walkLevel;
            restored = DescribeElement(markup, record, walkLevel, walkItemNo, charset);
            if (!InsertIntoMetaData(tableName, record)) {
                walkLevel -= static_cast<int>(open.size());
                return 0;
            }
            open.push_back(std::move(restored));
            continue;
        }
        record.parentName = open.back();
        open.pop_back();
        ++walkItemNo;
        if (!open.empty()) {
            markup.OutOfElem();
            --walkLevel;
        }
    }
    return 1;
}

unsigned char ZrMetaDatabase::InsertIntoMetaData(TavoString& tableName, ZrMetaData& record) {
    if (!storeConnection) {
        SetError("the metadata store is not open");
        return 0;
    }
    ZrODBCCICursor cursor(storeConnection);
    try {
        TavoString column("KyRID");
        int id = GetMaxID(tableName, column);
        // A row numbered -1 would sort before the document's root on export.
        if (id < 1) {
            SetError("cannot number a new row of " + tableName + ": " + GetLastError());
            return 0;
        }
        int level = record.level;
        int itemNo = record.itemNo;
        int dsFlag = record.dsFlag;
        int indicator = 0;
        cursor.Open(0);
        cursor.Prepare(InsertRowSql(tableName, record));
        cursor.BindByPos(1, &id, sizeof id, &indicator, ZR_ODBC_INT);
        cursor.BindByPos(2, &level, sizeof level, &indicator, ZR_ODBC_INT);
        cursor.BindByPos(3, &itemNo, sizeof itemNo, &indicator, ZR_ODBC_INT);
        cursor.BindByPos(4, &dsFlag, sizeof dsFlag, &indicator, ZR_ODBC_INT);
        cursor.Execute(__LINE__, mt::kStoreSource);
        cursor.Close();
        return 1;
    } catch (ZrODBCCIException* raw) {
        const std::unique_ptr<ZrODBCCIException> error(raw);
        cursor.Close();
        SetError("cannot store element " + record.itemName + " in " + tableName + ": " +
                 error->Describe().c_str());
        return 0;
    }
}

}  // namespace ZRK
