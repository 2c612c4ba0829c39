#!/usr/bin/env bash
# Tests of the Linux packages, made by scripts/package-linux.sh from a plain build tree:
#
#   bash tests/packaging/test-packages.sh [BUILD_DIR]     (default: build; scripts/test.sh runs it)
#
#   contents   the .deb and the .rpm hold exactly tests/packaging/expected-files.txt, with modes,
#              owners, link targets and the configuration files marked as such
#   metadata   name, version (the project's), architecture; every shared library the program
#              needs is covered by the .deb's Depends and the .rpm's Requires
#   checks     lintian reports no error and no warning; the desktop entries pass
#              desktop-file-validate
#   triggers   unpacking the .deb wakes the triggers that refresh the MIME, desktop-entry and icon
#              caches (no maintainer scripts of its own)
#   install    the .deb installs into a throwaway root (dpkg --root, never the machine's own /usr),
#              its dependencies checked against this machine's packages; the installed program
#              starts headless there with the installed configuration, answers /api/health and
#              ends on SIGTERM with exit status 0
#   update     the helper's deb path: the installed helper hands a package of the next version to
#              its apply-update copy, which installs it through a stand-in pkexec (first on PATH,
#              running dpkg against the throwaway root) and starts the new program, which answers
#              with the new version; a refused password starts the old program again
#   remove     dpkg --purge leaves nothing of the package behind
#   rpm        rpm -qip reads the metadata; the .rpm installs into a throwaway root with
#              rpm --root --nodeps and is erased again
#
# The install, update, remove and rpm parts need root (dpkg and rpm change owners and chroot);
# CI runs as root. As another user they are skipped, and said so.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
# As root the script runs in a mount namespace of its own: the install part shows the throwaway
# root's /etc/nuvaridokel-helper at /etc, where the installed program's absolute link to its
# configuration points, without changing the machine's own /etc.
if [ "$(id -u)" -eq 0 ] && [ -z "${DOKEL_PACKAGE_TEST_NAMESPACE:-}" ]; then
  exec env DOKEL_PACKAGE_TEST_NAMESPACE=1 unshare --mount --propagation private bash "$0" "$@"
