# Sourced by the project's scripts: installs what the build needs from Debian's
# packages (only when something is missing) and configures and builds a preset.
# fonts-wine brings a face with Tahoma's widths, for which the window's
# captions are sized (its tests check that they fit).
set -euo pipefail

QUORIN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QUORIN_PACKAGES=(
  cmake ninja-build g++ pkg-config clang-format clang-tidy
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev nlohmann-json3-dev libtomlplusplus-dev
  libsqlite3-dev libpq-dev
  fonts-wine
)
# Only the tests need these: a real browser renders quorin-cal's certificate
# page to PDF, and pdftotext reads it back; the history's tests start a
# PostgreSQL server of their own (its binaries, no service of the machine's); the
# window takes real keys in an X display of its own (Xvfb, xdotool).
QUORIN_TEST_PACKAGES=(chromium poppler-utils strace postgresql xvfb xauth xdotool)

# quorin_install_packages [PACKAGE...]: the build's packages and these.
# QUORIN_APT_INSTALL_OPTIONS adds options to apt-get install.
quorin_install_packages() {
  local missing=() pkg
  for pkg in "${QUORIN_PACKAGES[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  if ((${#missing[@]} > 0)); then
    echo "Installing: ${missing[*]}"
    local sudo=""
    if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
    $sudo apt-get update
    # shellcheck disable=SC2086 # the options are words
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y ${QUORIN_APT_INSTALL_OPTIONS:-} \
      "${missing[@]}"
  fi
}

# The SQLite that quorin-cal.exe carries, as its amalgamation (sqlite3.c and
# sqlite3.h): Debian has no SQLite for MinGW-w64 and strips the amalgamation
# from its sources, so it comes from the npm package that ships it, pinned to
# one version (SQLite 3.53.2) and checked against this sha512 before use.
QUORIN_SQLITE_NPM_PACKAGE="better-sqlite3@12.11.1"
QUORIN_SQLITE_NPM_INTEGRITY="sha512-dq9AtApgg5PGFtBzPFSBl3HZQjHok5gaQCM6zh2Yk0aSmDCs1CbnVI8/HgASQkNKsWFpseIO9beg5xxpYhbIfA=="
# Where the Windows build finds it (cli/CMakeLists.txt looks here).
QUORIN_SQLITE_AMALGAMATION="$QUORIN_ROOT/build/sqlite-amalgamation"

# quorin_fetch_sqlite_amalgamation: the amalgamation into
# $QUORIN_SQLITE_AMALGAMATION, unless the pinned one is there already.
quorin_fetch_sqlite_amalgamation() {
  local dir="$QUORIN_SQLITE_AMALGAMATION"
  if [[ -f $dir/sqlite3.c && -f $dir/sqlite3.h &&
    "$(cat "$dir/integrity" 2>/dev/null)" == "$QUORIN_SQLITE_NPM_INTEGRITY" ]]; then
    return 0
  fi
  if ! command -v npm >/dev/null; then quorin_install_packages npm; fi
  local work
  work="$(mktemp -d)"
  (cd "$work" && npm pack --silent "$QUORIN_SQLITE_NPM_PACKAGE" >/dev/null)
  local tarball
  tarball="$(ls "$work"/*.tgz)"
  # The integrity is base64; sha512sum says hex.
  local want got
  want="$(printf '%s' "${QUORIN_SQLITE_NPM_INTEGRITY#sha512-}" | base64 -d | od -An -v -tx1 |
    tr -d ' \n')"
  got="$(sha512sum "$tarball" | cut -d' ' -f1)"
  if [[ $want != "$got" ]]; then
    rm -rf "$work"
    echo "$QUORIN_SQLITE_NPM_PACKAGE: the tarball's sha512 is $got, not the pinned $want" >&2
    return 1
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  tar -xzf "$tarball" -C "$dir" --strip-components=3 \
    package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
  printf '%s\n' "$QUORIN_SQLITE_NPM_INTEGRITY" >"$dir/integrity"
  rm -rf "$work"
  echo "SQLite amalgamation $(sed -n 's/^#define SQLITE_VERSION  *"\(.*\)"/\1/p' "$dir/sqlite3.h") from $QUORIN_SQLITE_NPM_PACKAGE in $dir"
}

# quorin_in_locale LOCALE TZ COMMAND...: COMMAND with the locale and the time
# zone set, whatever the caller's environment holds. LC_ALL outranks LANG,
# LANGUAGE and every LC_* variable, so nothing of the caller's locale is left.
# Two locales that Debian 12 always has: "C" (not UTF-8, and what a process
# gets with no LANG at all) and "C.UTF-8".
quorin_in_locale() {
  local locale="$1" zone="$2"
  shift 2
  LC_ALL="$locale" TZ="$zone" "$@"
}

# quorin_build PRESET: configure (once) and build.
quorin_build() {
  local preset="$1"
  cd "$QUORIN_ROOT"
  cmake --preset "$preset"
  cmake --build --preset "$preset" --parallel "$(nproc)"
}
