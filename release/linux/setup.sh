#!/bin/sh
# The Linux setup program's own work, run by the self-extracting archive from the
# folder it unpacked into (the program, its menu entry, its icon and VERSION).
#
# It installs for the user who runs it, never system-wide: the program goes to
# ~/.local/bin (or where an earlier setup put it, or /DIR=FOLDER/bin), the menu
# entry and the icon where the desktop looks for the user's own. What it placed is
# written down, so that a later run finds the place again and /UNINSTALL removes
# exactly that. Each file is copied beside its final name and renamed over it: a
# running copy keeps its old file, and a setup that stops half-way leaves either
# the old file or the new one, never a mix.
#
# Switches, the ones the app's self-update passes among them:
#   /SILENT, /SUPPRESSMSGBOXES  print nothing but errors (it never asks anything)
#   /NORESTART                  accepted; nothing here needs a restart
#   /CLOSEAPPLICATIONS          wait (at most a minute, then ask it to end) until
#                               the installed program has quit, then replace it
#   /RELAUNCH                   start the installed program when done
#   /DIR=FOLDER                 install under FOLDER instead (FOLDER/bin/ruzaviz)
#   /UNINSTALL                  remove everything an earlier setup placed
set -eu

here=$(cd "$(dirname "$0")" && pwd)
version=$(cat "$here/VERSION")
name="OSKEL AUDIO Ruzaviz"

silent=0
close=0
relaunch=0
uninstall=0
dir=""
for arg in "$@"; do
    case "$arg" in
        /SILENT | /SUPPRESSMSGBOXES) silent=1 ;;
        /NORESTART) ;;
        /CLOSEAPPLICATIONS) close=1 ;;
        /RELAUNCH) relaunch=1 ;;
        /UNINSTALL) uninstall=1 ;;
        /DIR=*) dir=${arg#/DIR=} ;;
        *)
            echo "setup: unknown switch: $arg" >&2
            echo "setup: switches: /SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /RELAUNCH /DIR=FOLDER /UNINSTALL" >&2
            if [ -n "${OSKEL_SETUP_SIGN:-}" ]; then
                printf 'failed: unknown switch: %s\n' "$arg" > "$OSKEL_SETUP_SIGN.part" 2> /dev/null &&
                    mv -f "$OSKEL_SETUP_SIGN.part" "$OSKEL_SETUP_SIGN" 2> /dev/null || true
            fi
            exit 2
            ;;
    esac
done

say() {
    if [ "$silent" -eq 0 ]; then
        printf '%s\n' "$*"
    fi
}

# The app that started us (it sets OSKEL_SETUP_SIGN) quits only once this file says
# "started", and stays with a message when it says why not or never appears. Written
# once, beside its name and then renamed, so the app never reads half a line.
sign() {
    if [ -n "${OSKEL_SETUP_SIGN:-}" ]; then
        printf '%s\n' "$1" > "$OSKEL_SETUP_SIGN.part" 2> /dev/null &&
            mv -f "$OSKEL_SETUP_SIGN.part" "$OSKEL_SETUP_SIGN" 2> /dev/null || true
        OSKEL_SETUP_SIGN=""
    fi
}

fail() {
    printf 'setup: %s\n' "$*" >&2
    sign "failed: $*"
    exit 1
}

[ -n "${HOME:-}" ] || fail "HOME is not set, so there is no place to install for you"
data=${XDG_DATA_HOME:-$HOME/.local/share}
case "$data" in /*) ;; *) data=$HOME/.local/share ;; esac
record_folder="$data/OSKEL AUDIO"
record="$record_folder/ruzaviz-setup.txt"

# The record: "prefix=FOLDER" and one "file=PATH" per file placed. Paths come from
# this user's own folders; one holding a line break cannot be written down, so it
# is refused before anything is placed.
recorded_prefix=""
recorded_files=""
recorded_folders=""
if [ -f "$record" ]; then
    recorded_prefix=$(sed -n 's/^prefix=//p' "$record" | head -n 1)
    recorded_files=$(sed -n 's/^file=//p' "$record")
    recorded_folders=$(sed -n 's/^folder=//p' "$record")
fi
# Folders this setup creates, so that an uninstall can take them away again if
# nothing else has moved in.
created_folders=$recorded_folders

if [ -n "$dir" ]; then
    # Relative to where the setup program was started, not to the folder it unpacked into.
    case "$dir" in /*) ;; *) dir=${USER_PWD:-$(pwd)}/$dir ;; esac
    prefix=$dir
elif [ -n "$recorded_prefix" ]; then
    prefix=$recorded_prefix
else
    prefix=$HOME/.local
fi
case "$prefix$data" in *'
'*) fail "a folder name holds a line break" ;;
esac

program="$prefix/bin/ruzaviz"
# The program's load check runs this beside it.
probe="$prefix/bin/ruzaviz-vst3-probe"
entry="$data/applications/ruzaviz.desktop"
icon="$data/icons/hicolor/256x256/apps/ruzaviz.png"

# Process ids of this user's running copies of the installed program. A replaced
# program's link reads "PATH (deleted)", and it is still the old copy running.
running_copies() {
    for exe in /proc/[0-9]*/exe; do
        target=$(readlink "$exe" 2>/dev/null) || continue
        if [ "$target" = "$1" ] || [ "$target" = "$1 (deleted)" ]; then
            pid=${exe#/proc/}
            pid=${pid%/exe}
            [ "$pid" = "$$" ] || printf '%s\n' "$pid"
        fi
    done
    return 0
}

