#!/usr/bin/env bash
# The Windows helper as a user has it, under Wine: the notification-area tray on an X display
# (Xvfb), the start-up toast through a stand-in PowerShell, the browser through cmd's start and a
# stand-in xdg-open, the Explorer-menu switch in Wine's registry, log-off and WM_CLOSE, and the MSI
# installed, started, handed a file through its verb and removed.
# Usage: scripts/test-windows-desktop.sh <windows build directory> <MSI> [<newer MSI>], on an X
# display (Wine makes no window without one, not even a hidden one; scripts/test-windows.sh runs
# this under xvfb-run). WINEPREFIX must be ready (scripts/test-windows.sh makes one and builds the packages with
# scripts/build-msi.sh). With a newer package, the installed helper is upgraded to it before the
# uninstall.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build="$(cd "${1:?windows build directory}" && pwd)"
msi="$(realpath "${2:?the MSI}")"
newer_msi="${3:+$(realpath "$3")}"
: "${WINEPREFIX:?a Wine prefix}"
: "${DISPLAY:?an X display (xvfb-run)}"
exe="$build/src/app/nuvaridokel-helper.exe"
tests="$build/tests/windows"
# The helper is asked through a Windows program under Wine: it serves only programs of its own
# user, and a Linux program is none that Wine can name.
fetch="$build/tests/httpclient/dokel_fetch.exe"
for f in "$exe" "$tests/windows_tray_tests.exe" "$tests/record_arguments.exe" "$tests/post_to_helper.exe" \
  "$tests/watch_helper_end.exe" "$fetch"; do
  [ -f "$f" ] || { echo "missing $f" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/dokel-windesktop.XXXXXX")"
helper_pid=""
feed_pid=""
watch_pid=""
finish() {
  if [ -n "$helper_pid" ]; then kill "$helper_pid" 2>/dev/null || true; wait "$helper_pid" 2>/dev/null || true; fi
  if [ -n "$watch_pid" ]; then kill "$watch_pid" 2>/dev/null || true; fi
  if [ -n "$feed_pid" ]; then kill "$feed_pid" 2>/dev/null || true; fi
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap finish EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Where Wine keeps the user's folders (LOCALAPPDATA and the Start menu).
users="$WINEPREFIX/drive_c/users/$(ls "$WINEPREFIX/drive_c/users" | grep -vx Public | head -n 1)"
local_app_data="$users/AppData/Local"
state_dir="$local_app_data/NuvariDokel"
log_file="$state_dir/Logs/helper.log"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_health() {  # port pid
  for _ in $(seq 1 120); do
    wine "$fetch" GET "http://127.0.0.1:$1/api/health" 2>/dev/null && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.5
  done
  return 1
}
wait_file() {  # file: up to 30 s for it to have content
  for _ in $(seq 1 60); do [ -s "$1" ] && return 0; sleep 0.5; done
  return 1
}
# Lets Wine's desktop process of the helper that ended go before the next one starts: a new
# program's first window may otherwise wait on a desktop that is going away.
settle() { timeout 60 wineserver -w || true; }
# Waits for the helper to end and checks exit code 0 and the log's last two lines.
wait_exit() {  # the helper process: up to 60 s for it to end, then its exit code in rc
  for _ in $(seq 1 120); do kill -0 "$helper_pid" 2>/dev/null || break; sleep 0.5; done
  kill -0 "$helper_pid" 2>/dev/null && fail "the helper did not end: $(tail -n 3 "$log_file")"
  rc=0
  wait "$helper_pid" || rc=$?
}
expect_clean_end() {
  wait_exit
  helper_pid=""
  [ "$rc" -eq 0 ] || fail "the helper ended with exit code $rc"
  tail -n 2 "$log_file" | sed -n 1p | grep -q "Kapanış başlatıldı" || fail "no \"Kapanış başlatıldı\": $(tail -n 3 "$log_file")"
  tail -n 1 "$log_file" | grep -q "Durduruldu" || fail "the log does not end with \"Durduruldu\""
  settle
}

# Watches the running helper until it ends (watch_helper_end): its icon must be gone before its
# process. Start before the step that ends the helper; icon_gone_first after the helper has ended.
watch_end() {
  rm -f "$work/watch.out"
  wine "$tests/watch_helper_end.exe" >"$work/watch.out" 2>&1 &
  watch_pid=$!
  for _ in $(seq 1 120); do
    grep -q ready "$work/watch.out" 2>/dev/null && return 0
    kill -0 "$watch_pid" 2>/dev/null || break
    sleep 0.5
  done
  fail "cannot watch the helper end: $(cat "$work/watch.out")"
}
icon_gone_first() {
  local rc=0
  wait "$watch_pid" || rc=$?
  watch_pid=""
  [ "$rc" -eq 0 ] || fail "$1: $(tr -d '\r' <"$work/watch.out" | grep -v ready)"
}

echo "== the tray"
# Wine's desktop process of earlier steps ran without a display: a new one starts with this one.
wineserver -k >/dev/null 2>&1 || true
wine "$tests/windows_tray_tests.exe"

# Stand-ins: PowerShell where the helper starts it, records its command line; xdg-open, which
# Wine's browser start ends in, records the URL.
ps_dir="$WINEPREFIX/drive_c/windows/system32/WindowsPowerShell/v1.0"
mkdir -p "$ps_dir" "$work/bin" "$work/app"
cp "$tests/record_arguments.exe" "$ps_dir/powershell.exe"
cat >"$work/bin/xdg-open" <<SH
#!/bin/sh
printf '%s\n' "\$1" >>"$work/urls.txt"
SH
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"
export DOKEL_RECORD_FILE="Z:$work/powershell.txt"

echo "== first start: toast, status page, log-off"
port=$(free_port)
cp "$exe" "$work/app/"
echo "{\"NuvariDokelService\": {\"Port\": $port, \"AutoUpdate\": false}}" >"$work/app/appsettings.json"
rm -rf "$state_dir"
wine "$work/app/nuvaridokel-helper.exe" >"$work/helper1.out" 2>&1 &
helper_pid=$!
wait_health "$port" "$helper_pid" >/dev/null || fail "no health answer: $(cat "$work/helper1.out")"
wait_file "$work/powershell.txt" || fail "PowerShell was not started"
wait_file "$work/urls.txt" || fail "no page was opened"
wine "$tests/post_to_helper.exe" endsession
expect_clean_end
grep -q "İlk açılış algılandı, ayarlar sayfası açılıyor" "$log_file" || fail "no first-start line"
[ "$(cat "$work/urls.txt")" = "https://editor.dokel.example/helper-durumu" ] ||
  fail "opened $(cat "$work/urls.txt")"
# The toast's command line, byte for byte: the script of the notifications, double-quoted once.
python3 - "$work/powershell.txt" <<'PY'
import sys
def q(t): return t.replace("'", "''")
title, message = "Nuvari DOKEL Helper kuruldu", "Tarayıcıda ayarlar sayfası açılıyor. Kart sürücülerini kontrol et."
script = ("[Windows.UI.Notifications.ToastNotificationManager, Windows.UI.Notifications, ContentType=WindowsRuntime] | Out-Null;"
          "$t=[Windows.UI.Notifications.ToastNotificationManager]::GetTemplateContent([Windows.UI.Notifications.ToastTemplateType]::ToastText02);"
          "$x=$t.GetElementsByTagName('text');$x.Item(0).AppendChild($t.CreateTextNode('" + q(title) +
          "')) > $null;$x.Item(1).AppendChild($t.CreateTextNode('" + q(message) + "')) > $null;"
          "$toast=[Windows.UI.Notifications.ToastNotification]::new($t);"
          "[Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier('" + q("Nuvari DOKEL Helper") + "').Show($toast);")
want = 'powershell -NoProfile -NonInteractive -WindowStyle Hidden -Command "' + script + '"'
# The greeting comes first; the telemetry notice may follow it.
got = open(sys.argv[1], encoding="utf-8").read().split("\n")[0]
if got != want:
    sys.exit("the toast's command line differs:\n got: %s\nwant: %s" % (got, want))
PY

echo "== later start: a failing PowerShell, the Explorer-menu switch, WM_CLOSE"
# Keys as an installer leaves them, but not the verify verb's: the helper must not create it.
verbs='HKCU\Software\Classes\SystemFileAssociations\.dokel\shell'
wine reg add "$verbs\\NuvariDokel.Open" /f >/dev/null 2>&1
wine reg add "$verbs\\NuvariDokel.Sign" /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Classes\NuvariDokel.Dokel' /f >/dev/null 2>&1
echo '{"telemetryOff":false,"shellMenuOff":true}' >"$state_dir/settings.json"
rm -f "$work/powershell.txt"
DOKEL_RECORD_EXIT=1 wine "$work/app/nuvaridokel-helper.exe" >"$work/helper2.out" 2>&1 &
helper_pid=$!
wait_health "$port" "$helper_pid" >/dev/null || fail "no health answer on the second start"
wait_file "$work/powershell.txt" || fail "PowerShell was not started the second time"
for _ in $(seq 1 60); do grep -q "Toast bildirimi gönderilemedi" "$log_file" && break; sleep 0.5; done
grep -q "Toast bildirimi gönderilemedi" "$log_file" || fail "a failing PowerShell is not logged"
grep -q "Nuvari DOKEL Helper aktif" "$work/powershell.txt" || fail "not the later-start toast"
watch_end
wine "$tests/post_to_helper.exe" close
expect_clean_end
icon_gone_first "WM_CLOSE"
reg_value() { wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | grep -E "^\s+$2\s" || true; }
for key in "$verbs\\NuvariDokel.Open" "$verbs\\NuvariDokel.Sign"; do
  reg_value "$key" LegacyDisable | grep -Eq 'REG_SZ\s*$' || fail "no empty LegacyDisable under $key"
done
reg_value 'HKCU\Software\Classes\NuvariDokel.Dokel' NoOpenWith | grep -Eq 'REG_SZ\s*$' || fail "no NoOpenWith"
if wine reg query "$verbs\\NuvariDokel.Verify" >/dev/null 2>&1; then fail "the helper created a key"; fi
wine reg delete "$verbs" /f >/dev/null 2>&1
wine reg delete 'HKCU\Software\Classes\NuvariDokel.Dokel' /f >/dev/null 2>&1

echo "== the MSI: install, start, a file through the sign verb, quit from the tray"
wine msiexec /i "Z:$msi" /qn >"$work/msiexec.out" 2>&1 || fail "msiexec /i: $(cat "$work/msiexec.out")"
install_dir="$local_app_data/Programs/NuvariDokel"
cmp "$install_dir/nuvaridokel-helper.exe" "$(dirname "$msi")/src/app/nuvaridokel-helper.exe" ||
  fail "the installed program is not the packaged one"
[ -f "$install_dir/nuvaridokel.ico" ] || fail "no icon installed"
find "$users" -name "Nuvari DOKEL Helper.lnk" | grep -q "Start Menu/Programs" || fail "no Start-menu shortcut"
# Every value the package writes, as Wine's registry reads back (Windows paths of the install).
win_install='C:\users\'"$(basename "$users")"'\AppData\Local\Programs\NuvariDokel\'
python3 - "$win_install" <<'PY' || fail "registry after install"
import subprocess, sys
inst = sys.argv[1]
def value(key, name):
    args = ["wine", "reg", "query", key] + (["/v", name] if name else ["/ve"])
    out = subprocess.run(args, capture_output=True, text=True, errors="replace").stdout
    for line in out.replace("\r", "").splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[0] == (name or "(Default)"):
            return parts[2] if len(parts) > 2 else ""
    return None
exe = inst + "nuvaridokel-helper.exe"
verbs = r"HKCU\Software\Classes\SystemFileAssociations\.dokel\shell"
want = {
    (r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run", "NuvariDokelHelper"): '"%s"' % exe,
    (r"HKCU\Software\Classes\AppUserModelId\Nuvari DOKEL Helper", "DisplayName"): "Nuvari DOKEL Helper",
    (r"HKCU\Software\Classes\NuvariDokel.Dokel\shell\open\command", ""): '"%s" --shell open "%%1"' % exe,
    (r"HKCU\Software\Classes\.dokel\OpenWithProgids", "NuvariDokel.Dokel"): "",
}
for verb, intent, text in (("Open", "open", 101), ("Sign", "sign", 102), ("Verify", "verify", 103)):
    want[(verbs + "\\NuvariDokel." + verb + "\\command", "")] = '"%s" --shell %s "%%1"' % (exe, intent)
    want[(verbs + "\\NuvariDokel." + verb, "MUIVerb")] = "@%s,-%d" % (exe, text)
    want[(verbs + "\\NuvariDokel." + verb, "Icon")] = inst + "nuvaridokel.ico"
bad = [(k, n, value(k, n), w) for (k, n), w in want.items() if value(k, n) != w]
for b in bad: print("registry: %s [%s] is %r, want %r" % b)
sys.exit(1 if bad else 0)
PY

# The installed program, on a port of this test's choosing.
port=$(free_port)
echo "{\"NuvariDokelService\": {\"Port\": $port, \"AutoUpdate\": false}}" >"$install_dir/appsettings.json"
rm -f "$work/urls.txt"
wine "$install_dir/nuvaridokel-helper.exe" >"$work/installed.out" 2>&1 &
helper_pid=$!
old_version=$(wait_health "$port" "$helper_pid" | sed -n 's/.*"version":"\([^"]*\)".*/\1/p')
[ -n "$old_version" ] || fail "the installed helper does not answer"
# The sign verb's command line, as Explorer runs it, with a file.
head -c 2000000 /dev/urandom >"$work/belge.dokel"
verb_command=$(wine reg query "$verbs\\NuvariDokel.Sign\\command" /ve | tr -d '\r' | sed -n 's/^ *(Default) *REG_SZ *//p')
verb_exe=$(printf '%s' "$verb_command" | sed -n 's/^"\([^"]*\)" --shell sign "%1"$/\1/p')
[ -n "$verb_exe" ] || fail "unexpected verb command: $verb_command"
wine "$verb_exe" --shell sign "Z:$work/belge.dokel" ||
  fail "the verb's process failed; the log (both processes write it): $(tail -n 40 "$log_file")"
# The browser start does not wait for the browser.
wait_file "$work/urls.txt" || true
grep -Eq '^https://editor\.dokel\.example/editor\?localImportToken=[0-9a-f]{64}$' "$work/urls.txt" ||
  fail "the editor was not opened with a token: $(cat "$work/urls.txt" 2>/dev/null)"
# The tray's last item, "Çıkış" (status, warning, separator, site, settings, update, two switches,
# separator, quit).
watch_end
wine "$tests/post_to_helper.exe" item 10
expect_clean_end
icon_gone_first "the tray's quit"
tail -n 3 "$log_file" | head -n 1 | grep -q "Tray menüsünden çıkış istendi" || fail "no quit from the tray in the log"

if [ -n "$newer_msi" ]; then
  echo "== self-update through the MSI"
  : "${DOKEL_UPDATE_TEST_KEY:?the private key of the update key built into the packages}"
  new_version=$(basename "$newer_msi" | sed -n 's/.*-\([0-9]*\.[0-9]*\.[0-9]*\)-x64\.msi$/\1/p')
  # A signed manifest on a local server offering the newer package.
  mkdir -p "$work/feed"
  cp "$newer_msi" "$work/feed/"
  feed_port=$(free_port)
  printf '{"schema":1,"version":"%s","date":"2026-01-01","artifacts":{"windows-x64-msi":{"url":"http://127.0.0.1:%s/%s","sha256":"%s"}}}' \
    "$new_version" "$feed_port" "$(basename "$newer_msi")" "$(sha256sum "$newer_msi" | cut -d' ' -f1)" >"$work/feed/latest.json"
  openssl pkeyutl -sign -inkey "$DOKEL_UPDATE_TEST_KEY" -rawin -in "$work/feed/latest.json" | base64 -w0 >"$work/feed/latest.json.sig"
  python3 -m http.server "$feed_port" --bind 127.0.0.1 --directory "$work/feed" >"$work/feed.log" 2>&1 &
  feed_pid=$!
  for _ in $(seq 1 60); do
    curl -fsS --noproxy '*' -o /dev/null "http://127.0.0.1:$feed_port/latest.json" 2>/dev/null && break
    sleep 0.5
  done
  echo "{\"NuvariDokelService\": {\"Port\": $port, \"AutoUpdate\": true}}" >"$install_dir/appsettings.json"
  NUVARIDOKEL_UPDATE_MANIFEST_URL="http://127.0.0.1:$feed_port/latest.json" \
    wine "$install_dir/nuvaridokel-helper.exe" >"$work/updating.out" 2>&1 &
  helper_pid=$!
  wait_health "$port" "$helper_pid" | grep -q "\"version\":\"$old_version\"" || fail "the helper to update does not answer"
  # "Güncellemeleri denetle" rather than the first scheduled check 90 s after start: with
  # automatic updates on, a downloaded MSI is installed at once, and the helper ends for it.
  watch_end
  wine "$tests/post_to_helper.exe" item 6
  wait_exit
  helper_pid=""
  icon_gone_first "the hand-off to the update"
  [ "$rc" -eq 0 ] || fail "the helper ended with $rc for the update: $(grep -a Güncelleme "$log_file" | tail -n 3)"
  grep -q "Güncelleme kurulumu başlatıldı" "$log_file" || fail "no hand-off in the log"
  # The apply-update copy installs the package and starts the new helper, not a child of ours.
  version=""
  for _ in $(seq 1 240); do
    version=$(wine "$fetch" GET "http://127.0.0.1:$port/api/health" 2>/dev/null | sed -n 's/.*"version":"\([^"]*\)".*/\1/p') || true
    [ "$version" = "$new_version" ] && break
    sleep 0.5
  done
  update_log=$(find "$WINEPREFIX/drive_c" -path '*nuvaridokel-update-*' -name update.log | head -n 1)
  [ "$version" = "$new_version" ] || fail "health reports '$version' after the update: $(cat "$update_log" 2>/dev/null)"
  for step in "apply baslangic kind=windows-x64-msi" "kurulum tamam" "apply bitti"; do
    grep -q "$step" "$update_log" || fail "update.log lacks \"$step\": $(cat "$update_log")"
  done
  echo "update.log:"; sed 's/^/  /' "$update_log"
  cmp "$install_dir/nuvaridokel-helper.exe" "$(dirname "$newer_msi")/src/app/nuvaridokel-helper.exe" ||
    fail "the installed program is not the newer one"
  [ -f "$state_dir/settings.json" ] || fail "the update lost the user's state"
  kill "$feed_pid" 2>/dev/null || true
  wine "$tests/post_to_helper.exe" close
  for _ in $(seq 1 60); do
    wine "$fetch" GET "http://127.0.0.1:$port/api/health" >/dev/null 2>&1 || break
    sleep 0.5
  done
  tail -n 1 "$log_file" | grep -q "Durduruldu" || fail "the updated helper did not end cleanly"
  msi="$newer_msi"
fi

# What the administrator added stays with the administrator; the package's own files go.
rm -f "$install_dir/appsettings.json"
wine msiexec /x "Z:$msi" /qn >"$work/msiexec.out" 2>&1 || fail "msiexec /x: $(cat "$work/msiexec.out")"
[ ! -e "$install_dir" ] || fail "left behind: $(ls -A "$install_dir")"
! find "$users" -name "Nuvari DOKEL Helper.lnk" | grep -q . || fail "the shortcut stayed"
gone() {  # key and value name ("" for the key's default value): neither may be left
  local query=(wine reg query "$1")
  if [ -n "$2" ]; then query+=(/v "$2"); else query+=(/ve); fi
  if "${query[@]}" >/dev/null 2>&1; then fail "uninstall left $1 [$2]"; fi
}
key_gone() {  # the key, with whatever the helper wrote into it (LegacyDisable, NoOpenWith)
  if wine reg query "$1" >/dev/null 2>&1; then fail "uninstall left the key $1"; fi
}
gone 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' NuvariDokelHelper
for verb in Open Sign Verify; do key_gone "$verbs\\NuvariDokel.$verb"; done
key_gone 'HKCU\Software\Classes\NuvariDokel.Dokel'
gone 'HKCU\Software\Classes\.dokel\OpenWithProgids' NuvariDokel.Dokel
gone 'HKCU\Software\Classes\AppUserModelId\Nuvari DOKEL Helper' DisplayName
[ -f "$state_dir/settings.json" ] || fail "uninstall removed the user's state"

echo "Windows desktop under Wine: tray, toast, browser, registry switch, log-off, MSI"
