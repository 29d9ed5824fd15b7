#!/usr/bin/env bash
# Installs every system package the project needs (Debian 12 / Ubuntu). Safe to run again.
set -euo pipefail

PACKAGES=(
    cmake g++ pkg-config ccache
    juce-modules-source
    libfftw3-dev  # its static libfftw3f.a is linked into every binary
    patch         # applies the VST3 wrapper patch at configure time
    libgtest-dev
    xvfb xauth imagemagick xdotool
    openbox       # window manager for framed host windows on the host tests' displays
    gdb           # host tests' watchdog prints every thread's stack when a call hangs
)

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all packages present"
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
