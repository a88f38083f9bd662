// literalText: label values and describers holding "%", "_", "[", "!" or
// "'" are found as written, and only where they are written; without it they
// stay the LIKE patterns they always were.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "QueryCatalogue.h"
#include "ZrMtEngineType.h"

namespace {

using Strings = std::vector<std::string>;

// Each text once, and a decoy that every one of them would match as a pattern.
const std::vector<std::string>& Texts() {
    // The position of a text ties the fixture together: text i is the describer and the title of
    // the datasource at "/lit/i", and the title of dataset "d<i>". The decoy stays last, at index
    // 5, because the tests below name it by that number.
    static const std::vector<std::string> texts = {
        "100% pure", "key a_b", "[draft] copy", "wow! ok", "O'Brien's",
        "1000 pure, key axb, d copy, wow ok, OBrien"};
    return texts;
}

std::string ServerOf(std::size_t index) { return "/lit/" + std::to_string(index); }

// Every test runs against a store filled anew by SetUp, once per dialect. The helpers return
// sorted server or dataset names, so an expectation is a plain list that does not depend on row
// order.
class LiteralQueryTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(db_.CreateMtDataBase(store_.Record())) << db_.GetLastError().Cstr();
        for (std::size_t i = 0; i < Texts().size(); ++i) {
            TAVO::TavoDsConnection record;
            record.engineType = ZRK::ZrMtEngine::kServerNamed;
            record.server = ServerOf(i).c_str();
            // The text serves as describer here and as title in the import below, which is why the
            // label query and the describer query can be held to the same expected server.
            sources_.push_back(
                std::make_unique<ZRK::ZrDataSource>(record, Texts()[i].c_str()));
            Import(*sources_.back(), Texts()[i]);
        }
        // The same texts in datasets of one more datasource.
        TAVO::TavoDsConnection record;
        record.engineType = ZRK::ZrMtEngine::kServerNamed;
        record.server = "/lit/datasets";
        // Neither "holder" nor "nothing" contains any of the literal texts searched for, so this
        // datasource never joins their results. It does count when the pattern "%" asks for every
        // title.
        holder_ = std::make_unique<ZRK::ZrDataSource>(record, "holder");
        Import(*holder_, "nothing");
        for (std::size_t i = 0; i < Texts().size(); ++i) {
            // Type, extent and record count are the same for all datasets, so only the title can
            // tell them apart in a query.
            datasets_.push_back(std::make_unique<ZRK::ZrDataset>(
                holder_.get(), ("d" + std::to_string(i)).c_str(), 1,
                TAVO::TavoRect2D(0, 1, 1, 0), 1));
            zrtest::TempFile file(querytest::Document("<title>" + Escaped(Texts()[i]) + "</title>"));
            TAVO::TavoString path(file.Path().c_str());
            ASSERT_TRUE(db_.ImportMetaData(datasets_.back().get(), path)) << db_.GetLastError().Cstr();
        }
    }

    // Only the apostrophe is replaced, so "O'Brien's" becomes "O&apos;Brien&apos;s" in the XML. A
    // text added to Texts() with "&" or "<" in it would need its own replacement here.
    static std::string Escaped(const std::string& text) {
        std::string out;
        for (char c : text) out += c == '\'' ? std::string("&apos;") : std::string(1, c);
        return out;
    }

    void Import(ZRK::ZrDataSource& source, const std::string& text) {
        zrtest::TempFile file(querytest::Document("<title>" + Escaped(text) + "</title>"));
        TAVO::TavoString path(file.Path().c_str());
        ASSERT_TRUE(db_.ImportMetaData(&source, path)) << db_.GetLastError().Cstr();
    }

    // The servers of the datasources whose own title holds text.
    Strings DsLabel(const std::string& text, bool literal) {
        ZRK::ZrMtQueryDsDef query;
        query.queryType = ZRK::ZrMtDsQuery::kLabel;
        query.labelName = "title";
        query.labelValue = text.c_str();
        query.literalText = literal ? 1 : 0;
        return Servers(db_.MetaDataQueryDs(query));
    }

    // Unlike the label query, the describer query without literalText compares the pattern with
    // the whole describer, so callers add "%" themselves to search inside it.
    Strings DsDescriber(const std::string& text, bool literal) {
        ZRK::ZrMtQueryDsDef query;
        query.queryType = ZRK::ZrMtDsQuery::kDescriber;
        query.dsDescriber = text.c_str();
        query.literalText = literal ? 1 : 0;
        return Servers(db_.MetaDataQueryDs(query));
    }

    // The datasets of the holder whose title holds text.
    Strings DtLabel(const std::string& text, bool literal) {
        ZRK::ZrMtQueryDtDef query;
        query.queryType = ZRK::ZrMtDtQuery::kLabel;
        // The connection limits the search to the datasets of holder_, whose titles repeat the
        // texts.
        query.connection = holder_->GetConnectionInfo();
        query.labelName = "title";
        query.labelValue = text.c_str();
        query.literalText = literal ? 1 : 0;
        return querytest::Names(db_.MetaDataQueryDt(query));
    }

    // An empty list can mean no match or a failed query, so the failure state is checked first.
    // The argument has been evaluated by then, so that state belongs to the query just run.
    Strings Servers(const TAVO::TavoArray<ZRK::ZrDsMetaData>& records) {
        EXPECT_EQ(0, db_.LastOperationFailed()) << db_.GetLastError().Cstr();
        Strings servers;
        for (const ZRK::ZrDsMetaData& record : records) servers.push_back(record.connectName.Str());
        std::sort(servers.begin(), servers.end());
        return servers;
    }

    // Members are destroyed in reverse order: the datasets go before the holder_ they were built
    // with, and db_ goes before the store it works on. Keep this order when adding members.
    zrtest::TestStore store_{GetParam()};
    ZRK::ZrMetaDatabase db_;
    std::vector<std::unique_ptr<ZRK::ZrDataSource>> sources_;
    std::unique_ptr<ZRK::ZrDataSource> holder_;
    std::vector<std::unique_ptr<ZRK::ZrDataset>> datasets_;
};

