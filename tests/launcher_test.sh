#!/bin/sh
# The menu's command: it runs the program in the person's data folder, making the folder and
# an empty record file on the first start only, and never writes over or through what is there.
# Usage: launcher_test.sh LAUNCHER_TEMPLATE
set -eu
template=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The program stand-in says where it was started and what it was given.
cat > "$work/program" <<'STUB'
#!/bin/sh
echo "$(pwd) $*"
STUB
chmod +x "$work/program"
sed "s|@VERDICT_PROGRAM@|$work/program|" "$template" > "$work/verdict-machine"
failures=0
check() { # what, expected, actual
    if [ "$2" != "$3" ]; then
        echo "FAIL: $1: expected '$2', got '$3'"
        failures=$((failures + 1))
    fi
}

home="$work/home"
mkdir "$home"
out=$(env -u XDG_DATA_HOME HOME="$home" sh "$work/verdict-machine" --an-argument)
check "started in the default data folder" "$home/.local/share/verdict-machine --an-argument" "$out"
check "an empty record file made" "0" "$(wc -c < "$home/.local/share/verdict-machine/dat.tsx")"

printf 'Petrov Ivan Sergeevich 16:26:01 57\r\n' > "$home/.local/share/verdict-machine/dat.tsx"
env -u XDG_DATA_HOME HOME="$home" sh "$work/verdict-machine" > /dev/null
check "records kept on a later start" "36" "$(wc -c < "$home/.local/share/verdict-machine/dat.tsx")"

out=$(XDG_DATA_HOME="$work/data" HOME="$home" sh "$work/verdict-machine")
check "XDG_DATA_HOME followed" "$work/data/verdict-machine " "$out"
out=$(cd "$work" && XDG_DATA_HOME=relative HOME="$home" sh "$work/verdict-machine")
check "a relative XDG_DATA_HOME ignored" "$home/.local/share/verdict-machine " "$out"

# A link at the name that leads nowhere: nothing is created through it.
mkdir -p "$work/linked/verdict-machine"
ln -s "$work/elsewhere" "$work/linked/verdict-machine/dat.tsx"
XDG_DATA_HOME="$work/linked" HOME="$home" sh "$work/verdict-machine" > /dev/null
check "nothing made through a dangling link" "no" "$([ -e "$work/elsewhere" ] && echo yes || echo no)"

[ $failures -eq 0 ] && echo "the launcher behaves"
exit $((failures != 0))
