#!/usr/bin/env bash
# Installs what is needed, builds the Debug build with ASan and UBSan and runs every test, then
# every fuzz target briefly (fuzz/run-all.sh).
# Both sanitizer trees here (build/tsan and build/debug) are compiled by clang: compiling is most
# of the run, and clang takes well under half of GCC's processor time for the same sources under
# the sanitizers. GCC still builds the deployed (Release) tree and developers' own trees.
# The programs whose code runs threads of its own (the list below says what each one's threads
# are) run once more in a ThreadSanitizer build of just those programs, with lock-order
# (deadlock) detection on and the calls made from inside the uninstrumented Qt and GLib
# libraries left unchecked (scripts/tsan.supp).
set -euo pipefail
cd "$(dirname "$0")"

# Each step's wall-clock and processor time (user and system, of every process it waited for),
# printed as it ends, and the whole run's at the end; with the compiler cache, its hits too.
cpu_last_user=0
cpu_last_sys=0
wall_start=$EPOCHREALTIME
wall_last=$wall_start
step_lines=()
cpu_times_file=$(mktemp)
trap 'rm -f "$cpu_times_file"' EXIT
seconds_of() { awk '{ split($0, a, /[ms]/); printf "%.2f", a[1] * 60 + a[2] }' <<<"$1"; }
cpu_step() {
    local line user sys now
    now=$EPOCHREALTIME
    times >"$cpu_times_file"  # a builtin in this shell: a subshell would count none of its children
    line=$(tail -n 1 "$cpu_times_file")
    user=$(seconds_of "${line%% *}")
    sys=$(seconds_of "${line##* }")
    step_lines+=("$(awk -v step="$1" -v w0="$wall_last" -v w1="$now" -v u="$user" -v s="$sys" \
        -v lu="$cpu_last_user" -v ls="$cpu_last_sys" \
        'BEGIN { printf "time: %-16s %8.1f s wall %9.1f s user %8.1f s system", step, w1 - w0, u - lu, s - ls }')")
    echo "${step_lines[-1]}"
    cpu_last_user=$user
    cpu_last_sys=$sys
    wall_last=$now
}
# The compiler cache's hits of this run alone (other builds may share the cache): its counters
# go to a log of the run's own, read at the end.
export CCACHE_STATSLOG="$PWD/build/ccache-run.log"
mkdir -p build
rm -f "$CCACHE_STATSLOG"
run_summary() {
    local step
    for step in "${step_lines[@]}"; do echo "$step"; done
    awk -v w0="$wall_start" -v w1="$EPOCHREALTIME" -v u="$cpu_last_user" -v s="$cpu_last_sys" \
        'BEGIN { printf "time: %-16s %8.1f s wall %9.1f s user %8.1f s system\n", "total", w1 - w0, u, s }'
    if [[ -n "${CCACHE_DISABLE:-}" ]]; then
        echo "ccache: off"
    elif [[ -s "$CCACHE_STATSLOG" ]]; then
        awk '$1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hits++ }
             $1 == "cache_miss" || $1 == "recache" { misses++ }
             END { n = hits + misses
                   printf "ccache: %d hits of %d compiles (%.1f %%)\n", hits, n, n ? 100 * hits / n : 0 }' \
            "$CCACHE_STATSLOG"
    fi
}

./scripts/install-deps.sh
cpu_step "install"