TEST_P(LiteralQueryTest, LiteralTextIsFoundAsWritten) {
    // Each text occurs in exactly one entry of Texts(). Read as a pattern, "0% p" would also fit
    // "1000 pure" in the decoy, and "a_b" would fit its "axb", so a lost literalText shows up as
    // an extra result.
    const struct {
        std::string text;
        std::size_t only;   // the one text that holds it
    } cases[] = {{"%", 0}, {"0% p", 0}, {"_", 1}, {"a_b", 1}, {"[draft]", 2}, {"[", 2},
                 {"!", 3},  {"wow!", 3},  {"'", 4}, {"O'Brien", 4}};
    for (const auto& item : cases) {
        SCOPED_TRACE(item.text);
        const Strings source = {ServerOf(item.only)};
        EXPECT_EQ(source, DsLabel(item.text, true));
        EXPECT_EQ(source, DsDescriber(item.text, true));
        EXPECT_EQ(Strings{"d" + std::to_string(item.only)}, DtLabel(item.text, true));
    }
}

TEST_P(LiteralQueryTest, WithoutLiteralTextIsAPattern) {
    // "_" stands for any one character here, so "a_b" fits "key a_b" at index 1 and the "axb" of
    // the decoy at index 5.
    const Strings both = {ServerOf(1), ServerOf(5)};
    EXPECT_EQ(both, DsLabel("a_b", false));
    EXPECT_EQ(Strings({"d1", "d5"}), DtLabel("a_b", false));
    // A describer pattern fits the whole describer.
    EXPECT_EQ(both, DsDescriber("%a_b%", false));
    // Every describer is longer than three characters, so the bare pattern fits none as a whole.
    // Servers also checks that this empty result is not reported as a failure.
    EXPECT_EQ(Strings(), DsDescriber("a_b", false));
    // The pattern "%" fits every title: the six texts and the one of holder_, seven in all.
    EXPECT_EQ(Texts().size() + 1, DsLabel("%", false).size());
}

INSTANTIATE_TEST_SUITE_P(Dialects, LiteralQueryTest, ::testing::ValuesIn(zrtest::StoreDialects()),
                         querytest::DialectName);

}  // namespace
