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
