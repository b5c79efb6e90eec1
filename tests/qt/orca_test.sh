#!/bin/sh
# What the Orca screen reader says as a person uses the Qt windows by keyboard alone: the program
# and Orca on a display of their own with a private session bus and the accessibility bus, keys
# typed with xdotool, and Orca's speech read from its debug log (speech itself is off: the log
# has every text it would speak).
# Usage: orca_test.sh PROGRAM
set -u
program=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
if ! /usr/bin/python3 -c 'import pyatspi' 2> /dev/null; then
    echo "no AT-SPI client here (python3-pyatspi): skipped"
    exit 77
fi
for tool in orca xdotool openbox /usr/libexec/at-spi-bus-launcher; do
    if ! command -v "$tool" > /dev/null 2>&1; then
        echo "no $tool here: skipped"
        exit 77
    fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/home"
# One known person: 57% for Petrov Ivan Sergeevich, born on the picker's first date.
printf 'Petrov Ivan Sergeevich 16:26:01 57\r\n' > "$work/dat.tsx"
cat > "$work/session.sh" <<SESSION
openbox > /dev/null 2>&1 &
/usr/libexec/at-spi-bus-launcher --launch-immediately > /dev/null 2>&1 &
sleep 0.5
# Orca writes its log in blocks to a file, but line by line to a terminal: run on one (script
# copies it to the log as it comes), so that the test can wait for what Orca says.
HOME="$work/home" script -qfec "orca --replace --disable speech --disable braille \
    --debug-file=/dev/stdout" "$work/orca.log" > "$work/orca.out" 2>&1 &
orca=\$!
# Until both are on the accessibility bus.
on_bus() {
    /usr/bin/python3 - "\$1" <<'WAIT'
import sys, time
import pyatspi
for _ in range(200):
    desktop = pyatspi.Registry.getDesktop(0)
    names = [desktop.getChildAtIndex(i).name for i in range(desktop.childCount)]
    if sys.argv[1] in names:
        sys.exit(0)
    time.sleep(0.05)
sys.exit(1)
WAIT
}
on_bus orca
cd "$work"
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$program" > "$work/program.log" 2>&1 &
program=\$!
on_bus Test
# After each key, until Orca has taken it up and then fallen silent: it logs every event it
# handles and all it says. A loaded machine makes both later, never skipped.
settle() {
    before=\$1
    for _ in \$(seq 200); do
        [ "\$(wc -c < "$work/orca.log")" -gt "\$before" ] && break
        sleep 0.05
    done
    quiet=0
    while [ \$quiet -lt 6 ]; do
        size=\$(wc -c < "$work/orca.log")
        sleep 0.1
        if [ "\$(wc -c < "$work/orca.log")" -eq "\$size" ]; then quiet=\$((quiet + 1)); else quiet=0; fi
    done
}
settle 0 # the window is shown and Orca has said where the keyboard is
keys() { before=\$(wc -c < "$work/orca.log"); xdotool "\$@"; settle "\$before"; }
keys key Return          # the keyboard on the empty surname, already the first one missing
keys type Petrov
keys key Tab             # into the empty name
keys type Ivan
keys key Tab
keys type Sergeevich
keys key Tab
keys type 31022000       # no such date
keys key Tab             # leaves the picker: the date is refused
keys key Tab             # into the answers
keys key space
keys key Return          # the verdict
keys key Escape
# Orca writes out its log as it ends; one caught busy on a loaded machine may not end on the
# first word, and a test must never hang on it.
kill -INT \$orca
for _ in \$(seq 100); do kill -0 \$orca 2> /dev/null || break; sleep 0.1; done
kill -KILL \$orca 2> /dev/null
wait \$orca
kill \$program %2 %1 2> /dev/null
SESSION
sh "$here/../support/with_xvfb.sh" dbus-run-session -- sh "$work/session.sh" 2> /dev/null
sed -n "s/^[0-9:.]* - SPEECH OUTPUT: '\(.*\)' *{.*/\1/p" "$work/orca.log" > "$work/said"

failures=0
# All it said in order, one utterance after another on one line.
transcript=$(tr '\n' '|' < "$work/said")
said() {
    if echo "$transcript" | grep -qF -- "$2"; then
        echo "ok: $1"
    else
        echo "FAIL: $1: never said \"$2\""
        failures=$((failures + 1))
    fi
}
said "a press with the keyboard already on the missing input says so" \
    "Введите вашу фамилию: не заполнено"
said "the first Tab into an empty input names it and says it is missing" \
    "Введите ваше имя: text.|не заполнено."
said "the patronymic, too" "Введите ваше отчество:"
said "a refused date is said as it is refused" "Такой даты нет: 31.02.2000."
said "the answers are a group named by their question" "Выберите нужный тест:|Гений."
said "the verdict, figure included" "Petrov Ivan Sergeevich гений 57%"
opening=$(grep -o "Вероятность того, что" "$work/said" | wc -l)
figure=$(grep -o "57%" "$work/said" | wc -l)
if [ "$opening" -eq 1 ] && [ "$figure" -eq 1 ]; then
    echo "ok: the verdict is heard once"
else
    echo "FAIL: the verdict's opening heard $opening times, its figure $figure times"
    failures=$((failures + 1))
fi
if [ $failures -ne 0 ]; then
    echo "Orca said:"
    sed 's/^/    /' "$work/said"
fi
exit $((failures != 0))
