#ifndef ZR_TOOL_CATALOGUE_H
#define ZR_TOOL_CATALOGUE_H

#include <memory>

#include <gtest/gtest.h>

#include "ToolRunner.h"

namespace zrtool {

// The example catalogue loaded once into a store for the tests that only read it.
class LoadedCatalogue : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        workspace_ = std::make_unique<Workspace>();
        const Result init = workspace_->Run({"init"});
        ASSERT_EQ(init.code, 0) << Show(init);
        const Result load = workspace_->Run({"load", Example("manifest.json")});
        ASSERT_EQ(load.code, 0) << Show(load);
    }
    static void TearDownTestSuite() { workspace_.reset(); }

    static Result Run(const std::vector<std::string>& args) { return workspace_->Run(args); }
    static const Workspace& Space() { return *workspace_; }

private:
    static inline std::unique_ptr<Workspace> workspace_;
};

// Identities of the example datasources, as the store registers them.
constexpr const char* kLakewater = "gis-sql01.Hydrographie.ODBC Driver 18 for SQL Server.reader.";
constexpr const char* kCadastre = "LANDREG.CADASTRE_RO.Oracle.CADASTRE_RO.";
constexpr const char* kAlps = "/srv/gis/elevation/alps";
constexpr const char* kShenzhen = "sz-gisdb.Transport.ODBC Driver 18 for SQL Server.viewer.";
constexpr const char* kCamargue = "/srv/gis/camargue/inventaire";

}  // namespace zrtool

#endif
