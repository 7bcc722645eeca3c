#!/usr/bin/env bash
# Starts, stops and reports a whole development storage server under one
# DAZ_ROOT: simulated cameras, the recording engine, the access engine and
# Apache in front, all on loopback and unprivileged ports.
set -euo pipefail

usage() {
    cat <<'USAGE'
usage: nvr-server.sh start|stop|status [options]

  start    prepare DAZ_ROOT and the demo logins, start the simulated cameras,
           CaptureDaemon, RetrievalDaemon and Apache, each waited for
  stop     stop them: access engine, recording engine, Apache, cameras
  status   report each; exit 0 when all run, 3 otherwise

options (environment variable in brackets, then the default):
  --daz-root DIR       data folder (required)          [DAZ_ROOT]
  --bin-dir DIR        the built programs               [NVR_BIN_DIR]    build/release/bin
  --port N             Apache's port on 127.0.0.1       [NVR_HTTPD_PORT] 8080
  --re-port N          the recording engine on TCP 127.0.0.1:N instead of its
                       socket <DAZ_ROOT>/run/fcgi/re.sock  [NVR_RE_PORT]
  --ae-port N          the access engine on TCP 127.0.0.1:N instead of its
                       socket <DAZ_ROOT>/run/fcgi/ae.sock  [NVR_AE_PORT]
  --cam-port N         port of the simulated cameras    [NVR_CAM_PORT]   8081
  --profile FILE       camera profile template          [NVR_CAM_PROFILE] deploy/demo/cameras.profile.in
  --user NAME          the demo login                   [NVR_DEMO_USER]  operator
  --password-file F    its password (first line)        [NVR_DEMO_PASSWORD holds it instead]
  --admin-user NAME    also a login in "nvr_admin"      [NVR_ADMIN_USER] (none)
  --admin-password-file F                               [NVR_ADMIN_PASSWORD holds it instead]

Without a given password one is generated, written to
<DAZ_ROOT>/conf/demo-credentials.txt (mode 0600), never printed; later starts
keep it. Passwords are never taken on the command line (ps shows it to all).

The engines trust the user name Apache gives them: their sockets can be
opened by their own account and Apache's group only. A TCP port (--re-port,
--ae-port) can be reached by every account of this machine.

other environment:
  NVR_SERVER_WAIT   how long start waits for each part and stop for each, s (40)
  NVR_HTTPD_USER    Apache's worker account when started as root
                    (default: the owner of DAZ_ROOT, or "nobody" when that is root)
  HALVI_REGISTRY    the engines' registry folder (default <DAZ_ROOT>/registry)
USAGE
}

die() {
    echo "nvr-server: $*" >&2
    exit 1
}
say() { echo "nvr-server: $*"; }

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"

command="${1:-}"
[ -n "$command" ] || { usage >&2; exit 2; }
shift
case "$command" in
    start | stop | status) ;;
    -h | --help | help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
esac

daz_root="${DAZ_ROOT:-}"
bin_dir="${NVR_BIN_DIR:-$repo/build/release/bin}"
port="${NVR_HTTPD_PORT:-8080}"
re_port="${NVR_RE_PORT:-}"
ae_port="${NVR_AE_PORT:-}"
cam_port="${NVR_CAM_PORT:-8081}"
profile_template="${NVR_CAM_PROFILE:-$here/demo/cameras.profile.in}"
demo_user="${NVR_DEMO_USER:-operator}"
demo_password="${NVR_DEMO_PASSWORD:-}"
admin_user="${NVR_ADMIN_USER:-}"
admin_password="${NVR_ADMIN_PASSWORD:-}"
wait_s="${NVR_SERVER_WAIT:-40}"

read_first_line() {
    [ -r "$1" ] || die "cannot read password file $1"
    local line
    IFS= read -r line <"$1" || [ -n "$line" ] || die "password file $1 is empty"
    printf '%s' "$line"
}

