#include "shell/shell_desktop.h"

#include "build_config.h"
#include "ui/desktop.h"

namespace dokel::shell {

void ShellDesktop::tell(const std::string& title, const std::string& message) const {
  if (notify) (void)notify(title, message);
}

ShellDesktop processDesktop() {
  return ShellDesktop{
      .openURL = [](const std::string& url) { return ui::openURL(url); },
      .notify = [](const std::string& title,
                   const std::string& message) { return ui::notify(title, message); },
      .editorUrl = build::kEditorUrl,
  };
}

}  // namespace dokel::shell
