// Each public header compiles alone and gives a working use of what it names.

#include <gtest/gtest.h>

#include <string>

#include "TavoString.h"

TAVO::TavoString ProbeStoreHeader();
TAVO::TavoString ProbeRecordsHeader();
TAVO::TavoString ProbeQueryDefHeader();
TAVO::TavoString ProbeSqlHeader();
bool ProbeOutcomeHeader();
std::string ProbeEngineTypeHeader();
std::string ProbeDocumentFieldsHeader();

namespace {

TEST(HeadersTest, EachHeaderStandsAlone) {
    EXPECT_EQ("0|srv|lines|9|-1|-1|0|-1|0", ProbeStoreHeader().Str());
    EXPECT_EQ("-1|-1|0||0", ProbeRecordsHeader().Str());
    EXPECT_EQ("1|0|-1", ProbeQueryDefHeader().Str());
    EXPECT_EQ("Create Table KyMetaData_1|", ProbeSqlHeader().Str());
    EXPECT_TRUE(ProbeOutcomeHeader());
    // The codes other programs write into connection records.
    EXPECT_EQ("12|14|16", ProbeEngineTypeHeader());
    EXPECT_EQ("fgdc|2020-05-17", ProbeDocumentFieldsHeader());
}

}  // namespace
