// The character set of a document: what its bytes and its declaration say,
// and the conversion into the set its texts are stored in.

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "ZrFileStdio.h"
#include "ZrMarkup.h"
#include "ZrMetaDatabase.h"
#include "ZrMtCharset.h"
#include "ZrMtDialect.h"
#include "ZrODBCCI.h"
#include "ZrTextCodec.h"

namespace ZRK {

using TAVO::TavoString;

namespace mt {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "encoding" = quote value quote, from position at of text (below end).
bool ReadEncodingAt(const char* text, std::size_t at, std::size_t end, Declaration& out) {
    static const std::size_t kWord = std::strlen("encoding");
    std::size_t i = at + kWord;
    while (i < end && IsSpace(text[i])) ++i;
    if (i >= end || text[i] != '=') return false;
    ++i;
    while (i < end && IsSpace(text[i])) ++i;
    if (i >= end || (text[i] != '"' && text[i] != '\'')) return false;
    const char quote = text[i];
    const std::size_t start = i + 1;
    std::size_t close = start;
    while (close < end && text[close] != quote) ++close;
    if (close >= end) return false;
    out.hasEncoding = true;
    out.valueAt = start;
    out.valueLength = close - start;
    out.encoding.assign(text + start, close - start);
    return true;
}

bool FindEncoding(const char* text, std::size_t from, std::size_t end, Declaration& out) {
    const std::string_view view(text, end);
    for (std::size_t at = view.find("encoding", from); at != std::string_view::npos;
         at = view.find("encoding", at + 1))
        if (ReadEncodingAt(text, at, end, out)) return true;
    return false;
}

// Letter case, "-" and "_" do not tell encoding names apart.
std::string Normalised(const std::string& name) {
    std::string out;
    for (char c : name)
        if (c != '-' && c != '_') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool SameEncoding(const std::string& a, const std::string& b) {
    return Normalised(a) == Normalised(b);
}

// XML's EncName: a letter, then letters, digits, ".", "_" and "-". Nothing
// else reaches iconv, which reads suffixes such as "//IGNORE" as orders.
bool IsEncodingName(const std::string& name) {
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
}

// The form a document's first bytes fix before its declaration can be read:
// a byte-order mark, or "<?" written in 16 or 32 bits.
struct ByteForm {
    const char* iconvName = nullptr;  // null: a set of single bytes for ASCII, named by the declaration
    std::size_t markLength = 0;
    const char* family = nullptr;     // "UTF-8", "UTF-16" or "UTF-32"
};

ByteForm ByteFormOf(const char* data, std::size_t size) {
    const auto* b = reinterpret_cast<const unsigned char*>(data);
    const auto starts = [&](std::initializer_list<unsigned char> bytes) {
        if (size < bytes.size()) return false;
        std::size_t i = 0;
        for (unsigned char c : bytes)
            if (b[i++] != c) return false;
        return true;
    };
    if (starts({0xFF, 0xFE, 0x00, 0x00})) return {"UTF-32LE", 4, "UTF-32"};
    if (starts({0x00, 0x00, 0xFE, 0xFF})) return {"UTF-32BE", 4, "UTF-32"};
    if (starts({0xEF, 0xBB, 0xBF})) return {"UTF-8", 3, "UTF-8"};
    if (starts({0xFE, 0xFF})) return {"UTF-16BE", 2, "UTF-16"};
    if (starts({0xFF, 0xFE})) return {"UTF-16LE", 2, "UTF-16"};
    if (starts({0x00, 0x00, 0x00, 0x3C})) return {"UTF-32BE", 0, "UTF-32"};
    if (starts({0x3C, 0x00, 0x00, 0x00})) return {"UTF-32LE", 0, "UTF-32"};
    if (starts({0x00, 0x3C, 0x00, 0x3F})) return {"UTF-16BE", 0, "UTF-16"};
    if (starts({0x3C, 0x00, 0x3F, 0x00})) return {"UTF-16LE", 0, "UTF-16"};
    return {};
}

bool IsWide(const ByteForm& form) { return form.iconvName && form.markLength != 3; }

// Whether a declared name fits a 16- or 32-bit form: "UTF-16", "UTF-16LE",
// "UCS-2", "ISO-10646-UCS-2" and the like.
bool FitsWideForm(const std::string& declared, const char* family) {
    const std::string name = Normalised(declared);
    // Named arrays: the array of an initializer list in a conditional ends
    // with the full expression, before the loop reads it.
    static const std::array<const char*, 3> kSixteen = {"UTF16", "UCS2", "ISO10646UCS2"};
    static const std::array<const char*, 3> kThirtyTwo = {"UTF32", "UCS4", "ISO10646UCS4"};
    const bool sixteen = std::strcmp(family, "UTF-16") == 0;
    for (const char* fits : sixteen ? kSixteen : kThirtyTwo)
        if (name.compare(0, std::strlen(fits), fits) == 0) return true;
    return false;
}

bool IsWideName(const std::string& declared) {
    return FitsWideForm(declared, "UTF-16") || FitsWideForm(declared, "UTF-32");
}

std::string Place(std::size_t line, std::size_t offset) {
    return "line " + std::to_string(line) + " (byte " + std::to_string(offset) + ")";
}

std::size_t LinesIn(const std::string& text) {
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::string ByteHex(unsigned char byte) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", byte);
    return hex;
}

// The texts of bytes (starting at skip) converted from the set `from` into
// `to`, or empty text with the reason in failure. sourceName is the set as
// the user knows it, for messages.
std::string Recode(const std::string& bytes, std::size_t skip, const std::string& from,
                   const std::string& to, const std::string& sourceName, std::string& failure) {
    ZrTextCodec codec;
    if (!codec.OpenByName(to.c_str(), from.c_str())) {
        failure = "line 1: the declared encoding \"" + sourceName +
                  "\" is not one this system can convert";
        return std::string();
    }
    TavoString out;
    if (codec.Convert(out, bytes.data() + skip, bytes.size() - skip)) return std::move(out.Str());
    const std::size_t offset = skip + codec.StoppedAt();
    const std::string place = Place(LinesIn(out.Str()), offset);
    if (codec.Stopped() == ZrTextCodec::Incomplete)
        failure = place + ": the document ends inside a " + sourceName + " character";
    else if (offset < bytes.size())
        failure = place + ": byte " + ByteHex(static_cast<unsigned char>(bytes[offset])) +
                  " is not valid " + sourceName + " here";
    else
        failure = place + ": cannot convert from " + sourceName;
    return std::string();
}

// A stored text may end in half a character where a read cut it short: such
// a byte just before the markup that closes the text is left out. Any other
// byte the set does not take makes the conversion fail.
bool ConvertTextsCutShort(const std::string& text, const std::string& from, std::string& out) {
    ZrTextCodec codec;
    if (!codec.OpenByName("UTF-8", from.c_str())) return false;
    out.clear();
    std::size_t at = 0;
    for (;;) {
        TavoString piece;
        const bool whole = codec.Convert(piece, text.data() + at, text.size() - at) != 0;
        out += piece.Str();
        if (whole) return true;
        at += codec.StoppedAt();
        const bool cutShort = at + 1 < text.size() &&
                              static_cast<unsigned char>(text[at]) >= 0x80 &&
                              (text[at + 1] == '<' || text[at + 1] == '"');
        if (!cutShort) return false;
        ++at;
    }
}

}  // namespace

Declaration ReadDeclaration(const char* text, std::size_t length) {
    Declaration out;
    if (length < 6 || std::strncmp(text, "<?xml", 5) != 0 || !IsSpace(text[5])) return out;
    out.present = true;
    const std::size_t end = std::string_view(text, length).find("?>");
    out.closed = end != std::string_view::npos;
    FindEncoding(text, 5, out.closed ? end : length, out);
    return out;
}

std::string EncodingValueIn(const std::string& text) {
    Declaration found;
    FindEncoding(text.data(), 0, text.size(), found);
    return found.encoding;
}

std::string DeclaredEncodingOfFile(const char* path) {
    ZrFileStdio file;
    std::string prefix;
    if (!file.Open(path, ZrFileStdio::Read, 0)) return std::string();
    file.ReadSome(prefix, kDeclarationPrefix);
    const ByteForm form = ByteFormOf(prefix.data(), prefix.size());
    if (IsWide(form)) {
        // The prefix may end inside a character: what converted is enough.
        ZrTextCodec codec;
        TavoString text;
        if (codec.OpenByName("UTF-8", form.iconvName))
            codec.Convert(text, prefix.data() + form.markLength, prefix.size() - form.markLength);
        return ReadDeclaration(text.Cstr(), text.Str().size()).encoding;
    }
    return ReadDeclaration(prefix.data() + form.markLength, prefix.size() - form.markLength)
        .encoding;
}

std::string AsUtf8(std::string text) {
    if (ZrTextCodec::FirstInvalidUtf8(text.data(), text.size()) == text.size()) return text;
    // Rows of a process in another set than UTF-8 are in that set.
    const TavoString::Charset current = ZrToolkit::GetCurCharset();
    std::string own = current == TavoString::UTF8     ? std::string()
                      : current == TavoString::GB2312 ? std::string("GB18030")
                                                      : ZrTextCodec::CharsetName(current);
    for (const std::string& set : {own, std::string("GB18030"), std::string("ISO-8859-1")}) {
        std::string out;
        if (!set.empty() && ConvertTextsCutShort(text, set, out) &&
            ZrTextCodec::FirstInvalidUtf8(out.data(), out.size()) == out.size())
            return out;
    }
    return text;
}

}  // namespace mt

namespace {

// The document's text in UTF-8, from whatever form and set it was written
// in, with the encoding it was declared in; or empty text and the reason in
// failure ("line 4 (byte 120): ...").
std::string DecodeToUtf8(std::string bytes, std::string& declared, std::string& failure) {
    const mt::ByteForm form = mt::ByteFormOf(bytes.data(), bytes.size());
    if (mt::IsWide(form)) {
        std::string text =
            mt::Recode(bytes, form.markLength, form.iconvName, "UTF-8", form.family, failure);
        if (!failure.empty()) return std::string();
        const mt::Declaration declaration = mt::ReadDeclaration(
            text.data(), std::min(text.size(), mt::kDeclarationPrefix));
        if (declaration.hasEncoding && !mt::FitsWideForm(declaration.encoding, form.family)) {
            failure = "line 1: declares the encoding \"" + declaration.encoding +
                      "\" but is written in " + form.family;
            return std::string();
        }
        declared = form.family;
        return text;
    }

    const std::size_t skip = form.markLength;
    const mt::Declaration declaration = mt::ReadDeclaration(
        bytes.data() + skip, std::min(bytes.size() - skip, mt::kDeclarationPrefix));
    if (declaration.present && !declaration.closed) {
        failure = "line 1: the XML declaration does not end within the first " +
                  std::to_string(mt::kDeclarationPrefix) + " bytes";
        return std::string();
    }
    if (declaration.hasEncoding && !mt::IsEncodingName(declaration.encoding)) {
        failure = "line 1: \"" + declaration.encoding + "\" is not an encoding name";
        return std::string();
    }
    // A byte-order mark says UTF-8 louder than any declaration; a document
    // declared in 16 bits but written in 8 is read as UTF-8, as parsers do.
    declared = form.iconvName || !declaration.hasEncoding || mt::IsWideName(declaration.encoding)
                   ? std::string("UTF-8")
                   : declaration.encoding;
    if (!mt::SameEncoding(declared, "UTF-8"))
        return mt::Recode(bytes, skip, declared, "UTF-8", declared, failure);

    bytes.erase(0, skip);
    const std::size_t bad = ZrTextCodec::FirstInvalidUtf8(bytes.data(), bytes.size());
    if (bad < bytes.size()) {
        const std::size_t line =
            1 + static_cast<std::size_t>(std::count(bytes.begin(), bytes.begin() + bad, '\n'));
        failure = mt::Place(line, bad + skip) + ": byte " +
                  mt::ByteHex(static_cast<unsigned char>(bytes[bad])) + " is not valid UTF-8" +
                  (declaration.hasEncoding ? std::string() : " (no encoding is declared)");
        return std::string();
    }
    return bytes;
}

// The set the walk is to see a document's texts in: the process's own, but
// a GB2312 document keeps GB2312 on a store that takes bytes as they come,
// as stores always held them; its characters beyond GB2312 (character
// references) take their GB18030 form, which extends GB2312 byte for byte.
struct TextSet {
    std::string iconvName;
    std::string declared;  // what the declaration of the held document says
};

TextSet TextSetFor(const std::string& declared, bool keepsBytes) {
    const TavoString::Charset current = ZrToolkit::GetCurCharset();
    if ((keepsBytes && mt::SameEncoding(declared, "GB2312")) || current == TavoString::GB2312)
        return {"GB18030", "GB2312"};
    if (current == TavoString::UTF8) return {"UTF-8", "UTF-8"};
    const std::string own = ZrTextCodec::CharsetName(current);
    return {own, own};
}

// SQLite stores whatever bytes it is given; a server checks its texts
// against its own set (a PostgreSQL store refuses what is not UTF-8).
bool KeepsBytesAsGiven(const mt::Dialect* dialect) {
    return !dialect || dialect->KeepsBytesAsGiven();
}

// Makes the declaration at the start of text, if it names an encoding, name
// the one the text is now in.
void Redeclare(std::string& text, const std::string& encoding) {
    const mt::Declaration declaration =
        mt::ReadDeclaration(text.data(), std::min(text.size(), mt::kDeclarationPrefix));
    if (declaration.hasEncoding && declaration.encoding != encoding)
        text.replace(declaration.valueAt, declaration.valueLength, encoding);
}

}  // namespace

TavoString::Charset ZrMetaDatabase::GetFileEncoding(TavoString& source, unsigned char isFile) {
    const std::string declared =
        isFile ? mt::DeclaredEncodingOfFile(source.Cstr()) : mt::EncodingValueIn(source.Str());
    const TavoString name(declared.c_str());
    if (name.CompareNoCase("UTF-8") == 0) return TavoString::UTF8;
    if (name.CompareNoCase("ISO-8859-1") == 0) return TavoString::Latin1;
    if (name.CompareNoCase("GB2312") == 0) return TavoString::GB2312;
    return TavoString::Default;
}

ZrMarkup ZrMetaDatabase::CharsetConvert(TavoString& path) {
    ZrMarkup markup;
    std::string bytes;
    {
        ZrFileStdio file;
        if (!file.Open(path, ZrFileStdio::Read, 0) || !file.ReadRest(bytes)) {
            SetError(ZrMtErrorCode::BadDocument,
                     "cannot read " + path + ": " + file.Problem().c_str());
            return markup;
        }
    }
    std::string declared;
    std::string failure;
    std::string text = DecodeToUtf8(std::move(bytes), declared, failure);
    if (!failure.empty()) {
        SetError(ZrMtErrorCode::BadDocument, path + ": " + failure.c_str());
        return markup;
    }

    // Character references are resolved by the parse of the UTF-8 text, so
    // they name the same characters whatever the document was written in;
    // and it is this text that must be well formed.
    const TextSet set = TextSetFor(declared, KeepsBytesAsGiven(dialect.get()));
    if (set.iconvName == "UTF-8") Redeclare(text, "UTF-8");
    if (!markup.ReadDocument(std::move(text))) {
        SetError(ZrMtErrorCode::BadDocument, path + ": " + markup.GetError().c_str());
        return markup;
    }
    if (set.iconvName == "UTF-8") return markup;

    std::string held = mt::Recode(markup.GetDoc(), 0, "UTF-8", set.iconvName, "UTF-8", failure);
    if (!failure.empty()) {
        SetError(ZrMtErrorCode::BadDocument,
                 path + ": a character of the document has no form in " + set.iconvName.c_str() +
                     ", the set its texts are held in");
        return ZrMarkup();
    }
    Redeclare(held, set.declared);
    if (!markup.SetDoc(std::move(held)))
        SetError(ZrMtErrorCode::BadDocument, path + ": " + markup.GetError().c_str());
    return markup;
}

}  // namespace ZRK