fi
src="$PWD"
build="${1:-build}"
[[ "$build" = /* ]] || build="$src/$build"
here="$src/tests/packaging"

failures=0
ok() { echo "ok - $*"; }
fail() {
  echo "FAIL - $*"
  failures=$((failures + 1))
}
# same <what> <expected> <actual>: passes when the texts are equal, else shows both.
same() {
  if [ "$2" == "$3" ]; then
    ok "$1"
  else
    fail "$1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /'
  fi
}
die() {
  echo "FAIL - $*"
  exit 1
}

work="$(mktemp -d /tmp/nuvaridokel-packages.XXXXXX)"
chmod 0755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  # A program the apply-update copy started is nobody's child here.
  if declare -F installed_pid >/dev/null; then
    local running
    running="$(installed_pid)" && kill "$running"
  fi
  mountpoint -q /etc && umount /etc
  rm -rf "$work"
}
trap cleanup EXIT

# --- the packages ------------------------------------------------------------------------------

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || die "no project version in $build/CMakeCache.txt"
IFS=. read -r major minor patch <<<"$version"
next="$major.$minor.$((patch + 1))"
arch_deb="$(dpkg --print-architecture)"
arch_rpm="$(uname -m)"

mapfile -t made < <(bash scripts/package-linux.sh "$build" 2>"$work/package.err") ||
  die "package-linux.sh $build"
wait $! 2>/dev/null
cat "$work/package.err" >&2
deb="$build/packages/nuvaridokel-helper_${version}_${arch_deb}.deb"
rpm="$build/packages/nuvaridokel-helper-${version}-1.${arch_rpm}.rpm"
same "package-linux.sh makes one .deb and one .rpm named as the distributions do" \
  "$(printf '%s\n' "$deb" "$rpm" | sort)" "$(for f in "${made[@]}"; do realpath "$f"; done | sort)"
[ -f "$deb" ] && [ -f "$rpm" ] || die "packages missing"

# --- trust data --------------------------------------------------------------------------------

# A package of a tree built with the placeholder deposit (no roots) is made, with a warning.
no_roots_warning="holds no root certificate: the packaged helper will refuse every signature"
deposit="$(sed -n 's/^NUVARIDOKEL_TRUST_DEPOSIT:[A-Z]*=//p' "$build/CMakeCache.txt")"
if [ "$deposit" = "$src/data/trust/SertifikaDeposu.xml" ]; then
  same "package-linux.sh warns that the placeholder deposit holds no root" 1 \
    "$(grep -c "^package-linux.sh: warning: .*$no_roots_warning" "$work/package.err")"
else
  same "package-linux.sh says nothing of a deposit with roots" 0 \
    "$(grep -c "$no_roots_warning" "$work/package.err")"
fi
# The check itself, on trees whose deposits hold a root or only mention one in a comment.
trust_case() { # <name> <deposit text> <expected warnings>
  mkdir -p "$work/trust-$1"
  printf '%s' "$2" >"$work/trust-$1/deposit.xml"
  echo "NUVARIDOKEL_TRUST_DEPOSIT:FILEPATH=$work/trust-$1/deposit.xml" >"$work/trust-$1/CMakeCache.txt"
  same "warn-trust-roots.sh: $1" "$3" \
    "$(bash scripts/warn-trust-roots.sh "$work/trust-$1" 2>&1 | grep -c "$no_roots_warning")"
}
trust_case "a root entry" $'<depo><koksertifikalar>\n<koksertifika><mValue>AA==</mValue>\n</koksertifika></koksertifikalar></depo>' 0
trust_case "an empty roots section" '<depo><koksertifikalar></koksertifikalar></depo>' 1
trust_case "a root only in a comment" $'<depo><!-- <koksertifika>\n --><koksertifikalar/></depo>' 1

# --- contents ----------------------------------------------------------------------------------

expected="$(grep -v '^#' "$here/expected-files.txt" | sed 's/ \[deb\]$//')"
expected_rpm="$(grep -v -e '^#' -e ' \[deb\]$' "$here/expected-files.txt")"

# dpkg-deb -c: "mode owner/group size date time ./path[ -> target]"
deb_list="$(dpkg-deb -c "$deb")"
same "the .deb holds exactly the expected files, links and modes" "$expected" \
  "$(awk '$1 !~ /^d/ { $2 = $3 = $4 = $5 = ""; print }' <<<"$deb_list" |
    sed -E 's/^(\S+) +\.(\S+)/\1 \2/' | sort -k2)"
same "every entry of the .deb belongs to root/root" "root/root" \
  "$(awk '{ print $2 }' <<<"$deb_list" | sort -u)"
same "every directory of the .deb has mode 0755" "drwxr-xr-x" \
  "$(awk '$1 ~ /^d/ { print $1 }' <<<"$deb_list" | sort -u)"
same "the files in /etc are the .deb's conffiles" \
  "$(printf '%s\n' /etc/nuvaridokel-helper/appsettings.json /etc/xdg/autostart/nuvaridokel-helper.desktop)" \
  "$(dpkg-deb -I "$deb" conffiles)"
same "the .deb has no maintainer scripts (the distribution's triggers refresh the caches)" \
  "conffiles control md5sums" \
  "$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | xargs)"

rpm_query() { rpm -qp --nosignature "$@" "$rpm" 2>/dev/null; }
rpm_list="$(rpm_query --qf '[%{FILEMODES:perms} %{FILENAMES} %{FILELINKTOS}\n]')"
same "the .rpm holds exactly the expected files, links and modes" "$expected_rpm" \
  "$(awk '$1 !~ /^d/ { if ($3 != "") print $1, $2, "->", $3; else print $1, $2 }' <<<"$rpm_list" |
    sort -k2)"
same "the .rpm claims only its own directories" \
  "$(printf '%s\n' /etc/nuvaridokel-helper /usr/libexec/nuvaridokel-helper /usr/share/doc/nuvaridokel-helper \
    /usr/share/doc/nuvaridokel-helper/examples)" \
  "$(awk '$1 ~ /^d/ { print $2 }' <<<"$rpm_list" | sort)"
same "every entry of the .rpm belongs to root:root" "root:root" \
  "$(rpm_query --qf '[%{FILEUSERNAME}:%{FILEGROUPNAME}\n]' | sort -u)"
same "the .rpm keeps an administrator's configuration files on upgrade (config, noreplace)" \
  "$(printf '%s\n' "/etc/nuvaridokel-helper/appsettings.json cn" "/etc/xdg/autostart/nuvaridokel-helper.desktop cn")" \
  "$(rpm_query --qf '[%{FILENAMES} %{FILEFLAGS:fflags}\n]' | awk '$2 ~ /c/' | sort)"
same "the .rpm has no scriptlets" "" "$(rpm_query --scripts)"

# --- metadata ----------------------------------------------------------------------------------

same "the .deb's name, version and architecture" \
  "$(printf '%s\n' nuvaridokel-helper "$version" "$arch_deb")" \
  "$(dpkg-deb -f "$deb" Package Version Architecture | sed 's/^[^:]*: //')"
same "the .rpm's name, version, release and architecture" \
  "nuvaridokel-helper $version 1 $arch_rpm" \
  "$(rpm_query --qf '%{NAME} %{VERSION} %{RELEASE} %{ARCH}')"

# The shared libraries the packaged program needs, each mapped to the Debian package that has it
# here: every one must be in Depends (with a minimum version, as dpkg-shlibdeps writes it) and its
# soname in the .rpm's Requires.
mkdir -p "$work/deb"
dpkg-deb -x "$deb" "$work/deb"
program="$work/deb/usr/libexec/nuvaridokel-helper/nuvaridokel-helper"
mapfile -t needed < <(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ "${#needed[@]}" -gt 3 ] || fail "the program names its shared libraries (${needed[*]})"
depends="$(dpkg-deb -f "$deb" Depends)"
requires="$(rpm_query --requires)"
missing_deb=() missing_rpm=()
for soname in "${needed[@]}"; do
  owner="$(dpkg -S "*/$soname" 2>/dev/null | head -n1 | cut -d: -f1)"
  [[ ", $depends," == *", $owner (>= "* ]] || missing_deb+=("$soname ($owner)")
  grep -qxF "$soname()(64bit)" <<<"$requires" || missing_rpm+=("$soname")
done
same "Depends covers every shared library of the program (${#needed[@]})" "" "${missing_deb[*]}"
same "Requires covers every shared library of the program (${#needed[@]})" "" "${missing_rpm[*]}"

# --- lintian and desktop-file-validate ---------------------------------------------------------

# Tags only: lintian's notes on itself (running as root) are left out.
lintian_out="$(lintian --fail-on error,warning --tag-display-limit 0 "$deb" 2>&1)"
if [ $? -eq 0 ]; then
  tags="$(grep -E '^[A-Z]: ' <<<"$lintian_out")"
  ok "lintian: no error, no warning${tags:+ (${tags//$'\n'/; })}"
else
  fail "lintian"
  sed 's/^/    /' <<<"$lintian_out"
fi
for entry in usr/share/applications/nuvaridokel-helper.desktop \
  etc/xdg/autostart/nuvaridokel-helper.desktop; do
  if out="$(desktop-file-validate "$work/deb/$entry" 2>&1)" && [ -z "$out" ]; then
    ok "desktop-file-validate /$entry"
  else
    fail "desktop-file-validate /$entry"
    sed 's/^/    /' <<<"$out"
  fi
done
# The file manager's verbs are a KDE service menu, a format desktop-file-validate does not know:
# each verb must start the program with its own intent.
same "the service menu's three verbs hand the file over with their intents" \
  "$(printf 'Exec=nuvaridokel-helper --shell %s %%f\n' open sign verify)" \
  "$(grep '^Exec=' "$work/deb/usr/share/kio/servicemenus/nuvaridokel-helper.desktop")"

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped - install, update, remove and rpm: they need root (dpkg and rpm --root)"
  echo "$failures failure(s)"
  [ "$failures" -eq 0 ]
  exit
fi

# --- install into a throwaway root -------------------------------------------------------------

# admin_root <dir>: a throwaway root whose dpkg database lists the machine's packages without
# their files or triggers: dpkg checks the .deb's dependencies against a real Debian system but
# changes nothing outside the root.
admin_root() {
  mkdir -p "$1/var/lib/dpkg/info" "$1/var/lib/dpkg/updates" "$1/var/lib/dpkg/triggers"
  cp /var/lib/dpkg/status "$1/var/lib/dpkg/status"
  : >"$1/var/lib/dpkg/available"
  dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\n' | awk '$1 ~ /^.i/ { print $2 }' |
    while read -r pkg; do : >"$1/var/lib/dpkg/info/$pkg.list"; done
}

# The caches are the distribution's business: unpacking the .deb must wake the triggers of the
# MIME database, the desktop entries and the icon cache (recorded here, never run: --no-triggers).
troot="$work/trigger-root"
admin_root "$troot"
cp /var/lib/dpkg/triggers/File "$troot/var/lib/dpkg/triggers/File"
dpkg --root="$troot" --log="$work/dpkg.log" --no-triggers --unpack "$deb" >/dev/null 2>&1 ||
  fail "dpkg --unpack into the trigger root"
same "unpacking the .deb sets off the MIME, desktop-entry and icon-cache triggers" \
  "$(printf '%s\n' "desktop-file-utils /usr/share/applications" "hicolor-icon-theme /usr/share/icons/hicolor" "shared-mime-info /usr/share/mime/packages")" \
  "$(dpkg-query --admindir="$troot/var/lib/dpkg" -W -f='${Package}${Triggers-Pending}\n' \
    desktop-file-utils hicolor-icon-theme shared-mime-info 2>&1)"

root="$work/root"
admin_root "$root"
dpkg_root() { dpkg --root="$root" --log="$work/dpkg.log" "$@"; }

if out="$(dpkg_root -i "$deb" 2>&1)"; then
  ok "dpkg installs the .deb into the throwaway root, dependencies satisfied"
else
  sed 's/^/    /' <<<"$out"
  die "dpkg --root -i"
fi
same "dpkg lists the installed files" \
  "$(awk '{ print $2 }' <<<"$expected")" \
  "$(dpkg_root -L nuvaridokel-helper | while read -r p; do [ -d "$root$p" ] && [ ! -L "$root$p" ] || echo "$p"; done | sort)"

# /etc as the machine has it, with the root's /etc/nuvaridokel-helper in it (this namespace only).
mkdir -p "$work/etc-upper" "$work/etc-work"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$work/etc-upper,workdir=$work/etc-work" /etc ||
  die "overlay on /etc in the test's mount namespace"
ln -s "$root/etc/nuvaridokel-helper" /etc/nuvaridokel-helper

# The installed configuration, reached through the link beside the program, chooses the port.
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
printf '{"NuvariDokelService": {"Port": %s, "AutoUpdate": false}}\n' "$port" \
  >"$root/etc/nuvaridokel-helper/appsettings.json"
home="$work/home"
mkdir -p "$home"
# A headless session: no display, no session bus.
run_env=(env -i "HOME=$home" "PATH=/usr/bin:/bin" "LANG=C.UTF-8")

health() { curl -s --max-time 2 "http://127.0.0.1:$port/api/health"; }
# wait_for_health <version>: polls until a helper answers with that version (20 s at most).
wait_for_health() {
  local want="{\"status\":\"ok\",\"version\":\"$1\"}" i
  for i in $(seq 1 100); do
    [ "$(health)" == "$want" ] && return 0
    sleep 0.2
  done
  return 1
}
# The pid of the program installed in the root that is running now, if any.
installed_pid() {
  local exe="$root/usr/libexec/nuvaridokel-helper/nuvaridokel-helper" p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" == "$exe" ] && echo "${p#/proc/}" && return 0
  done
  return 1
}
wait_gone() {
  local i
  for i in $(seq 1 100); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

"${run_env[@]}" "$root/usr/bin/nuvaridokel-helper" >"$work/helper.out" 2>&1 &
helper=$!
pids+=("$helper")
if wait_for_health "$version"; then
  ok "the installed program starts headless and answers /api/health with $version on port $port"
else
  fail "the installed program answers /api/health (got '$(health)')"
  sed 's/^/    /' "$work/helper.out"
fi

# --- the helper's deb path ---------------------------------------------------------------------

mapfile -t made < <(bash scripts/package-linux.sh --version "$next" "$build-next") ||
  die "package-linux.sh --version $next"
deb_next="$build-next/packages/nuvaridokel-helper_${next}_${arch_deb}.deb"
[ -f "$deb_next" ] || die "no $deb_next"

# stand_in <mode>: a pkexec first on PATH that runs its command against the throwaway root and
# records it; "refuse" answers as pkexec does when the password prompt is dismissed.
stand_in() {
  mkdir -p "$work/bin"
  cat >"$work/bin/pkexec" <<STANDIN
#!/bin/sh
echo "\$*" >>"$work/pkexec.args"
[ "$1" = refuse ] && { echo "Error executing command as another user: Request dismissed"; exit 126; }
[ "\$1" = dpkg ] || exit 127
shift
exec dpkg --root="$root" --log="$work/dpkg.log" "\$@"
STANDIN
  chmod 0755 "$work/bin/pkexec"
}

# hand_off <package>: what the helper's "install" does, for the helper running from the root:
# the package, the job and a copy of the program in a directory of the user's own; the copy
# started with --apply-update; then the helper quits. Leaves the copy's exit status in $applied.
hand_off() {
  job_dir="$(mktemp -d "$work/nuvaridokel-update-XXXXXX")"
  cp "$1" "$job_dir/pkg.deb"
  cat >"$job_dir/job.json" <<JOB
{
  "port": $port,
  "kind": "linux-amd64-deb",
  "installer": "$job_dir/pkg.deb",
  "relaunch": "$root/usr/bin/nuvaridokel-helper",
  "exitFirst": true,
  "logPath": "$job_dir/update.log"
}
JOB
  cp "$root/usr/libexec/nuvaridokel-helper/nuvaridokel-helper" "$job_dir/NuvariDokelUpdate.exe"
  : >"$work/pkexec.args"
  "${run_env[@]}" "PATH=$work/bin:/usr/sbin:/usr/bin:/sbin:/bin" \
    "$job_dir/NuvariDokelUpdate.exe" --apply-update "$job_dir/job.json" >"$work/apply.out" 2>&1 &
  local apply=$!
  pids+=("$apply")
  kill -TERM "$(installed_pid)"
  wait "$apply"
  applied=$?
}

stand_in install
kill -TERM "$helper"
wait "$helper"
same "the installed program ends on SIGTERM with exit status 0" 0 "$?"
"${run_env[@]}" "$root/usr/bin/nuvaridokel-helper" >/dev/null 2>&1 &
pids+=("$!")
wait_for_health "$version" || fail "the $version helper is running again before the update"

hand_off "$deb_next"
same "the apply-update copy ends with 0 after installing $next" 0 "$applied"
same "the stand-in pkexec ran dpkg -i on the package" "dpkg -i $job_dir/pkg.deb" \
  "$(cat "$work/pkexec.args")"
same "dpkg has $next installed in the root" "install ok installed $next" \
  "$(dpkg_root -s nuvaridokel-helper | sed -n 's/^\(Status\|Version\): //p' | xargs)"
if wait_for_health "$next"; then
  ok "the relaunched program answers with $next on the configured port (the configuration kept)"
else
  fail "the relaunched program answers with $next (got '$(health)')"
  sed 's/^/    /' "$work/apply.out" "$job_dir/update.log"
fi
same "the apply log records the installation" \
  "$(printf '%s\n' "apply baslangic kind=linux-amd64-deb installer=$job_dir/pkg.deb" "kurulum tamam" "apply bitti")" \
  "$(cut -d' ' -f2- "$job_dir/update.log" | grep -E '^(apply|kurulum)')"
same "after the update only update.log and the copy remain beside the package" \
  "NuvariDokelUpdate.exe update.log" "$(ls "$job_dir" | xargs)"

# A dismissed password prompt: nothing installed, the old program started again.
stand_in refuse
hand_off "$deb"
same "a refused installation ends the apply-update copy with 1" 1 "$applied"
if wait_for_health "$next"; then
  ok "after a refused installation the old program ($next) serves again"
else
  fail "the old program serves again after a refused installation (got '$(health)')"
fi
grep -q '^[^ ]* kurulum hatasi: exit status 126$' "$job_dir/update.log" &&
  ok "the apply log gives the installer's refusal" ||
  fail "the apply log gives the refusal: $(cat "$job_dir/update.log")"
same "a refused installation leaves the package and the job in place" \
  "NuvariDokelUpdate.exe job.json pkg.deb update.log" "$(ls "$job_dir" | xargs)"
running="$(installed_pid)"
kill -TERM "$running"
wait_gone "$running" || fail "the relaunched program ends on SIGTERM"

# --- removal -----------------------------------------------------------------------------------

dpkg_root --purge nuvaridokel-helper >/dev/null 2>&1 || fail "dpkg --purge"
same "dpkg --purge leaves none of the package's files or directories behind" "" \
  "$(cd "$root" && find . -mindepth 1 -not -path './var/lib/dpkg*' \( -type f -o -type l -o -name '*nuvaridokel*' \))"

# --- rpm ---------------------------------------------------------------------------------------

info="$(rpm -qip --nosignature "$rpm" 2>&1)"
same "rpm -qip reads the name, version and architecture" \
  "$(printf '%s\n' "Name        : nuvaridokel-helper" "Version     : $version" "Architecture: $arch_rpm")" \
  "$(grep -E '^(Name|Version|Architecture) *:' <<<"$info")"
rroot="$work/rpm-root"
mkdir -p "$rroot"
rpm_root() { rpm --root="$rroot" --dbpath=/var/lib/rpm "$@"; }
if out="$(rpm_root --initdb 2>&1 && rpm_root -i --nodeps --nosignature "$rpm" 2>&1)"; then
  ok "rpm --root --nodeps installs the .rpm into a throwaway root"
  same "rpm lists the installed files" "$(awk '{ print $2 }' <<<"$expected_rpm")" \
    "$(rpm_root -ql nuvaridokel-helper | while read -r p; do [ -d "$rroot$p" ] && [ ! -L "$rroot$p" ] || echo "$p"; done | sort)"
  same "the installed program is the packaged one" \
    "$(rpm_query --qf '[%{FILEDIGESTS} %{FILENAMES}\n]' | awk '/\/nuvaridokel-helper\/nuvaridokel-helper$/ { print $1 }')" \
    "$(sha256sum "$rroot/usr/libexec/nuvaridokel-helper/nuvaridokel-helper" | cut -d' ' -f1)"
  rpm_root -e nuvaridokel-helper >/dev/null 2>&1 || fail "rpm -e"
  same "rpm -e removes every file of the package" "" \
    "$(cd "$rroot" && find . \( -type f -o -type l \) -not -path './var/*' -not -path './usr/lib/sysimage/*')"
else
  fail "rpm --root --nodeps -i"
  sed 's/^/    /' <<<"$out"
fi

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
