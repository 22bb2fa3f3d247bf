#!/usr/bin/env bash
# Starts vavodado on a virtual X display of its own, waits for its window and saves a
# screenshot of it. Prints the window's caption and client size as "CAPTION<TAB>WIDTHxHEIGHT".
#
# Usage: tools/screenshot.sh [--font 'FAMILY SIZE'] [--person 'NAME|YEAR|GENDER|GROUPS']...
#                             [--screen WIDTHxHEIGHT [--tab COUNT]] VAVODADO OUTPUT.png
#   VAVODADO  path of the executable, or a command name looked up in PATH
#   --font    the desktop font, as a GNOME desktop hands it to Qt: GTK's font setting, read
#             by Qt's gtk3 platform theme, e.g. --font 'DejaVu Sans 16'
#   --person  enters one person through the form first; GENDER is m or z, GROUPS empty or a
#             comma list of rodina and kamarat, e.g. --person 'Eva Mala|1995|z|rodina,kamarat'
#   --screen  a screen of this size with a window manager (openbox); the picture is the whole
#             screen, and the window's place and size with its frame are printed too
#   --tab     presses Tab this many times (X key events) before the picture
#
# The program runs in a fresh temporary folder, so a diary it writes lands nowhere else.
# Exits 1 when the program dies or shows no window within SCREENSHOT_TIMEOUT seconds (20).
set -euo pipefail

usage() {
    sed -n '5,14s/^# \{0,1\}//p' "$0" >&2
    exit 2
}

