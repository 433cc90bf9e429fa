#!/usr/bin/env bash
# The progress window for real: Windows launchers under Wine on a virtual X display (Xvfb).
#
# First a small GUI image answers whether it may show a window when started normally (yes),
# without a display (no: Wine would start its desktop process, which holds the caller's output
# streams open for minutes) and minimized (no). Then three launchers of one application share one target folder, whose unpacking lock a lock holder
# keeps, so each first start waits for as long as the holder lives. Meanwhile a probe program that
# has given the focus to a window of its own looks for progress windows:
#   - the GUI launcher shows exactly one, titled with its product name, with its text and a
#     progress bar reading 0 of 1000, centred, not topmost, and the probe's window keeps the focus
#     (checked on the Windows side and, with a window manager (openbox) deciding as on a desktop,
#     on the X side through xdotool);
#   - the console image, the GUI launcher built without the window, the GUI launcher started
#     minimized (as a shortcut set to "Minimized" starts it) and the GUI launcher started without
#     DISPLAY (Wine headless), all started earlier and so waiting longer, show none;
# once the holder is gone every launcher unpacks and starts its child (the probe again), which
# finds no progress window left, and a warm start shows none, with the lock held again: it never
# needs the lock. Presence and absence are asserted, never durations; every wait has a generous
# deadline. Wine runs in a prefix of its own (kept in WORK for later runs), so the windows here
# never reach the Wine server of the other tests; its server, Xvfb and every scratch file go on
# every way out.
#
# LAUNCHER_WINDOW_SCREENSHOT=FILE.png also saves a picture of the display with the window on it
# (needs imagemagick's import).
#
# A first start that ends 0.1 to 0.35 s after it began (BRIEF: the GUI launcher whose lock takes
# 150 ms, into TARGET_DIR-brief) shows no window, and a warm start whose child lives 1.5 s shows
# none either: the window only ever comes after its delay, and only over unpacking.
#
# Usage: progress_window_xvfb.sh GUI CONSOLE OFF PROBE POSSIBLE LOCK_HOLDER BRIEF TARGET_DIR WORK_DIR
set -u
# Everything here runs without address space randomisation, as scripts/wine-run.sh runs Wine: with
# it, a Wine start now and then finds its shared-data page taken and ends at once.
if [ -z "${PROGRESS_WINDOW_FIXED_LAYOUT:-}" ] && setarch -R true 2>/dev/null; then
  PROGRESS_WINDOW_FIXED_LAYOUT=1 exec setarch -R bash "$0" "$@"
fi
if [ "$#" -ne 9 ]; then
  echo "usage: progress_window_xvfb.sh GUI CONSOLE OFF PROBE POSSIBLE LOCK_HOLDER BRIEF TARGET_DIR WORK_DIR" >&2
  exit 2
fi
gui=$1 console=$2 off=$3 probe=$4 possible=$5 holder=$6 brief=$7 target=$8 work=$9
product="Progress Window Demo"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
die() {
  echo "FAIL: $*"
  exit 1
}
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

for tool in Xvfb openbox xdotool xwininfo xprop wine wineserver; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup.sh installs it)"
done

