/*
 * Exports documents of the example catalogue and compares them with the files they were loaded
 * from. The originals and the exports are both parsed with pugixml and walked side by side,
 * allowing for what the store cuts or does not keep. Further tests check character sets, writing
 * to a file and a failed write on a full disk. The tests share one loaded store and workspace, so
 * they only read the store, and the files they write stay there for later tests.
 */
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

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

// Joins the text and CDATA directly under the element; text of nested elements is left to their
// own comparison. For "<a>x<b>y</b>z</a>" the result is "xz", so where the text sits between the
// children is not compared.
std::string DirectText(const pugi::xml_node& element) {
    std::string text;
    for (const pugi::xml_node& child : element.children())
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
    return text;
}

// Leaves out text, comments and processing instructions, so that the children of two trees can be
// paired by index.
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
    // Only this exact spelling of the declaration leads to the conversion; any other file goes to
    // pugixml, which works out the encoding itself.
    if (bytes.find("encoding=\"GB2312\"") == std::string::npos)
        return static_cast<bool>(document.load_file(path.c_str()));
    ZRK::ZrTextCodec codec;
    TAVO::TavoString text;
    if (!codec.OpenByName("UTF-8", "GB2312") || !codec.Convert(text, bytes.data(), bytes.size()))
        return false;
    // The converted text still declares GB2312, so the encoding is given explicitly to keep the
    // parser from going by the declaration. load_buffer makes its own copy, so text may go out of
    // scope afterwards.
    return static_cast<bool>(document.load_buffer(text.Cstr(), text.Str().size(),
                                                  pugi::parse_default, pugi::encoding_utf8));
}

// Tells whether an attribute's name or value can be expected back unchanged: it must hold no "_"
// and be at most 63 bytes long.
bool Plain(const std::string& text) {
    return text.find('_') == std::string::npos && text.size() <= kAttributesKept;
}

// What the round trip keeps: every element in its place with its name, its
// text whole or (when longer than the store keeps) cut, no attributes where
// there were none, and a lone attribute without "_" as it was.
void ExpectSameTree(const pugi::xml_node& source, const pugi::xml_node& exported,
                    const std::string& path) {
    // Collects the element names from the root down, such as "/doc/e", so that a failure shows
    // where in the tree it happened.
    const std::string where = path + "/" + source.name();
    ASSERT_STREQ(exported.name(), source.name()) << where;
    const std::string original = DirectText(source);
    const std::string back = DirectText(exported);
    if (original.size() <= kTextKept) {
        EXPECT_EQ(back, original) << where;
    } else {
        // Compares as many bytes of the original as came back. An export longer than the original
        // fails too.
        EXPECT_EQ(original.compare(0, back.size(), back), 0) << where << ": not a prefix: " << back;
        // A cut may fall up to 3 bytes short of 127, because a UTF-8 character takes up to 4 bytes
        // and must not be split. A 4-byte character in bytes 125 to 128 does not fit, which leaves
        // 124.
        EXPECT_GE(back.size(), kTextKept - 3) << where;
    }
    const auto attributes = std::distance(source.attributes_begin(), source.attributes_end());
    const auto attributesBack = std::distance(exported.attributes_begin(), exported.attributes_end());
    if (attributes == 0) {
        EXPECT_EQ(attributesBack, 0) << where;
    }
    const pugi::xml_attribute lone = source.first_attribute();
    // An element with several attributes, or with one that is not Plain, gets no check of its
    // attributes here. Without attributes, lone is an empty handle and the count keeps it from
    // being compared.
    if (attributes == 1 && Plain(lone.name()) && Plain(lone.value())) {
        EXPECT_STREQ(exported.first_attribute().name(), lone.name()) << where;
        EXPECT_STREQ(exported.first_attribute().value(), lone.value()) << where;
    }
    const std::vector<pugi::xml_node> children = Elements(source);
    const std::vector<pugi::xml_node> childrenBack = Elements(exported);
    // Must be an ASSERT: the loop below indexes both lists by the size of the first.
    ASSERT_EQ(childrenBack.size(), children.size()) << where;
    for (std::size_t i = 0; i < children.size(); ++i) ExpectSameTree(children[i], childrenBack[i], where);
}

// "export" naming the entry's datasource by the fields of its record.
std::vector<std::string> ExportArgs(const json& source) {
    // An entry without an engine counts as engine type 14. Fields the entry lacks are left out
    // rather than passed empty, since the tool refuses options that take no part in an engine
    // type.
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
        // exports and documents run in parallel: index 0 is the datasource's own document, and
        // each dataset adds one entry to both.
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
    // Guards against a manifest that is read but yields too few entries, in which case the loops
    // would pass without comparing anything.
    EXPECT_EQ(compared, 17);
}

