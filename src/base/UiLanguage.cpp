/*
 * Keeps one language tag and looks up built-in texts by key in a fixed table. SetUiLanguage stores
 * a tag only after NormalizeUiLanguage has brought it to one spelling, which lets Translate pick
 * the column by a simple prefix test. SystemUiLanguage reads the environment and only returns a
 * name; a caller has to pass it to SetUiLanguage for it to take effect.
 */
#include "base/UiLanguage.h"

#include <cstdlib>
#include <cstring>

namespace drelk {
namespace {

struct BuiltInString {
  const char* key;
  const char* english;
  const char* chinese;
};

// Constant-initialised, so the table is complete before any code runs.
constexpr BuiltInString kStrings[] = {
    {"app.title", "drelk", "drelk"},
    {"menu.file", "File", "文件"},
    {"menu.file.new", "New File", "新建文件"},
    {"menu.file.open", "Open File...", "打开文件…"},
    {"menu.file.openFolder", "Open Folder...", "打开文件夹…"},
    {"menu.file.newWindow", "New Window", "新建窗口"},
    {"menu.file.openRecent", "Open Recent", "打开最近的项目"},
    {"menu.file.addFolder", "Add Folder to Workspace...", "将文件夹添加到工作区…"},
    {"menu.file.save", "Save", "保存"},
    {"menu.file.saveAll", "Save All", "全部保存"},
    {"menu.file.closeEditor", "Close Editor", "关闭编辑器"},
    {"menu.file.closeWorkspace", "Close Workspace", "关闭工作区"},
    {"menu.file.closeWindow", "Close Window", "关闭窗口"},
    {"menu.file.clearRecent", "Clear Recently Opened", "清除最近项目"},
    {"menu.file.noRecent", "No Recent Items", "没有最近项目"},
    {"menu.file.exit", "Exit", "退出"},
    {"menu.edit", "Edit", "编辑"},
    {"menu.edit.settings", "Settings...", "设置…"},
    {"menu.edit.settingsJson", "Settings (JSON)...", "设置 (JSON)…"},
    {"menu.edit.undo", "Undo", "撤销"},
    {"menu.edit.redo", "Redo", "重做"},
    {"menu.edit.cut", "Cut", "剪切"},
    {"menu.edit.copy", "Copy", "复制"},
    {"menu.edit.paste", "Paste", "粘贴"},
    {"menu.view", "View", "视图"},
    {"menu.window", "Window", "窗口"},
    {"menu.plugins", "Plugins", "插件"},
    {"menu.view.explorer", "Explorer", "资源管理器"},
    {"menu.view.bottom", "Toggle Bottom Panel", "切换底部面板"},
    {"menu.view.right", "Toggle Secondary Sidebar", "切换右侧面板"},
    {"menu.help", "Help", "帮助"},
    {"menu.help.about", "About drelk", "关于 drelk"},
    {"region.explorer", "EXPLORER", "资源管理器"},
    {"region.editorEmpty", "drelk editor area", "drelk 编辑器区域"},
    {"region.bottomEmpty", "bottom panel (reserved)", "底部面板（预留）"},
    {"status.ready", "ready", "就绪"},
    {"exit.title", "Unsaved changes###exit-confirm", "未保存的更改###exit-confirm"},
    {"exit.prompt", "Save your changes before exiting?", "退出前保存更改？"},
    {"exit.failed", "Some changes could not be saved. The application will stay open.",
     "部分更改未能保存，应用将保持打开。"},
    {"exit.save", "Save all and exit", "全部保存并退出"},
    {"exit.discard", "Discard and exit", "放弃更改并退出"},
    {"exit.cancel", "Cancel", "取消"},
};
// Adding or removing a row means changing this count too.
static_assert(sizeof kStrings / sizeof kStrings[0] == 42);

std::string& Tag() {
  // Made on the first call, so code running during static initialisation gets a usable tag as
  // well.
  static std::string tag = "en-US";
  return tag;
}

const BuiltInString* Find(const char* key) {
  // Compares text, so key must not be null; of two rows with the same key the first would win.
  for (const auto& s : kStrings)
    if (std::strcmp(s.key, key) == 0) return &s;
  return nullptr;
}

bool IsTagCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

}  // namespace

// The order matters: the separator is unified, the codeset or modifier cut off and the rest
// lowered before any comparison. "zh_CN.UTF-8" becomes "zh-CN.UTF-8", "zh-CN", "zh-cn" and at last
// "zh-CN"; "C.UTF-8" is reduced to "c" and gives "en-US".
std::string NormalizeUiLanguage(const std::string& input) {
  std::string tag = input;
  for (char& c : tag)
    if (c == '_') c = '-';
  tag = tag.substr(0, tag.find_first_of(".@"));
  for (char& c : tag)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (tag.empty() || tag == "posix" || tag == "c") return "en-US";
  for (char c : tag)
    if (!IsTagCharacter(c)) return "en-US";
  if (tag == "zh") return "zh-CN";
  if (tag == "en") return "en-US";
  if (tag == "ko") return "ko-KR";
  // Only a language-region pair ("de-de") gets its region in upper case; script or numeric
  // subtags ("sr-latn", "es-419") and longer tags stay as they are.
  std::size_t dash = tag.find('-');
  // Exactly two characters must follow the first dash: "de-de" has its dash at 2 and length 5,
  // while "zh-hans" has length 7 and is left alone.
  if (dash != std::string::npos && tag.size() == dash + 3) {
    for (std::size_t i = dash + 1; i < tag.size(); ++i)
      if (tag[i] >= 'a' && tag[i] <= 'z') tag[i] = static_cast<char>(tag[i] - 'a' + 'A');
  }
  return tag;
}

void SetUiLanguage(const std::string& tag) { Tag() = NormalizeUiLanguage(tag); }

// The reference follows later changes of the language; a caller that needs the old tag has to copy
// it.
const std::string& CurrentUiLanguage() { return Tag(); }

std::string SystemUiLanguage() {
  // The locale variables use the POSIX form "ll_CC.codeset@modifier"; the locale name is
  // "ll-CC". C and POSIX name no language.
  constexpr std::size_t kMaxLocaleName = 85;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // Unset and empty variables are passed over; the first with a value decides alone, so LC_ALL=C
    // gives "en-US" even if LANG is de_DE.UTF-8.
    if (!value || !*value) continue;
    std::string locale(value);
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX" || locale.size() > kMaxLocaleName) return "en-US";
    for (char& c : locale) {
      if (c == '_') c = '-';
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return "en-US";
    }
    return locale;
  }
  return "en-US";
}

const char* Translate(const char* key) {
  const std::string& tag = Tag();
  // Regional and script forms such as "zh-TW" or "zh-hant" share the one Chinese column.
  bool chinese = tag == "zh" || tag.rfind("zh-", 0) == 0;
  const BuiltInString* entry = Find(key);
  if (!entry) return key;
  return chinese ? entry->chinese : entry->english;
}

}  // namespace drelk
