# Shared by the quick-start scripts: install what is missing, configure, build.
# shellcheck shell=bash

VELT_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Debian 12 packages the build, the tests and the programs need.
VELT_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libudev-dev umockdev libumockdev-dev
  fonts-dejavu-core
  libx11-dev libxtst-dev xvfb xterm x11-utils xkb-data x11-xkb-utils
  wine64 gcc-mingw-w64-x86-64
  clang libclang-rt-14-dev clang-format
  qt6-base-dev libxcb1-dev xauth trayer desktop-file-utils
  nodejs
)

velt_install_packages() {
  local missing=()
  local pkg
  for pkg in "${VELT_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  # CI asks for a full install every time, so a missing step never hides.
  if [ "${VELT_INSTALL_ALWAYS:-0}" = 1 ]; then
    missing=("${VELT_PACKAGES[@]}")
  fi
  # Debian's npm conflicts with a NodeSource nodejs, which brings its own.
  if ! command -v npm >/dev/null; then
    missing+=(npm)
  fi
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "== Installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" != 0 ]; then
    sudo=(sudo)
  fi
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

# velt_build BUILD_DIR [cmake options...]
velt_build() {
  local dir=$1
  shift
  cmake -S "$VELT_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$dir" -j "$(nproc)"
}

# velt_build_targets BUILD_DIR LOG TARGET... : builds only these, the output
# in LOG; on failure shows its end and exits.
velt_build_targets() {
  local dir=$1 log=$2
  shift 2
  echo "== Building $* (log: $log)"
  if ! { cmake -S "$VELT_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
         cmake --build "$dir" --target "$@"; } > "$log" 2>&1; then
    tail -n 30 "$log"
    echo "== The build failed; the whole log is $log"
    exit 1
  fi
}

# node-simconnect, the SimConnect client that judges our protocol in the
# tests, pinned by tests/simconnect/node/package-lock.json.
velt_install_node_modules() {
  echo "== Installing node-simconnect (npm ci)"
  (cd "$VELT_ROOT/tests/simconnect/node" && npm ci --no-audit --no-fund)
}
