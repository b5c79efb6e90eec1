#!/bin/sh
# The menu's command as a person starts it: it runs the program in the person's data folder, and
# where something stands in the way it shows a message window instead of ending without a word.
# Usage: launcher_test.sh LAUNCHER PROGRAM_STAND_IN_PATH
set -eu
launcher=$1
stand_in=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work" "$stand_in"' EXIT
# The program stand-in says where it was started and what it was given.
printf '#!/bin/sh\necho "$(pwd) $*"\n' > "$stand_in"
chmod +x "$stand_in"
failures=0
check() { # what, expected, actual
    if [ "$2" != "$3" ]; then
        echo "FAIL: $1: expected '$2', got '$3'"
        failures=$((failures + 1))
    fi
}

home="$work/home"
mkdir "$home"
out=$(env -u XDG_DATA_HOME HOME="$home" "$launcher" --an-argument)
check "started in the default data folder" "$home/.local/share/verdict-machine --an-argument" "$out"
check "an empty record file made" "0" "$(wc -c < "$home/.local/share/verdict-machine/dat.tsx")"

# A link that leads nowhere at the data folder: a window says so, and the program is not run.
broken="$work/broken"
mkdir -p "$broken/.local/share"
ln -s "$work/nowhere" "$broken/.local/share/verdict-machine"
cat > "$work/look.sh" <<LOOK
#!/bin/sh
# The window manager first: a close asked before it runs goes nowhere.
for _ in \$(seq 100); do
    wmctrl -m > /dev/null 2>&1 && break
    sleep 0.1
done
env -u XDG_DATA_HOME HOME="$broken" "$launcher" > "$work/out" 2> "$work/err" &
launched=\$!
window=
for _ in \$(seq 100); do
    window=\$(xdotool search --onlyvisible --name '^Test\$' 2> /dev/null | head -n 1) && [ -n "\$window" ] && break
    sleep 0.1
done
echo "\${window:+shown}" > "$work/window"
# The program's icon on it, as on the program's own windows (the sizes it ships, beyond the
# one of the box's own sign).
[ -n "\$window" ] && xprop -id "\$window" _NET_WM_ICON | grep -o "Icon ([0-9]* x [0-9]*)" \
    > "$work/icon"
# Closed as a person closes it, through the window manager; asked again while it stays.
for _ in \$(seq 80); do
    kill -0 \$launched 2> /dev/null || break
    [ -n "\$window" ] && wmctrl -i -c "\$window" 2> /dev/null
    sleep 0.25
done
kill \$launched 2> /dev/null || true
wait \$launched
echo \$? > "$work/status"
LOOK
QT_QPA_PLATFORM=xcb sh "$here/../support/with_xvfb.sh" sh -c "openbox > /dev/null 2>&1 & sh '$work/look.sh'"
check "a message window shown" "shown" "$(cat "$work/window")"
check "with the program's icon" "yes" "$(grep -q "Icon (128 x 128)" "$work/icon" && echo yes)"
check "the launcher ends with a failure once it is closed" "1" "$(cat "$work/status")"
check "the program not run" "" "$(cat "$work/out")"
grep -q "стоит символическая ссылка, которая никуда не ведёт" "$work/err" \
    || { echo "FAIL: the reason: $(cat "$work/err")"; failures=$((failures + 1)); }
check "nothing made through the link" "no" "$([ -e "$work/nowhere" ] && echo yes || echo no)"

[ $failures -eq 0 ] && echo "the launcher behaves"
exit $((failures != 0))
