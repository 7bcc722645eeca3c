#!/usr/bin/env bash
# Installs what is needed, builds everything (Release) and runs the main job:
# a storage server on loopback with simulated cameras, until Ctrl-C.
#   ./run.sh             start the demo (refused while one runs for the same data folder)
#   ./run.sh --restart   stop the demo server that runs, then start anew
set -euo pipefail
cd "$(dirname "$0")"

restart=no
case "${1:-}" in
    "") ;;
    --restart) restart=yes ;;
    -h | --help)
        sed -n '2,5s/^# \{0,1\}//p' "$0"
        exit 0
        ;;
    *)
        echo "usage: ./run.sh [--restart]" >&2
        exit 2
        ;;
esac

# The demo server's data folder (NVR_DEMO_ROOT chooses another); ports from
# NVR_HTTPD_PORT, NVR_CAM_PORT (see deploy/README.md).
demo_root="${NVR_DEMO_ROOT:-$PWD/build/demo/daz}"
server_cmd() { deploy/nvr-server.sh "$@" --daz-root "$demo_root" --bin-dir "$PWD/build/release/bin"; }

# One demo per data folder: a second ./run.sh leaves the running one alone
# (before anything is built, so its programs are not replaced under it).
running=""
[ ! -d "$demo_root/run" ] || running="$(server_cmd status 2>/dev/null | grep ': running' || true)"
if [ -n "$running" ]; then
    if [ "$restart" = no ]; then
        echo "run.sh: a demo server already runs for $demo_root:" >&2
        sed 's/^/  /' <<<"$running" >&2
        echo "run.sh: use that one, stop it (Ctrl-C where it was started, or" \
            "deploy/nvr-server.sh stop --daz-root $demo_root), or start anew with ./run.sh --restart" >&2
        exit 1
    fi
    server_cmd stop
fi

./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DNVR_BUILD_TESTS=OFF
cmake --build build/release

mkdir -p "$demo_root"
chmod 0755 "$demo_root"
# The demo's recording sets are cut at 32 MiB of data or after an hour (the
# shortest the engine allows), whichever comes first (deploy/demo/re.cfg).
# Copied only into a new demo: later changes to conf/re.cfg stay.
if [ ! -e "$demo_root/conf/re.cfg" ]; then
    (umask 077 && mkdir -p "$demo_root/conf" && cp deploy/demo/re.cfg "$demo_root/conf/re.cfg")
fi

# The administrator's login (password generated into the credentials file)
# configures the cameras through re_set.fcgi.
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
admin="$(sed -n 's/^admin_user=//p' "$cred")"
login() { echo "\"$1:\$(sed -n 's/^$2_password=//p' $cred)\""; }
base="http://127.0.0.1:$port/pelorin-nvr"

# When sets close, as conf/re.cfg says now (the engine saved it with any change made since).
limiter="$(tr -d '\r\n' <"$demo_root/conf/re.cfg" | sed -n 's:.*<LIMITER\([^>]*\)>\(.*\)</LIMITER>.*:\1|\2:p')"
cut=()
if [[ "$limiter" == *'bysize="1"'* ]]; then
    bytes="$(sed -n 's:.*<SIZE>\([0-9]*\).*:\1:p' <<<"$limiter")"
    cut+=("when its data file reaches $((bytes / 1048576)) MiB")
fi
if [[ "$limiter" == *'bytime="1"'* ]]; then
    seconds="$(sed -n 's:.*<TIME>\([0-9]*\).*:\1:p' <<<"$limiter")"
    cut+=("after $((seconds / 60)) minutes of recording")
fi
[ ${#cut[@]} -gt 0 ] || cut=("when the drive needs room or the day ends")
closes="${cut[0]}${cut[1]:+, or ${cut[1]}}"

cat <<MSG

The storage server runs: Apache on $base/
  access engine (RetrievalDaemon) behind control.fcgi, recording engine (CaptureDaemon)
  behind re_get.fcgi, re_set.fcgi, re_trigger.fcgi, nvr_ping.fcgi ...; three simulated
  camera servers (camsim).
Data folder: $demo_root (logs in logs/, Apache's in run/apache/logs/)
Logins:      operator "$user" (plays back, triggers recordings) and administrator "$admin"
             (also changes the configuration); their passwords are in
             $cred (demo_password=, admin_password=; readable by you only)

Recording at 10 fps (the first camera with sound), from the simulated classic server:
$(printf '%s\n' "$cameras" | sed 's/^camera /  camera /')
Recordings:  $demo_root/drives/D/Pelorin-DAZ/videofiles/
  NVR_STANDBY_* while a set is written; NVR_MEDIA_*.avi, NVR_INDEX_*.mov and SOUNDPORT_*.mov
  once it is closed: $closes (conf/re.cfg, LIMITER), and at Ctrl-C.

Try (the viewer's connection check needs no login; the other scripts ask for one):
  curl -H 'zd90-client: Viewer' -H 'zd90-client-version: 2.0' -H 'zd90-rap-version: 1.0' \\
       $base/nvr_ping.fcgi
  curl --digest -u $(login "$user" demo) -H 'zd90-client: Viewer' -H 'zd90-client-version: 2.0' \\
       -H 'zd90-vap-version: 1.0' '$base/control.fcgi?command=setup'
  curl --digest -u $(login "$user" demo) -H 'zd90-client: Viewer' -H 'zd90-client-version: 2.0' \\
       -H 'zd90-rap-version: 1.0' --data-binary \\
       '<?xml version="1.0"?><DAZ type="trigger"><TRIGGER id="$first_camera"><TIME>10</TIME><DESCRIPTION>tried it</DESCRIPTION></TRIGGER></DAZ>' \\
       $base/re_trigger.fcgi
  curl --digest -u $(login "$admin" admin) -H 'zd90-client: Viewer' -H 'zd90-client-version: 2.0' \\
       -H 'zd90-rap-version: 1.0' '$base/re_get.fcgi?action=scheddetails'

Fetch the last 10 s of recorded frames from the access engine (setup, the data connection,
video with transfer=1 over the time range, shutdown) as JPEG files under $demo_root/fetched/:
  deploy/demo/fetch-frames.sh --daz-root $demo_root --port $port --camera $first_camera --seconds 10

Watch the cameras in the viewer (logged in as "$user"; another terminal, with a display or
under xvfb-run -a):
  deploy/demo/viewer.sh$([ -z "${NVR_DEMO_ROOT:-}" ] || printf ' --daz-root %s' "$demo_root")

Stop it with Ctrl-C here (or: deploy/nvr-server.sh stop --daz-root $demo_root).
MSG
# Stays until Ctrl-C, or until a part of the server ends by itself: a part
# stopped on request (DepotSetup's Stop Storage Server) may start again.
ended_by_itself() { grep -v -e ': running' -e ': stopped on request' <<<"$1" || true; }
while status="$(server_cmd status 2>/dev/null)" || { [ -n "$status" ] && [ -z "$(ended_by_itself "$status")" ]; }; do
    sleep 2 &
    wait $! || true
done
echo "A part of the storage server ended:" >&2
server_cmd status >&2 || true
exit 1
