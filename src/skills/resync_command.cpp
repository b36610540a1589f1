// Resync of the built-in skills: the built-in skills live only in the QV
// pack, so a resync rebuilds the QV snapshot from its pack files and checks
// that the comic line's picture-group entry is there. No skill folder is
// read or written.
#include "skills/resync_command.h"
#include "packs/qv_store.h"

namespace orva::commands {

// The arguments of these commands, each declared once for its row and its
// handler.

namespace {

constexpr char kPictureGroupEntry[] = "references/4-视觉部/图片组/SKILL.md";

}  // namespace

Reply resync_bundled_skills(const Args&, const AppHandle& app) {
  auto info = packs::QvReload(app);
  if (!info) return Reply::Error(info.error());
  auto snapshot = packs::QvCurrentSnapshot(app);
  if (!snapshot) return Reply::Error(snapshot.error());
  auto present = packs::PackExists(**snapshot, packs::kQvNames, kPictureGroupEntry);
  if (!present) return Reply::Error(present.error());
  if (!*present) {
    // The reloaded pack stays active all the same.
    return Reply::Error("已重载 QV " + info->version + "，但加密包内缺少漫画图片组入口（缺 " +
                        kPictureGroupEntry + "）：漫画产线会读不到文档。");
  }
  return Reply::Value("已重新加载受保护内置技能 QV " + info->version + "（含视觉部图片组）");
}

const std::vector<ipc::CommandRow>& ResyncCommandRows() {
  static const std::vector<ipc::CommandRow> rows = {
      {"resync_bundled_skills", ipc::Mode::kSync, {}, resync_bundled_skills},
  };
  return rows;
}

}  // namespace orva::commands
