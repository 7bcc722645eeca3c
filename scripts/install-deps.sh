#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# The one list of packages: later work adds to it here.
set -euo pipefail

PACKAGES=(
  # toolchain and build
  build-essential cmake ninja-build ccache pkg-config git
  # lld links the test builds (NVR_COMPACT_BUILD)
  lld
  # clang compiles the sanitizer trees of test.sh and the fuzz targets: its AddressSanitizer,
  # UndefinedBehaviorSanitizer, ThreadSanitizer and libFuzzer runtimes, and llvm-symbolizer
  # (in llvm) for the files and lines of their reports
  clang libclang-rt-14-dev llvm
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # libraries the system links
  libexpat1-dev libfcgi-dev libaprutil1-dev libcurl4-openssl-dev libjpeg-dev libssl-dev uuid-dev
  # the HTTP server in front of the engines, and the tools tests check with
  apache2 curl libxml2-utils python3
  # test oracles: reference MPEG-4 encoder and decoder, probes, independent container readers, djpeg,
  # TurboJPEG for the JPEG benchmarks, dcmtk (lossless JPEG streams), ImageMagick (bitmaps)
  ffmpeg atomicparsley libjpeg-turbo-progs libturbojpeg0-dev dcmtk imagemagick
  # libavcodec in process: the MPEG-4 decoder benchmark's baseline (benchmarks only)
  libavcodec-dev libavutil-dev
  # socat sends the camera simulator's discovery datagram as the viewer's search does
  socat
  # ip and ss: the LAN search test sets up its network namespace and waits for socat's sockets
  iproute2
  # xxd dumps the bytes the simulator receives in its sound checks
  xxd
  # the audio control: ALSA (headers for the back end, alsa-utils for its tools), sox as the
  # G.711 and tone oracle, tinyproxy for its requests through an HTTP proxy
  libasound2-dev alsa-utils sox tinyproxy
  # time zones the audio control's local-standard-time reading is checked in
  tzdata
  # real SMTP and POP3 servers for the e-mail notification tests
  python3-aiosmtpd dovecot-pop3d
  # the GUI half of the platform layer, the viewer and the tools: Qt 6 Widgets (with QTest),
  # its platform plugins (the GUI tests run on the offscreen one) and a font for them
  qt6-base-dev qt6-qpa-plugins fonts-dejavu-core
  # the Japanese faces the viewer substitutes (camera names in Japanese)
  fonts-noto-cjk
  # the viewer on a machine without a display and its window checks: a virtual X server
  # (xvfb-run), window properties (xprop, in x11-utils), input (xdotool) and screen
  # pictures (ImageMagick's import, listed above)
  xvfb x11-utils xdotool
  # systemd-analyze verify checks the service units the engines write (it runs in a
  # container without systemd running)
  systemd
  # DepotSetup's network drives: a Samba share on loopback, mounted through FUSE by smbnetfs
  samba smbnetfs
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
# The engines run behind our own Apache instance (deploy/); a Debian-started
# system Apache on port 80 is not wanted on a build machine.
if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet apache2 2>/dev/null; then
  $SUDO systemctl stop apache2 || true
fi