# Waits until no copy of the program runs, a minute at most by the clock (a look
# through every process is slow on a busy machine, so counting rounds would stretch
# it): first for it to quit by itself (the app quits a moment after starting us),
# then, for the last ten seconds, asks what is left to end.
wait_for_exit() {
    started=$(date +%s)
    asked=0
    while [ -n "$(running_copies "$1")" ]; do
        waited=$(($(date +%s) - started))
        if [ "$waited" -ge 60 ]; then
            say "Ruzaviz did not end; the new version starts the next time you open it."
            return 0
        fi
        if [ "$waited" -ge 50 ] && [ "$asked" -eq 0 ]; then
            say "Ruzaviz is still running after 50 seconds; asking it to end."
            running_copies "$1" | xargs -r kill -TERM 2>/dev/null || true
            asked=1
        fi
        sleep 0.2
    done
}

write_record() {
    mkdir -p "$record_folder"
    part="$record.part-$$"
    {
        printf 'prefix=%s\n' "$prefix"
        printf 'version=%s\n' "$version"
        for f in "$program" "$probe" "$entry" "$icon"; do
            printf 'file=%s\n' "$f"
        done
        printf '%s\n' "$created_folders" | sort -u | while IFS= read -r d; do
            [ -z "$d" ] || printf 'folder=%s\n' "$d"
        done
    } > "$part" || {
        rm -f "$part"
        fail "couldn't write $record"
    }
    mv -fT "$part" "$record" || {
        rm -f "$part"
        fail "couldn't write $record"
    }
}

make_folder() {
    missing=""
    d=$1
    while [ ! -d "$d" ] && [ "$d" != / ]; do
        missing="$d
$missing"
        d=$(dirname "$d")
    done
    mkdir -p "$1" || fail "couldn't create $1"
    created_folders="$created_folders
$missing"
}

# Copies beside the destination, then renames over it.
place() {
    source=$1
    destination=$2
    mode=$3
    folder=$(dirname "$destination")
    make_folder "$folder"
    part="$folder/.$(basename "$destination").setup-$$"
    if ! cp "$source" "$part" || ! chmod "$mode" "$part" || ! mv -fT "$part" "$destination"; then
        rm -f "$part"
        fail "couldn't write $destination"
    fi
}

