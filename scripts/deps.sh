#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the program need, only those missing.
# Sourced by scripts/run and scripts/test; quick when everything is already there.
calorvex_install_deps() {
  local pkgs=(cmake ninja-build g++ ccache pkg-config qt6-base-dev qt6-base-dev-tools
              libgtest-dev libgmock-dev libbenchmark-dev libsimpleini-dev
              poppler-utils
              libqt6sql6-sqlite libqt6sql6-psql postgresql
              dpkg-dev file desktop-file-utils appstream lintian
              "$@")
  local missing=()
  for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}