# The longest-running programs first (they run side by side below), each with the threads it
# exercises.
tsan_tests=(
    viewer_video_tests                    # tiles' decode threads; camera control client and movement handler on the simulator
    viewer_camera_tests                   # a camera session's connection, event, control, settings and image threads
    nvr_accessengine_e2e_tests            # RetrievalDaemon behind Apache: connections, streams, readers
    nvr_soundport_tests                   # the audio control's receive, send and playback threads
    nvr_accessengine_audio_event_e2e_tests # audio followers and the event threads behind Apache
    viewer_model_tests                    # stream client and event manager: command and data threads
    nvr_accessengine_recording_tests      # readers and the catalogue watcher beside a recording engine
    re_crash_e2e_tests                    # CaptureDaemon's whole set of threads, killed and started again
    re_camsim_link_tests                  # camera links on the Sock thread against the simulator
    viewer_events_tests                   # the timeline's pending events between data threads and the UI thread
    viewer_events_live_log_e2e_tests      # the live events log window destroyed while the access engine flaps
    re_session_sim_tests                  # the engine's camera sessions against the simulator
    re_drive_tests                        # Drive threads of an engine started in-process
    re_web_e2e_tests                      # re_set from the Web thread beside Proc and the camera links
    re_session_record_e2e_tests           # recording through sessions, end to end
    nvr_accessengine_tests                # the access engine's connections and streams in-process
    platform_http_tests                   # the HTTP client aborted from other threads
    re_sonyaxis_sim_tests                 # the Sony and Axis links against the simulator
    re_sonyaxis_record_e2e_tests          # recording from them, end to end
    viewer_foundation_tests               # the viewer's worker threads, timer service and settings
    camparam_tests                        # the tools' setting client: requests on a worker while the caller pumps
    re_recording_tests                    # registry and recording, the concurrent stress test among them
    re_camsim_settings_tests              # setting sessions beside the camera links
    re_engine_tests                       # the engine shell's threads and its configuration event
    toolhttp_tests                        # the tools' HTTP client aborted from other threads
    nvr_accessengine_audio_event_tests    # audio followers in-process
    viewer_layouts_tests                  # sequence timers: a displayer destroyed while its timer fires
    platform_thread_tests                 # thread message queues and events
    motionsetup_core_tests                # MotionSetup's worker base (a body that ignores quit), the test-video player, the camera client's workers and viewer (worker pointers made on worker threads, aborts from the owner's thread)
    platform_qt_tests                     # messages posted to the UI thread from worker threads
    platform_ui_tests                     # UI services called from other threads
    netprimer_exchange_tests              # the simulated camera's thread and its reboot onto a simulator server, read from the test
    netprimer_qt_tests                    # the program's ping worker handing its result to the setting dialog
    viewer_config_tests                   # the add camera server dialog's connection test against the simulator
    viewer_config_servers_qt_tests        # camera server dialogs: session and search threads posting to the UI thread
    viewer_config_motion_qt_tests         # motion detection settings dialog: image thread running the detector beside the UI thread
    viewer_config_scheduleitem_qt_tests   # schedule item dialog: session and image threads posting to the UI thread, the preview decoded on the image thread
)
clang_tree=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNVR_TSAN=ON -DNVR_COMPACT_BUILD=ON "${clang_tree[@]}"
cmake --build build/tsan --target "${tsan_tests[@]}"
cpu_step "tsan build"
# The programs run side by side, two per core: most of them wait much of their time (on the
# simulator, Apache and frames paced in real time), so one per core left a core idle half the
# step. Each one's output is shown whole when it ends.
tsan_logs=build/tsan/tsan-logs
rm -rf "$tsan_logs"
mkdir -p "$tsan_logs"
tsan_one() {
    if TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 detect_deadlocks=1 suppressions=$PWD/scripts/tsan.supp" \
        build/tsan/bin/"$1" --gtest_brief=1 >"$tsan_logs/$1.log" 2>&1; then
        echo "ThreadSanitizer: $1"
        cat "$tsan_logs/$1.log"
        return 0
    fi
    echo "ThreadSanitizer: $1 FAILED"
    cat "$tsan_logs/$1.log"
    return 1
}
tsan_failed=0
running=0
for t in "${tsan_tests[@]}"; do
    tsan_one "$t" &
    running=$((running + 1))
    if [ "$running" -ge "$((2 * $(nproc)))" ]; then
        wait -n || tsan_failed=$((tsan_failed + 1))
        running=$((running - 1))
    fi
done
while [ "$running" -gt 0 ]; do
    wait -n || tsan_failed=$((tsan_failed + 1))
    running=$((running - 1))
done
if [ "$tsan_failed" -ne 0 ]; then
    echo "ThreadSanitizer: $tsan_failed program(s) failed"
    exit 1
fi
# On a CI machine the disk is the limit: the ThreadSanitizer build goes before the next one starts.
cpu_step "tsan tests"
if [[ -n "${CI:-}" ]]; then rm -rf build/tsan; fi

cmake -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNVR_SANITIZE=ON -DNVR_COMPACT_BUILD=ON "${clang_tree[@]}"
cmake --build build/debug
cpu_step "debug build"
# Three tests per core: much of a test's time is waiting (on servers, simulated cameras and
# frames paced in real time), and with two per core a two-core run kept its cores busy only
# four fifths of the step; every test must pass on a loaded machine.
# ctest starts the tests it knows to be longest first; in a fresh build folder it knows none, so
# the longest (scripts/test-costs.txt) are given to it as the cost data of a previous run
# ("<name> <runs> <cost>" lines, then "---" and the tests that failed).
cost_data=build/debug/Testing/Temporary/CTestCostData.txt
if [[ ! -s "$cost_data" ]]; then
    mkdir -p "$(dirname "$cost_data")"
    { awk '!/^#/ && NF == 2 { print $1, 1, $2 }' scripts/test-costs.txt; echo "---"; } >"$cost_data"
fi
(cd build/debug && ctest --output-on-failure -j "$((3 * $(nproc)))" "$@")
cpu_step "debug tests"
# The compact build's shared precompiled header and unity sources hide a file's missing
# include: a share of the files, another each commit, and the files the last ten commits changed
# (./run.sh's Release build compiles each file on its own), compile on their own.
./scripts/check-includes.py --build build/debug
cpu_step "include check"

# Every fuzz target for a short bounded time (FUZZ_SECONDS each, 10 s unless set) from its seeds, built with
# clang in build/fuzz: a finding fails the run.
FUZZ_SECONDS="${FUZZ_SECONDS:-10}" ./fuzz/run-all.sh
cpu_step "fuzz"
run_summary
