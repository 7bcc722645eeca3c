#!/usr/bin/env bash
# Installs what is needed, builds everything (Release) and runs the main job:
# a storage server on loopback with simulated cameras, until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DNVR_BUILD_TESTS=OFF
cmake --build build/release

# The demo server's data folder (NVR_DEMO_ROOT chooses another); ports from
# NVR_HTTPD_PORT, NVR_RE_PORT, NVR_AE_PORT, NVR_CAM_PORT (see deploy/README.md).
demo_root="${NVR_DEMO_ROOT:-$PWD/build/demo/daz}"
mkdir -p "$demo_root"
chmod 0755 "$demo_root"
server_cmd() { deploy/nvr-server.sh "$@" --daz-root "$demo_root" --bin-dir "$PWD/build/release/bin"; }

# A server left from an earlier run goes first, so the new build is what runs.
# The administrator's login (password generated into the credentials file)
# configures the cameras through re_set.fcgi.
server_cmd stop >/dev/null
server_cmd start --admin-user "${NVR_ADMIN_USER:-admin}"

stopped=no
stop_server() {
    [ "$stopped" = no ] || return 0
    stopped=yes
    echo
    server_cmd stop
}
trap 'stop_server; exit 0' INT TERM
trap stop_server EXIT

port="${NVR_HTTPD_PORT:-8080}"
cam_port="${NVR_CAM_PORT:-8081}"
# The simulated classic server's two cameras, recorded from now on.
if ! cameras="$(deploy/demo/add-cameras.sh --daz-root "$demo_root" --port "$port" --cam-port "$cam_port")"; then
    echo "The cameras could not be configured into the recording engine (see $demo_root/logs)." >&2
    exit 1
fi
first_camera="$(printf '%s\n' "$cameras" | sed -n '1s/^camera \([0-9a-f]*\) .*/\1/p')"
cred="$demo_root/conf/demo-credentials.txt"
user="$(sed -n 's/^demo_user=//p' "$cred")"
pw="\$(sed -n 's/^demo_password=//p' $cred)"
base="http://127.0.0.1:$port/pelorin-nvr"
cat <<MSG

The storage server runs: Apache on $base/
  access engine (RetrievalDaemon) behind control.fcgi, recording engine (CaptureDaemon)
  behind re_get.fcgi, re_set.fcgi, nvr_ping.fcgi ...; three simulated camera servers (camsim).
Data folder: $demo_root (logs in logs/, Apache's in run/apache/logs/)
Logins:      $cred (user "$user"; the password is in the file)

Recording at 10 fps (the first camera with sound), from the simulated classic server:
$(printf '%s\n' "$cameras" | sed 's/^camera /  camera /')
Recordings:  $demo_root/drives/D/Pelorin-DAZ/videofiles/
  NVR_STANDBY_* while a set is written; NVR_MEDIA_*.avi, NVR_INDEX_*.mov and SOUNDPORT_*.mov
  once it is closed (every few minutes, and at Ctrl-C).

Try:
  curl --digest -u "$user:$pw" $base/nvr_ping.fcgi
  curl --digest -u "$user:$pw" -H 'zd90-client: curl' -H 'zd90-client-version: 1.0' \\
       -H 'zd90-vap-version: 1.0' '$base/control.fcgi?command=setup'

Fetch the last 10 s of recorded frames from the access engine (setup, the data connection
into frames.bin, video with transfer=1 over the time range, shutdown):
  deploy/demo/fetch-frames.sh --daz-root $demo_root --port $port --camera $first_camera --seconds 10

Stop it with Ctrl-C here (or: deploy/nvr-server.sh stop --daz-root $demo_root).
MSG
# Stays until Ctrl-C, or until a part of the server ends by itself.
while server_cmd status >/dev/null; do
    sleep 2 &
    wait $! || true
done
echo "A part of the storage server ended:" >&2
server_cmd status >&2 || true
exit 1
