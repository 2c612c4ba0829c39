#include "shell/shell_desktop.h"

#include "build_config.h"

namespace dokel::shell {

void ShellDesktop::tell(const std::string& title, const std::string& message) const {
  if (notify) (void)notify(title, message);
}

ShellDesktop processDesktop(std::shared_ptr<ui::Notifications> notifications) {
  return ShellDesktop{
      .openURL = [](const std::string& url) { return ui::openURL(url); },
      .notify = ui::notifyWith(std::move(notifications)),
      .editorUrl = build::kEditorUrl,
  };
}

}  // namespace dokel::shell
