#!/usr/bin/env bash
# Configures the demo storage server's simulated classic camera server (two
# cameras) into the running recording engine, as an administrator would:
# re_set.fcgi through Apache adds the camera server and then gives each camera
# a schedule that records all day at the demo rate (the first with sound) and
# takes operator triggers. A server configured by an earlier run (the engine
# saved it) only gets its login renewed: its schedules stay as they are now.
# A server that holds no viewer model yet then gets one of these cameras, with
# a shared layout showing them, and each demo login without layouts of its own
# one such layout (nvr_viewermodel); existing ones are kept, so an operator's
# edits are never overwritten.
set -euo pipefail

usage() {
    cat <<'USAGE'
usage: add-cameras.sh --daz-root DIR [--port N] [--cam-host ADDR] [--cam-port N] [--rate FPS] [--bin-dir DIR]

  --daz-root DIR   the demo server's data folder        [DAZ_ROOT]
  --port N         Apache's port on 127.0.0.1           [NVR_HTTPD_PORT] 8080
  --cam-host ADDR  address of the simulated classic camera server     [NVR_CAM_HOST]
                   (default: the classic server of the server's run file,
                   <DAZ_ROOT>/run/cameras.profile)
  --cam-port N     its port                             [NVR_CAM_PORT]
                   (default: that server's port in the run file, else 8081)
  --rate FPS       frames per second each camera records               10
  --bin-dir DIR    where nvr_viewermodel is             [NVR_BIN_DIR]
                   (default: the server's programs, from <DAZ_ROOT>/run/nvr-server.conf)

The administrator's login and the cameras' login come from
<DAZ_ROOT>/conf/demo-credentials.txt (nvr-server.sh start --admin-user NAME).
Prints one line per camera: "camera <id> <name>".
USAGE
}

die() {
    echo "add-cameras: $*" >&2
    exit 1
}

daz_root="${DAZ_ROOT:-}"
port="${NVR_HTTPD_PORT:-8080}"
cam_host="${NVR_CAM_HOST:-}"
cam_port="${NVR_CAM_PORT:-}"
rate=10
bin_dir="${NVR_BIN_DIR:-}"
while [ $# -gt 0 ]; do
    case "$1" in
        --daz-root) daz_root="$2" ;;
        --port) port="$2" ;;
        --cam-host) cam_host="$2" ;;
        --cam-port) cam_port="$2" ;;
        --rate) rate="$2" ;;
        --bin-dir) bin_dir="$2" ;;
        -h | --help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
    [ $# -ge 2 ] || die "$1 needs a value"
    shift 2
done
[ -n "$daz_root" ] || die "--daz-root is required"

# The simulated classic camera server as the server started it: the first
# [server] of family classic in the rendered profile (read, never run).
run_profile="$daz_root/run/cameras.profile"
if [ -z "$cam_host" ] || [ -z "$cam_port" ]; then
    if [ -r "$run_profile" ]; then
        classic="$(awk '
            function flush() { if (family == "classic" && address != "" && !found) { print address, port; found = 1 } }
            /^[[:space:]]*\[/ { flush(); family = ""; address = ""; port = ""; next }
            /=/ {
                key = $0; sub(/=.*/, "", key); gsub(/[[:space:]]/, "", key)
                val = $0; sub(/^[^=]*=/, "", val); gsub(/^[[:space:]]+|[[:space:]]+$/, "", val)
                if (key == "family") family = val
                else if (key == "address") address = val
                else if (key == "port") port = val
            }
            END { flush() }' "$run_profile")"
        [ -n "$classic" ] || die "$run_profile names no classic camera server (give --cam-host)"
        [ -n "$cam_host" ] || cam_host="${classic%% *}"
        [ -n "$cam_port" ] || cam_port="${classic#* }"
    elif [ -z "$cam_host" ]; then
        die "cannot read $run_profile to find the simulated cameras (give --cam-host)"
    fi
fi
cam_port="${cam_port:-8081}"
case "$port$cam_port" in '' | *[!0-9]*) die "ports are numbers" ;; esac
case "$cam_host" in '' | *[!0-9.]*) die "the camera server's address is an IPv4 address: $cam_host" ;; esac
case "$rate" in '' | *[!0-9]*) die "--rate is a whole number of frames per second" ;; esac