export WINEPREFIX="$work/display-wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$work"
scratch=$(mktemp -d "$work/progress-window.XXXXXX")
xvfb_pid= wm_pid=
cleanup() {
  wineserver -k </dev/null >/dev/null 2>&1
  wineserver -w </dev/null >/dev/null 2>&1
  if [ -n "$wm_pid" ]; then
    kill "$wm_pid" 2>/dev/null
    wait "$wm_pid" 2>/dev/null
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$scratch" "$target" "$target-brief"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Waits until a file exists; false after the deadline.
wait_for_file() {
  local path=$1 seconds=$2 waited=0
  while [ ! -e "$path" ]; do
    [ "$waited" -ge $((seconds * 10)) ] && return 1
    sleep 0.1
    waited=$((waited + 1))
  done
}

# Waits until a process ends and sets status to its exit status; false after the deadline.
wait_for_process() {
  local pid=$1 seconds=$2 waited=0
  while kill -0 "$pid" 2>/dev/null; do
    [ "$waited" -ge $((seconds * 10)) ] && return 1
    sleep 0.1
    waited=$((waited + 1))
  done
  wait "$pid"
  status=$?
}

# A display number no one uses: Xvfb picks it and tells it once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 300); do
  [ -s "$scratch/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
[ -s "$scratch/display" ] || die "Xvfb did not start: $(cat "$scratch/xvfb.log")"
export DISPLAY=":$(tr -d '\n' <"$scratch/display")"

# A window manager that follows the desktop conventions (EWMH): it decides which window is active,
# as on a real desktop, and honours a window's wish not to be activated. Its files stay in scratch.
mkdir -p "$scratch/home"
HOME="$scratch/home" openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 300); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  kill -0 "$wm_pid" 2>/dev/null || break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
  die "openbox did not start: $(cat "$scratch/openbox.log")"

# Leftovers of an interrupted run go first; the prefix is made on the first run.
wineserver -k </dev/null >/dev/null 2>&1
wineserver -w </dev/null >/dev/null 2>&1
rm -rf "$target" "$target-brief"
wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || die "Wine did not start in $WINEPREFIX"

hold_lock() {
  rm -f "$scratch/locked"
  # A folder has a lock once it exists: the launchers' first starts find it empty.
  mkdir -p "$target"
  wine "$holder" "$(winpath "$target")" "$(winpath "$scratch/locked")" </dev/null >/dev/null 2>&1 &
  holder_pid=$!
  wait_for_file "$scratch/locked" 120 || die "the lock holder did not take the lock"
}

start_launcher() {  # NAME IMAGE: runs the image with the probe's child arguments, in the background
  wine "$2" child "$(winpath "$scratch/$1-report.txt")" </dev/null >"$scratch/$1.out" 2>&1 &
  eval "$1_pid=\$!"
}

# ---- the decision, as a GUI image started in each way sees it ----------------------------------
# 10: may show a window, 20: may not. Under Wine without a display a window would start Wine's
# desktop process, which holds the caller's output streams open for minutes.
possible_status() {
  "$@" </dev/null >/dev/null 2>&1
  echo $?
}
[ "$(possible_status wine "$possible")" = 10 ] || fail "a GUI image started normally may not show a window"
[ "$(possible_status env -u DISPLAY wine "$possible")" = 20 ] || fail "a GUI image under Wine without a display may show a window"
[ "$(possible_status wine "$probe" minimized "$(winpath "$possible")")" = 20 ] ||
  fail "a GUI image started minimized may show a window"

# ---- first starts that wait for the lock -----------------------------------------------------
hold_lock
start_launcher console "$console"
start_launcher off "$off"
wine "$probe" minimized "$(winpath "$gui")" child "$(winpath "$scratch/minimized-report.txt")" \
  </dev/null >"$scratch/minimized.out" 2>&1 &
minimized_pid=$!
env -u DISPLAY wine "$gui" child "$(winpath "$scratch/headless-report.txt")" </dev/null >"$scratch/headless.out" 2>&1 &
headless_pid=$!
quiet_since=$(date +%s)
wine "$probe" focus 120 "$(winpath "$scratch/focused")" "$(winpath "$scratch/stop-probe")" \
  </dev/null >"$scratch/probe.out" 2>&1 &
probe_pid=$!
wait_for_file "$scratch/focused" 120 || die "the probe did not show its window: $(cat "$scratch/probe.out")"
# The X side: the probe's window is the active one before the launcher's window comes.
x_active_before=$(xdotool getactivewindow getwindowname 2>/dev/null)
start_launcher gui "$gui"

for _ in $(seq 1500); do
  grep -q '^probe foreground-after' "$scratch/probe.out" && break
  kill -0 "$probe_pid" 2>/dev/null || break
  sleep 0.1
done
x_tree=$(xwininfo -root -tree 2>/dev/null)
x_active_after=$(xdotool getactivewindow getwindowname 2>/dev/null)
if [ -n "${LAUNCHER_WINDOW_SCREENSHOT:-}" ]; then
  import -window root "$LAUNCHER_WINDOW_SCREENSHOT" || fail "no screenshot taken"
fi
touch "$scratch/stop-probe"
wait_for_process "$probe_pid" 120 || fail "the probe did not end"
# The probe writes Windows line ends.
report=$(tr -d '\r' <"$scratch/probe.out")
echo "$report"

windows=$(grep -c '^window ' <<<"$report")
[ "$windows" -eq 1 ] || fail "expected exactly one progress window (the GUI launcher's started normally), found $windows"
line=$(grep '^window ' <<<"$report" | head -n 1)
expect_field() {  # the window line holds FIELD=VALUE
  case " $line " in
    *" $1 "*) ;;
    *) fail "the progress window has no $1 (line: $line)" ;;
  esac
}
case "$line" in
  *"title=$product label="*) ;;
  *) fail "the window's title is not the product name '$product' (line: $line)" ;;
