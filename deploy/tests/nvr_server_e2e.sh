#!/usr/bin/env bash
# End-to-end test of nvr-server.sh: a whole storage server on free loopback
# ports (the engines on their sockets) in a temporary DAZ_ROOT answers through
# Apache, its simulated cameras serve stills, the demo's scripts configure and
# fetch what ./run.sh shows, the audio control registered by start hears the
# sound camera (on this machine's sound output, or none), viewer.sh logs the
# viewer in on an X server of its own and its Audio Panel shows the sound
# camera's bit rate, a second ./run.sh leaves it alone, and stop leaves no
# process behind.
# usage: nvr_server_e2e.sh BIN_DIR    (exit 77: skipped)
set -euo pipefail

bin_dir="${1:?usage: nvr_server_e2e.sh BIN_DIR}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
server="$here/../nvr-server.sh"
demo="$here/../demo"
repo="$(cd "$here/../.." && pwd)"

skip() {
    if [ "${CI:-}" = true ]; then
        echo "FAIL: $* (CI=true: required)" >&2
        exit 1
    fi
    echo "SKIP: $*"
    exit 77
}
command -v curl >/dev/null || skip "curl is not installed"
[ -x "${NVR_HTTPD_BIN:-/usr/sbin/apache2}" ] || skip "apache2 is not installed"

failures=0
check() { # description, then the command
    local what="$1"
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what" >&2
        failures=$((failures + 1))
    fi
}

daz_root="$(mktemp -d "${TMPDIR:-/tmp}/nvr-server-e2e.XXXXXX")"
# Apache's workers (another account when run as root) must reach conf/.
chmod 0755 "$daz_root"
cleanup() {
    # A viewer still running after a failed check.
    for p in ${viewer_pid:-} ${second_pid:-} ${xvfb_pid:-}; do kill -KILL "$p" 2>/dev/null || true; done
    "$server" stop --daz-root "$daz_root" >/dev/null 2>&1 || true
    rm -rf "$daz_root"
}
trap cleanup EXIT

free_port() {
    local p a busy
    for _ in $(seq 1 200); do
        # Below the kernel's ephemeral range (32768 and up), where an outgoing
        # connection's local port can take a port that no connect would find busy.
        p=$((20000 + RANDOM % 12000))
        busy=no
        for a in "$@"; do
            if (exec 3<>"/dev/tcp/$a/$p") 2>/dev/null; then busy=yes; fi
        done
        [ $busy = yes ] || { echo "$p"; return; }
    done
    return 1
}

# The demo's recording settings, as ./run.sh gives a new demo.
(umask 077 && mkdir -p "$daz_root/conf" && cp "$demo/re.cfg" "$daz_root/conf/re.cfg")
# The demo's cameras with the classic server on another address than the demo's own: the
# scripts take it from the server's run file.
cam_host=127.0.0.13
profile="$daz_root/e2e-cameras.profile.in"
sed "s/^address = 127\.0\.0\.3\$/address = $cam_host/" "$demo/cameras.profile.in" >"$profile"
grep -q "^address = $cam_host\$" "$profile" || { echo "FAILED: no classic server to move in $demo/cameras.profile.in" >&2; exit 1; }

# Ports picked here may be taken by a parallel test before the start: the
# script refuses taken ports (or a server fails to bind one), and the start is
# tried again on new ones.
started=no
for attempt in 1 2 3; do
    port="$(free_port 127.0.0.1)"
    cam_port="$(free_port 127.0.0.2 "$cam_host" 127.0.0.4)"
    if out="$("$server" start --daz-root "$daz_root" --bin-dir "$bin_dir" --profile "$profile" \
        --port "$port" --cam-port "$cam_port" --admin-user boss 2>&1)"; then
        started=yes
        break
    fi
    echo "$out" >&2
    grep -q -e "port in use" -e "Address already in use" <<<"$out" || break
    echo "start attempt $attempt: a port was taken, trying others" >&2
done
echo "$out"
[ $started = yes ] || { echo "FAILED: nvr-server.sh start" >&2; exit 1; }

