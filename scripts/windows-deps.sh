#!/usr/bin/env bash
# Installs the Debian 12 packages that cross-build and test the Windows programs (MinGW-w64, Wine,
# NSIS), then builds the engine's libcurl (Schannel) and libmpg123 for Windows from Debian's own
# source packages into build/windows-deps/prefix. Debian's current revision of each is taken, as
# apt verifies it against the archive's signed index (the archive keeps only the newest, so a pinned
# revision would fail at its next security update); the upstream releases they are built on are
# pinned in scripts/windows/sources.sha256: a tarball whose checksum differs is refused. libcurl
# gets the upstream fixes in scripts/windows/curl-*.patch. Built once; a second run with the same
# pins and patches returns at once.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
  binutils-mingw-w64-x86-64 wine wine64 nsis osslsigncode openssl

pins=scripts/windows/sources.sha256
deps=$root/build/windows-deps
prefix=$deps/prefix
stamp=$prefix/.built-from
patches=("$root"/scripts/windows/curl-*.patch)
built_from() { cat "$pins" "${patches[@]}"; }
if [ -f "$stamp" ] && built_from | cmp -s "$stamp" -; then exit 0; fi

host=x86_64-w64-mingw32
jobs=${DIZOD_JOBS:-2}

# Debian's source lists in an apt configuration of our own: the system's lists stay as they are.
apt_dir=$deps/apt
rm -rf "$apt_dir" "$deps/sources" "$deps/build" "$prefix"
mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" \
  "$deps/sources" "$deps/build"
cat >"$apt_dir/sources/debian-src.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
apt_options=(-o "Dir::Etc::sourceparts=$apt_dir/sources" -o Dir::Etc::sourcelist=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o Debug::NoLocking=1
  -o APT::Sandbox::User=root)
apt-get "${apt_options[@]}" -qq update
# mpg123's upstream signature is missing from the archive, so apt reports a failure although
# everything else came: the checksums below decide.
(cd "$deps/sources" && apt-get "${apt_options[@]}" -qq source --download-only curl mpg123 || true)

(cd "$deps/sources" && sha256sum --check --strict --quiet "$root/$pins") || {
  echo "windows-deps: an upstream tarball is missing or differs from $pins (a new upstream" \
    "release in Debian wants new pins)" >&2
  exit 1
}
# The revision apt took of each: its one .dsc.
dsc_of() {
  local found=("$deps"/sources/"$1"_*.dsc)
  [ ${#found[@]} -eq 1 ] && [ -f "${found[0]}" ] || {
    echo "windows-deps: no single $1 source package came" >&2
    exit 1
  }
  echo "${found[0]}"
}
curl_dsc=$(dsc_of curl)
mpg123_dsc=$(dsc_of mpg123)
# Each tarball against its .dsc as well, so the pins and Debian's own description agree (the
# upstream signatures are not used).
for dsc in "$deps"/sources/*.dsc; do
  awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 }
       on && $3 !~ /\.asc$/ { print $1 "  " $3 }' "$dsc" |
    (cd "$deps/sources" && sha256sum --check --strict --quiet) || {
    echo "windows-deps: $(basename "$dsc"): a tarball differs from its .dsc" >&2
    exit 1
  }
done
(cd "$deps/build" &&
  dpkg-source --no-check -x "$curl_dsc" curl >/dev/null &&
  dpkg-source --no-check -x "$mpg123_dsc" mpg123 >/dev/null)
for fix in "${patches[@]}"; do
  patch -d "$deps/build/curl" -p1 --quiet --forward <"$fix"
done

# libmpg123 and libsyn123 alone: no player, no output modules.
(cd "$deps/build/mpg123" &&
  ./configure -q --host=$host --prefix="$prefix" --enable-static --disable-shared \
    --disable-modules --with-audio=dummy --with-default-audio=dummy --disable-network \
    --with-cpu=x86-64 &&
  make -j"$jobs" src/libmpg123/libmpg123.la src/libsyn123/libsyn123.la >/dev/null &&
  make install-libLTLIBRARIES install-nodist_includeHEADERS install-includeHEADERS \
    install-pkgconfigDATA >/dev/null)

# libcurl for HTTP(S) only, TLS through Windows' own Schannel; its CMake package describes the
# system libraries a static libcurl needs.
cmake -S "$deps/build/curl" -B "$deps/build/curl-build" -G Ninja -Wno-dev \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DDIZOD_WINDOWS_DEPS="$prefix" \
  -DCMAKE_CROSSCOMPILING_EMULATOR= -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_ZLIB=OFF \
  -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF \
  -DENABLE_UNICODE=ON -DCURL_DISABLE_LDAP=ON -DENABLE_MANUAL=OFF >/dev/null
cmake --build "$deps/build/curl-build" -j"$jobs" >/dev/null
cmake --install "$deps/build/curl-build" >/dev/null

built_from >"$stamp"
echo "windows-deps: $(basename "$curl_dsc" .dsc) and $(basename "$mpg123_dsc" .dsc) in $prefix"
