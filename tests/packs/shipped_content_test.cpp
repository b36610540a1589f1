// The built-in content as the build ships it: every document that the
// pipeline's stage tables, the department table, the e-commerce presentation
// forms, the script styles and the asset-template table name is in the QV
// pack; the built-in employees and templates are well formed; the style
// presets point at images that exist.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pack_test_support.h"
#include "packs/pack_keys.h"
#include "packs/qv_store.h"
#include "base/utf8.h"
#include "packs/velmor_store.h"

namespace orva::packs {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;

// The packs and images are read from the build output, while the preset table is read from the
// source tree.
const fs::path kBuild = ORVA_BUILD_DIR;
const fs::path kSource = ORVA_SOURCE_DIR;

// The opened shipped packs, once for the whole suite.
class ShippedContentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // No keys are passed, so the pack is opened with the defaults of QvVerifyPack rather than with
    // keys made by a test.
    auto qv = QvVerifyPack(ReadBytes(kBuild / "resources" / "core.base.dat"), "base");
    ASSERT_TRUE(qv.ok()) << qv.error();
    // Held by pointer so that they can be filled here and freed in TearDownTestSuite; if an
    // assertion stops the setup early, deleting a null pointer is harmless.
    qv_ = new ProtectedPack(std::move(*qv));
    auto velmor = VelmorLoadPack(kBuild, VelmorPackKeys());
    ASSERT_TRUE(velmor.ok()) << velmor.error();
    velmor_ = new ProtectedPack(std::move(*velmor));
  }
  static void TearDownTestSuite() {
    delete qv_;
    delete velmor_;
  }
  // A missing file gives an empty string, so callers notice it through their checks on the
  // content.
  static std::string Text(const ProtectedPack& pack, const std::string& path) {
    auto it = pack.files.find(path);
    return it == pack.files.end() ? std::string() : std::string(it->second);
  }
  static ProtectedPack* qv_;
  static ProtectedPack* velmor_;
};
ProtectedPack* ShippedContentTest::qv_ = nullptr;
ProtectedPack* ShippedContentTest::velmor_ = nullptr;

// The front matter lines of a document (between the first two "---" lines)
// as key -> value, and the body after it.
struct FrontMatter {
  std::map<std::string, std::string> keys;
  std::string body;
  // Stays false when the block is missing or never closed, which lets a test tell that from a
  // block lacking a key.
  bool present = false;
};

// Reads only flat "key: value" lines. For "---\nid: a\n---\nB" the closing marker is found at 9,
// the head is the 5 characters from 4, "id: a", and the body starts at 14 with "B".
FrontMatter ParseFrontMatter(const std::string& text) {
  FrontMatter fm;
  // Without an opening marker on the very first line, the whole text counts as body.
  if (text.rfind("---\n", 0) != 0) {
    fm.body = text;
    return fm;
  }
  const size_t end = text.find("\n---\n", 3);
  if (end == std::string::npos) return fm;
  fm.present = true;
  fm.body = text.substr(end + 5);
  std::string head = text.substr(4, end - 4);
  size_t pos = 0;
  while (pos <= head.size()) {
    size_t nl = head.find('\n', pos);
    std::string line = head.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    // After the last line the position is set past the end, which is what stops the loop.
    pos = nl == std::string::npos ? head.size() + 1 : nl + 1;
    // Indented lines belong to a nested value and are skipped, as are lines without a colon.
    if (line.empty() || line[0] == ' ') continue;
    // Splits at the first colon, so a value may itself contain colons. A repeated key keeps its
    // last value.
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    fm.keys[line.substr(0, colon)] = value;
  }
  return fm;
}

// Collects the first capture group of every match, without duplicates. The expression must
// therefore have a group around the name it looks for.
std::set<std::string> Matches(const std::string& text, const std::regex& re) {
  std::set<std::string> out;
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) out.insert((*it)[1]);
  return out;
}