esac
case "$line" in
  *"label=Unpacking"*) ;;
  *) fail "the window does not say it is unpacking (line: $line)" ;;
esac
case "$line" in
  *children=*msctls_progress32*) ;;
  *) fail "the window has no progress bar (line: $line)" ;;
esac
# The total is known from the table of contents; nothing is written while the lock is held.
expect_field barmin=0
expect_field barmax=1000
expect_field barpos=0
expect_field topmost=0
expect_field centred=1
expect_field visible=1
grep -q "^probe foreground-before=Window probe" <<<"$report" || fail "the probe's window never had the focus"
grep -q "^probe foreground-after=.* own=1" <<<"$report" || fail "the progress window took the focus away"

# The launchers that must show nothing have had their moment long before now, however slowly
# their Wine processes came up; a window of theirs would be here. (A very slow machine could only
# make this check miss such a window, never fail a sound launcher.)
while [ $(($(date +%s) - quiet_since)) -lt 8 ]; do sleep 0.5; done
wine "$probe" find 1 </dev/null >"$scratch/later.out" 2>&1
later=$(grep -c '^window ' < <(tr -d '\r' <"$scratch/later.out"))
[ "$later" -eq 1 ] || fail "a moment later: expected only the GUI launcher's window, found $later: $(cat "$scratch/later.out")"

grep -q "\"$product\"" <<<"$x_tree" || fail "no X window titled '$product'"
for other in "Progress Window Console" "Progress Window Off"; do
  grep -q "\"$other\"" <<<"$x_tree" && fail "a window titled '$other' was shown"
done
case "$x_active_before" in
  "Window probe"*) ;;
  *) fail "the window manager did not make the probe's window active (active: '$x_active_before')" ;;
esac
[ "$x_active_after" = "$x_active_before" ] ||
  fail "the active window changed from '$x_active_before' to '$x_active_after'"

# ---- the lock goes: every launcher unpacks, closes any window, starts its child ----------------
kill "$holder_pid"
for name in gui console off minimized headless; do
  pid_var="${name}_pid"
  if ! wait_for_process "${!pid_var}" 180; then
    fail "the $name launcher did not end"
    continue
  fi
  [ "$status" -eq 0 ] || fail "the $name launcher ended with status $status: $(cat "$scratch/$name.out")"
  child_report=$(cat "$scratch/$name-report.txt" 2>/dev/null)
  [ "$child_report" = "windows=0" ] ||
    fail "the $name launcher's child found '${child_report:-no report}' (a progress window outlived the unpacking)"
done

# ---- a warm start needs no lock and shows nothing, while its child lives 1.5 s -----------------
hold_lock
wine "$probe" watch "$(winpath "$scratch/stop-watch")" "$(winpath "$scratch/watch.txt")" \
  "$(winpath "$scratch/watching")" </dev/null >/dev/null 2>&1 &
