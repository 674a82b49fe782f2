#!/usr/bin/env bash
# Installs every Debian 12 package the program, its tests and its benchmarks need.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qtbase5-dev qtbase5-dev-tools qtmultimedia5-dev libqt5multimedia5-plugins
  qtwebengine5-dev libqt5svg5-dev libqt5opengl5-dev
  libopencv-dev
  libavcodec-dev libavformat-dev libavutil-dev libavfilter-dev
  libswscale-dev libswresample-dev ffmpeg
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-ugly gstreamer1.0-libav
  libssl-dev openssl
  libgtest-dev libbenchmark-dev
  xvfb xauth openbox x11-xserver-utils xserver-xorg-video-dummy xserver-xorg-core libxcb1-dev
  pulseaudio pulseaudio-utils
  clang libclang-rt-14-dev
  fonts-dejavu-core
  python3 python3-numpy python3-scipy
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