// The lists repeat paths that the program's tables name, so renaming a document means changing the
// pack, the table and this list together. Expectations rather than assertions are used, so one run
// reports every missing path.
TEST_F(ShippedContentTest, EveryDocumentTheTablesNameIsInThePack) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> named = {
      {"stage tables",
       {"SKILL.md", "references/产线/漫剧/SKILL.md", "references/2-编辑部/SKILL.md",
        "references/2-编辑部/剧本-小说转剧本/02-分集规划.md", "references/2-编辑部/剧本-小说转剧本/03-剧本转化.md",
        "references/2-编辑部/解说产线/SKILL.md", "references/1-策划部/立项决策与选题策略.md",
        "references/4-视觉部/资产组/SKILL.md", "references/4-视觉部/资产组/资产补提取.md",
        "references/4-视觉部/资产组/设计层/资产设计审核.md", "references/4-视觉部/图片组/SKILL.md",
        "references/4-视觉部/图片组/00-原文改文.md", "references/4-视觉部/图片组/02-页面提示词.md",
        "references/_共享内核/存档与输出规范.md", "references/_共享内核/审核合规红线参考.md",
        "references/_共享内核/去AI味规范.md", "references/6-广告部/电商带货/SKILL.md",
        "references/6-广告部/电商带货/卖点Brief与选题.md", "references/6-广告部/电商带货/带货脚本框架.md",
        "references/6-广告部/电商带货/UGC与口播分镜.md", "references/6-广告部/电商带货/带货视频提示词.md"}},
      {"department table",
       {"references/1-策划部/SKILL.md", "references/2-编辑部/SKILL.md", "references/3-审核部/SKILL.md",
        "references/4-视觉部/SKILL.md", "references/5-后勤部/SKILL.md", "references/6-广告部/SKILL.md",
        "_zlss/立项选题蒸馏.md", "_zlss/编剧手法蒸馏.md", "_zlss/质检判据蒸馏.md", "_zlss/视觉提示词蒸馏.md",
        "_zlss/经验蒸馏技能.md", "_zlss/文案蒸馏.md"}},
      {"presentation forms",
       {"references/6-广告部/电商带货/呈现形态/生活蒙太奇.md", "references/6-广告部/电商带货/呈现形态/真人口播.md",
        "references/6-广告部/电商带货/呈现形态/开箱测评.md", "references/6-广告部/电商带货/呈现形态/无人出镜.md",
        "references/6-广告部/电商带货/呈现形态/产品展示.md"}},
      {"script styles",
       {"references/2-编辑部/剧本-小说转剧本/风格款/剧本_电影叙述.md",
        "references/2-编辑部/剧本-小说转剧本/风格款/剧本_短剧快节奏.md"}},
      {"creation packages", {"references/2-编辑部/小说创作/SKILL.md", "references/2-编辑部/原创短剧/SKILL.md"}},
      {"asset templates",
       {"_资产模版/角色-四视图设定表.md", "_资产模版/角色-四视图角色（半线稿·面部）.md",
        "_资产模版/角色-四视图角色（真人绿幕遮挡）.md", "_资产模版/角色-四视图角色（真人转面五视图）.md",
        "_资产模版/角色-单人全身立绘.md", "_资产模版/角色-定妆图＋细节分解.md", "_资产模版/角色-头像特写.md",
        "_资产模版/场景-场景环境图.md", "_资产模版/道具-道具单图.md", "_资产模版/角色-详细设定板.md"}},
  };
  for (const auto& [group, paths] : named)
    for (const auto& path : paths) EXPECT_TRUE(qv_->files.count(path)) << group << ": missing " << path;
  EXPECT_TRUE(velmor_->files.count("小说转剧/SKILL.md"));
}

TEST_F(ShippedContentTest, DocumentsAreReadableInOneWindowAndCarryFrontMatter) {
  for (const ProtectedPack* pack : {qv_, velmor_}) {
    for (const auto& [path, bytes] : pack->files) {
      // The length test comes first because the subtraction would wrap around for a path shorter
      // than three characters.
      if (path.size() < 3 || path.substr(path.size() - 3) != ".md") continue;
      const std::string text(bytes);
      // Stops at invalid UTF-8, since the limits that follow count characters and not bytes.
      ASSERT_EQ(base::Utf8Error(text), "") << path;
      EXPECT_LE(base::Utf8Count(text), 32000u) << path;
      FrontMatter fm = ParseFrontMatter(text);
      EXPECT_TRUE(fm.present) << path;
      // Template files are exempt from the name and description rule: the two tests on employees
      // and asset templates check their front matter instead.
      const bool template_file = path.rfind("_资产模版/", 0) == 0 || path.find("/整份模板.md") != std::string::npos;
      if (!template_file) {
        // Indexing the map creates an empty entry for an absent key, so a missing key and an empty
        // value fail alike.
        EXPECT_FALSE(fm.keys["name"].empty()) << path;
        EXPECT_FALSE(fm.keys["description"].empty()) << path;
      }
    }
  }
  // Distillation reads the first 1,800 characters of a department entry.
  for (const char* dept : {"1-策划部", "2-编辑部", "3-审核部", "4-视觉部", "5-后勤部", "6-广告部"}) {
    const std::string text = Text(*qv_, std::string("references/") + dept + "/SKILL.md");
    size_t advanced = 0;
    // Utf8Advance turns 1800 characters into a byte length, so the cut cannot fall inside a
    // multi-byte character. The department's duties heading must appear within that excerpt.
    const std::string excerpt = text.substr(0, base::Utf8Advance(text, 0, 1800, &advanced));
    EXPECT_NE(excerpt.find("本部门职责"), std::string::npos) << dept;
  }
}