TEST_F(LoadedCatalogue, TextInEveryCharacterSetSurvives) {
    // ISO-8859-1 comes back as UTF-8.
    const Result camargue = Run({"export", "--source", kCamargue});
    ASSERT_EQ(camargue.code, 0) << Show(camargue);
    // The escapes are the UTF-8 forms of "ô" and "é", two bytes each where ISO-8859-1 uses one, so
    // text passed through unconverted would not match.
    EXPECT_NE(camargue.out.find("delta du Rh\xC3\xB4ne : marais, \xC3\xA9tangs"), std::string::npos);

    // GB2312 comes back as UTF-8 too, whether the store kept it in GB2312
    // (SQLite) or in UTF-8 (PostgreSQL): "深圳市交通网络".
    const Result shenzhen = Run({"export", "--source", "sz-gisdb"});
    ASSERT_EQ(shenzhen.code, 0) << Show(shenzhen);
    // These fifteen bytes are the first five characters of the title, three bytes each.
    EXPECT_NE(shenzhen.out.find("\xE6\xB7\xB1\xE5\x9C\xB3\xE5\xB8\x82\xE4\xBA\xA4\xE9\x80\x9A"),
              std::string::npos)
        << shenzhen.out;

    const Result json = Run({"export", "--source", "sz-gisdb", "--json"});
    ASSERT_EQ(json.code, 0) << Show(json);
    // The export was asked for by a short name, yet the JSON must give the full identity of the
    // datasource it was resolved to.
    EXPECT_EQ(Json(json)["source"], kShenzhen);
}

TEST_F(LoadedCatalogue, WritesTheExportToAFile) {
    const std::vector<std::string> gauges = {"export", "--source", "gis-sql01", "--dataset",
                                             "gauging_stations"};
    // The output on stdout is the reference that the files written below must match byte for byte.
    const Result toStdout = Run(gauges);
    ASSERT_EQ(toStdout.code, 0) << Show(toStdout);
    std::vector<std::string> toFile = gauges;
    toFile.insert(toFile.end(), {"-o", "gauges.xml"});
    const Result written = Run(toFile);
    ASSERT_EQ(written.code, 0) << Show(written);
    EXPECT_EQ(ReadFile(Space().Path("gauges.xml")), toStdout.out);
    EXPECT_NE(written.out.find("to 'gauges.xml'"), std::string::npos) << written.out;

    // The file is replaced whole: its mode stays, a link to it stays a link,
    // and nothing is left beside it.
    const std::string path = Space().Path("gauges.xml");
    // The mode is changed between the two exports, so the check below shows that the second one
    // kept it instead of giving the file a default mode.
    ASSERT_EQ(0, chmod(path.c_str(), 0640));
    std::filesystem::create_symlink("gauges.xml", Space().Path("link.xml"));
    // The last argument is the output file, so replacing it reuses the rest of the command. This
    // export goes through the link and must change gauges.xml, not put a regular file in place of
    // the link.
    toFile.back() = "link.xml";
    ASSERT_EQ(Run(toFile).code, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(Space().Path("link.xml")));
    EXPECT_EQ(ReadFile(path), toStdout.out);
    EXPECT_EQ(std::filesystem::status(path).permissions(),
              std::filesystem::perms(0640));
    // Looks for leftover temporary files, whose names would contain ".gauges.xml.".
    for (const auto& entry : std::filesystem::directory_iterator(Space().Dir()))
        EXPECT_EQ(entry.path().filename().string().find(".gauges.xml."), std::string::npos)
            << entry.path();

    toFile.back() = "no/such/folder/gauges.xml";
    const Result refused = Run(toFile);
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("cannot write 'no/such/folder/gauges.xml': No such file or directory"),
              std::string::npos)
        << refused.err;
}

// A small file system of its own, filled up; unmounted at the end.
class FullFileSystem {
public:
    explicit FullFileSystem(const std::string& folder) : folder_(folder) {
        std::filesystem::create_directories(folder_);
        // A mount that fails is only noted, so the test can skip itself. The limit of 64k is
        // sixteen blocks of 4096 bytes, which Fill uses up quickly.
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~FullFileSystem() {
        // MNT_DETACH takes the mount out of the folder tree at once, even if something still holds
        // a file on it, so the workspace is not left with a mounted folder.
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    // Takes every byte left.
    bool Fill() const {
        std::FILE* filler = std::fopen((folder_ + "/filler").c_str(), "wb");
        if (!filler) return false;
        const std::string block(4096, 'x');
        // Each block is flushed because fwrite may only copy it into the stream's buffer and
        // report success on a full disk. The loop ends at the first write or flush that fails.
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
               std::fflush(filler) == 0) {
        }
        std::fclose(filler);
        struct statvfs info {};
        // The loop could also have ended for another reason, so the file system itself is asked
        // whether any block is still free.
        return ::statvfs(folder_.c_str(), &info) == 0 && info.f_bavail == 0;
    }

private:
    std::string folder_;
    bool mounted_ = false;
};

TEST_F(LoadedCatalogue, AFailedExportLeavesTheOldFileAsItWas) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const FullFileSystem disk(Space().Path("full"));
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string old = "<old>the previous export</old>\n";
    // The old file has to be written before Fill, while there is still room for it.
    Space().Write("full/out.xml", old);
    ASSERT_TRUE(disk.Fill());

    const Result failed = Run({"export", "--source", "gis-sql01", "--dataset", "gauging_stations",
                               "-o", "full/out.xml"});
    EXPECT_EQ(failed.code, 1) << Show(failed);
    EXPECT_NE(failed.err.find("cannot write 'full/out.xml': No space left on device"),
              std::string::npos)
        << failed.err;
    // The failed export must not have cut or emptied the target: the old content has to be there
    // in full.
    EXPECT_EQ(ReadFile(Space().Path("full/out.xml")), old);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(Space().Path("full")))
        left.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before the comparison. Just
    // the filler and the old file may remain, which also rules out a half-written temporary file.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"filler", "out.xml"}));
}

}  // namespace
}  // namespace zrtool