cred_file="$daz_root/conf/demo-credentials.txt"
[ -r "$cred_file" ] || die "cannot read $cred_file"
cred_value() { sed -n "s/^$1=//p" "$cred_file" | head -n 1; }
admin_user="$(cred_value admin_user)"
admin_password="$(cred_value admin_password)"
camera_user="$(cred_value camera_user)"
camera_password="$(cred_value camera_password)"
[ -n "$admin_user" ] && [ -n "$admin_password" ] || die "no administrator login in $cred_file (start with --admin-user)"
[ -n "$camera_user" ] && [ -n "$camera_password" ] || die "no camera login in $cred_file"
if [ -z "$bin_dir" ] && [ -r "$daz_root/run/nvr-server.conf" ]; then
    # The folder of the programs nvr-server.sh started (the file is read, never run).
    bin_dir="$(sed -n 's/^bin_dir=//p' "$daz_root/run/nvr-server.conf" | head -n 1)"
fi
viewermodel="${bin_dir:-.}/nvr_viewermodel"
[ -x "$viewermodel" ] || die "$viewermodel is missing (build it, or name its folder with --bin-dir)"

host="$cam_host"
new_server=yes
base="http://127.0.0.1:$port/pelorin-nvr"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# XML text: & < > and quotes escaped.
xml() { printf '%s' "$1" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g'; }

# One request as the administrator; the login goes to curl on its standard
# input, never on a command line. Body (when given) from a file.
admin_request() { # path [body-file]
    local extra=()
    [ $# -lt 2 ] || extra=(--data-binary "@$2" -H 'Content-Type: application/octet-stream')
    printf 'user = "%s:%s"\n' "$admin_user" "$admin_password" |
        curl -sS --max-time 60 --digest -K - -H 'zd90-client: Viewer' -H 'zd90-client-version: 2.0mn' \
            -H 'zd90-vap-version: 1.0' -H 'zd90-rap-version: 1.0' "${extra[@]}" "$base/$1"
}

status_of() { sed -n 's:.*<HNV-STATUS>\(.*\)</HNV-STATUS>.*:\1:p' | head -n 1; }

# 1. The camera server with its two cameras on drive D.
cat >"$work/camsvr.xml" <<XML
<?xml version="1.0"?>
<DAZ type="camsvr" action="add">
<CAMSVR type="kx-r5">
<NAME language="English">Demo classic</NAME>
<NAME language="Japanese"></NAME>
<HOST>$host:$cam_port</HOST>
<USER hidden="0" encoded="0">$(xml "$camera_user:$camera_password")</USER>
<CAMERA id="0" type="" server=":0" serverid="0">
<NAME language="English">Entrance</NAME>
<NAME language="Japanese"></NAME>
<DIR path="D:\"></DIR>
</CAMERA>
<CAMERA id="0" type="" server=":0" serverid="1">
<NAME language="English">Yard</NAME>
<NAME language="Japanese"></NAME>
<DIR path="D:\"></DIR>
</CAMERA>
<RECSTREAM>0</RECSTREAM>
</CAMSVR>
</DAZ>
XML
chmod 0600 "$work/camsvr.xml"

# The demo camera server of an earlier run at another address (the simulator's
# address or port changed since): moved here with its cameras, recordings and
# schedules, so that the demo's cameras are not configured twice. It is the
# server whose first camera is the demo's "Entrance".
cameras_now="$(admin_request 're_get.fcgi?action=cameradetails')" || die "re_get.fcgi did not answer"
old_host="$(printf '%s' "$cameras_now" | tr -d '\r' | awk '
    /^<CAMERA id="/ { server = ""; first = index($0, "serverid=\"0\"") > 0
                      if (match($0, /server="[^"]*"/)) server = substr($0, RSTART + 8, RLENGTH - 9); next }
    first && /^<NAME language="English">Entrance<\/NAME>$/ { print server; exit }')"
if [ -n "$old_host" ] && [ "$old_host" != "$host:$cam_port" ]; then
    case "$old_host" in *[!0-9.:]*) die "the engine's demo camera server has an unexpected address: $old_host" ;; esac
    sed -e 's/action="add"/action="modify"/' \
        -e "s|^<HOST>$host:$cam_port</HOST>\$|<HOST rename=\"old\">$old_host</HOST>\n<HOST rename=\"new\">$host:$cam_port</HOST>|" \
        "$work/camsvr.xml" >"$work/move.xml"
    status="$(admin_request re_set.fcgi "$work/move.xml" | status_of)" || die "re_set.fcgi did not answer"
    [ "$status" = success ] || die "moving the camera server from $old_host to $host:$cam_port failed: $status"
    echo "add-cameras: the demo camera server moved from $old_host to $host:$cam_port" >&2
fi

reply="$(admin_request re_set.fcgi "$work/camsvr.xml")" || die "re_set.fcgi did not answer"
case "$reply" in
    *"<CAMSVR"*) ;;
    *)
        status="$(printf '%s' "$reply" | status_of)"
        [ "$status" = err_camsvr_exists ] || die "adding the camera server failed: $status"
        new_server=no
        # Configured by an earlier run: renew its login (the cameras' password may be new).
        sed -i 's/action="add"/action="modify"/' "$work/camsvr.xml"
        status="$(admin_request re_set.fcgi "$work/camsvr.xml" | status_of)" || die "re_set.fcgi did not answer"
        [ "$status" = success ] || die "renewing the camera server failed: $status"
        ;;
