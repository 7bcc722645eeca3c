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

One service of a server started before (the supervisor of the configuration
tool; the settings come from <DAZ_ROOT>/run/nvr-server.conf, which start writes):
  start --service NAME [--no-wait]   start CaptureDaemon, RetrievalDaemon or
                                     NVR_Apache when it is stopped
  stop --service NAME [--no-wait]    stop it (Apache and the engines stay apart)
  status --services                  one line "NAME STATE" per service, STATE one
                                     of running, stopped, starting, stopping,
                                     absent; exit 0 when all run, 3 otherwise
  --no-wait returns at once; the start or stop goes on in the background
  (output to <DAZ_ROOT>/logs/nvr-server.out), bounded as without it.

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
  HALVI_REGISTRY    the machine registry folder of the engines and of the viewer
                    that demo/viewer.sh starts (default <DAZ_ROOT>/registry);
                    start registers the audio control (libSoundPort.so) there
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
registry=""
httpd_user=""

read_first_line() {
    [ -r "$1" ] || die "cannot read password file $1"
    local line
    IFS= read -r line <"$1" || [ -n "$line" ] || die "password file $1 is empty"
    printf '%s' "$line"
}

service=""
no_wait=no
services=no
others=()
while [ $# -gt 0 ]; do
    case "$1" in
        --no-wait) no_wait=yes; shift; continue ;;
        --services) services=yes; shift; continue ;;
    esac
    [ $# -ge 2 ] || die "option $1 needs a value (see --help)"
    [ "$1" = --daz-root ] || [ "$1" = --service ] || others+=("$1")
    case "$1" in
        --service) service="$2" ;;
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
# Recorded in run/nvr-server.conf, which later runs read from anywhere.
case "$bin_dir" in /*) ;; *) bin_dir="$PWD/$bin_dir" ;; esac
[[ "$wait_s" =~ ^[0-9]+$ ]] || die "NVR_SERVER_WAIT must be a number of seconds"
if [ -n "$service" ] || [ $services = yes ] || [ $no_wait = yes ]; then
    case "$command:$service:$services" in
        start:?*:no | stop:?*:no | status::yes) ;;
        *) die "--service NAME goes with start or stop, --services with status, --no-wait with --service" ;;
    esac
    [ ${#others[@]} -eq 0 ] || die "${others[0]}: with --service(s) the settings come from run/nvr-server.conf"
fi

run_dir="$daz_root/run"
log_dir="$daz_root/logs"
conf_dir="$daz_root/conf"
cred_file="$conf_dir/demo-credentials.txt"
users_file="$conf_dir/nvr_users.txt"
profile="$run_dir/cameras.profile"

# The parts this script runs itself, in start order: name, program.
parts=(camsim:camsim re:CaptureDaemon ae:RetrievalDaemon)
# Functions named *_to set the variable their first argument names instead of
# printing: the configuration tool asks the services' states every second, and
# on a loaded machine every subshell or outside program costs tens of
# milliseconds, so that path forks nothing.
program_to() { # var name
    local _pt_p
    printf -v "$1" '%s' ""
    for _pt_p in "${parts[@]}"; do
        [ "${_pt_p%%:*}" != "$2" ] || { printf -v "$1" '%s' "${_pt_p#*:}"; return 0; }
    done
}
program_of() {
    local prog
    program_to prog "$1"
    [ -z "$prog" ] || echo "$prog"
}

# The pid of a running part, from its pid file, or nothing. A pid file that
# names another program (a pid used again) is not trusted.
part_pid_to() { # var name
    local _pp_name="$2" _pp_pid_file="$run_dir/$2.pid" _pp_pid="" _pp_exe _pp_prog
    printf -v "$1" '%s' ""
    [ -f "$_pp_pid_file" ] || return 0
    read -r _pp_pid <"$_pp_pid_file" 2>/dev/null || true
    [[ "$_pp_pid" =~ ^[0-9]+$ ]] && kill -0 "$_pp_pid" 2>/dev/null || return 0
    program_to _pp_prog "$_pp_name"
    # The usual case, the program this script started, needs no readlink.
    if ! [[ -n "${bin_dir:-}" && "/proc/$_pp_pid/exe" -ef "$bin_dir/$_pp_prog" ]]; then
        _pp_exe="$(readlink "/proc/$_pp_pid/exe" 2>/dev/null || true)"
        _pp_exe="${_pp_exe% (deleted)}"
        if [ "${_pp_exe##*/}" != "$_pp_prog" ]; then
            echo "nvr-server: $_pp_pid_file names pid $_pp_pid, which runs ${_pp_exe:-something else}: ignored" >&2
            return 0
        fi
    fi
    printf -v "$1" '%s' "$_pp_pid"
}
part_pid() {
    local pid
    part_pid_to pid "$1"
    [ -z "$pid" ] || echo "$pid"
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
    local p
    for p in re ae apache; do end_job "$p"; done
    stop_part ae
    stop_part re
    if [ -d "$run_dir/apache" ] && apache status >/dev/null 2>&1; then
        apache stop >/dev/null || true
        say "Apache stopped"
    fi
    stop_part camsim
    rm -f "$run_dir"/*.stopped
}

# A part stopped through "stop --service" (the configuration tool's Stop) is
# marked run/<part>.stopped until it runs again: status tells it from a part
# that ended by itself.
not_running() { # name shown, part
    if [ -f "$run_dir/$2.stopped" ]; then say "$1: stopped on request (stop --service)"; else say "$1: not running"; fi
}

do_status() {
    local all=0 p name pid
    for p in "${parts[@]}"; do
        name="${p%%:*}"
        pid="$(part_pid "$name")"
        if [ -n "$pid" ]; then
            say "${p#*:}: running (pid $pid)"
        else
            not_running "${p#*:}" "$name"
            all=3
        fi
    done
    if [ -d "$run_dir/apache" ] && apache status >/dev/null 2>&1; then
        say "Apache: $(apache status 2>/dev/null | sed 's/^nvr-apache: //')"
    else
        not_running Apache apache
        all=3
    fi
    return $all
}

answers() { (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }

# Each engine's FastCGI address, and how to tell that it listens: a socket
# appears only once it listens (the engine renames it into place).
set_listen_addresses() {
    re_listen="${re_port:+127.0.0.1:$re_port}"
    re_listen="${re_listen:-unix:$run_dir/fcgi/re.sock}"
    ae_listen="${ae_port:+127.0.0.1:$ae_port}"
    ae_listen="${ae_listen:-unix:$run_dir/fcgi/ae.sock}"
}
listen_of() { # re|ae
    if [ "$1" = re ]; then echo "$re_listen"; else echo "$ae_listen"; fi
}
# The identity of a socket file (device:inode), or nothing.
socket_identity() {
    case "$1" in unix:*) stat -c %d:%i "${1#unix:}" 2>/dev/null || true ;; esac
}
listening() { # listen-address [identity of a socket left by an earlier run]
    case "$1" in
        unix:*) [ -S "${1#unix:}" ] && { [ -z "${2:-}" ] || [ "$(socket_identity "$1")" != "$2" ]; } ;;
        *) answers "${1%:*}" "${1##*:}" ;;
    esac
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

# Waits until the part listens: 0; 1 when the bound passes; 2 when the part
# ended (the end of its output shown).
wait_listening() { # name listen-address seconds [identity of an old socket]
    local name="$1" tries=$(($3 * 10)) pid
    pid="$(tr -dc '0-9' <"$run_dir/$name.pid")"
    until listening "$2" "${4:-}"; do
        if ! kill -0 "$pid" 2>/dev/null; then
            tail -n 20 "$log_dir/$(program_of "$name").out" >&2 2>/dev/null || true
            return 2
        fi
        tries=$((tries - 1))
        [ $tries -gt 0 ] || return 1
        sleep 0.1
    done
}

# ---- the services one at a time (the configuration tool's supervisor) ------

# start records how the server runs; start|stop --service read it back. Only
# the keys below are taken; the file is never run as shell code.
server_conf="$run_dir/nvr-server.conf"
# server_script is this script, for the configuration tool to find it by.
conf_keys=(bin_dir port re_port ae_port cam_port wait_s registry httpd_user server_script)
server_script="$here/nvr-server.sh"
write_server_conf() {
    local k
    (
        umask 077
        {
            echo "# How nvr-server.sh started this storage server; read by start|stop --service."
            for k in "${conf_keys[@]}"; do printf '%s=%s\n' "$k" "${!k}"; done
        } >"$server_conf.tmp"
    )
    mv -f "$server_conf.tmp" "$server_conf"
}
read_server_conf() {
    local key value k
    [ -f "$server_conf" ] || return 1
    while IFS='=' read -r key value; do
        for k in "${conf_keys[@]}"; do
            [ "$key" != "$k" ] || printf -v "$k" '%s' "$value"
        done
    done <"$server_conf"
    [[ "$wait_s" =~ ^[0-9]+$ ]] || wait_s=40
    export DAZ_ROOT="$daz_root"
    export HALVI_REGISTRY="${registry:-$daz_root/registry}"
    [ -z "$httpd_user" ] || export NVR_HTTPD_USER="$httpd_user"
    apache_ports=()
    [ -z "$re_port" ] || apache_ports+=(--re-port "$re_port")
    [ -z "$ae_port" ] || apache_ports+=(--ae-port "$ae_port")
    set_listen_addresses
}

part_of_service_to() { # var service: false for no such service
    case "$2" in
        CaptureDaemon) printf -v "$1" '%s' re ;;
        RetrievalDaemon) printf -v "$1" '%s' ae ;;
        NVR_Apache) printf -v "$1" '%s' apache ;;
        *) return 1 ;;
    esac
}
service_names=(CaptureDaemon RetrievalDaemon NVR_Apache)

# A start or stop going on in the background: run/<part>.job holds "start PID"
# or "stop PID"; prints the verb while that process of this script lives.
job_verb_to() { # var part
    local _jv_f="$run_dir/$2.job" _jv_verb="" _jv_pid="" _jv_args=()
    printf -v "$1" '%s' ""
    [ -f "$_jv_f" ] || return 0
    read -r _jv_verb _jv_pid <"$_jv_f" || true
    [[ "$_jv_pid" =~ ^[0-9]+$ ]] && kill -0 "$_jv_pid" 2>/dev/null || return 0
    mapfile -t -d '' _jv_args <"/proc/$_jv_pid/cmdline" 2>/dev/null || return 0
    [[ "${_jv_args[*]}" == *nvr-server.sh* ]] || return 0
    printf -v "$1" '%s' "$_jv_verb"
}
job_verb() { # part
    local verb
    job_verb_to verb "$1"
    [ -z "$verb" ] || echo "$verb"
}
# Ends a background start or stop of the part (a stop of the whole server comes first).
end_job() { # part
    local f="$run_dir/$1.job" verb="" pid=""
    [ -n "$(job_verb "$1")" ] || { rm -f "$f"; return 0; }
    read -r verb pid <"$f" || true
    kill -TERM "$pid" 2>/dev/null || true
    gone_within "$pid" 10 || true
    rm -f "$f"
}

# True when the Apache of this DAZ_ROOT runs (nvr-apache.sh's pid file, its
# program checked), without the second script the status of every tick would cost.
apache_runs() {
    local pid="" exe
    read -r pid <"$run_dir/apache/httpd.pid" 2>/dev/null || true
    [[ "$pid" =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null || return 1
    [[ "/proc/$pid/exe" -ef "${NVR_HTTPD_BIN:-/usr/sbin/apache2}" ]] && return 0
    # An exe that cannot be read (another account's process) is trusted.
    exe="$(readlink "/proc/$pid/exe" 2>/dev/null || true)"
    [ -z "$exe" ]
}

service_state_to() { # var part
    local _ss_verb _ss_prog _ss_pid _ss_listen
    printf -v "$1" '%s' absent
    case "$2" in
        re | ae)
            program_to _ss_prog "$2"
            [ -x "$bin_dir/$_ss_prog" ] || return 0
            ;;
        apache) [ -x "${NVR_HTTPD_BIN:-/usr/sbin/apache2}" ] || return 0 ;;
    esac
    job_verb_to _ss_verb "$2"
    case "$_ss_verb" in
        start) printf -v "$1" '%s' starting; return 0 ;;
        stop) printf -v "$1" '%s' stopping; return 0 ;;
    esac
    if [ "$2" = apache ]; then
        if apache_runs; then printf -v "$1" '%s' running; else printf -v "$1" '%s' stopped; fi
        return 0
    fi
    part_pid_to _ss_pid "$2"
    if [ "$2" = re ]; then _ss_listen="$re_listen"; else _ss_listen="$ae_listen"; fi
    if [ -z "$_ss_pid" ]; then
        printf -v "$1" '%s' stopped
    elif listening "$_ss_listen"; then
        printf -v "$1" '%s' running
    else
        printf -v "$1" '%s' starting
    fi
}

# A service that is absent is explained on standard error (the configuration
# tool shows the reason).
do_services_status() {
    local all=0 n part state have_conf=no prog
    ! read_server_conf || have_conf=yes
    [ $have_conf = yes ] ||
        echo "nvr-server: no storage server was started under $daz_root (no run/nvr-server.conf): nvr-server.sh start first" >&2
    for n in "${service_names[@]}"; do
        state=absent
        part_of_service_to part "$n"
        [ $have_conf = no ] || service_state_to state "$part"
        echo "$n $state"
        [ "$state" = running ] || all=3
        if [ $have_conf = yes ] && [ "$state" = absent ]; then
            if [ "$part" = apache ]; then
                echo "nvr-server: Apache (${NVR_HTTPD_BIN:-/usr/sbin/apache2}) is not installed" >&2
            else
                program_to prog "$part"
                echo "nvr-server: $bin_dir/$prog is missing" >&2
            fi
        fi
    done
    return $all
}

service_start() { # part
    local part="$1" prog pid old rc=0
    if [ "$part" = apache ]; then
        if [ -d "$run_dir/apache" ] && apache status >/dev/null 2>&1; then
            rm -f "$run_dir/apache.stopped"
            say "Apache already runs"
            return 0
        fi
        NVR_HTTPD_WAIT="$wait_s" apache start --port "$port" "${apache_ports[@]}" >/dev/null ||
            die "Apache did not start; see $run_dir/apache/logs/error.log"
        rm -f "$run_dir/apache.stopped"
        say "Apache: running, http://127.0.0.1:$port/pelorin-nvr/"
        return 0
    fi
    prog="$(program_of "$part")"
    [ -x "$bin_dir/$prog" ] || die "$bin_dir/$prog not found"
    pid="$(part_pid "$part")"
    if [ -n "$pid" ]; then
        rm -f "$run_dir/$part.stopped"
        say "$prog already runs (pid $pid)"
        return 0
    fi
    # A socket left behind by an engine that died is replaced by the new one.
    old="$(socket_identity "$(listen_of "$part")")"
    if [ "$part" = re ]; then
        RE_FCGI_LISTEN="$re_listen" launch re -r
    else
        AE_FCGI_LISTEN="$ae_listen" launch ae -r
    fi
    wait_listening "$part" "$(listen_of "$part")" "$wait_s" "$old" || rc=$?
    [ $rc -ne 2 ] || { rm -f "$run_dir/$part.pid"; die "$prog ended during start; see $log_dir/$prog.out"; }
    if [ $rc -ne 0 ]; then
        stop_part "$part" >&2
        die "$prog did not listen on $(listen_of "$part") within ${wait_s}s: stopped again"
    fi
    rm -f "$run_dir/$part.stopped"
    say "$prog: running (pid $(part_pid "$part")), FastCGI $(listen_of "$part")"
}

service_stop() { # part
    : >"$run_dir/$1.stopped"
    if [ "$1" = apache ]; then
        if [ -d "$run_dir/apache" ] && apache status >/dev/null 2>&1; then
            NVR_HTTPD_WAIT="$wait_s" apache stop >/dev/null || die "Apache did not stop"
            say "Apache stopped"
        fi
        return 0
    fi
    stop_part "$1"
}

do_service() { # start|stop
    local part
    part_of_service_to part "$service" || die "no service '$service': CaptureDaemon, RetrievalDaemon or NVR_Apache"
    read_server_conf || die "no storage server was started under $daz_root (no run/nvr-server.conf): nvr-server.sh start first"
    if [ $no_wait = yes ]; then
        # The same command without --no-wait, in a session of its own and with
        # no tie to the caller's output; its pid marks the part as starting or stopping.
        (umask 027 && exec setsid "$here/nvr-server.sh" "$1" --service "$service" --daz-root "$daz_root" \
            </dev/null >>"$log_dir/nvr-server.out" 2>&1) &
        echo "$1 $!" >"$run_dir/$part.job"
        say "$service: $1 requested"
        return 0
    fi
    # A background run clears its own mark when it ends, however it ends.
    job_file="$run_dir/$part.job" job_mark="$1 $$"
    trap '[ "$(cat "$job_file" 2>/dev/null)" != "$job_mark" ] || rm -f "$job_file"' EXIT
    if [ "$1" = start ]; then service_start "$part"; else service_stop "$part"; fi
}

case "$command" in
    stop) [ -n "$service" ] || { do_stop; exit 0; } ;;
    status)
        if [ $services = yes ]; then do_services_status && exit 0 || exit 3; fi
        do_status && exit 0 || exit 3
        ;;
esac
if [ -n "$service" ]; then
    do_service "$command"
    exit 0
fi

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
case "$HALVI_REGISTRY" in /*) ;; *) HALVI_REGISTRY="$PWD/$HALVI_REGISTRY" ;; esac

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

# What start|stop --service need to run a part again like this start.
server_conf="$run_dir/nvr-server.conf"
registry="$HALVI_REGISTRY"
httpd_user="${NVR_HTTPD_USER:-}"
write_server_conf
rm -f "$run_dir"/*.stopped

# The audio control goes into this server's registry folder, where the viewer
# that demo/viewer.sh starts for this server creates it from.
if [ -f "$bin_dir/libSoundPort.so" ] && [ -x "$bin_dir/nvr_regsvr" ]; then
    "$bin_dir/nvr_regsvr" "$bin_dir/libSoundPort.so" >/dev/null ||
        echo "nvr-server: the audio control could not be registered in $HALVI_REGISTRY: the viewer will have no sound" >&2
else
    echo "nvr-server: $bin_dir has no libSoundPort.so or nvr_regsvr: the audio control is not registered" >&2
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

set_listen_addresses

fail_start() {
    echo "nvr-server: $*" >&2
    echo "nvr-server: stopping what was started" >&2
    do_stop >&2 || true
    exit 1
}

# Waits until the part listens; fails the start when it ended or the bound passed.
wait_or_fail() { # name listen-address what-when-late
    local rc=0
    wait_listening "$1" "$2" "$wait_s" || rc=$?
    [ $rc -ne 2 ] || fail_start "$(program_of "$1") ended during start; see $log_dir/$(program_of "$1").out"
    [ $rc -eq 0 ] || fail_start "$3"
}

# Apache's configuration and the engines' socket folder (open to Apache's
# group) come first; Apache itself starts last.
apache_ports=()
[ -z "$re_port" ] || apache_ports+=(--re-port "$re_port")
[ -z "$ae_port" ] || apache_ports+=(--ae-port "$ae_port")
apache prepare --port "$port" "${apache_ports[@]}" >/dev/null || die "Apache's configuration could not be prepared"

launch camsim --profile "$profile"
for a in "${cam_addresses[@]}"; do
    wait_or_fail camsim "$a:$cam_port" "camsim did not answer on $a:$cam_port within ${wait_s}s"
done
say "camsim: ${#cam_addresses[@]} simulated camera servers on ${cam_addresses[*]} port $cam_port (pid $(part_pid camsim))"

RE_FCGI_LISTEN="$re_listen" launch re -r
wait_or_fail re "$re_listen" "CaptureDaemon did not listen on $re_listen within ${wait_s}s"
say "CaptureDaemon: running (pid $(part_pid re)), FastCGI $re_listen"

AE_FCGI_LISTEN="$ae_listen" launch ae -r
wait_or_fail ae "$ae_listen" "RetrievalDaemon did not listen on $ae_listen within ${wait_s}s"
say "RetrievalDaemon: running (pid $(part_pid ae)), FastCGI $ae_listen"

NVR_HTTPD_WAIT="$wait_s" apache start --port "$port" "${apache_ports[@]}" >/dev/null ||
    fail_start "Apache did not start; see $run_dir/apache/logs/error.log"
say "Apache: running, http://127.0.0.1:$port/pelorin-nvr/"

for c in "${printed[@]}"; do
    say "new login ${c%%:*}: its generated password is in $cred_file (readable by its owner only)"
done
say "logins: $cred_file"
