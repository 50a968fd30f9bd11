#!/usr/bin/env bash
# Installs what drelk needs to build and test: Debian packages, plus five newer sources
# (ImGui, sol2, cpp-httplib, libvterm, libgit2) taken from the distribution's unstable suite with
# a private apt configuration into a cache folder. Idempotent and quiet when all is present.
# Prints the CMake cache arguments for the cached trees on its last line when asked (--cmake-args).
set -euo pipefail

DEPS_DIR="${DRELK_DEPS_DIR:-$HOME/.cache/drelk-deps}"

PACKAGES=(
  libglfw3-dev libfreetype-dev libstb-dev libluajit2-5.1-dev nlohmann-json3-dev
  libcurl4-openssl-dev libssh-dev libssl-dev libhttp-parser-dev libsqlite3-dev liblmdb-dev libmbedtls-dev
  zlib1g-dev libpcre2-dev libffi-dev libfontconfig-dev libx11-dev libmupdf-dev libgl-dev
  libxrandr-dev libxkbcommon-dev libgl1-mesa-dri pkg-config cmake ninja-build ccache g++ libgtest-dev clangd git xvfb xauth
  x11-utils openbox xdotool zenity fonts-noto-cjk fonts-symbola fonts-dejavu-core python3-fonttools
  fonts-materialdesignicons-webfont dpkg-dev xz-utils ca-certificates debian-archive-keyring sqlite3
  curl python3-websockets libsystemd-dev libmujs-dev libgumbo-dev libopenjp2-7-dev libjbig2dec0-dev
  libjpeg-dev libwebkit2gtk-4.1-dev
)
# Peers the tests run: openssl makes test certificates, python3 serves HTTPS with them;
# trayer is a system tray to dock in, uim-xim an input-method server, xclip another program
# on the X clipboard, bear a compile-command recorder, tmux a terminal to type into,
# dbus-daemon private message buses; python3-ephem and python3-lunardate the calendar's references;
# binutils' nm lists what a native library exports; vim is a full-screen program to type into;
# plocate's updatedb and plocate are the peers of bench/seeker, universal-ctags that of bench/index,
# ripgrep that of bench/search,
# linux-perf profiles the benches; x11-xkb-utils' setxkbmap switches a test display to another
# keyboard layout; xterm is the terminal whose bytes for each key drelk's terminal must send, and
# the peer bench/terminal floods beside drelk's terminal; llvm-14-dev's headers
# (/usr/include/llvm-14) are the large C++ header tree bench/index indexes beside ctags.
TEST_PACKAGES=(openssl python3 poppler-utils mupdf-tools trayer uim-xim xclip bear tmux dbus-daemon python3-ephem python3-lunardate binutils vim imagemagick plocate linux-perf x11-xkb-utils universal-ctags xterm ripgrep llvm-14-dev)
PACKAGES+=("${TEST_PACKAGES[@]}")

log() { printf 'install-deps: %s\n' "$*" >&2; }
die() { printf 'install-deps: error: %s\n' "$*" >&2; exit 1; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"
  elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then sudo "$@"
  else
    printf 'install-deps: root is needed. Run:\n  sudo %s\n' "$*" >&2
    exit 1
  fi
}

missing_packages() {
  local p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || printf '%s\n' "$p"
  done
}

install_packages() {
  local missing
  mapfile -t missing < <(missing_packages)
  [ "${#missing[@]}" -eq 0 ] && return 0
  log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if [ "$(id -u)" -ne 0 ] && ! { command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; }; then
    printf 'install-deps: root is needed. Run:\n  sudo apt-get update && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends %s\n' "${missing[*]}" >&2
    exit 1
  fi
  as_root apt-get update -qq >/dev/null
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The mirror comes from the machine's own apt sources: a deb822 stanza whose suites are the
# release itself (not -security), or else a one-line sources.list entry.
read_mirror() {
  local f uri
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    uri=$(awk '
      BEGIN { RS=""; FS="\n" }
      {
        u=""; s=""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^URIs:/) { u=$i; sub(/^URIs:[ \t]*/, "", u) }
          if ($i ~ /^Suites:/) { s=$i; sub(/^Suites:[ \t]*/, "", s) }
        }
        if (u != "" && s != "" && s !~ /-security/) { split(u, a, /[ \t]+/); print a[1]; exit }
      }' "$f")
    [ -n "$uri" ] && { printf '%s\n' "$uri"; return 0; }
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    uri=$(awk '$1 == "deb" && $0 !~ /-security/ { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' "$f")
    [ -n "$uri" ] && { printf '%s\n' "$uri"; return 0; }
  done
  return 1
}