// Finds each employee by its registration file and checks that folder, registration and whole
// template agree. A mismatch in id, platform, delivery or field list fails under the folder's
// name.
TEST_F(ShippedContentTest, BuiltInEmployeesMatchTheirWholeTemplates) {
  // The prompt fields each kind of delivery must fill, in the order the template has to list them.
  const std::map<std::string, std::vector<std::string>> prompt_fields = {
      {"image-video", {"gridPrompt", "content"}}, {"video-only", {"content"}}, {"image-only", {"gridPrompt"}}};
  const std::set<std::string> variables = {"画幅", "视觉风格", "画风", "单镜时长", "成片类型", "可用资产", "当前集剧本"};
  // Matches a name in double braces and drops the spaces around it, so "{{ 画幅 }}" yields "画幅".
  const std::regex variable_re(R"(\{\{\s*([^}]*?)\s*\}\})");
  std::set<std::string> ids;
  for (const auto& [path, bytes] : qv_->files) {
    const std::string suffix = "/员工注册.json";
    // Accepts only paths that end in the suffix; what comes before it is the employee's folder.
    if (path.size() < suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    const std::string dir = path.substr(0, path.size() - suffix.size());
    SCOPED_TRACE(dir);
    const auto reg = nlohmann::json::parse(std::string(bytes));
    const std::string id = reg.at("id");
    ids.insert(id);
    // The last part of the folder path must equal the id, so renaming one requires renaming the
    // other.
    EXPECT_EQ(dir.substr(dir.rfind('/') + 1), id);
    EXPECT_EQ(reg.at("schema_version"), 1);
    EXPECT_EQ(reg.at("role"), "primary");
    EXPECT_EQ(reg.at("invocation"), "selectable");
    EXPECT_EQ(reg.at("selectable"), true);
    EXPECT_TRUE(qv_->files.count(dir + "/SKILL.md"));
    const std::string tpl = Text(*qv_, dir + "/" + reg.at("bundle_template").get<std::string>());
    ASSERT_FALSE(tpl.empty());
    FrontMatter fm = ParseFrontMatter(tpl);
    EXPECT_EQ(fm.keys["类型"], "整份模板");
    EXPECT_EQ(fm.keys["员工id"], id);
    EXPECT_EQ(fm.keys["平台"], reg.at("platform").get<std::string>());
    EXPECT_EQ(fm.keys["交付"], reg.at("delivery").get<std::string>());
    std::vector<std::string> fields;
    const std::string list = fm.keys["字段映射"];
    // The brackets are checked before they are cut off, as a value shorter than two characters
    // could not be trimmed that way.
    ASSERT_TRUE(list.size() >= 2 && list.front() == '[' && list.back() == ']') << list;
    std::stringstream items(list.substr(1, list.size() - 2));
    // Splits at commas and trims each item, so "[gridPrompt, content]" becomes gridPrompt and
    // content.
    for (std::string item; std::getline(items, item, ',');) {
      item.erase(0, item.find_first_not_of(' '));
      item.erase(item.find_last_not_of(' ') + 1);
      fields.push_back(item);
    }
    // Compares order as well as names. A delivery that is not in the map makes at() throw, which
    // fails the test.
    EXPECT_EQ(fields, prompt_fields.at(reg.at("delivery")));
    for (const auto& name : Matches(fm.body, variable_re)) EXPECT_TRUE(variables.count(name)) << name;
  }
  // The set must match exactly, so adding or removing a built-in employee means updating this
  // list.
  EXPECT_EQ(ids, (std::set<std::string>{"jimeng-all-purpose-general", "h3-all-purpose-general",
                                        "h3-all-purpose-rhythm-lab", "narration-voiceover-general",
                                        "comic-grid-panels", "tiaoman-webtoon", "ecom-video-general"}));
}

// Compares the front matter of each template with its table row, then checks the variables its
// body uses. A missing file reads as empty text and fails on the id.
TEST_F(ShippedContentTest, AssetTemplatesFollowTheTemplateTable) {
  struct Row {
    std::string file, id, name, types;
    // `wide` is compared with wideLayout; `style` says whether the body must use the style_prompt
    // variable.
    bool wide, style;
  };
  const std::vector<Row> table = {
      {"角色-四视图设定表.md", "character-turnaround", "四视图角色生成", "[character]", true, true},
      {"角色-四视图角色（半线稿·面部）.md", "character-turnaround-half-lineart", "四视图角色（面部半线稿）", "[character]", true, true},
      {"角色-四视图角色（真人绿幕遮挡）.md", "character-turnaround-green-mask", "四视图角色（真人绿幕遮挡）", "[character]", true, true},
      {"角色-四视图角色（真人转面五视图）.md", "character-live-action-blur-sheet", "真人转面五视图（面部模糊）", "[character]", true, false},
      {"角色-单人全身立绘.md", "character-fullbody-portrait", "单人全身立绘", "[character]", false, true},
      {"角色-定妆图＋细节分解.md", "character-detail-sheet", "定妆图＋细节分解", "[character]", false, true},
      {"角色-头像特写.md", "character-portrait", "角色头像特写", "[character]", false, true},
      {"场景-场景环境图.md", "scene-concept", "场景环境图", "[scene]", false, true},
      {"道具-道具单图.md", "prop-design-sheet", "道具单图", "[prop]", false, true},
      {"角色-详细设定板.md", "character-setting-sheet", "详细设定生成（设定板）", "[character]", true, true},
  };
  const std::set<std::string> variables = {"asset_prompt", "asset_name",  "asset_type",
                                           "style_prompt", "world_background", "aspect_ratio",
                                           "gender",       "variant_label", "inheritance_rules"};
  // These templates use single braces and ASCII names, unlike the employees' double braces.
  const std::regex variable_re(R"(\{([A-Za-z0-9_]+)\})");
  // A dot does not match line breaks here, so [\s\S] is used to span several lines. The lazy
  // repeat ends at the first closing mark and keeps the text between two comments.
  const std::regex comment_re(R"(<!--[\s\S]*?-->)");
  for (const Row& row : table) {
    SCOPED_TRACE(row.file);
    FrontMatter fm = ParseFrontMatter(Text(*qv_, "_资产模版/" + row.file));
    EXPECT_EQ(fm.keys["id"], row.id);
    EXPECT_EQ(fm.keys["name"], row.name);
    EXPECT_EQ(fm.keys["assetTypes"], row.types);
    EXPECT_EQ(fm.keys["wideLayout"], row.wide ? "true" : "false");
    EXPECT_FALSE(fm.keys["description"].empty());
    // Comments are removed first, so a variable mentioned only in one does not count as used.
    const std::string body = std::regex_replace(fm.body, comment_re, "");
    const auto used = Matches(body, variable_re);
    EXPECT_TRUE(used.count("asset_prompt"));
    // Works both ways: a row with false, such as the live-action blur sheet, must not use
    // style_prompt at all.
    EXPECT_EQ(used.count("style_prompt") == 1, row.style);
    for (const auto& name : used) EXPECT_TRUE(variables.count(name)) << name;
  }
}

// The row counts are exact, so adding or removing a preset means changing them here.
TEST(StylePresetsTest, RowsCountAndEveryImageIsShipped) {
  const auto presets = nlohmann::json::parse(ReadBytes(kSource / "resources" / "style-presets.json"));
  EXPECT_EQ(presets.at("palvo").size(), 104u);
  EXPECT_EQ(presets.at("comic").size(), 43u);
  EXPECT_EQ(presets.at("ecom").size(), 2u);
  std::set<std::string> keys;
  for (const char* line : {"palvo", "comic"}) {
    for (const auto& row : presets.at(line)) {
      const std::string label = row.at("label");
      const std::string key = row.at("imageKey");
      // Lower-case letters and digits in groups joined by single hyphens: "live-drama.webp"
      // passes, while a capital letter or a double hyphen fails.
      EXPECT_TRUE(std::regex_match(key, std::regex(R"([a-z0-9]+(-[a-z0-9]+)*\.webp)"))) << key;
      EXPECT_TRUE(fs::is_regular_file(kBuild / "resources" / "style-refs" / key)) << key;
      // The limit is in characters, not bytes, which matters because a Chinese character takes
      // three bytes in UTF-8.
      EXPECT_LE(base::Utf8Count(row.at("prompt").get<std::string>()), 145u) << label;
      keys.insert(key);
    }
  }
  // These image names must stay among the keys collected above, even if the row counts still match
  // after an exchange.
  for (const char* named : {"live-drama.webp", "live-film.webp", "live-ancient.webp", "live-sweet.webp",
                            "cg-unreal.webp", "cg-cinematic.webp", "3d-guoman.webp", "3d-xianxia.webp",
                            "anime-japanese.webp", "anime-guofeng.webp", "retro-atomic-punk.webp",
                            "korean-webtoon.webp"})
    EXPECT_TRUE(keys.count(named)) << named;
  // The e-commerce rows have no image, which is why the loop above leaves them out.
  for (const auto& row : presets.at("ecom")) EXPECT_FALSE(row.contains("imageKey"));
}

}  // namespace
}  // namespace orva::packs
