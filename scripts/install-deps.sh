#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git mold
  libspdlog-dev libfmt-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libglib2.0-dev dbus
  clang libclang-rt-14-dev clang-format-14
  util-linux gstreamer1.0-tools gstreamer1.0-plugins-base-apps
  libegl-dev libepoxy-dev libgl1-mesa-dri libegl-mesa0
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good libebur128-dev sox
  libsecret-1-dev gnome-keyring dbus-x11 libsecret-tools
  libfreetype-dev libharfbuzz-dev libfontconfig-dev fonts-dejavu-core
  libgstreamer-plugins-bad1.0-dev gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly
  gstreamer1.0-libav gstreamer1.0-nice libboost-dev libboost-system-dev libcurl4-openssl-dev
  libssl-dev libopenimageio-dev
  ffmpeg nginx-light libnginx-mod-rtmp srt-tools libnice-dev
  qt6-base-dev qt6-svg-dev libqt6opengl6-dev libgl-dev libxkbcommon-dev qt6-qpa-plugins
  fonts-inter xvfb xauth
  libargon2-dev argon2
  libavcodec-dev libavutil-dev
  libpng-dev libdeflate-dev libicu-dev curl
  python3 python3-jsonschema liblua5.4-dev
  libexpat1-dev
  ncat liblo-tools python3-websockets libturbojpeg0-dev wrk iproute2 chromium chromium-headless-shell
  librtmidi-dev libjack-jackd2-dev libasound2-dev libsdl2-dev jackd2
  pulseaudio pulseaudio-utils libpulse-dev
  dpkg-dev lintian desktop-file-utils librsvg2-bin x11-utils xdotool universal-ctags
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
