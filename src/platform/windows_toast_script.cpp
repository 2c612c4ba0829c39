#include "platform/windows_toast_script.h"

namespace dokel::platform {
namespace {

std::string quoted(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

}  // namespace

std::string windowsToastScript(const std::string& appId, const std::string& title,
                               const std::string& message, const std::string& link) {
  std::string script =
      "[Windows.UI.Notifications.ToastNotificationManager, Windows.UI.Notifications, "
      "ContentType=WindowsRuntime] | Out-Null;"
      "$t=[Windows.UI.Notifications.ToastNotificationManager]::GetTemplateContent("
      "[Windows.UI.Notifications.ToastTemplateType]::ToastText02);"
      "$x=$t.GetElementsByTagName('text');"
      "$x.Item(0).AppendChild($t.CreateTextNode('";
  script += quoted(title);
  script += "')) > $null;$x.Item(1).AppendChild($t.CreateTextNode('";
  script += quoted(message);
  script += "')) > $null;";
  if (!link.empty()) {
    script +=
        "$t.DocumentElement.SetAttribute('activationType','protocol');"
        "$t.DocumentElement.SetAttribute('launch','";
    script += quoted(link);
    script += "');";
  }
  script +=
      "$toast=[Windows.UI.Notifications.ToastNotification]::new($t);"
      "[Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier('";
  script += quoted(appId);
  script += "').Show($toast);";
  return script;
}

}  // namespace dokel::platform