esac

# 2. The cameras' ids as the engine lists them.
details="$(admin_request 're_get.fcgi?action=cameradetails')" || die "re_get.fcgi did not answer"
ids=()
names=()
while read -r id name; do
    ids+=("$id")
    names+=("$name")
done < <(printf '%s' "$details" | tr -d '\r' | awk -v srv="$host:$cam_port" '
    /^<CAMERA id="/ { split($0, a, "\""); id = a[2]; want = index($0, "server=\"" srv "\"") > 0; next }
    want && /^<NAME language="English">/ { sub(/^<NAME language="English">/, ""); sub(/<\/NAME>$/, ""); print id, $0; want = 0 }')
[ ${#ids[@]} -gt 0 ] || die "the engine lists no camera of $host:$cam_port"

# 3. A schedule for every weekday, for a server added now: all day at the demo
# rate, the first camera with sound, operator triggers allowed (at the same
# rate). A server of an earlier run keeps the schedules it has (changes made
# since included).
sched_day() { # id day audio
    cat <<XML
<DAY cameraid="$1" name="$2">
<SCHED start="0000" end="2400">
<BASE>
<RATE>$rate.0</RATE>
<Q>0</Q>
<R>0</R>
<PRESET>-1</PRESET>
<LIGHT>-1</LIGHT>
<PHOTOMETRY>-1</PHOTOMETRY>
<AUDIO>$3</AUDIO>
</BASE>
<OPERATOR trigger="1">
<PRI>0</PRI>
<RATE>$rate.0</RATE>
<PRE>0</PRE>
<POST>0</POST>
</OPERATOR>
</SCHED>
</DAY>
XML
}
{
    echo '<?xml version="1.0"?>'
    echo '<DAZ type="schedule" action="modify">'
    for i in "${!ids[@]}"; do
        audio=0
        [ "$i" -ne 0 ] || audio=1
        echo "<CAMERA id=\"${ids[$i]}\" type=\"\" server=\":0\" serverid=\"$i\">"
        for d in Monday Tuesday Wednesday Thursday Friday Saturday Sunday; do sched_day "${ids[$i]}" "$d" "$audio"; done
        echo '</CAMERA>'
    done
    echo '</DAZ>'
} >"$work/schedule.xml"
if [ "$new_server" = yes ]; then
    status="$(admin_request re_set.fcgi "$work/schedule.xml" | status_of)" || die "re_set.fcgi did not answer"
    [ "$status" = success ] || die "setting the schedules failed: $status"
fi

# 4. The viewers' model of these cameras and a shared layout of them, for a
# server that holds no model yet (the password on the tool's standard input).
if ! printf '%s\n' "$admin_password" |
    "$viewermodel" --host 127.0.0.1 --port "$port" --user "$admin_user" --if-missing >"$work/viewermodel.out" 2>&1; then
    cat "$work/viewermodel.out" >&2
    die "the viewer model could not be given to the server"
fi
if grep -q '^kept' "$work/viewermodel.out"; then
    echo "add-cameras: the server keeps its viewer model (config.cui, playout.cui)" >&2
else
    echo "add-cameras: the viewer model (config.cui) and a shared layout of the cameras (playout.cui) were uploaded" >&2
fi
# A viewer shows its user's own layouts first: the demo's logins that have
# none get one of the cameras (their own login to the tool, each in turn).
for who in demo admin; do
    login_user="$(cred_value "${who}_user")"
    login_password="$(cred_value "${who}_password")"
    [ -n "$login_user" ] && [ -n "$login_password" ] || continue
    if ! printf '%s\n' "$login_password" |
        "$viewermodel" --host 127.0.0.1 --port "$port" --user "$login_user" --personal --if-missing \
            >"$work/viewermodel.out" 2>&1; then
        cat "$work/viewermodel.out" >&2
        die "the layouts of $login_user could not be given to the server"
    fi
    grep -q '^kept' "$work/viewermodel.out" ||
        echo "add-cameras: $login_user's own layouts (ulayout.cui) got a layout of the cameras" >&2
done

for i in "${!ids[@]}"; do
    echo "camera ${ids[$i]} ${names[$i]}"
done
