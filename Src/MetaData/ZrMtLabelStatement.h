#ifndef ZR_MT_LABEL_STATEMENT_H
#define ZR_MT_LABEL_STATEMENT_H

// The statements of the label queries: the items of a metadata table named
// like the label name (a Like pattern) whose whole text holds the label
// value (a pattern, or literal text), among the datasource's own rows or its
// datasets' rows. The datasource query, the dataset query of one datasource
// and the dataset query of every datasource write their selects through it.

#include <cstddef>
#include <vector>

#include "TavoString.h"
#include "ZrMtDialect.h"

namespace ZRK {
namespace mt {

class LabelStatement {
public:
    // Which rows of a metadata table are searched (KyMtnDs).
    enum class Rows { Datasets = 0, Datasource = 1 };

    LabelStatement(const Dialect& dialect, const TAVO::TavoString& labelName,
                   const TAVO::TavoString& labelValue, bool literal, Rows rows);

    // What the whole text is Like: the value anywhere inside it.
    const LikeOperand& Value() const { return value_; }

    // The whole-text condition on table's rows (with its kept whole texts
    // where kept), narrowed to the text index's candidates where they are
    // given (not empty).
    TAVO::TavoString WholeText(const TAVO::TavoString& table, bool kept,
                               const TAVO::TavoString& candidates) const;

    // "Select <columns> From <from> Where" the item's name is like the label
    // name, text holds for its whole text (WholeText, or one of the
    // conditions it splits into) and it is of the searched rows, then
    // narrowing (empty, or " And ...").
    TAVO::TavoString Select(const TAVO::TavoString& columns, const TAVO::TavoString& from,
                            const TAVO::TavoString& text,
                            const TAVO::TavoString& narrowing = TAVO::TavoString()) const;

    // One select for each of tables[first, end) joined by Union All, each
    // giving the table's name and then columns (empty, or ",..."), once per
    // distinct row; text(table) gives each table's whole-text condition.
    template <typename Text>
    TAVO::TavoString EachTable(const std::vector<TAVO::TavoString>& tables, std::size_t first,
                               std::size_t end, const char* columns, Text text) const {
        std::vector<TAVO::TavoString> selects;
        for (std::size_t i = first; i < end; ++i) {
            TAVO::TavoString named;
            named.Format("Distinct '%s'%s", tables[i].Cstr(), columns);
            selects.push_back(Select(named, tables[i], text(tables[i])));
        }
        return Joined(selects, " Union All ");
    }

    // The statements joined by joiner (" Union ", " Union All ").
    static TAVO::TavoString Joined(const std::vector<TAVO::TavoString>& statements,
                                   const char* joiner);

private:
    TAVO::TavoString labelName_;
    LikeOperand value_;
    Rows rows_;
};

}  // namespace mt
}  // namespace ZRK

#endif