cred="$daz_root/conf/demo-credentials.txt"
value() { sed -n "s/^$1=//p" "$cred"; }
user="$(value demo_user)"
password="$(value demo_password)"

check "credentials file is mode 0600" test "$(stat -c %a "$cred")" = 600
check "a password was generated for operator" test "$user" = operator -a ${#password} -ge 16
check "the generated password is never printed" test "$(grep -c -F -- "$password" <<<"$out")" -eq 0
check "status reports all parts running" "$server" status --daz-root "$daz_root"

base="http://127.0.0.1:$port/pelorin-nvr"
# The access engine answers only clients that name themselves and their versions.
client=(-H "zd90-client: e2e" -H "zd90-client-version: 1.0" -H "zd90-vap-version: 1.0")
body="$daz_root/e2e-body"
code="$(curl -s -o "$body" -w '%{http_code}' --max-time 30 --digest -u "$user:$password" "${client[@]}" \
    "$base/control.fcgi?command=setup")"
check "control.fcgi setup answers 200 through Apache (got $code)" test "$code" = 200
check "the access engine's setup reply names a connection" grep -q '^Connection-id: [0-9]' "$body"

code="$(curl -s -o /dev/null -w '%{http_code}' --max-time 30 --digest -u "$user:wrong-$password" \
    "$base/control.fcgi?command=setup")"
check "a wrong password gets 401 (got $code)" test "$code" = 401

code="$(curl -s -o /dev/null -w '%{http_code}' --max-time 30 --digest -u "boss:$(value admin_password)" "${client[@]}" \
    "$base/control.fcgi?command=setup")"
check "the admin login works too (got $code)" test "$code" = 200

check "the engines listen on their sockets" test -S "$daz_root/run/fcgi/re.sock" -a -S "$daz_root/run/fcgi/ae.sock"
open_to_others="$(find "$daz_root/logs" "$daz_root/drives/D/Pelorin-DAZ" -perm /o=rwx 2>/dev/null)"
check "logs and recordings are closed to other accounts (open: ${open_to_others:-none})" test -z "$open_to_others"
# The viewer's connection check, without a login.
viewer=(-H "zd90-client: Viewer" -H "zd90-client-version: 2.0" -H "zd90-rap-version: 1.0")
code="$(curl -s -o "$body" -w '%{http_code}' --max-time 30 "${viewer[@]}" "$base/nvr_ping.fcgi")"
check "nvr_ping.fcgi answers 200 and pong without a login (got $code)" test "$code" = 200 -a "$(tr -d '\r\n' <"$body")" = pong

# A still from the simulated classic camera server ($cam_host in the profile).
code="$(curl -s -o "$body" -w '%{http_code} %{content_type}' --max-time 30 \
    -u "$(value camera_user):$(value camera_password)" \
    "http://$cam_host:$cam_port/-qvhttp-01-/GetOneShot?frame_count=1")"
check "camsim serves a still image (got $code)" test "$code" = "200 image/jpeg"
check "the still is a JPEG" test "$(head -c 2 "$body" | od -An -tx1 | tr -d ' ')" = ffd8

check "start refuses while the server runs" \
    bash -c '! "$0" start --daz-root "$1" --bin-dir "$2" 2>/dev/null' "$server" "$daz_root" "$bin_dir"

# ---- the demo of ./run.sh -----------------------------------------------------------------
admin_login="boss:$(value admin_password)"
as() { # login, then curl arguments
    local login="$1"
    shift
    curl -s --max-time 60 --digest -u "$login" "${viewer[@]}" "$@"
}
# The camera server's address and port come from the server's run file.
cameras="$("$demo/add-cameras.sh" --daz-root "$daz_root" --port "$port")" || cameras=""
check "add-cameras.sh configures the classic server's two cameras" test "$(grep -c '^camera [0-9a-f]\{16\} ' <<<"$cameras")" -eq 2
check "at the classic server's address of the run file" \
    grep -q "<HOST>$cam_host:$cam_port</HOST>" "$daz_root/conf/cameras.cfg"
camera="$(sed -n '1s/^camera \([0-9a-f]*\) .*/\1/p' <<<"$cameras")"

# The viewers' model of those cameras and a shared layout of them, on the server.
model="$daz_root/conf/config.cui.SS"
check "add-cameras.sh gives the server a viewer model and a shared layout" \
    test -s "$model" -a -s "$daz_root/conf/playout.cui.SS"
check "and both demo logins layouts of their own" \
    test -s "$daz_root/conf/ulayout.$user.cui.SS" -a -s "$daz_root/conf/ulayout.boss.cui.SS"
as "$user:$password" -o "$daz_root/e2e-config.cui" "$base/nvr_userget.fcgi?file=cameras"
check "an operator downloads that very model" cmp -s "$model" "$daz_root/e2e-config.cui"
cp "$model" "$daz_root/e2e-model-before"
# Text in the model's stream form (UTF-16, a zero byte shown as "_", a "_" itself escaped with
# a backslash) reads as ASCII without "_" and backslashes.
holds() { tr -d '_\0\\' <"$1" | grep -qF -- "${2//_/}"; }
lacks() { ! holds "$@"; }
check "the model holds no operator's password" lacks "$model" "$password"
check "the model holds no administrator's password" lacks "$model" "$(value admin_password)"
check "the model holds the camera server's login (the viewer's live video needs it)" \
    holds "$model" "$(value camera_password)"

details="$(as "$admin_login" "$base/re_get.fcgi?action=redetails" | tr -d '\r')"
check "the engine cuts sets as the demo prints (32 MiB or an hour)" \
    grep -q '<LIMITER bysize="1" bytime="1" bydiskused="0"><SIZE>33554432B</SIZE><TIME>3600s</TIME>' <<<"$(tr -d '\n' <<<"$details")"

# An operator's trigger is allowed by the demo schedule (once the camera is connected).
trigger='<?xml version="1.0"?><DAZ type="trigger"><TRIGGER id="'"$camera"'"><TIME>5</TIME><DESCRIPTION>e2e</DESCRIPTION></TRIGGER></DAZ>'
for _ in $(seq 1 60); do
    reply="$(as "$user:$password" --data-binary "$trigger" "$base/re_trigger.fcgi")"
    [[ "$reply" == *err_camera_commerror* ]] || break
    sleep 0.5
done
check "the operator's trigger is accepted (got: $(tr -d '\r\n' <<<"$reply"))" grep -q '<HNV-STATUS>success</HNV-STATUS>' <<<"$reply"

# A schedule changed since is kept when add-cameras.sh runs again (as ./run.sh does at each start).
# The day changed is three days away, whatever the time zone: today's recording, fetched below,
# goes on under the all-day schedule.
day="$(LC_ALL=C date -d '+3 days' +%A)"
changed='<?xml version="1.0"?>
<DAZ type="schedule" action="modify">
<CAMERA id="'"$camera"'" type="" server=":0" serverid="0">
<DAY cameraid="'"$camera"'" name="'"$day"'">
<SCHED start="0000" end="1200"><BASE><RATE>5.0</RATE><Q>0</Q><R>0</R><PRESET>-1</PRESET><LIGHT>-1</LIGHT><PHOTOMETRY>-1</PHOTOMETRY><AUDIO>0</AUDIO></BASE></SCHED>
</DAY>
</CAMERA>
</DAZ>'
reply="$(as "$admin_login" --data-binary "$changed" "$base/re_set.fcgi")"
check "an administrator changes $day's schedule (got: $(tr -d '\r\n' <<<"$reply"))" grep -q '<HNV-STATUS>success</HNV-STATUS>' <<<"$reply"
"$demo/add-cameras.sh" --daz-root "$daz_root" --port "$port" --cam-port "$cam_port" >/dev/null \
    2>"$daz_root/e2e-second.err" || echo "FAILED: add-cameras.sh a second time" >&2
check "a second add-cameras.sh keeps the server's viewer model" \
    grep -q "keeps its viewer model" "$daz_root/e2e-second.err"
check "and its bytes" cmp -s "$model" "$daz_root/e2e-model-before"
sched="$(as "$admin_login" "$base/re_get.fcgi?action=scheddetails&camera=$camera" | tr -d '\r\n')"
check "the changed schedule outlives add-cameras.sh" grep -q '<DAY cameraid="[0-9a-f]*" name="'"$day"'"><SCHED start="0000" end="1200">' <<<"$sched"

# The simulator at another port on the next start (NVR_CAM_PORT changed): the demo's camera server
# moves there with its cameras and schedules, and back again.
moved="$("$demo/add-cameras.sh" --daz-root "$daz_root" --port "$port" --cam-port "$((cam_port + 1))" 2>"$daz_root/e2e-move.err")" ||
    cat "$daz_root/e2e-move.err" >&2
check "add-cameras.sh moves the camera server to the new port" \
    grep -q "<HOST>$cam_host:$((cam_port + 1))</HOST>" "$daz_root/conf/cameras.cfg"
check "with the same cameras" test "$(sed -n 's/^camera \([0-9a-f]*\) .*/\1/p' <<<"$moved" | sort)" = \
    "$(sed -n 's/^camera \([0-9a-f]*\) .*/\1/p' <<<"$cameras" | sort)"
check "and no second one" test "$(grep -c '<HOST>' "$daz_root/conf/cameras.cfg")" -eq 1
"$demo/add-cameras.sh" --daz-root "$daz_root" --port "$port" --cam-port "$cam_port" >/dev/null 2>"$daz_root/e2e-move.err" ||
    cat "$daz_root/e2e-move.err" >&2
check "and back" grep -q "<HOST>$cam_host:$cam_port</HOST>" "$daz_root/conf/cameras.cfg"
sched="$(as "$admin_login" "$base/re_get.fcgi?action=scheddetails&camera=$camera" | tr -d '\r\n')"
check "the changed schedule outlives the moves" grep -q '<DAY cameraid="[0-9a-f]*" name="'"$day"'"><SCHED start="0000" end="1200">' <<<"$sched"

# Frames of the recording as JPEG files under the data folder, nothing in the caller's folder.
for _ in $(seq 1 200); do
    [ -n "$(find "$daz_root/drives/D/Pelorin-DAZ/videofiles" -name 'NVR_STANDBY_MEDIA_*' -size +100k 2>/dev/null)" ] && break
    sleep 0.1
done
sleep 8 # the range ends 5 s before now: let 3 s of it be recorded
# add-cameras.sh renewed the camera server a moment ago, and the engine reconnects its cameras:
# a range that falls in that gap holds no frame. Fetch again, a later range each time, until
# one holds frames (the recording goes on) or a minute has passed.
work="$(mktemp -d)"
for attempt in $(seq 1 20); do
    fetched="$(cd "$work" && "$demo/fetch-frames.sh" --daz-root "$daz_root" --port "$port" --camera "$camera" --seconds 3 2>&1)" ||
        true
    jpegs=("$daz_root"/fetched/"$camera"-*/frame-*.jpg)
    [ ! -s "${jpegs[0]}" ] || break
    echo "$fetched"
    echo "note: no frame in that range (attempt $attempt), fetching a later one"
    rm -rf "$daz_root/fetched"
    sleep 3
done
echo "$fetched"
check "fetch-frames.sh writes JPEG files under the data folder (${#jpegs[@]}: ${jpegs[0]})" test -s "${jpegs[0]}"
if command -v djpeg >/dev/null; then
    decoded=0
    for j in "${jpegs[@]}"; do djpeg -outfile /dev/null "$j" 2>/dev/null && decoded=$((decoded + 1)); done
    check "djpeg decodes every one of them ($decoded of ${#jpegs[@]})" test "$decoded" -eq ${#jpegs[@]}
elif [ "${CI:-}" = true ]; then
    check "djpeg is installed (libjpeg-turbo-progs; CI=true: required)" false
else
    echo "note: djpeg is not installed (libjpeg-turbo-progs): the fetched JPEG files are not decoded"
fi
check "fetch-frames.sh says where the pictures are" grep -q "as JPEG files: $daz_root/fetched/" <<<"$fetched"
check "fetch-frames.sh leaves nothing in the caller's folder" test -z "$(ls -A "$work")"
rm -rf "$work"

# The audio control as the viewer creates it: from the registry start wrote (no registration of
# this test's own), on this machine's sound output, or on none (CI has no sound card): the
# simulator's tone (1000 Hz) reaches GetSoundData and the meter counts the stream.
registry="$(sed -n 's/^registry=//p' "$daz_root/run/nvr-server.conf")"
check "start registered the audio control in the server's registry ($registry)" \
    grep -rqsF "libSoundPort.so" "$registry"
if [ -x "$bin_dir/soundport-probe" ]; then
    heard="$daz_root/e2e-heard.ul"
    listened="$(env -u SOUNDPORT_AUDIO HALVI_REGISTRY="$registry" "$bin_dir/soundport-probe" listen "$cam_host" "$cam_port" \
        --user "$(value camera_user)" --password "$(value camera_password)" --seconds 4 --out "$heard" 2>&1)" || true
    rate="$(sed -n 's/^bitrate //p' <<<"$listened")"
    check "the control hears the sound camera and measures it (bit rate ${rate:-none})" test "${rate:-0}" -gt 0
    if command -v sox >/dev/null; then
        # The first second is the stored second's silence before the stream.
        stats="$(sox -t ul -r 8000 -c 1 "$heard" -n trim 1.5 stat 2>&1 || true)"
        freq="$(awk '/Rough +frequency/ {print $3}' <<<"$stats")"
        check "GetSoundData gives the simulator's tone (rough frequency ${freq:-none} Hz)" \
            test "${freq:-0}" -ge 900 -a "${freq:-0}" -le 1100
    elif [ "${CI:-}" = true ]; then
        check "sox is installed (CI=true: required)" false
    else
        echo "note: sox is not installed: the tone heard is not measured"
    fi
    [ $failures -eq 0 ] || echo "$listened" >&2
elif [ "${CI:-}" = true ]; then
    check "soundport-probe is built in $bin_dir (CI=true: required)" false
fi

# The viewer as viewer.sh starts it (on an X server of its own when Xvfb, xdotool and ImageMagick
# are there, else offscreen, with a single-instance folder of its own): it logs in to this server
# as the operator, keeps the server's model and never shows the password; on the X server the
# operator selects the sound camera's tile, opens the Audio Panel (Ctrl+L) and switches receiving
# on: the panel's receive bar fills (the bit rate above zero).
if [ -x "$bin_dir/OperatorConsole" ]; then
    viewer_root="$daz_root/e2e-viewer"
    mkdir -m 0700 "$daz_root/e2e-runtime"
    options="-nosplash=1 -l=4 -winsize_w=1200 -winsize_h=900"
    viewer_args=(--daz-root "$daz_root" --bin-dir "$bin_dir" --viewer-root "$viewer_root" -- $options)
    # libdbus (the system bus the viewer asks for its sleep inhibitor on X) keeps a block to the
    # end of the process; every other leak of a sanitized viewer still counts.
    echo "leak:libdbus-1.so" >"$daz_root/e2e-lsan.supp"
    display_env=(QT_QPA_PLATFORM=offscreen)
    if command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v import >/dev/null; then
        # A display number drawn far from the usual ones; a taken one ends that Xvfb at once.
        for _ in 1 2 3 4 5; do
            number=$((1000 + RANDOM % 30000))
            # Ready once it writes its display number (-displayfd).
            : >"$daz_root/e2e-xvfb.ready"
            Xvfb ":$number" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
                3>"$daz_root/e2e-xvfb.ready" >"$daz_root/e2e-xvfb.out" 2>&1 &
            xvfb_pid=$!
            for _ in $(seq 1 300); do
                [ -s "$daz_root/e2e-xvfb.ready" ] && break
                kill -0 "$xvfb_pid" 2>/dev/null || break
                sleep 0.1
            done
            if kill -0 "$xvfb_pid" 2>/dev/null && [ -s "$daz_root/e2e-xvfb.ready" ]; then
                display_env=(DISPLAY=":$number")
                break
            fi
            kill -KILL "$xvfb_pid" 2>/dev/null || true
            xvfb_pid=""
        done
        [ -n "${xvfb_pid:-}" ] || check "Xvfb starts" false
    elif [ "${CI:-}" = true ]; then
        check "Xvfb, xdotool and ImageMagick are installed (CI=true: required)" false
    else
        echo "note: Xvfb, xdotool or ImageMagick is missing: the viewer runs offscreen, its Audio Panel is not tried"
    fi
    # viewer.sh execs the program: the pid is the viewer's own.
    env XDG_RUNTIME_DIR="$daz_root/e2e-runtime" LSAN_OPTIONS="suppressions=$daz_root/e2e-lsan.supp" \
        "${display_env[@]}" "$demo/viewer.sh" "${viewer_args[@]}" >"$daz_root/e2e-viewer.out" 2>&1 &
    viewer_pid=$!
    for _ in $(seq 1 600); do
        [ -s "$viewer_root/config.cui" ] && grep -qs "Start up OperatorConsole" "$viewer_root"/logs/*.txt && break
        sleep 0.1
    done
    check "viewer.sh's OperatorConsole logs in and keeps the server's model" cmp -s "$model" "$viewer_root/config.cui"
    check "its log shows the login with the password masked" \
        grep -qsF -- "-h=127.0.0.1 -p=$port -u=$user -pw=**** $options" "$viewer_root"/logs/operatorconsole_log_0.txt
    check "its process list entry shows no password" bash -c '! tr "\0" " " <"/proc/$0/cmdline" | grep -qF -- "$1"' \
        "$viewer_pid" "$password"
    if [ -n "${xvfb_pid:-}" ]; then
        export DISPLAY="${display_env[0]#DISPLAY=}"
        # A pixel of a window, as "R,G,B"; the number of strongly blue pixels of a window (the
        # filled part of a progress bar).
        pixel() { import -window "$1" -crop "1x1+$2+$3" -depth 8 txt:- 2>/dev/null | sed -n 's/.*(\([0-9]*,[0-9]*,[0-9]*\).*/\1/p' | head -n 1; }
        blue_pixels() {
            import -window "$1" -depth 8 ppm:- 2>/dev/null | python3 -c '
import sys
d = sys.stdin.buffer.read()
fields, at = [], 0
while len(fields) < 4 and at < len(d):
    while at < len(d) and d[at:at + 1].isspace(): at += 1
    start = at
    while at < len(d) and not d[at:at + 1].isspace(): at += 1
    fields.append(d[start:at])
px = d[at + 1:]
print(sum(1 for i in range(0, len(px) - 2, 3) if px[i + 2] > 150 and px[i + 2] - px[i] > 80) if fields and fields[0] == b"P6" else 0)'
        }
        main_window="" audio_window="" tile=""
        for _ in $(seq 1 600); do
            main_window="$(xdotool search --name ' - ' 2>/dev/null | head -n 1 || true)"
            # The sound camera is the layout's first tile: its picture drawn (not the ground).
            [ -n "$main_window" ] && tile="$(pixel "$main_window" 160 250 || true)" && [ -n "$tile" ] && [ "$tile" != "65,65,65" ] && break
            sleep 0.1
        done
        check "the viewer's window shows the sound camera's picture in its first tile (${tile:-nothing})" \
            test -n "$tile" -a "$tile" != "65,65,65"
        xdotool mousemove --window "$main_window" 160 250 click 1 sleep 0.5 key --window "$main_window" ctrl+l || true
        for _ in $(seq 1 300); do
            audio_window="$(xdotool search --name '^Audio$' 2>/dev/null | head -n 1 || true)"
            [ -n "$audio_window" ] && break
            sleep 0.1
        done
        check "Ctrl+L opens the Audio Panel" test -n "$audio_window"
        blue=0
        if [ -n "$audio_window" ]; then
            # The receive toggle, at the panel's top left.
            xdotool mousemove --window "$audio_window" 28 20 click 1 || true
            for _ in $(seq 1 300); do
                blue="$(blue_pixels "$audio_window" || true)"
                [ "${blue:-0}" -ge 20 ] && break
                sleep 0.2
            done
            import -window "$audio_window" "$daz_root/e2e-audio-panel.png" 2>/dev/null || true
        fi
        check "its receive bar shows the sound camera's bit rate ($blue pixels of the bar filled)" test "${blue:-0}" -ge 20
        unset DISPLAY
    fi
    # A second start hands its line to the first, whose event loop (with its stop signals) then runs.
    env XDG_RUNTIME_DIR="$daz_root/e2e-runtime" LSAN_OPTIONS="suppressions=$daz_root/e2e-lsan.supp" \
        "${display_env[@]}" "$demo/viewer.sh" "${viewer_args[@]}" >"$daz_root/e2e-viewer2.out" 2>&1 &
    second_pid=$!
    for _ in $(seq 1 600); do
        kill -0 "$second_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$second_pid" 2>/dev/null || true
    second_rc=0
    wait "$second_pid" || second_rc=$?
    check "a second viewer.sh hands its line to the running viewer and ends (exit $second_rc)" test "$second_rc" -eq 0
    for _ in $(seq 1 600); do
        grep -qs "Activation requested" "$viewer_root"/logs/*.txt && break
        sleep 0.1
    done
    check "the running viewer hears it, the password masked" grep -qsF -- \
        "Activation requested: -h=127.0.0.1 -p=$port -u=$user -pw=**** $options" "$viewer_root"/logs/*.txt
    kill -TERM "$viewer_pid"
    viewer_rc=0
    wait "$viewer_pid" || viewer_rc=$?
    check "SIGTERM ends it (exit $viewer_rc)" test "$viewer_rc" -eq 0
    if [ -n "${xvfb_pid:-}" ]; then
        kill -TERM "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
        xvfb_pid=""
    fi
    check "its log and output never hold the password" \
        bash -c '! cat "$0"/logs/*.txt "$1" "$2" | grep -qF -- "$3"' "$viewer_root" "$daz_root/e2e-viewer.out" \
        "$daz_root/e2e-viewer2.out" "$password"
elif [ "${CI:-}" = true ]; then
    check "OperatorConsole is built in $bin_dir (CI=true: required)" false
else
    echo "note: $bin_dir/OperatorConsole is not built: viewer.sh is not tried"
fi

# A second ./run.sh for the same data folder refuses before it builds anything
# (one that did not would be stopped while it installs or builds).
second="$(NVR_DEMO_ROOT="$daz_root" timeout 30 "$repo/run.sh" 2>&1)" && rc=0 || rc=$?
check "a second ./run.sh exits non-zero (exit $rc)" test $rc -ne 0 -a $rc -ne 124
check "and says that a demo server runs" grep -q "already runs for $daz_root" <<<"$second"
check "and leaves the running server alone" "$server" status --daz-root "$daz_root"

pids=()
for f in "$daz_root"/run/*.pid "$daz_root"/run/apache/httpd.pid; do
    [ -f "$f" ] && pids+=("$(cat "$f")")
done
check "four processes were started" test ${#pids[@]} -eq 4

"$server" stop --daz-root "$daz_root"
left=()
for p in "${pids[@]}"; do
    if kill -0 "$p" 2>/dev/null; then left+=("$p"); fi
done
# Apache's workers and anything else started for this DAZ_ROOT name it on their command line.
for c in /proc/[0-9]*/cmdline; do
    p="${c#/proc/}" p="${p%/cmdline}"
    [ "$p" != $$ ] || continue
    if { tr '\0' ' ' <"$c"; } 2>/dev/null | grep -qF -- "$daz_root/"; then left+=("$p"); fi
done
check "stop leaves no process behind (left: ${left[*]:-none})" test ${#left[@]} -eq 0
check "stop removes the pid files" test -z "$(find "$daz_root/run" -name '*.pid')"
check "status reports stopped (exit 3)" bash -c '"$0" status --daz-root "$1" >/dev/null; test $? -eq 3' "$server" "$daz_root"

if [ $failures -ne 0 ]; then
    echo "logs of the parts:" >&2
    tail -n 20 "$daz_root"/logs/*.out "$daz_root"/run/apache/logs/error.log >&2 2>/dev/null || true
    # The viewer's own output (a sanitizer's report at its end, say).
    tail -n 60 "$daz_root"/e2e-viewer.out "$daz_root"/e2e-viewer2.out >&2 2>/dev/null || true
    exit 1
fi
echo "all checks passed"
