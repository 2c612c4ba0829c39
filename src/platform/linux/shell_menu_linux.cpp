// The right-click menu on Linux desktops. The package installs, under the system's XDG data
// directories:
//   applications/nuvaridokel-helper.desktop      the Open-with entry for the Dokel file type
//   kio/servicemenus/nuvaridokel-helper.desktop  the three verbs in the file manager's menu
// A desktop file of the same relative path in the user's own data directory masks the system's
// one, so hiding writes such an override (a copy without the file type, the verbs' copy also
// marked Hidden) and showing deletes it again. Files there that the helper did not write are
// never touched.
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "platform/files.h"
#include "platform/private_dir.h"
#include "platform/shell_menu.h"

namespace dokel::platform {
namespace {

namespace fs = std::filesystem;

// The first line of every override the helper writes; only such files are ever deleted.
constexpr std::string_view kMarker =
    "# Written by Nuvari DOKEL Helper: the right-click menu is switched off. Switching it on "
    "deletes this file.";

std::string dataHome(const Environment& env) {
  if (std::string xdg = env.get("XDG_DATA_HOME"); !xdg.empty()) return xdg;
  if (std::string home = env.get("HOME"); !home.empty()) return home + "/.local/share";
  return {};
}

std::vector<std::string> dataDirs(const Environment& env) {
  std::string list = env.get("XDG_DATA_DIRS");
  if (list.empty()) list = "/usr/local/share:/usr/share";
  std::vector<std::string> dirs;
  std::stringstream in(list);
  for (std::string dir; std::getline(in, dir, ':');) {
    if (!dir.empty()) dirs.push_back(dir);
  }
  return dirs;
}

// The installed entry as the package put it there, or NotFound.
Result<std::string> readInstalled(const ShellMenuEntry& entry, const Environment& env) {
  for (const auto& dir : dataDirs(env)) {
    auto text = readWholeFile((fs::path(dir) / entry.location).string());
    if (text || !isNotFound(text.error())) return text;
  }
  return fail(Error::withPayload("not installed: " + entry.location, NotFound{}));
}

bool writtenByHelper(std::string_view text) {
  return text.starts_with(kMarker) && text.substr(kMarker.size()).starts_with("\n");
}

// The installed file without its file types; with name "Hidden" also marked as deleted.
std::string overrideText(std::string_view installed, const ShellMenuEntry& entry) {
  std::string out(kMarker);
  out += '\n';
  std::stringstream in{std::string(installed)};
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("MimeType=")) continue;
    out += line;
    out += '\n';
    if (line == "[Desktop Entry]" && entry.name == "Hidden") out += "Hidden=true\n";
  }
  return out;
}

}  // namespace

const std::vector<ShellMenuEntry>& shellMenuEntries() {
  static const std::vector<ShellMenuEntry> entries = {
      {"kio/servicemenus/nuvaridokel-helper.desktop", "Hidden"},
      {"applications/nuvaridokel-helper.desktop", "MimeType"},
  };
  return entries;
}

Status setShellEntryVisible(const ShellMenuEntry& entry, bool visible, const Environment& env) {
  auto installed = readInstalled(entry, env);
  if (!installed) {
    // Nothing registered: the switch only changes the preference.
    if (isNotFound(installed.error())) return {};
    return fail(installed.error());
  }
  const std::string home = dataHome(env);
  if (home.empty()) return fail("shell menu: neither XDG_DATA_HOME nor HOME is set");
  const std::string path = (fs::path(home) / entry.location).string();

  auto existing = readWholeFile(path);
  if (!existing && !isNotFound(existing.error())) return fail(existing.error());
  if (existing && !writtenByHelper(*existing)) {
    return fail("shell menu: " + path + " was not written by the helper; left as it is");
  }
  if (visible) return existing ? removeFile(path) : Status{};

  if (auto made = makeDirs(fs::path(path).parent_path().string(), 0755); !made) return made;
  // File managers only load per-user service menus that are executable.
  const std::string tmp = path + ".tmp";
  if (auto written = writeWholeFile(tmp, overrideText(*installed, entry), 0755); !written) {
    return written;
  }
  ::chmod(tmp.c_str(), 0755);  // the umask may have taken the execute bits away
  if (auto renamed = renameReplacing(tmp, path); !renamed) {
    (void)removeFile(tmp);
    return renamed;
  }
  return {};
}

}  // namespace dokel::platform
