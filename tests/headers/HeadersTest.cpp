// Each public header compiles alone and gives a working use of what it names.

#include <gtest/gtest.h>

#include "TavoString.h"

TAVO::TavoString ProbeStoreHeader();
TAVO::TavoString ProbeRecordsHeader();
TAVO::TavoString ProbeQueryDefHeader();
TAVO::TavoString ProbeSqlHeader();

namespace {

TEST(HeadersTest, EachHeaderStandsAlone) {
    EXPECT_EQ("0|srv|lines|9|-1|-1|0|-1|0", ProbeStoreHeader().Str());
    EXPECT_EQ("-1|-1|0||0", ProbeRecordsHeader().Str());
    EXPECT_EQ("1|0|-1", ProbeQueryDefHeader().Str());
    EXPECT_EQ("Create Table KyMetaData_1|", ProbeSqlHeader().Str());
}

}  // namespace
