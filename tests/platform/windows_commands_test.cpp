// The Windows forms of the desktop operations are plain text: the toast script and the command
// lines are checked here, byte for byte, on every system.

#include <gtest/gtest.h>

#include "platform/windows_commands.h"
#include "platform/windows_toast_script.h"

namespace dokel {
namespace {

constexpr const char* kHead =
    "[Windows.UI.Notifications.ToastNotificationManager, Windows.UI.Notifications, "
    "ContentType=WindowsRuntime] | Out-Null;$t=[Windows.UI.Notifications.ToastNotificationManager]"
    "::GetTemplateContent([Windows.UI.Notifications.ToastTemplateType]::ToastText02);"
    "$x=$t.GetElementsByTagName('text');$x.Item(0).AppendChild($t.CreateTextNode('";
constexpr const char* kTail =
    "$toast=[Windows.UI.Notifications.ToastNotification]::new($t);"
    "[Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier('Nuvari DOKEL "
    "Helper').Show($toast);";

std::string toast(const std::string& title, const std::string& message, const std::string& link) {
  return platform::windowsToastScript("Nuvari DOKEL Helper", title, message, link);
}

TEST(ToastScript, ApostropheIsDoubledAndNoLinkPartWithoutLink) {
  const std::string script =
      toast("Dosya gönderilemedi",
            "Dosya editöre gönderilemedi. Helper'ı yeniden başlatıp tekrar deneyin.", "");
  EXPECT_EQ(script, std::string(kHead) +
                        "Dosya gönderilemedi')) > $null;$x.Item(1).AppendChild($t.CreateTextNode('"
                        "Dosya editöre gönderilemedi. Helper''ı yeniden başlatıp tekrar deneyin.'))"
                        " > $null;" +
                        kTail);
}

TEST(ToastScript, LinkBecomesProtocolActivationWithEveryTextEscaped) {
  const std::string script = toast("Bob's", "it's", "https://editor.example/a?q='x'");
  EXPECT_EQ(script, std::string(kHead) +
                        "Bob''s')) > $null;$x.Item(1).AppendChild($t.CreateTextNode('it''s')) > "
                        "$null;$t.DocumentElement.SetAttribute('activationType','protocol');"
                        "$t.DocumentElement.SetAttribute('launch','https://editor.example/"
                        "a?q=''x''');" +
                        kTail);
}

TEST(ToastScript, EmptyLinkIsTheSameAsNoLink) {
  // Notify is notifyLink with an empty link; the two scripts must not differ.
  const std::string withLink = toast("Başlık", "İleti", "https://x.example/");
  const std::string withoutLink = toast("Başlık", "İleti", "");
  EXPECT_EQ(withoutLink.find("activationType"), std::string::npos);
  EXPECT_NE(withLink.find("activationType"), std::string::npos);
  EXPECT_EQ(withoutLink, std::string(kHead) +
                             "Başlık')) > $null;$x.Item(1).AppendChild($t.CreateTextNode('İleti')) "
                             "> $null;" +
                             kTail);
}

TEST(WindowsCommands, BrowserStartAndToastArgumentLists) {
  const std::string url = "https://editor.dokel.example/helper-durumu";
  EXPECT_EQ(platform::windowsStartArguments(url),
            (std::vector<std::string>{"cmd", "/c", "start", "", url}));
  EXPECT_EQ(platform::windowsCommandLine(platform::windowsStartArguments(url)),
            "cmd /c start \"\" " + url);
  EXPECT_EQ(platform::powershellArguments("$a='b c';"),
            (std::vector<std::string>{"powershell", "-NoProfile", "-NonInteractive", "-WindowStyle",
                                      "Hidden", "-Command", "$a='b c';"}));
}

TEST(WindowsCommands, CommandLineQuotingSplitsBackIntoTheSameArguments) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\", "C:\\dir\\"},                  // no space: backslashes stay as they are
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},      // before the closing quote they double
      {"a\\\"b c", "\"a\\\\\\\"b c\""},            // before an inner quote: doubled, plus one
      {"$x=1;'y'|Out-Null", "$x=1;'y'|Out-Null"},  // only space, tab and quote force quoting
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::windowsCommandLine({"prog", c.arg}), "prog " + c.quoted) << c.arg;
  }
}

}  // namespace
}  // namespace dokel