persons=()
font=
screen=
tabs=0
while [[ $# -gt 0 ]]; do
    case $1 in
    --font)
        [[ $# -ge 2 ]] || usage
        font=$2
        shift 2
        ;;
    --person)
        [[ $# -ge 2 ]] || usage
        persons+=("$2")
        shift 2
        ;;
    --screen)
        [[ $# -ge 2 && $2 =~ ^[0-9]+x[0-9]+$ ]] || usage
        screen=$2
        shift 2
        ;;
    --tab)
        [[ $# -ge 2 && $2 =~ ^[0-9]+$ ]] || usage
        tabs=$2
        shift 2
        ;;
    -h | --help) usage ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
    esac
done
[[ $# -eq 2 ]] || usage
# Clicks go to the design's places, which a window fitted to a small screen may scroll away.
[[ -z $screen || ${#persons[@]} -eq 0 ]] || usage

exe=$1
out=$2
if [[ $exe == */* ]]; then
    exe=$(realpath "$exe")
else
    exe=$(command -v "$exe") || { echo "screenshot.sh: $1 not found in PATH" >&2; exit 2; }
fi
[[ -x $exe ]] || { echo "screenshot.sh: $exe is not an executable" >&2; exit 2; }
out=$(realpath -m "$out")

tools=(Xvfb xdotool xwininfo xdpyinfo import identify)
[[ -z $screen ]] || tools+=(openbox xprop)
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || {
        echo "screenshot.sh: $tool is missing (tools/install-deps.sh installs it)" >&2
        exit 2
    }
done

timeout_s=${SCREENSHOT_TIMEOUT:-20}
deadline=$((SECONDS + timeout_s))
workdir=$(mktemp -d "${TMPDIR:-/tmp}/vavodado-shot.XXXXXX")
app=
xvfb=
wm=

cleanup() {
    local rc=$?
    for pid in $app $wm $xvfb; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$workdir"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

fail() {
    echo "screenshot.sh: $*" >&2
    if [[ -s $workdir/app.log ]]; then
        echo "--- output of $exe:" >&2
        cat "$workdir/app.log" >&2
    fi
    exit 1
}

# X calls get a time limit each, so a wedged server cannot hang the caller.
x() { timeout 10 "$@"; }

# -displayfd lets the server take the first free display number itself, so parallel runs
# never race for one; -noreset keeps a client that leaves from resetting it under the next.
Xvfb -displayfd 3 -screen 0 "${screen:-2560x1600}x24" -nolisten tcp -noreset 3>"$workdir/display" \
    >"$workdir/xvfb.log" 2>&1 &
xvfb=$!
until [[ -s $workdir/display ]]; do
    kill -0 "$xvfb" 2>/dev/null || { cat "$workdir/xvfb.log" >&2; fail "Xvfb did not start"; }
    ((SECONDS < deadline)) || fail "Xvfb gave no display within ${timeout_s}s"
    sleep 0.05
done
DISPLAY=:$(head -n1 "$workdir/display")
export DISPLAY
x xdpyinfo >/dev/null || fail "display $DISPLAY does not answer"
if [[ -n $screen ]]; then
    XDG_CONFIG_HOME="$workdir/wm" openbox --sm-disable >"$workdir/wm.log" 2>&1 &
    wm=$!
    # The manager announces itself on the root window once it manages the screen.
    until x xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
        kill -0 "$wm" 2>/dev/null || { cat "$workdir/wm.log" >&2; fail "openbox did not start"; }
        ((SECONDS < deadline)) || fail "openbox did not start within ${timeout_s}s"
        sleep 0.05
    done
fi

# A private runtime folder keeps Qt quiet about a missing XDG_RUNTIME_DIR.
mkdir -m 700 "$workdir/runtime" "$workdir/cwd"
theme=()
if [[ -n $font ]]; then
    mkdir -p "$workdir/config/gtk-3.0"
    printf '[Settings]\ngtk-font-name=%s\n' "$font" >"$workdir/config/gtk-3.0/settings.ini"
    theme=(QT_QPA_PLATFORMTHEME=gtk3 XDG_CONFIG_HOME="$workdir/config")
fi
(cd "$workdir/cwd" &&
    exec env -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$workdir/runtime" "${theme[@]}" "$exe") \
    >"$workdir/app.log" 2>&1 &
app=$!

window=
while [[ -z $window ]]; do
    kill -0 "$app" 2>/dev/null || fail "$exe exited before showing a window"
    if ((SECONDS >= deadline)); then
        shown=$(x xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null) || true
        fail "no window captioned \"Vavodado\" within ${timeout_s}s; shown: \"${shown:-none}\""
    fi
    sleep 0.1
    window=$(x xdotool search --onlyvisible --name '^Vavodado$' 2>/dev/null | head -n1) || true
done

colours() { identify -format '%k' "$1" 2>/dev/null || echo 0; }

# The window alone, or the whole screen with the window manager's frame.
shot_of=$window
[[ -z $screen ]] || shot_of=root

# Waits until the window shows more than one colour: the first paint has reached the server.
shoot() {
    while :; do
        x import -window "$shot_of" "$out" 2>>"$workdir/app.log" || true
        [[ -s $out && $(colours "$out") -gt 1 ]] && return
        ((SECONDS < deadline)) || return 0
        sleep 0.2
    done
}

# Clicks at a point of the client area, as placed in the form's design; a larger font scales
# the design with the client area.
click() {
    local width
    width=$(x xwininfo -id "$window" | awk '/^ *Width:/ {print $2}')
    x xdotool mousemove --window "$window" $(($1 * width / 770)) $(($2 * width / 770)) click 1
    sleep 0.15
}

family=0
friends=0
add_person() {
    local name year gender groups want_family=0 want_friends=0
    IFS='|' read -r name year gender groups <<<"$1"
    if [[ $groups == *rodina* ]]; then want_family=1; fi
    if [[ $groups == *kamarat* ]]; then want_friends=1; fi
    click 150 106 # name
    x xdotool key ctrl+a BackSpace
    x xdotool type --delay 20 -- "$name"
    click 90 154 # year
    x xdotool key ctrl+a BackSpace
    x xdotool type --delay 20 -- "$year"
    if [[ $gender == z ]]; then click 62 216; else click 62 198; fi
    # The check boxes keep their state from one person to the next.
    if ((want_family != family)); then click 62 256; family=$want_family; fi
    if ((want_friends != friends)); then click 62 272; friends=$want_friends; fi
    click 91 397 # Pridaj
}

if ((${#persons[@]})); then
    shoot # the form is ready for input once it has been painted
    for person in "${persons[@]}"; do add_person "$person"; done
    # Leave the form as a person would find it: focus in the empty name field.
    click 150 106
    sleep 0.3
fi

if ((tabs)); then
    shoot # the window takes keys once it has been painted
    sleep 0.5 # and placed within its frame
    for ((i = 0; i < tabs; i++)); do x xdotool key --window "$window" Tab; done
    sleep 0.3
fi

shoot
[[ -s $out ]] || fail "no screenshot taken"
kill -0 "$app" 2>/dev/null || fail "$exe died while its window was shown"

caption=$(x xdotool getwindowname "$window")
geometry=$(x xwininfo -id "$window")
width=$(awk '/^ *Width:/ {print $2}' <<<"$geometry")
height=$(awk '/^ *Height:/ {print $2}' <<<"$geometry")
printf '%s\t%sx%s\n' "$caption" "$width" "$height"
if [[ -n $screen ]]; then
    left=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$geometry")
    top=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$geometry")
    read -r fl fr ft fb < <(x xprop -id "$window" _NET_FRAME_EXTENTS | tr -d ',' |
        awk -F' = ' '{print $2}')
    echo "window at $left,$top on a ${screen} screen; with its frame" \
        "$((width + fl + fr))x$((height + ft + fb)) at $((left - fl)),$((top - ft))"
fi