version_ok() { # name version
  case "$1" in
    imgui) [[ "$2" =~ ^1\.92\. ]] ;;
    sol2) [[ "$2" =~ ^3\. ]] ;;
    httplib) local minor; [[ "$2" =~ ^0\.([0-9]+) ]] && minor=${BASH_REMATCH[1]} && [ "$minor" -ge 41 ] ;;
    vterm) [[ "$2" =~ ^0\.3\. ]] ;;
    libgit2) [[ "$2" =~ ^1\.9\. ]] ;;
  esac
}

trees_present() {
  [ -f "$DEPS_DIR/imgui/imgui.h" ] && [ -f "$DEPS_DIR/sol2/include/sol/sol.hpp" ] &&
    [ -f "$DEPS_DIR/cpp-httplib/httplib.h" ] && [ -f "$DEPS_DIR/libvterm/include/vterm.h" ]
}

libgit2_present() { [ -f "$DEPS_DIR/libgit2/include/git2.h" ]; }

check_trees() {
  local miss=() f
  for f in imgui/imgui.h imgui/imgui.cpp imgui/imgui_draw.cpp imgui/imgui_tables.cpp \
           imgui/imgui_widgets.cpp imgui/imgui_demo.cpp imgui/imstb_rectpack.h imgui/imstb_textedit.h \
           imgui/imstb_truetype.h imgui/backends/imgui_impl_glfw.cpp imgui/backends/imgui_impl_opengl3.cpp \
           imgui/misc/freetype/imgui_freetype.cpp sol2/include/sol/sol.hpp cpp-httplib/httplib.h \
           libvterm/include/vterm.h libvterm/src/vterm.c libvterm/src/encoding/DECdrawing.inc \
           libvterm/src/encoding/uk.inc libgit2/CMakeLists.txt libgit2/include/git2.h \
           libgit2/src/libgit2/CMakeLists.txt libgit2/src/util/CMakeLists.txt libgit2/deps/xdiff/xdiff.h; do
    [ -f "$DEPS_DIR/$f" ] || miss+=("$DEPS_DIR/$f")
  done
  if [ "${#miss[@]}" -gt 0 ]; then
    die "the downloaded sources lack files the build compiles: ${miss[*]}"
  fi
}

# A private apt configuration for the unstable suite at the machine's own mirror; its package
# lists are refreshed once per run of this script.
APT_OPTS=()
prepare_unstable() {
  [ "${#APT_OPTS[@]}" -gt 0 ] && return 0
  local mirror
  mirror=$(read_mirror) || die "no Debian mirror found in /etc/apt/sources.list.d/*.sources or /etc/apt/sources.list"
  local apt="$DEPS_DIR/apt"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$DEPS_DIR/download"
  cat >"$apt/sources.list" <<SRC
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror unstable main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror unstable main
SRC
  APT_OPTS=(-o "Dir::Etc::sourcelist=$apt/sources.list" -o Dir::Etc::sourceparts=-
            -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
            -o APT::Sandbox::User=root -o Debug::NoLocking=1 -qq)
  DEBIAN_FRONTEND=noninteractive apt-get "${APT_OPTS[@]}" update >/dev/null
}

unstable_apt() { DEBIAN_FRONTEND=noninteractive apt-get "${APT_OPTS[@]}" "$@" >/dev/null; }

