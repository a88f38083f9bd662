#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "Catalogue.h"
#include "ZrTextCodec.h"

namespace zrtool {
namespace {

using nlohmann::json;

// The store keeps element texts to 127 bytes and attribute lists to 63.
constexpr std::size_t kTextKept = 127;
constexpr std::size_t kAttributesKept = 63;

std::string DirectText(const pugi::xml_node& element) {
    std::string text;
    for (const pugi::xml_node& child : element.children())
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
    return text;
}

std::vector<pugi::xml_node> Elements(const pugi::xml_node& parent) {
    std::vector<pugi::xml_node> elements;
    for (const pugi::xml_node& child : parent.children())
        if (child.type() == pugi::node_element) elements.push_back(child);
    return elements;
}

// The document as a parser that knows its declared set reads it: pugixml
// itself knows no GB2312.
bool LoadOriginal(const std::string& path, pugi::xml_document& document) {
    const std::string bytes = ReadFile(path);
    if (bytes.find("encoding=\"GB2312\"") == std::string::npos)
        return static_cast<bool>(document.load_file(path.c_str()));
    ZRK::ZrTextCodec codec;
    TAVO::TavoString text;
    if (!codec.OpenByName("UTF-8", "GB2312") || !codec.Convert(text, bytes.data(), bytes.size()))
        return false;
    return static_cast<bool>(document.load_buffer(text.Cstr(), text.Str().size(),
                                                  pugi::parse_default, pugi::encoding_utf8));
}

bool Plain(const std::string& text) {
    return text.find('_') == std::string::npos && text.size() <= kAttributesKept;
}

// What the round trip keeps: every element in its place with its name, its
// text whole or (when longer than the store keeps) cut, no attributes where
// there were none, and a lone attribute without "_" as it was.
void ExpectSameTree(const pugi::xml_node& source, const pugi::xml_node& exported,
                    const std::string& path) {
    const std::string where = path + "/" + source.name();
    ASSERT_STREQ(exported.name(), source.name()) << where;
    const std::string original = DirectText(source);
    const std::string back = DirectText(exported);
    if (original.size() <= kTextKept) {
        EXPECT_EQ(back, original) << where;
    } else {
        EXPECT_EQ(original.compare(0, back.size(), back), 0) << where << ": not a prefix: " << back;
        EXPECT_GE(back.size(), kTextKept - 3) << where;
    }
    const auto attributes = std::distance(source.attributes_begin(), source.attributes_end());
    const auto attributesBack = std::distance(exported.attributes_begin(), exported.attributes_end());
    if (attributes == 0) {
        EXPECT_EQ(attributesBack, 0) << where;
    }
    const pugi::xml_attribute lone = source.first_attribute();
    if (attributes == 1 && Plain(lone.name()) && Plain(lone.value())) {
        EXPECT_STREQ(exported.first_attribute().name(), lone.name()) << where;
        EXPECT_STREQ(exported.first_attribute().value(), lone.value()) << where;
    }
    const std::vector<pugi::xml_node> children = Elements(source);
    const std::vector<pugi::xml_node> childrenBack = Elements(exported);
    ASSERT_EQ(childrenBack.size(), children.size()) << where;
    for (std::size_t i = 0; i < children.size(); ++i) ExpectSameTree(children[i], childrenBack[i], where);
}

// "export" naming the entry's datasource by the fields of its record.
std::vector<std::string> ExportArgs(const json& source) {
    std::vector<std::string> args = {"export", "--engine", std::to_string(source.value("engine", 14))};
    for (const char* field : {"server", "database", "driver", "user"})
        if (source.contains(field)) {
            args.push_back(std::string("--") + field);
            args.push_back(source[field]);
        }
    return args;
}

TEST_F(LoadedCatalogue, EveryDocumentComesBackAsItWasStored) {
    const json manifest = json::parse(ReadFile(Example("manifest.json")));
    int compared = 0;
    for (const json& source : manifest["datasources"]) {
        std::vector<std::vector<std::string>> exports = {ExportArgs(source)};
        std::vector<std::string> documents = {source["document"]};
        for (const json& dataset : source["datasets"]) {
            std::vector<std::string> args = ExportArgs(source);
            args.push_back("--dataset");
            args.push_back(dataset["name"]);
            exports.push_back(args);
            documents.push_back(dataset["document"]);
        }
        for (std::size_t i = 0; i < exports.size(); ++i) {
            SCOPED_TRACE(documents[i]);
            const Result exported = Run(exports[i]);
            ASSERT_EQ(exported.code, 0) << Show(exported);
            pugi::xml_document original;
            ASSERT_TRUE(LoadOriginal(Example(documents[i]), original));
            pugi::xml_document back;
            const pugi::xml_parse_result parsed =
                back.load_buffer(exported.out.data(), exported.out.size(), pugi::parse_default,
                                 pugi::encoding_utf8);
            ASSERT_TRUE(parsed) << parsed.description() << "\n" << exported.out;
            ExpectSameTree(original.document_element(), back.document_element(), "");
            ++compared;
        }
    }
    EXPECT_EQ(compared, 17);
}

TEST_F(LoadedCatalogue, TextInEveryCharacterSetSurvives) {
    // ISO-8859-1 comes back as UTF-8.
    const Result camargue = Run({"export", "--source", kCamargue});
    ASSERT_EQ(camargue.code, 0) << Show(camargue);
    EXPECT_NE(camargue.out.find("delta du Rh\xC3\xB4ne : marais, \xC3\xA9tangs"), std::string::npos);

    // GB2312 comes back as UTF-8 too, whether the store kept it in GB2312
    // (SQLite) or in UTF-8 (PostgreSQL): "深圳市交通网络".
    const Result shenzhen = Run({"export", "--source", "sz-gisdb"});
    ASSERT_EQ(shenzhen.code, 0) << Show(shenzhen);
    EXPECT_NE(shenzhen.out.find("\xE6\xB7\xB1\xE5\x9C\xB3\xE5\xB8\x82\xE4\xBA\xA4\xE9\x80\x9A"),
              std::string::npos)
        << shenzhen.out;

    const Result json = Run({"export", "--source", "sz-gisdb", "--json"});
    ASSERT_EQ(json.code, 0) << Show(json);
    EXPECT_EQ(Json(json)["source"], kShenzhen);
}

TEST_F(LoadedCatalogue, WritesTheExportToAFile) {
    const std::vector<std::string> gauges = {"export", "--source", "gis-sql01", "--dataset",
                                             "gauging_stations"};
    const Result toStdout = Run(gauges);
    ASSERT_EQ(toStdout.code, 0) << Show(toStdout);
    std::vector<std::string> toFile = gauges;
    toFile.insert(toFile.end(), {"-o", "gauges.xml"});
    const Result written = Run(toFile);
    ASSERT_EQ(written.code, 0) << Show(written);
    EXPECT_EQ(ReadFile(Space().Path("gauges.xml")), toStdout.out);
    EXPECT_NE(written.out.find("to 'gauges.xml'"), std::string::npos) << written.out;

    toFile.back() = "no/such/folder/gauges.xml";
    const Result refused = Run(toFile);
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("cannot write 'no/such/folder/gauges.xml': No such file or directory"),
              std::string::npos)
        << refused.err;
}

}  // namespace
}  // namespace zrtool
