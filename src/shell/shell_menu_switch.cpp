#include "shell/shell_menu_switch.h"

#include "platform/shell_menu.h"
#include "smartlog/smartlog.h"

namespace dokel::shell {
namespace {

void applyPreference(const state::UserPrefs& prefs, const platform::Environment& env) {
  if (auto applied = applyShellMenu(!prefs.ShellMenuOff, env); !applied) {
    smartlog::warning(smartlog::kUi, "Sağ tık menüsü ayarı uygulanamadı", applied.error().text());
  }
}

}  // namespace

Status setShellEntryVisible(const std::string& keyPath, const std::string& valueName, bool visible,
                            const platform::Environment& env) {
  return platform::setShellEntryVisible({keyPath, valueName}, visible, env);
}

Status applyShellMenu(bool visible, const platform::Environment& env) {
  std::string joined;
  for (const auto& entry : platform::shellMenuEntries()) {
    if (auto set = setShellEntryVisible(entry.location, entry.name, visible, env); !set) {
      if (!joined.empty()) joined += '\n';
      joined += set.error().text();
    }
  }
  if (!joined.empty()) return fail(std::move(joined));
  return {};
}

void syncShellMenu(const state::PrefsStore& prefs, const platform::Environment& env) {
  applyPreference(prefs.get(), env);
}

void setShellMenuEnabled(state::PrefsStore& prefs, bool enabled, const platform::Environment& env) {
  prefs.update([enabled](state::UserPrefs& p) { p.ShellMenuOff = !enabled; });
  syncShellMenu(prefs, env);
}

bool shellMenuEnabled(const state::PrefsStore& prefs) {
  return !prefs.get().ShellMenuOff;
}

}  // namespace dokel::shell
