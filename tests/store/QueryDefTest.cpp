// Query definitions: defaults, copies, assignment and equality.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ZrMtEngineType.h"
#include "ZrMtQueryDef.h"

namespace {

std::string Text(const TAVO::TavoString& text) { return text.Str(); }

// Definitions may be destroyed through the base.
static_assert(std::has_virtual_destructor<ZRK::ZrMtQueryDef>::value, "virtual destructor");

// Fills the fields shared by both kinds of definition with values other than their defaults, so
// that a copy or assignment that skips one of them is noticed.
template <typename Def>
void FillBase(Def& def) {
    def.reserved = 4;
    def.labelName = "Title";
    def.labelValue = "road";
    // The order is left, top, right, bottom, so bottom is 2.0. The bounds change below moves it to
    // 2.5, and the copy test reads it back.
    def.bounds = TAVO::TavoRect2D(1.0, 4.0, 3.0, 2.0);
    def.connection.engineType = ZRK::ZrMtEngine::kSqlServer;
    def.connection.server = "srv";
    def.connection.password = "pw";
}

// The query type set here has the value 2, which the copy test checks as a number.
ZRK::ZrMtQueryDsDef FilledDs() {
    ZRK::ZrMtQueryDsDef def;
    FillBase(def);
    def.queryType = ZRK::ZrMtDsQuery::kDescriber;
    def.dsDescriber = "county";
    return def;
}

// The three derived fields all differ from their defaults, and kType has the value 3 in the copy
// test.
ZRK::ZrMtQueryDtDef FilledDt() {
    ZRK::ZrMtQueryDtDef def;
    FillBase(def);
    def.queryType = ZRK::ZrMtDtQuery::kType;
    def.dtType = 5;
    def.condition = "> 100";
    return def;
}

// One change to each field in turn; every one must make the pair unequal.
template <typename Def>
std::vector<std::pair<const char*, std::function<void(Def&)>>> BaseChanges() {
    // Every change must give a value other than the one FillBase sets, or the pair would stay
    // equal. "Title" to "title" and "road" to "road " also show that strings are compared exactly,
    // with case and trailing blanks counted.
    return {
        {"connection", [](Def& d) { d.connection.user = "other"; }},
        {"connection password", [](Def& d) { d.connection.password = "other"; }},
        {"reserved", [](Def& d) { d.reserved = 5; }},
        {"bounds", [](Def& d) { d.bounds.bottom = 2.5; }},
        {"labelName", [](Def& d) { d.labelName = "title"; }},
        {"labelValue", [](Def& d) { d.labelValue = "road "; }},
    };
}

TEST(QueryDefTest, DefaultsSelectNoQuery) {
    // The query type of -1 selects no query, so a definition must be given a type before it can
    // find anything.
    const ZRK::ZrMtQueryDsDef ds;
    EXPECT_EQ(-1, ds.reserved);
    EXPECT_EQ(-1, ds.queryType);
    EXPECT_TRUE(ds.labelName.IsEmpty());
    EXPECT_TRUE(ds.labelValue.IsEmpty());
    EXPECT_TRUE(ds.dsDescriber.IsEmpty());
    EXPECT_EQ(1, ds.bounds == TAVO::TavoRect2D());
    EXPECT_EQ(1, ds.connection == TAVO::TavoDsConnection());
    const ZRK::ZrMtQueryDtDef dt;
    EXPECT_EQ(-1, dt.reserved);
    EXPECT_EQ(-1, dt.queryType);
    EXPECT_EQ(-1, dt.dtType);
    EXPECT_TRUE(dt.condition.IsEmpty());
    // Two unfilled definitions are equal.
    EXPECT_EQ(1, ZRK::ZrMtQueryDtDef() == dt);
}

TEST(QueryDefTest, DatasourceDefinitionsDifferByAnyField) {
    // The shared changes are extended by one for each derived field. A new field in the definition
    // needs an entry here, as nothing else would notice that the comparison leaves it out.
    auto changes = BaseChanges<ZRK::ZrMtQueryDsDef>();
    changes.push_back(
        {"queryType", [](ZRK::ZrMtQueryDsDef& d) { d.queryType = ZRK::ZrMtDsQuery::kLabel; }});
    changes.push_back({"dsDescriber", [](ZRK::ZrMtQueryDsDef& d) { d.dsDescriber = "County"; }});
    const ZRK::ZrMtQueryDsDef base = FilledDs();
    // Two separately filled definitions must be equal first; only then does an inequality below
    // come from the single change.
    EXPECT_EQ(1, FilledDs() == base);
    for (const auto& change : changes) {
        SCOPED_TRACE(change.first);
        ZRK::ZrMtQueryDsDef changed = FilledDs();
        change.second(changed);
        EXPECT_EQ(0, changed == base);
        // The comparison is tried from both sides, since an operator could treat its operands
        // differently.
        EXPECT_EQ(0, base == changed);
    }
}

TEST(QueryDefTest, DatasetDefinitionsDifferByAnyField) {
    // The same scheme serves the dataset definition, whose own fields are the query type, the
    // dataset type and the condition.
    auto changes = BaseChanges<ZRK::ZrMtQueryDtDef>();
    changes.push_back(
        {"queryType", [](ZRK::ZrMtQueryDtDef& d) { d.queryType = ZRK::ZrMtDtQuery::kContains; }});
    changes.push_back({"dtType", [](ZRK::ZrMtQueryDtDef& d) { d.dtType = 6; }});
    // Unread by the type query, yet compared.
    changes.push_back({"condition", [](ZRK::ZrMtQueryDtDef& d) { d.condition = ">= 100"; }});
    const ZRK::ZrMtQueryDtDef base = FilledDt();
    EXPECT_EQ(1, FilledDt() == base);
    for (const auto& change : changes) {
        SCOPED_TRACE(change.first);
        ZRK::ZrMtQueryDtDef changed = FilledDt();
        change.second(changed);
        EXPECT_EQ(0, changed == base);
        EXPECT_EQ(0, base == changed);
    }
}

TEST(QueryDefTest, ThroughTheBaseOnlyTheBaseFieldsTakePart) {
    ZRK::ZrMtQueryDsDef left = FilledDs();
    ZRK::ZrMtQueryDsDef right = FilledDs();
    right.queryType = ZRK::ZrMtDsQuery::kLabel;
    right.dsDescriber = "other";
    const ZRK::ZrMtQueryDef& leftBase = left;
    const ZRK::ZrMtQueryDef& rightBase = right;
    // The static type of the operands picks the operator. Through base references the differing
    // queryType and dsDescriber go unseen and the result is 1, while the same two objects compared
    // as datasource definitions give 0.
    EXPECT_EQ(1, leftBase == rightBase);
    EXPECT_EQ(0, left == right);

    // Assigning through the base leaves the derived fields alone.
    ZRK::ZrMtQueryDtDef target;
    ZRK::ZrMtQueryDef& targetBase = target;
    // This runs the assignment of the base class, so only the shared fields of the temporary reach
    // target.
    targetBase = FilledDt();
    EXPECT_EQ(1, static_cast<ZRK::ZrMtQueryDef&>(target) == FilledDt());
    EXPECT_EQ(-1, target.queryType);
    EXPECT_EQ(-1, target.dtType);
    EXPECT_TRUE(target.condition.IsEmpty());
}

TEST(QueryDefTest, CopiesAndAssignmentsReproduceEveryField) {
    const ZRK::ZrMtQueryDtDef dt = FilledDt();
    ZRK::ZrMtQueryDtDef dtCopy(dt);
    // Declared first and assigned afterwards, because an initializer in the declaration would call
    // the copy constructor again and leave the assignment operator untested.
    ZRK::ZrMtQueryDtDef dtAssigned;
    dtAssigned = dt;
    for (const ZRK::ZrMtQueryDtDef* made : {&dtCopy, &dtAssigned}) {
        EXPECT_EQ(1, *made == dt);
        // The fields are also read one by one, because an equality operator that ignored a field
        // would hide a copy that lost it.
        EXPECT_EQ(4, made->reserved);
        EXPECT_EQ(3, made->queryType);
        EXPECT_EQ(5, made->dtType);
        EXPECT_EQ("> 100", Text(made->condition));
        EXPECT_EQ("pw", Text(made->connection.password));
        EXPECT_EQ(2.0, made->bounds.bottom);
    }
    const ZRK::ZrMtQueryDsDef ds = FilledDs();
    ZRK::ZrMtQueryDsDef dsCopy(ds);
    ZRK::ZrMtQueryDsDef dsAssigned;
    dsAssigned = ds;
    for (const ZRK::ZrMtQueryDsDef* made : {&dsCopy, &dsAssigned}) {
        EXPECT_EQ(1, *made == ds);
        EXPECT_EQ(2, made->queryType);
        EXPECT_EQ("county", Text(made->dsDescriber));
        EXPECT_EQ("Title", Text(made->labelName));
    }
    // Copies own their strings.
    dsCopy.labelName = "changed";
    EXPECT_EQ("Title", Text(ds.labelName));
}

}  // namespace