watch_pid=$!
wait_for_file "$scratch/watching" 120 || fail "the watching probe did not start"
wine "$gui" child "$(winpath "$scratch/warm-report.txt")" 1500 </dev/null >"$scratch/warm.out" 2>&1 &
warm_pid=$!
if wait_for_process "$warm_pid" 120; then
  [ "$status" -eq 0 ] || fail "the warm start ended with status $status: $(cat "$scratch/warm.out")"
else
  fail "the warm start waited (for the lock?) instead of running its child"
fi
touch "$scratch/stop-watch"
wait_for_process "$watch_pid" 120 || fail "the watching probe did not end"
[ "$(cat "$scratch/watch.txt" 2>/dev/null)" = "seen=0" ] ||
  fail "a progress window was seen during the warm start ($(cat "$scratch/watch.txt" 2>/dev/null))"
case "$(cat "$scratch/warm-report.txt" 2>/dev/null)" in
  "windows=0 began="*) ;;
  *) fail "the warm start's child saw a progress window while it lived: $(cat "$scratch/warm-report.txt" 2>/dev/null)" ;;
esac
kill "$holder_pid" 2>/dev/null

# ---- a first start that is over within the window's delay shows nothing -----------------------
# How long the start lasted: from the lock's request to the unpacking's end (the hook's ticks). A
# start outside 0.1 to 0.35 s (a machine too slow just then) proves nothing and is tried again;
# below 0.35 s the window's delay, which began just before the lock's request, had not run out.
judged=0
for attempt in $(seq 12); do
  rm -rf "$target-brief" "$scratch/brief-ticks.txt" "$scratch/brief-report.txt" "$scratch/stop-brief" \
    "$scratch/brief-watching" "$scratch/brief-watch.txt"
  wine "$probe" watch "$(winpath "$scratch/stop-brief")" "$(winpath "$scratch/brief-watch.txt")" \
    "$(winpath "$scratch/brief-watching")" </dev/null >/dev/null 2>&1 &
  brief_watch_pid=$!
  wait_for_file "$scratch/brief-watching" 120 || fail "the watching probe did not start"
  LAUNCHER_TEST_LOCK_TICKS="$(winpath "$scratch/brief-ticks.txt")" wine "$brief" child \
    "$(winpath "$scratch/brief-report.txt")" </dev/null >"$scratch/brief.out" 2>&1 &
  brief_pid=$!
  wait_for_process "$brief_pid" 120 || fail "the brief first start did not end"
  [ "$status" -eq 0 ] || fail "the brief first start ended with status $status: $(cat "$scratch/brief.out")"
  touch "$scratch/stop-brief"
  wait_for_process "$brief_watch_pid" 120 || fail "the watching probe did not end"
  asked=$(tr -d '\r' <"$scratch/brief-ticks.txt" 2>/dev/null | sed -n 's/^asked=//p')
  ended=$(tr -d '\r' <"$scratch/brief-ticks.txt" 2>/dev/null | sed -n 's/^ended=//p')
  if [ -z "$asked" ] || [ -z "$ended" ]; then
    fail "the brief start left no times: $(cat "$scratch/brief-ticks.txt" 2>/dev/null)"
    break
  fi
  lasted=$((ended - asked))
  seen=$(cat "$scratch/brief-watch.txt" 2>/dev/null)
  echo "brief first start: $lasted ms from the lock's request to the unpacking's end, windows $seen (attempt $attempt)"
  [ "$lasted" -ge 100 ] && [ "$lasted" -le 350 ] || continue
  judged=1
  [ "$seen" = "seen=0" ] || fail "a start of $lasted ms showed a progress window ($seen)"
  break
done
[ "$judged" -eq 1 ] || fail "no first start lasted 0.1 to 0.35 s in twelve attempts"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "ok: the window shows while the GUI launcher waits, keeps away from the focus and goes before the child"
