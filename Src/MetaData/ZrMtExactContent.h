#ifndef ZR_MT_EXACT_CONTENT_H
#define ZR_MT_EXACT_CONTENT_H

// What an element's row cannot carry, kept beside it in KyMtExactContent:
// the element's whole name and whole text, its attributes (namespace
// declarations among them) by name, value and order, where its texts,
// comments and processing instructions stand between its child elements,
// and for a document's top element the comments and instructions around it
// and the document type declaration before it.
//
// Each piece is used only while the row still shows what it was cut from:
// the kept content carries a checksum of the row's text columns and one of
// its attribute columns, as the import wrote them. A row changed since then
// by any other program exports as the row now says.

#include <set>
#include <string>

#include "TavoString.h"
#include "ZrMtDialect.h"
#include "ZrMarkup.h"

namespace ZRK {

class ZrODBCCIConnection;

namespace mt {

// The stored attribute lists: names and values each joined by "_".
struct AttributeLists {
    std::string names;
    std::string values;
};

AttributeLists JoinAttributes(const ZrMarkupAttributes& attributes);

// The attributes the stored lists give back, paired by position, runs of "_"
// separating both; the last name takes whatever is left of the values. No
// attribute for an empty list of names.
ZrMarkupAttributes SplitAttributes(const std::string& names, const std::string& values);

// The row columns the checksums cover, as stored.
struct RowTexts {
    std::string name;
    std::string value;
    std::string attribNames;
    std::string attribValues;
};

struct ExactContent {
    std::string textSum;        // of the row's name and text
    std::string attributeSum;   // of the row's name and attribute lists
    std::string name;           // the whole name, when the row holds it cut
    ZrMarkupAttributes attributes;
    ZrMarkupParts parts;        // the element's content
    ZrMarkupParts before;       // around the top element
    ZrMarkupParts after;

    // Sets both checksums from the row as it is stored.
    void Sign(const RowTexts& row);
    bool TextHolds(const RowTexts& row) const;
    bool AttributesHold(const RowTexts& row) const;
    // Makes text the element's only text, before its first child element.
    void ReplaceText(const std::string& text);
};

// KyMtContent: everything but the texts, which it holds as lengths into
// KyMtText, the whole text.
std::string EncodeContent(const ExactContent& content);
// False for a text that is not an encoding of this kind, or that does not
// fit the whole text; content is then unspecified.
bool DecodeContent(const std::string& encoded, const std::string& wholeText,
                   ExactContent& content);

// Whether the row (its text and attribute lists, as cut) gives back the
// element whole: its text, its attributes by name, value and order, and
// (plainContent: no comment or instruction, no text after a child element,
// nothing around the top element) its content.
bool RowHoldsElement(const std::string& rowText, const std::string& rowAttribNames,
                     const std::string& rowAttribValues, const std::string& wholeText,
                     const ZrMarkupAttributes& attributes, bool plainContent);

// ---- statements over the kept content of one metadata table ----

// Removes what is kept under numbers from firstId on, which the next rows
// will take. What was kept for rows the library deleted went with them
// (DeleteRows); what rows deleted by another program leave behind is never
// joined to a row again unless a row takes its number, which is what this
// clears (a new table starts at 1).
TAVO::TavoString ClearStaleContentSql(const TAVO::TavoString& table, int firstId);

// Removes what is kept for the rows of table that where (a condition on its
// columns) selects, found through their numbers.
TAVO::TavoString KeptOfRowsSql(const TAVO::TavoString& table, const TAVO::TavoString& where);

// Deletes the rows of table that where (a condition on its columns) selects
// and, with exactContent, what is kept beside them, inside the caller's
// transaction: the kept content found through the rows' numbers, not by
// reading the whole table. False, with the reason in error, when the store
// refused.
bool DeleteRows(ZrODBCCIConnection& connection, const TAVO::TavoString& table,
                const TAVO::TavoString& where, bool exactContent, TAVO::TavoString& error);

// Sets the text of the rows of table that `where` (a condition on its
// columns) selects to text, the row cut to its column, and, with
// exactContent, keeps text whole beside each row that cannot hold it, each
// element's other kept content going on. Inside the caller's transaction.
// False, with the reason in error, when the store refused.
bool SetItemText(ZrODBCCIConnection& connection, const TAVO::TavoString& table,
                 const TAVO::TavoString& where, const TAVO::TavoString& text, bool exactContent,
                 TAVO::TavoString& error);

// The whole text of the first item (in document order) of table that where
// selects: what is kept beside the row while the row still shows it, else
// the row's. False when there is no such item or the store fails.
bool GetItemText(ZrODBCCIConnection& connection, const TAVO::TavoString& table,
                 const TAVO::TavoString& where, bool exactContent, const char* sourcePath,
                 TAVO::TavoString& text);

// The metadata tables some of whose kept whole texts are Like the operand,
// read among the rows that meet candidates (a condition on KyMtExactContent;
// every row where it is empty). False, with the reason in error, when the
// store refused.
bool TablesWithKeptText(ZrODBCCIConnection& connection, const LikeOperand& operand,
                        const TAVO::TavoString& candidates, std::set<std::string>& tables,
                        TAVO::TavoString& error);

// A condition on the rows of table: the item's whole text is Like the operand.
TAVO::TavoString WholeTextLike(const TAVO::TavoString& table, const LikeOperand& operand,
                               bool exactContent);

}  // namespace mt
}  // namespace ZRK

#endif