unpack_orig() { # package dest checkname
  local work="$DEPS_DIR/download" tarball ver dir
  tarball=$(ls "$work"/"$1"_*.orig.tar.* 2>/dev/null | sort -V | tail -n 1)
  [ -n "$tarball" ] || die "no source tarball for $1 was downloaded"
  ver=$(basename "$tarball"); ver=${ver#"$1"_}; ver=${ver%%.orig.tar.*}; ver=${ver%%+*}
  version_ok "$3" "$ver" || die "$1 version $ver is outside the accepted range"
  rm -rf "$DEPS_DIR/$2" "$work/unpack"; mkdir -p "$work/unpack"
  tar -xf "$tarball" -C "$work/unpack"
  dir=$(find "$work/unpack" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  [ -n "$dir" ] || dir="$work/unpack"
  mv "$dir" "$DEPS_DIR/$2"
}

fetch_sources() {
  trees_present && return 0
  prepare_unstable
  local work="$DEPS_DIR/download"
  log "fetching newer ImGui, sol2, cpp-httplib and libvterm sources"
  (cd "$work" && unstable_apt source --download-only imgui cpp-httplib libvterm)
  (cd "$work" && unstable_apt download sol2-dev)

  unpack_orig imgui imgui imgui
  unpack_orig cpp-httplib cpp-httplib httplib
  unpack_orig libvterm libvterm vterm

  local deb ver
  deb=$(ls "$work"/sol2-dev_*.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || die "the sol2-dev package was not downloaded"
  ver=$(dpkg-deb -f "$deb" Version); ver=${ver%%-*}; ver=${ver%%+*}
  version_ok sol2 "$ver" || die "sol2 version $ver is outside the accepted range"
  rm -rf "$DEPS_DIR/sol2" "$work/sol2"; dpkg-deb -x "$deb" "$work/sol2"
  mkdir -p "$DEPS_DIR/sol2"; mv "$work/sol2/usr/include" "$DEPS_DIR/sol2/include"
}

# libgit2 1.9 (bookworm has 1.5, which cannot walk the history of a shallow clone). Debian's
# "+ds" tarball drops the bundled http-parser, zlib and PCRE; the build takes bookworm's.
fetch_libgit2() {
  libgit2_present && return 0
  prepare_unstable
  log "fetching newer libgit2 sources"
  # Only the orig tarball is used, so it alone is fetched: a mirror may lack the .dsc, which a
  # whole-source download reports as a failure. apt-helper checks the tarball against the hash
  # that the suite's signed index gives for it (--print-uris lists it unless already present).
  local work="$DEPS_DIR/download" uri name size hash
  while read -r uri name size hash; do
    case "$name" in libgit2_*.orig.tar.*) ;; *) continue ;; esac
    uri=${uri#\'}; uri=${uri%\'}
    /usr/lib/apt/apt-helper -o APT::Sandbox::User=root download-file "$uri" "$work/$name" "$hash" >/dev/null ||
      die "the libgit2 sources were not downloaded from $uri"
  done < <(cd "$work" && DEBIAN_FRONTEND=noninteractive apt-get "${APT_OPTS[@]}" source --print-uris libgit2)
  ls "$work"/libgit2_*.orig.tar.* >/dev/null 2>&1 || die "the libgit2 sources were not downloaded"
  unpack_orig libgit2 libgit2 libgit2
}

install_packages
fetch_sources
fetch_libgit2
check_trees

if [ "${1:-}" = "--cmake-args" ]; then
  printf -- '-DDRELK_IMGUI_DIR=%s -DDRELK_SOL2_DIR=%s -DDRELK_HTTPLIB_DIR=%s -DDRELK_VTERM_DIR=%s -DDRELK_LIBGIT2_DIR=%s\n' \
    "$DEPS_DIR/imgui" "$DEPS_DIR/sol2/include" "$DEPS_DIR/cpp-httplib" "$DEPS_DIR/libvterm" "$DEPS_DIR/libgit2"
fi
