#!/usr/bin/env bash
# Builds the libraries the Windows (x86_64, mingw-w64) build links, from Debian's own source
# packages, into a prefix outside the source tree:
#   OpenSSL 3   static libcrypto (and libssl), no tests
#   libcurl     static, Schannel (Windows' own TLS) only, no zlib, no other protocols' extras
#   GoogleTest  static gtest and gmock, from the googletest package's sources in /usr/src
# Boost, nlohmann-json and the PKCS#11 header are header-only: the toolchain file points at the
# specific directories Debian installs them in.
#
# The prefix is $NUVARIDOKEL_WIN_DEPS, by default ${XDG_CACHE_HOME:-~/.cache}/nuvaridokel-win-deps.
# A stamp file there records the versions built; when it matches, nothing is rebuilt.
# Nothing is downloaded except from the Debian package mirror (apt-get source).
set -euo pipefail

prefix="${NUVARIDOKEL_WIN_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/nuvaridokel-win-deps}"
host=x86_64-w64-mingw32
toolchain="$(cd "$(dirname "$0")/.." && pwd)/cmake/mingw-w64-x86_64.cmake"
jobs="${JOBS:-2}"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# apt-get source needs deb-src entries; add them beside the configured deb entries when missing.
ensure_deb_src() {
  if apt-get source --print-uris openssl >/dev/null 2>&1; then return; fi
  local src=/etc/apt/sources.list.d/debian.sources
  local out=/etc/apt/sources.list.d/nuvaridokel-deb-src.sources
  if [ -f "$src" ]; then
    sed -e 's/^Types:.*/Types: deb-src/' "$src" | $SUDO tee "$out" >/dev/null
  else
    grep -h '^deb ' /etc/apt/sources.list | sed -e 's/^deb /deb-src /' |
      $SUDO tee /etc/apt/sources.list.d/nuvaridokel-deb-src.list >/dev/null
  fi
  $SUDO apt-get update -qq
}

# The version of the source package apt would fetch.
source_version() {
  apt-get source --print-uris "$1" 2>/dev/null | awk -F"'" '/\.dsc|\.orig\.tar/ {print $2; exit}' |
    sed -E 's#.*/[^_]+_([^_]+)(\.dsc|\.orig\.tar\..*)$#\1#'
}

# Fetches the upstream tarball of a source package into $work and unpacks it; prints the directory.
# Only the .orig tarball is taken: the .dsc of the security suite is sometimes missing from the
# mirror while the tarball is there, and the upstream sources are all this build needs.
fetch_orig() {
  local pkg="$1"
  local line url name size hash
  line=$(apt-get source --print-uris "$pkg" | grep -E "\.orig\.tar\.[a-z0-9]+' " | head -n1)
  url=$(echo "$line" | awk -F"'" '{print $2}')
  name=$(echo "$line" | awk '{print $2}')
  hash=$(echo "$line" | awk '{print $4}')
  if [ ! -f "$work/$name" ]; then
    curl -fsSL --retry 3 -o "$work/$name.part" "$url"
    mv "$work/$name.part" "$work/$name"
  fi
  case "$hash" in
    SHA256:*)
      echo "${hash#SHA256:}  $work/$name" | sha256sum -c --quiet - >&2 ;;
  esac
  local dir="$work/$pkg-src"
  rm -rf "$dir"
  mkdir -p "$dir"
  tar -xf "$work/$name" -C "$dir" --strip-components=1
  echo "$dir"
}

ensure_deb_src
openssl_version=$(source_version openssl)
curl_version=$(source_version curl)
gtest_version=$(dpkg-query -W -f='${Version}' googletest)
stamp_text="openssl $openssl_version
curl $curl_version
googletest $gtest_version
compiler $($host-g++-posix -dumpversion)
boost $(dpkg-query -W -f='${Version}' libboost-dev)
nlohmann-json $(dpkg-query -W -f='${Version}' nlohmann-json3-dev)
p11-kit $(dpkg-query -W -f='${Version}' libp11-kit-dev)"

if [ -f "$prefix/versions.stamp" ] && [ "$(cat "$prefix/versions.stamp")" = "$stamp_text" ]; then
  echo "Windows dependencies up to date in $prefix"
  exit 0
fi

echo "Building the Windows dependencies into $prefix"
work="${prefix}.work"
rm -rf "$prefix"
mkdir -p "$prefix" "$work"

# The header-only dependencies, from Debian's installed packages: the PKCS#11 header and
# nlohmann-json (with its CMake package) copied, Boost linked (it is large and read-only).
mkdir -p "$prefix/include/p11-kit-1/p11-kit" "$prefix/lib/pkgconfig" "$prefix/share/cmake"
cp /usr/include/p11-kit-1/p11-kit/pkcs11.h /usr/include/p11-kit-1/p11-kit/pkcs11x.h \
  "$prefix/include/p11-kit-1/p11-kit/"
cat >"$prefix/lib/pkgconfig/p11-kit-1.pc" <<EOF
prefix=$prefix
includedir=\${prefix}/include
p11_module_path=
Name: p11-kit
Description: The PKCS#11 header only (no library on Windows)
Version: $(pkg-config --modversion p11-kit-1)
Cflags: -I\${includedir}/p11-kit-1
EOF
cp -r /usr/include/nlohmann "$prefix/include/"
cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
ln -s /usr/include/boost "$prefix/include/boost"

# OpenSSL: static libraries only.
openssl_dir=$(fetch_orig openssl)
(
  cd "$openssl_dir"
  ./Configure mingw64 --cross-compile-prefix=$host- --prefix="$prefix" --libdir=lib \
    no-shared no-tests >/dev/null
  make -s -j"$jobs" build_libs >/dev/null
  make -s install_dev >/dev/null
)

# libcurl: Schannel for TLS; every optional library off so that nothing of the build machine leaks
# in.
curl_dir=$(fetch_orig curl)
(
  mkdir -p "$curl_dir/build-win"
  cd "$curl_dir/build-win"
  cmake .. -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DNUVARIDOKEL_WIN_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "${launcher[@]}" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBPSL=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_MANUAL=OFF >/dev/null
  ninja -j"$jobs" >/dev/null
  ninja install >/dev/null
)

# GoogleTest: the sources the googletest package installs.
(
  mkdir -p "$work/googletest-build"
  cd "$work/googletest-build"
  cmake /usr/src/googletest -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DNUVARIDOKEL_WIN_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -Dgtest_disable_pthreads=OFF "${launcher[@]}" >/dev/null
  ninja -j"$jobs" >/dev/null
  ninja install >/dev/null
)

rm -rf "$work"
echo "$stamp_text" >"$prefix/versions.stamp"
echo "Windows dependencies built in $prefix"