while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || die "option $1 needs a value (see --help)"
    case "$1" in
        --daz-root) daz_root="$2" ;;
        --bin-dir) bin_dir="$2" ;;
        --port) port="$2" ;;
        --re-port) re_port="$2" ;;
        --ae-port) ae_port="$2" ;;
        --cam-port) cam_port="$2" ;;
        --profile) profile_template="$2" ;;
        --user) demo_user="$2" ;;
        --password-file) demo_password="$(read_first_line "$2")" ;;
        --admin-user) admin_user="$2" ;;
        --admin-password-file) admin_password="$(read_first_line "$2")" ;;
        *) die "unknown option $1 (see --help)" ;;
    esac
    shift 2
done

[ -n "$daz_root" ] || die "no DAZ_ROOT: give --daz-root DIR (or set DAZ_ROOT)"
case "$daz_root" in /*) ;; *) daz_root="$PWD/$daz_root" ;; esac
[[ "$wait_s" =~ ^[0-9]+$ ]] || die "NVR_SERVER_WAIT must be a number of seconds"

run_dir="$daz_root/run"
log_dir="$daz_root/logs"
conf_dir="$daz_root/conf"
cred_file="$conf_dir/demo-credentials.txt"
users_file="$conf_dir/nvr_users.txt"
profile="$run_dir/cameras.profile"

# The parts this script runs itself, in start order: name, program.
parts=(camsim:camsim re:CaptureDaemon ae:RetrievalDaemon)
program_of() {
    local p
    for p in "${parts[@]}"; do
        [ "${p%%:*}" != "$1" ] || { echo "${p#*:}"; return; }
    done
}

# The pid of a running part, from its pid file, or nothing. A pid file that
# names another program (a pid used again) is not trusted.
part_pid() {
    local name="$1" pid_file="$run_dir/$1.pid" pid exe
    [ -f "$pid_file" ] || return 0
    pid="$(tr -dc '0-9' <"$pid_file" 2>/dev/null || true)"
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
    exe="$(readlink "/proc/$pid/exe" 2>/dev/null || true)"
    exe="${exe% (deleted)}"
    if [ "$(basename "$exe")" != "$(program_of "$name")" ]; then
        echo "nvr-server: $pid_file names pid $pid, which runs ${exe:-something else}: ignored" >&2
        return 0
    fi
    echo "$pid"
}

gone_within() {
    local pid="$1" tries=$(($2 * 10))
    while kill -0 "$pid" 2>/dev/null && [ $tries -gt 0 ]; do
        sleep 0.1
        tries=$((tries - 1))
    done
    ! kill -0 "$pid" 2>/dev/null
}

stop_part() {
    local name="$1" pid
    pid="$(part_pid "$name")"
    if [ -z "$pid" ]; then
        rm -f "$run_dir/$name.pid"
        return 0
    fi
    kill -TERM "$pid" 2>/dev/null || true
    if ! gone_within "$pid" "$wait_s"; then
        echo "nvr-server: $(program_of "$name") (pid $pid) did not stop within ${wait_s}s: killing it" >&2
        kill -KILL "$pid" 2>/dev/null || true
        gone_within "$pid" 10 || echo "nvr-server: pid $pid does not go away" >&2
    fi
    rm -f "$run_dir/$name.pid"
    say "$(program_of "$name") stopped (pid $pid)"
}

apache() {
    DAZ_ROOT="$daz_root" "$here/nvr-apache.sh" "$@" --daz-root "$daz_root"
}

do_stop() {
    [ -d "$daz_root" ] || { say "nothing runs under $daz_root"; return 0; }
    stop_part ae
    stop_part re
    if [ -d "$run_dir/apache" ] && apache status >/dev/null 2>&1; then
        apache stop >/dev/null || true
        say "Apache stopped"
    fi
    stop_part camsim
}

do_status() {
    local all=0 p name pid
    for p in "${parts[@]}"; do
        name="${p%%:*}"
        pid="$(part_pid "$name")"
        if [ -n "$pid" ]; then
            say "${p#*:}: running (pid $pid)"
        else
            say "${p#*:}: not running"
            all=3
        fi
    done
    if [ -d "$run_dir/apache" ] && apache status >/dev/null 2>&1; then
        say "Apache: $(apache status 2>/dev/null | sed 's/^nvr-apache: //')"
    else
        say "Apache: not running"
        all=3
    fi
    return $all
}

case "$command" in
    stop) do_stop; exit 0 ;;
    status) do_status && exit 0 || exit 3 ;;
esac

# ---- start -----------------------------------------------------------------

check_port() {
    [[ "$2" =~ ^[0-9]{1,5}$ ]] && [ "$2" -ge 1 ] && [ "$2" -le 65535 ] || die "$1 must be a port number 1-65535, not '$2'"
}
check_port --port "$port"
[ -z "$re_port" ] || check_port --re-port "$re_port"
[ -z "$ae_port" ] || check_port --ae-port "$ae_port"
check_port --cam-port "$cam_port"
given_ports=("$port" $re_port $ae_port)
[ "$(printf '%s\n' "${given_ports[@]}" | sort -u | wc -l)" -eq ${#given_ports[@]} ] ||
    die "--port, --re-port and --ae-port must differ"
for prog in camsim CaptureDaemon RetrievalDaemon nvr_userfile; do
    [ -x "$bin_dir/$prog" ] || die "$bin_dir/$prog not found: build first (cmake --build build/release), or give --bin-dir"
done
[ -f "$profile_template" ] || die "camera profile $profile_template not found"
for u in "$demo_user" "$admin_user"; do
    [[ "$u" != *:* && ! "$u" =~ [[:cntrl:][:space:]] ]] || die "user names must not hold ':', blanks or control characters: '$u'"
done
[ -z "$admin_user" ] || [ "$admin_user" != "$demo_user" ] || die "--admin-user must differ from --user"

for p in "${parts[@]}"; do
    pid="$(part_pid "${p%%:*}")"
    [ -z "$pid" ] || die "${p#*:} already runs for $daz_root (pid $pid): nvr-server.sh stop first"
done

# True when something listens on addr:port (any address counts for a wildcard listener).
port_taken() {
    local addr="$1" port="$2"
    if (exec 3<>"/dev/tcp/$addr/$port") 2>/dev/null; then return 0; fi
    command -v ss >/dev/null || return 1
    ss -Hltn "sport = :$port" 2>/dev/null | awk -v a="$addr:$port" -v p=":$port" '
        { l = $4; if (l == a || l == "0.0.0.0" p || l == "*" p || l == "[::]" p) found = 1 }
        END { exit !found }'
}

cam_addresses=()
while read -r key _ value; do
    [ "$key" != address ] || cam_addresses+=("$value")
done < <(sed -n 's/^[[:space:]]*\(address\)[[:space:]]*=[[:space:]]*\([^[:space:]]*\).*/\1 = \2/p' "$profile_template")
[ ${#cam_addresses[@]} -gt 0 ] || die "$profile_template names no camera address"

taken=()
checks=("127.0.0.1:$port:Apache (--port)")
[ -z "$re_port" ] || checks+=("127.0.0.1:$re_port:recording engine (--re-port)")
[ -z "$ae_port" ] || checks+=("127.0.0.1:$ae_port:access engine (--ae-port)")
for ap in "${checks[@]}"; do
    IFS=: read -r a p what <<<"$ap"
    if port_taken "$a" "$p"; then taken+=("$a:$p for the $what"); fi
done
for a in "${cam_addresses[@]}"; do
    if port_taken "$a" "$cam_port"; then taken+=("$a:$cam_port for a simulated camera (--cam-port)"); fi
done
if [ ${#taken[@]} -gt 0 ]; then
    for t in "${taken[@]}"; do echo "nvr-server: port in use: $t" >&2; done
    die "another program listens there: stop it, or choose other ports (see --help)"
fi

# Folders. The engines' registry lives in the demo folder unless one is given.
# Recordings, event files and logs are for the engines' account and group only.
(umask 022 && mkdir -p "$daz_root" "$run_dir")
(umask 027 && mkdir -p "$daz_root/drives/D/Pelorin-DAZ/videofiles" "$daz_root/drives/D/Pelorin-DAZ/eventfiles" \
    "$daz_root/eventfiles")
(umask 077 && mkdir -p "$conf_dir" "$daz_root/registry")
(umask 027 && mkdir -p "$log_dir")
daz_root="$(cd "$daz_root" && pwd -P)"
run_dir="$daz_root/run" log_dir="$daz_root/logs" conf_dir="$daz_root/conf"
cred_file="$conf_dir/demo-credentials.txt" users_file="$conf_dir/nvr_users.txt"
profile="$run_dir/cameras.profile"
export DAZ_ROOT="$daz_root"
export HALVI_REGISTRY="${HALVI_REGISTRY:-$daz_root/registry}"

# Started as root, Apache's workers need an account other than root that can
# read the users files: the folder's owner, or else "nobody".
if [ "$(id -u)" -eq 0 ]; then
    if [ -z "${NVR_HTTPD_USER:-}" ] && [ "$(stat -c %u "$daz_root")" -eq 0 ]; then
        export NVR_HTTPD_USER=nobody
    fi
    httpd_account="${NVR_HTTPD_USER:-$(stat -c %U "$daz_root")}"
    httpd_gid="$(id -g "$httpd_account" 2>/dev/null)" || die "no account '$httpd_account' for Apache's workers"
    chgrp "$httpd_gid" "$conf_dir"
    chmod 0750 "$conf_dir"
fi

random_password() {
    head -c 18 /dev/urandom | base64 | tr '+/' '-_'
}

# key=value lines of the credentials file.
cred_value() {
    [ -f "$cred_file" ] || return 0
    sed -n "s/^$1=//p" "$cred_file" | head -n 1
}

set_login() { # user password admin(yes/no)
    local flag=--no-admin
    [ "$3" = no ] || flag=--admin
    printf '%s\n' "$2" | "$bin_dir/nvr_userfile" set "$1" "$flag" --users "$users_file" >/dev/null ||
        die "nvr_userfile could not set the login $1"
}

has_login() {
    [ -f "$users_file" ] && grep -q "^$1:" "$users_file"
}

# Each login: a given password is set; else the one generated earlier is kept
# while the users file still has it; else a new one is generated.
new_creds=()
cred_lines=()
printed=()
login() { # role user password admin
    local role="$1" user="$2" pw="$3" admin="$4"
    if [ -n "$pw" ]; then
        set_login "$user" "$pw" "$admin"
        cred_lines+=("${role}_user=$user")
        return
    fi
    if [ "$(cred_value "${role}_user")" = "$user" ] && [ -n "$(cred_value "${role}_password")" ] && has_login "$user"; then
        cred_lines+=("${role}_user=$user" "${role}_password=$(cred_value "${role}_password")")
        set_login "$user" "$(cred_value "${role}_password")" "$admin"
        return
    fi
    pw="$(random_password)"
    set_login "$user" "$pw" "$admin"
    cred_lines+=("${role}_user=$user" "${role}_password=$pw")
    printed+=("$user:$pw")
    new_creds+=("$role")
}
login demo "$demo_user" "$demo_password" no
[ -z "$admin_user" ] || login admin "$admin_user" "$admin_password" yes

# A camera server's password in the engine's configuration documents holds at
# most 20 characters: a longer one would be cut there and refused by the camera.
camera_user="$(cred_value camera_user)"
camera_password="$(cred_value camera_password)"
if [ -z "$camera_user" ] || [ -z "$camera_password" ] || [ ${#camera_password} -gt 20 ]; then
    camera_user="admin"
    camera_password="$(head -c 15 /dev/urandom | base64 | tr '+/' '-_')"
fi
cred_lines+=("camera_user=$camera_user" "camera_password=$camera_password")

tmp="$cred_file.tmp"
(
    umask 077
    {
        echo "# Logins of the demo storage server (generated passwords; keep this file private)."
        printf '%s\n' "${cred_lines[@]}"
    } >"$tmp"
)
chmod 0600 "$tmp"
mv -f "$tmp" "$cred_file"

# The camera profile with its port and password; readable by us only.
(
    umask 077
    NVR_T_CAM_PORT="$cam_port" NVR_T_CAM_USER="$camera_user" NVR_T_CAM_PASSWORD="$camera_password" awk '{
        out = ""
        while (match($0, /@[A-Z_]+@/)) {
            key = "NVR_T_" substr($0, RSTART + 1, RLENGTH - 2)
            if (!(key in ENVIRON)) { print "unknown field " substr($0, RSTART, RLENGTH) > "/dev/stderr"; exit 1 }
            out = out substr($0, 1, RSTART - 1) ENVIRON[key]
            $0 = substr($0, RSTART + RLENGTH)
        }
        print out $0
    }' "$profile_template" >"$profile.tmp"
) || die "cannot render $profile_template"
mv -f "$profile.tmp" "$profile"

answers() { (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }

# Each engine's FastCGI address, and how to tell that it listens: a socket
# appears only once it listens (the engine renames it into place).
re_socket="$run_dir/fcgi/re.sock"
ae_socket="$run_dir/fcgi/ae.sock"
re_listen="${re_port:+127.0.0.1:$re_port}"
re_listen="${re_listen:-unix:$re_socket}"
ae_listen="${ae_port:+127.0.0.1:$ae_port}"
ae_listen="${ae_listen:-unix:$ae_socket}"
listening() { # listen-address
    case "$1" in
        unix:*) [ -S "${1#unix:}" ] ;;
        *) answers "${1%:*}" "${1##*:}" ;;
    esac
}

fail_start() {
    echo "nvr-server: $*" >&2
    echo "nvr-server: stopping what was started" >&2
    do_stop >&2 || true
    exit 1
}

# Starts a part in a session of its own (so a Ctrl-C meant for the caller
# does not reach it: stop decides the order), output to logs/<program>.out.
launch() { # name args...
    local name="$1" prog
    prog="$(program_of "$name")"
    shift
    (umask 027 && exec setsid "$bin_dir/$prog" "$@" </dev/null >>"$log_dir/$prog.out" 2>&1) &
    echo $! >"$run_dir/$name.pid"
}

# Waits until the part listens; false when the bound passes; fails the start
# when the part died.
wait_listening() { # name listen-address seconds
    local name="$1" tries=$(($3 * 10)) pid
    pid="$(tr -dc '0-9' <"$run_dir/$name.pid")"
    until listening "$2"; do
        if ! kill -0 "$pid" 2>/dev/null; then
            tail -n 20 "$log_dir/$(program_of "$name").out" >&2 2>/dev/null || true
            fail_start "$(program_of "$name") ended during start; see $log_dir/$(program_of "$name").out"
        fi
        tries=$((tries - 1))
        [ $tries -gt 0 ] || return 1
        sleep 0.1
    done
}

# Apache's configuration and the engines' socket folder (open to Apache's
# group) come first; Apache itself starts last.
apache_ports=()
[ -z "$re_port" ] || apache_ports+=(--re-port "$re_port")
[ -z "$ae_port" ] || apache_ports+=(--ae-port "$ae_port")
apache prepare --port "$port" "${apache_ports[@]}" >/dev/null || die "Apache's configuration could not be prepared"

launch camsim --profile "$profile"
for a in "${cam_addresses[@]}"; do
    wait_listening camsim "$a:$cam_port" "$wait_s" || fail_start "camsim did not answer on $a:$cam_port within ${wait_s}s"
done
say "camsim: ${#cam_addresses[@]} simulated camera servers on ${cam_addresses[*]} port $cam_port (pid $(part_pid camsim))"

RE_FCGI_LISTEN="$re_listen" launch re -r
wait_listening re "$re_listen" "$wait_s" || fail_start "CaptureDaemon did not listen on $re_listen within ${wait_s}s"
say "CaptureDaemon: running (pid $(part_pid re)), FastCGI $re_listen"

AE_FCGI_LISTEN="$ae_listen" launch ae -r
wait_listening ae "$ae_listen" "$wait_s" || fail_start "RetrievalDaemon did not listen on $ae_listen within ${wait_s}s"
say "RetrievalDaemon: running (pid $(part_pid ae)), FastCGI $ae_listen"

NVR_HTTPD_WAIT="$wait_s" apache start --port "$port" "${apache_ports[@]}" >/dev/null ||
    fail_start "Apache did not start; see $run_dir/apache/logs/error.log"
say "Apache: running, http://127.0.0.1:$port/pelorin-nvr/"

for c in "${printed[@]}"; do
    say "new login ${c%%:*}: its generated password is in $cred_file (readable by its owner only)"
done
say "logins: $cred_file"
