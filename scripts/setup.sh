# Sourced by the project's scripts: installs what the build needs from Debian's
# packages (only when something is missing) and configures and builds a preset.
set -euo pipefail

QUORIN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QUORIN_PACKAGES=(
  cmake ninja-build g++ pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev nlohmann-json3-dev
)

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

# quorin_build PRESET: configure (once) and build.
quorin_build() {
  local preset="$1"
  cd "$QUORIN_ROOT"
  cmake --preset "$preset"
  cmake --build --preset "$preset" --parallel "$(nproc)"
}