# An Exec value: the path in double quotes with these four escaped inside them, a "%"
# doubled (a single one starts a field code), then a backslash doubled again, as every
# string value of a desktop entry escapes it.
desktop_exec_quoted() {
    printf '"%s"' "$(printf '%s' "$1" | sed 's/[\\"`$]/\\&/g')" | sed -e 's/%/%%/g' -e 's/\\/\\\\/g'
}

# Any other string value: a backslash doubled.
desktop_string() {
    printf '%s' "$1" | sed 's/\\/\\\\/g'
}

# Only a file of a name this setup places is ever removed, whatever the record says.
remove_placed() {
    case "$1" in
        /*/bin/ruzaviz | /*/bin/ruzaviz-vst3-probe | /*/applications/ruzaviz.desktop | /*/apps/ruzaviz.png) rm -f "$1" ;;
    esac
}

refresh_desktop() {
    if command -v update-desktop-database > /dev/null 2>&1; then
        update-desktop-database -q "$data/applications" 2> /dev/null || true
    fi
}

if [ "$uninstall" -eq 1 ]; then
    if [ ! -f "$record" ]; then
        say "$name is not installed for you; nothing to remove."
        exit 0
    fi
    old_program="$recorded_prefix/bin/ruzaviz"
    if [ -n "$(running_copies "$old_program")" ]; then
        [ "$close" -eq 1 ] || fail "Ruzaviz is running; close it and try again"
        wait_for_exit "$old_program"
    fi
    printf '%s\n' "$recorded_files" | while IFS= read -r f; do
        remove_placed "$f"
    done
    rm -f "$record"
    rmdir "$record_folder" 2> /dev/null || true
    # Deepest first; a folder that holds anything else stays.
    printf '%s\n' "$recorded_folders" | awk '{ print length($0) "\t" $0 }' | sort -rn | cut -f 2- |
        while IFS= read -r d; do
            [ -z "$d" ] || rmdir "$d" 2> /dev/null || true
        done
    refresh_desktop
    say "Removed $name from $recorded_prefix."
    exit 0
fi

for f in ruzaviz ruzaviz-vst3-probe ruzaviz.desktop ruzaviz.png; do
    [ -f "$here/$f" ] || fail "this setup program is damaged ($f is missing)"
done

me=$(id -u)
my_group=$(id -g)

# A folder that another user can write to, or a link another user made, on the way
# to where the program goes would let them put their own program in its place. Our
# own and the system's (root's) are trusted; a folder others can write only on the
# way there and with the sticky bit (as /tmp), where nobody moves what is ours: not
# the deepest one that exists, where what we create next might be made first by
# someone else.
check_one() {
    info=$(stat -c '%u %g %a' -- "$1") || fail "couldn't look at $1"
    owner=${info%% *}
    rest=${info#* }
    group=${rest%% *}
    mode=${rest#* }
    if [ "$owner" != "$me" ] && [ "$owner" != 0 ]; then
        fail "$1 belongs to another user, so nothing is installed in $2"
    fi
    [ -L "$1" ] && return 0
    if [ $((0$mode & 2)) -ne 0 ] && { [ "$3" = deepest ] || [ $((0$mode & 01000)) -eq 0 ]; }; then
        fail "other users can write to $1, so nothing is installed in $2"
    fi
    if [ $((0$mode & 020)) -ne 0 ] && [ "$group" != "$my_group" ]; then
        fail "another group can write to $1, so nothing is installed in $2"
    fi
}

check_path() {
    p=$1
    where=deepest
    while :; do
        if [ -e "$p" ] || [ -L "$p" ]; then
            check_one "$p" "$1" "$where"
            where=above
        fi
        [ "$p" != / ] || break
        p=$(dirname "$p")
    done
}

# The folder must be one we may write to: the deepest part of it that exists already
# takes a file (the shell's own test answers yes for root whatever the folder says).
check_writable() {
    d=$1
    while [ ! -e "$d" ] && [ ! -L "$d" ]; do
        d=$(dirname "$d")
    done
    trial=""
    [ -d "$d" ] && trial=$(mktemp "$d/.ruzaviz-setup-trial.XXXXXX" 2> /dev/null) || trial=""
    [ -n "$trial" ] || fail "can't write to $d, so nothing is installed in $1"
    rm -f "$trial"
}

for folder in "$prefix/bin" "$(dirname "$entry")" "$(dirname "$icon")" "$record_folder"; do
    check_path "$folder"
    # And where its links lead: the same rules for the folders actually reached.
    existing=$folder
    while [ ! -e "$existing" ] && [ "$existing" != / ]; do
        existing=$(dirname "$existing")
    done
    resolved=$(readlink -f -- "$existing") || fail "couldn't look at $existing"
    [ "$resolved" = "$existing" ] || check_path "$resolved"
    check_writable "$folder"
done

# Unpacked, and what it needs is in reach: the app that started us may quit now.
sign started

if [ -n "$(running_copies "$program")" ]; then
    if [ "$close" -eq 1 ]; then
        say "Waiting for Ruzaviz to quit..."
        wait_for_exit "$program"
    else
        say "Ruzaviz is running; the new version starts the next time you open it."
    fi
fi

# The entry names the program and the icon by their full paths, so the menu finds
# both wherever they were put.
entry_source="$here/ruzaviz.desktop.part"
sed -e "s|^Exec=.*|Exec=$(desktop_exec_quoted "$program" | sed 's/[|&\\]/\\&/g')|" \
    -e "s|^Icon=.*|Icon=$(desktop_string "$icon" | sed 's/[|&\\]/\\&/g')|" \
    "$here/ruzaviz.desktop" > "$entry_source"

# The probe after the program: a program that cannot be replaced leaves nothing new beside it.
place "$here/ruzaviz" "$program" 755
place "$here/ruzaviz-vst3-probe" "$probe" 755
place "$here/ruzaviz.png" "$icon" 644
place "$entry_source" "$entry" 644
write_record

# Files of an earlier setup elsewhere (an install moved with /DIR=) go.
printf '%s\n' "$recorded_files" | while IFS= read -r f; do
    case "$f" in
        "$program" | "$probe" | "$entry" | "$icon") ;;
        *) remove_placed "$f" ;;
    esac
done
refresh_desktop

say "Installed $name $version:"
say "  program     $program"
say "  menu entry  $entry"
say "  icon        $icon"
case ":${PATH:-}:" in
    *":$prefix/bin:"*) ;;
    *) say "($prefix/bin is not on your PATH; the menu entry starts it all the same.)" ;;
esac

if [ "$relaunch" -eq 1 ]; then
    # Detached and in a session of its own, so it outlives this setup and the
    # archive's clean-up of the folder we run from.
    cd /
    setsid -f "$program" < /dev/null > /dev/null 2>&1 || fail "couldn't start $program"
fi
