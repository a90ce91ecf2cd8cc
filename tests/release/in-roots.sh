#!/usr/bin/env bash
# The one file where nothing was set up: fresh minimal Debian 11 and 12 roots
# (debootstrap's minbase, nothing added, cached outside the clone), each used
# through a throw-away overlay, as an ordinary user (uid 4242), with the
# window on an Xvfb of this machine. Needs root.
#   in-roots.sh ONE_FILE BUILD_DIR
# BUILD_DIR is the host's build: its sample manifest and its installer, whose
# welcome page the one file's must match.
set -euo pipefail
[[ $# -eq 2 ]] || { echo "usage: $0 ONE_FILE BUILD_DIR" >&2; exit 2; }
one=$(realpath "$1") build=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
tools=$here/../../tools/release
roots=${XDG_CACHE_HOME:-$HOME/.cache}/tarvik-roots
manifest=$build/res/payload/sample/fileMd5.json
host_installer=$build/bin/TarvikInstaller
# Pixels allowed to differ from the host's welcome page (antialiasing of the
# same font without the desktop's font configuration); boxes instead of the
# Chinese texts differ in far more.
tolerance=${TARVIK_SCREENSHOT_TOLERANCE:-1500}
user=4242
[[ $(id -u) -eq 0 ]] || { echo "in-roots.sh needs root (chroot, mounts)" >&2; exit 1; }

xvfb=
cleanup() {
    [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$work"
}

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "--- $*"; }

# Waits for a condition (a command) up to SECONDS, polling.
wait_for() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.05
    done
}

start_display() {
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb=$!
    wait_for 30 test -s "$work/display" || fail "Xvfb did not start"
    display=:$(head -1 "$work/display")
    export DISPLAY=$display
    wait_for 30 xdpyinfo -display "$display" >/dev/null 2>&1 || fail "Xvfb on $display does not answer"
}

# Every file of the manifest, with its digest, in the install directory.
verify_manifest() {
    perl -MJSON::PP -MDigest::MD5 -e '
        my ($manifest, $dir) = @ARGV;
        open my $in, "<:raw", $manifest or die "$manifest: $!\n";
        my $files = JSON::PP->new->utf8(1)->decode(do { local $/; <$in> });
        my $bad = 0;
        for my $key (sort keys %$files) {
            (my $path = $key) =~ s{\\}{/}g;
            utf8::encode($path);
            open my $file, "<:raw", "$dir/$path" or do { print STDERR "missing: $path\n"; $bad++; next };
            my $digest = Digest::MD5->new->addfile($file)->hexdigest;
            if ($digest ne $files->{$key}) { print STDERR "digest differs: $path\n"; $bad++ }
        }
        print scalar(keys %$files), " files verified in $dir\n" unless $bad;
        exit($bad ? 1 : 0);
    ' "$manifest" "$1"
}

screenshot() { import -display "$display" -window "$1" "$2" 2>/dev/null; }

# Absolute error of two pictures, in pixels that differ by more than 5 %;
# pictures of different sizes differ in every pixel.
difference() {
    local count
    count=$(compare -metric AE -fuzz 5% "$1" "$2" null: 2>&1 | cut -d' ' -f1)
    if [[ $count =~ ^[0-9.]+(e\+?[0-9]+)?$ ]]; then
        printf '%.0f\n' "$count"
    else
        echo 999999999
    fi
}

# The pid's visible window, once mapped.
window_of() { timeout 60 xdotool search --sync --onlyvisible --pid "$1" 2>/dev/null | head -1; }

# The host's own build draws the reference welcome page into the file named,
# on $display.
reference_page() {
    step "host build's welcome page on $display"
    mkdir -p "$work/host"/{home,run,registry}
    chmod 700 "$work/host/run"
    env -u SUDO_USER HOME="$work/host/home" XDG_RUNTIME_DIR="$work/host/run" TARVIK_REGISTRY_DIR="$work/host/registry" \
        XDG_CONFIG_HOME="$work/host/home/.config" XDG_DATA_HOME="$work/host/home/.local/share" \
        XDG_CACHE_HOME="$work/host/home/.cache" XDG_STATE_HOME="$work/host/home/.local/state" \
        XDG_DATA_DIRS="$work/host/usr/share" XDG_CONFIG_DIRS="$work/host/etc/xdg" DISPLAY="$display" \
        "$host_installer" /DIR=/tmp/zelto-window &
    local pid=$!
    local window
    window=$(window_of "$pid") || true
    [[ -n $window ]] || fail "the host build's window did not appear"
    # Mapped a moment before painted: the same picture twice in a row, but
    # for the path field's blinking cursor.
    wait_for 30 settled "$window" "$1" || fail "the host build's window did not settle"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
}

settled() {
    local new=${2%.png}-new.png
    screenshot "$1" "$new" || return 1
    if [[ -f $2 ]] && (($(difference "$2" "$new") <= 64)); then
        rm -f "$new"
        return 0
    fi
    mv "$new" "$2"
    return 1
}

# Runs inside a private mount namespace: the root under an overlay that
# vanishes with it, then the three checks.
in_root() {
    local suite=$1 root=$2
    local merged=$work/$suite/merged
    mkdir -p "$work/$suite"/{upper,overlay-work,merged}
    mount -t overlay overlay -o "lowerdir=$root,upperdir=$work/$suite/upper,workdir=$work/$suite/overlay-work" "$merged"
    mount -t proc proc "$merged/proc"
    mkdir -p "$merged/tmp/.X11-unix"
    mount --bind /tmp/.X11-unix "$merged/tmp/.X11-unix"
    mkdir -p "$merged/home/u" "$merged/run/user/$user"
    cp "$one" "$merged/home/u/zelto-setup"
    chown -R "$user:$user" "$merged/home/u" "$merged/run/user/$user"
    chmod 700 "$merged/run/user/$user"

    # Replaces the (sub)shell it runs in, so $! of "run_user … &" is the launcher.
    run_user() {
        exec chroot --userspec="$user:$user" "$merged" env -i PATH=/usr/bin:/bin HOME=/home/u LANG=C.UTF-8 \
            XDG_RUNTIME_DIR=/run/user/$user XDG_CACHE_HOME=/home/u/.cache TARVIK_REGISTRY_DIR=/home/u/registry \
            DISPLAY="$display" "$@"
    }
    launcher_folders() { ls -A "$merged/run/user/$user" | grep '^tarvik-setup-' || true; }

    step "$suite: silent installation, on a channel patched into the one file"
    "$build/bin/tarvik-channel" set "$merged/home/u/zelto-setup" "qudao-$suite" >/dev/null
    local rc=0
    (run_user /home/u/zelto-setup /VERYSILENT /DIR=/home/u/Zelto) || rc=$?
    [[ $rc -eq 0 ]] || fail "$suite: silent installation ended with $rc"
    verify_manifest "$merged/home/u/Zelto" || fail "$suite: installed files differ from the manifest"
    [[ $(cat "$merged/home/u/Zelto/MyAppName.txt") == zelto-setup ]] || fail "$suite: MyAppName.txt"
    [[ $(cat "$merged/home/u/Zelto/user.ini") == $'[set]\r\nsrc_channel=qudao-'$suite ]] ||
        fail "$suite: user.ini does not hold the patched channel"
    grep -q "src_channel=sz:qudao-$suite" "$merged/home/u/registry/"*.ini ||
        fail "$suite: the registry does not hold the patched channel"
    [[ -z $(launcher_folders) ]] || fail "$suite: launcher folder left: $(launcher_folders)"

    step "$suite: SIGTERM to the launcher while the installer runs"
    run_user /home/u/zelto-setup /VERYSILENT /DIR=/home/u/Zelto-stopped &
    local launcher=$! installer=
    find_installer() { installer=$(pgrep -P "$launcher" | head -1); [[ -n $installer ]]; }
    wait_for 60 find_installer || fail "$suite: the installer did not start"
    # Held until the launcher has the signal, so it comes halfway, every time.
    kill -STOP "$installer"
    kill -TERM "$launcher"
    kill -CONT "$installer"
    rc=0
    wait "$launcher" || rc=$?
    [[ $rc -eq 143 ]] || fail "$suite: the launcher ended with $rc after SIGTERM, not 143"
    [[ -z $(launcher_folders) ]] || fail "$suite: launcher folder left after SIGTERM: $(launcher_folders)"
    ! kill -0 "$installer" 2>/dev/null || fail "$suite: the installer outlived the launcher"

    step "$suite: the window, against the host build's"
    run_user env ZELTO_RECORD_FILE=/home/u/launches.txt /home/u/zelto-setup /DIR=/tmp/zelto-window &
    launcher=$!
    wait_for 60 find_installer || fail "$suite: the installer did not start"
    local window
    window=$(window_of "$installer") || true
    [[ -n $window ]] || fail "$suite: no window appeared"
    local shot=$work/$suite-welcome.png
    wait_for 30 settled "$window" "$shot" || fail "$suite: the window did not settle"
    local differ
    differ=$(difference "$work/reference.png" "$shot")
    echo "$suite: $differ pixels differ from the host build's welcome page (allowed $tolerance)"
    if ((differ > tolerance)); then
        mkdir -p "$build/in-roots"
        cp "$shot" "$work/reference.png" "$build/in-roots/"
        fail "$suite: the welcome page differs from the host build's (kept in $build/in-roots)"
    fi

    step "$suite: clicked through to the finished page"
    # "立即安装" without the ticked box asks for the agreements; agreeing
    # installs, and the finished page starts the application. A click can be
    # lost while a window is being mapped, so each is repeated until it shows.
    click() { xdotool mousemove --sync --window "$1" "$2" "$3" click 1; }
    visible_windows() { xdotool search --onlyvisible --pid "$installer" 2>/dev/null || true; }
    local reminder=
    ask_to_install() {
        reminder=$(visible_windows | grep -vx "$window" | head -1)
        [[ -n $reminder ]] && return 0
        click "$window" 354 322
        return 1
    }
    agree() {
        visible_windows | grep -qx "$reminder" || return 0
        click "$reminder" 106 190
        return 1
    }
    wait_for 60 ask_to_install || fail "$suite: no agreement reminder"
    wait_for 60 agree || fail "$suite: the agreement reminder stayed"
    ended() { ! kill -0 "$launcher" 2>/dev/null; }
    wait_for 120 ended || fail "$suite: the installer did not end after the finished page"
    rc=0
    wait "$launcher" || rc=$?
    [[ $rc -eq 0 ]] || fail "$suite: the window's installation ended with $rc"
    [[ $(cat "$merged/tmp/zelto-window/MyAppName.txt") == zelto-setup ]] || fail "$suite: MyAppName.txt"
    # The sample's programs are built on this machine: where its glibc is too
    # old for them (Debian 11) the start is tried but fails.
    if (run_user /tmp/zelto-window/zeltoSdk.exe) 2>/dev/null; then
        [[ $(cat "$merged/home/u/launches.txt") == $'/tmp/zelto-window\t-installstart' ]] ||
            fail "$suite: the finished page did not start the application"
    fi
    verify_manifest "$merged/tmp/zelto-window" || fail "$suite: the window's installation differs from the manifest"
    [[ -z $(launcher_folders) ]] || fail "$suite: launcher folder left: $(launcher_folders)"
    echo "$suite: passed"
}

# A Wayland desktop: weston without a screen, with XWayland, which it starts
# when the first X client connects. Qt looks for its Wayland plugin there
# first (outside GNOME), does not find it in the bundle and takes XWayland.
# Run in a subshell: it moves DISPLAY to XWayland's. The host build's page on
# the same display is the reference (XWayland's resolution is not Xvfb's).
on_wayland() {
    step "the one file on a Wayland desktop, through XWayland"
    local run=$work/wayland/run
    mkdir -p "$run" "$work/wayland/home"
    chmod 700 "$run"
    XDG_RUNTIME_DIR=$run weston --backend=headless-backend.so --xwayland --socket=wayland-tarvik \
        --width=1280 --height=800 --idle-time=0 >"$work/wayland/weston.log" 2>&1 &
    # shellcheck disable=SC2064 # the pid is known now
    trap "kill $! 2>/dev/null && wait $! 2>/dev/null" EXIT
    xwayland_display() { grep -o 'xserver listening on display :[0-9]*' "$work/wayland/weston.log" | grep -o ':[0-9]*$'; }
    wait_for 30 xwayland_display >/dev/null || fail "weston did not offer XWayland"
    display=$(xwayland_display)
    export DISPLAY=$display
    reference_page "$work/wayland-reference.png"
    env -i PATH=/usr/bin:/bin HOME="$work/wayland/home" XDG_RUNTIME_DIR="$run" \
        XDG_CONFIG_HOME="$work/wayland/home/.config" XDG_DATA_HOME="$work/wayland/home/.local/share" \
        XDG_CACHE_HOME="$work/wayland/home/.cache" XDG_STATE_HOME="$work/wayland/home/.local/state" \
        XDG_DATA_DIRS="$work/wayland/usr/share" XDG_CONFIG_DIRS="$work/wayland/etc/xdg" \
        TARVIK_REGISTRY_DIR="$work/wayland/registry" LANG=C.UTF-8 \
        XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE WAYLAND_DISPLAY=wayland-tarvik DISPLAY="$display" \
        "$one" /DIR=/tmp/zelto-wayland 2>"$work/wayland/installer.log" &
    local launcher=$! installer= window
    find_installer() { installer=$(pgrep -P "$launcher" | head -1); [[ -n $installer ]]; }
    wait_for 60 find_installer || fail "the one file did not start its installer: $(cat "$work/wayland/installer.log")"
    window=$(window_of "$installer") || true
    [[ -n $window ]] || fail "no window on XWayland: $(cat "$work/wayland/installer.log")"
    local shot=$work/wayland-welcome.png differ
    wait_for 30 settled "$window" "$shot" || fail "the window on XWayland did not settle"
    differ=$(difference "$work/wayland-reference.png" "$shot")
    echo "wayland: $differ pixels differ from the host build's welcome page (allowed $tolerance)"
    kill "$launcher"
    wait "$launcher" 2>/dev/null || true
    ((differ <= tolerance)) || fail "the welcome page on XWayland differs from the host build's"
}

# The second half, started by the first inside a private mount namespace.
if [[ ${TARVIK_IN_ROOT:-} ]]; then
    display=$TARVIK_IN_ROOT_DISPLAY work=$TARVIK_IN_ROOT_WORK
    export DISPLAY=$display
    in_root "$TARVIK_IN_ROOT" "$roots/$TARVIK_IN_ROOT-bare"
    exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-in-roots.XXXXXX")
trap cleanup EXIT
start_display
reference_page "$work/reference.png"
(on_wayland)
for suite in bullseye bookworm; do
    "$tools/debian-root.sh" "$suite" "$roots/$suite-bare"
    # The root's lock, shared, keeps debian-root.sh from remaking it meanwhile.
    TARVIK_IN_ROOT=$suite TARVIK_IN_ROOT_DISPLAY=$display TARVIK_IN_ROOT_WORK=$work \
        flock -s "$roots/$suite-bare.lock" unshare -m --propagation private -- "$0" "$one" "$build"
done
echo "the one file passed in every root"
