/*
 * Builds the text of the label queries' selects. The constructor prepares the name and value
 * patterns once; WholeText makes the condition on the value, Select places it beside the name and
 * row-kind conditions, and Joined strings finished selects together.
 */
#include "ZrMtLabelStatement.h"

#include "ZrMtExactContent.h"

namespace ZRK {
namespace mt {

using TAVO::TavoString;

LabelStatement::LabelStatement(const Dialect& dialect, const TavoString& labelName,
                               const TavoString& labelValue, bool literal, Rows rows)
    : labelName_(dialect.CallerPattern(labelName)),
      value_(dialect.TextPattern(labelValue, literal, true)),
      rows_(rows) {}

TavoString LabelStatement::WholeText(const TavoString& table, bool kept,
                                     const TavoString& candidates) const {
    const TavoString like = WholeTextLike(table, value_, kept);
    // Candidates are joined as they come, so a condition with an Or at its top level needs its own
    // parentheses.
    return candidates.IsEmpty() ? like : candidates + " And " + like;
}

TavoString LabelStatement::Select(const TavoString& columns, const TavoString& from,
                                  const TavoString& text, const TavoString& narrowing) const {
    TavoString statement;
    statement.Format("Select %s From %s Where KyMtName Like '%s'%s And %s And KyMtnDs=%d%s",
                     columns.Cstr(), from.Cstr(), labelName_.Cstr(), kLikeEscape, text.Cstr(),
                     static_cast<int>(rows_), narrowing.Cstr());
    return statement;
}

TavoString LabelStatement::Joined(const std::vector<TavoString>& statements, const char* joiner) {
    TavoString joined;
    // A and B give "A Union All B"; one statement gets no joiner and none gives an empty text.
    for (std::size_t i = 0; i < statements.size(); ++i) {
        if (i > 0) joined += joiner;
        joined += statements[i];
    }
    return joined;
}

}  // namespace mt
}  // namespace ZRK
