#!/usr/bin/env bash
# The interactive shell in a real terminal: tmux runs it in a pane, keys go in with send-keys
# and the screen is read back with capture-pane. Typing, line editing, history recall and
# search, Ctrl-C, Ctrl-D, errors that leave the session running, the external editor, the
# history file across two sessions, and the terminal settings after every way out.
#   repl_tmux.sh MORVITH
set -euo pipefail
bin=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/morvith-repl-tmux.XXXXXX")
# Each session gets a tmux server of its own, on a private socket.
sock=
export LC_ALL=C.UTF-8
tmx() { tmux -u -S "$sock" -f /dev/null "$@"; }
cleanup() {
  for sock in "$work"/*.sock; do
    [[ -S $sock ]] && tmx kill-server >/dev/null 2>&1 || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/tmp"

fail() {
  echo "FAIL: $*"
  echo "---- screen ----"
  tmx capture-pane -p -S - -t repl || true
  exit 1
}

cat > "$work/editor.sh" <<'SH'
#!/bin/sh
printf 'var fromEditor = 500\nfromEditor * 2\n' > "$1"
SH
cat > "$work/failing.sh" <<'SH'
#!/bin/sh
exit 1
SH
# Runs one session in the pane and records the terminal settings around it.
cat > "$work/session.sh" <<SH
#!/bin/bash
stty -g > "\$1.before"
(
  echo "\$BASHPID" > "\$1.pid"
  exec env HOME="$work/home" TMPDIR="$work/tmp" EDITOR="$work/editor.sh" NO_COLOR=1 "$bin" -r
)
echo "status=\$?" > "\$1.status"
stty -g > "\$1.after"
echo SESSION-END
exec sleep 300
SH
chmod +x "$work"/*.sh

screen() { tmx capture-pane -p -S - -t repl | sed 's/[[:space:]]*$//'; }
# The last non-empty row of the visible screen.
last_row() { tmx capture-pane -p -t repl | sed 's/[[:space:]]*$//' | grep -v '^$' | tail -n 1; }
count() { screen | grep -cxF -- "$1" || true; }

# Polls until check_fn succeeds or ten seconds have passed.
wait_until() {
  local what=$1
  shift
  local deadline=$((SECONDS + 10))
  until "$@"; do
    ((SECONDS < deadline)) || fail "timed out waiting for $what"
    sleep 0.05
  done
}
row_is() { [[ $(last_row) == "$1" ]]; }
count_above() { (($(count "$1") > $2)); }
has_file() { [[ -f $1 ]]; }

wait_prompt() { wait_until "the prompt" row_is "morvith →"; }
keys() { tmx send-keys -t repl "$@"; }
type_text() { [[ -z $1 ]] || tmx send-keys -t repl -l -- "$1"; }
expect_row() { wait_until "the row '$1'" row_is "$1"; }
# Types a line, presses Enter, and waits for one more row that reads `want` and the prompt.
run_line() {
  local before
  before=$(count "$2")
  type_text "$1"
  keys Enter
  wait_until "output '$2' of '$1'" count_above "$2" "$before"
  wait_prompt
}

start_session() {
  [[ -z $sock ]] || tmx kill-server >/dev/null 2>&1 || true
  sock=$work/$1.sock
  tmx new-session -d -s repl -x 120 -y 50 "$work/session.sh $work/$1"
  wait_prompt
}
end_session() {
  wait_until "the end of session $1" has_file "$work/$1.after"
  [[ $(cat "$work/$1.before") == $(cat "$work/$1.after") ]] ||
    fail "terminal settings changed by session $1"
}

# ---- First session ------------------------------------------------------------------------
start_session one
run_line 'var word = "héllo"' 'morvith → var word = "héllo"'
run_line 'word + "!"' 'héllo!'

# Up and Down walk the recall list; the oldest entry stays at the top.
keys Up
expect_row 'morvith → word + "!"'
keys Up Up
expect_row 'morvith → var word = "héllo"'
keys Down
expect_row 'morvith → word + "!"'
keys Down
wait_prompt

# Home and End move the cursor without leaving anything behind in the line.
type_text '50 + 1'
keys Home
type_text '1'
keys End
type_text '0'
expect_row 'morvith → 150 + 10'
run_line '' '160'

# Left and Right by characters, Home then Right.
type_text '"abd"'
keys Left Left
type_text 'c'
run_line '' 'abcd'
type_text '"xz"'
keys Home Right Right
type_text 'y'
run_line '' 'xyz'

# Backspace removes whole multi-byte characters.
type_text '"€—éa"'
keys Left Left BSpace BSpace
expect_row 'morvith → "€a"'
run_line '' '€a'

# Ctrl-C drops the typed line and leaves the session running.
type_text 'discard me'
keys C-c
wait_prompt
run_line '"kept"' 'kept'
[[ $(count 'morvith → discard me') == 1 ]] || fail "the dropped line is not shown once"

# A failing block is reported, at its line, and the next one runs.
run_line '1 / 0' 'RUNTIME ERROR ERROR: division by zero'
run_line 'var xs = [1, 2]' 'morvith → var xs = [1, 2]'
run_line 'xs[5]' '    • 1:1  ERROR: index out of bounds: 5'
[[ $(count 'in <unknown>:') == 0 ]] || fail "a shell error reported without its place"
run_line '6 * 7' '42'

# Ctrl-C while a block runs stops that block (and the tasks it started) and keeps the session:
# bindings, history and the terminal. Each block says it runs before the key is sent, so the
# key reaches it as the interrupt and not the line editor.
interrupt_block() {
  local before said
  before=$(count 'Interrupted')
  said=$(count "$2")
  type_text "$1"
  keys Enter
  wait_until "'$2' from '$1'" count_above "$2" "$said"
  keys C-c
  wait_until "the notice after '$1'" count_above 'Interrupted' "$before"
  wait_prompt
}
run_line 'var spins = 0' 'morvith → var spins = 0'
interrupt_block 'fmt.Println("spinning"); for true { spins++ }' 'spinning'
run_line 'spins > 0' 'true'
run_line 'word' 'héllo'
interrupt_block 'fmt.Println("sleeping"); sleep(600000)' 'sleeping'
run_line 'func spin() int { for true { spins++ }; return 0 }' 'morvith → func spin() int { for true { spins++ }; return 0 }'
interrupt_block 'var t1 = do spin(); var t2 = do spin(); fmt.Println("awaiting"); await(t1)' 'awaiting'
run_line 'var before = spins; sleep(300); spins == before' 'true'
keys Up Up
expect_row 'morvith → var t1 = do spin(); var t2 = do spin(); fmt.Println("awaiting"); await(t1)'
keys C-c
wait_prompt

# Ctrl-R finds the newest entry containing the term.
keys C-r
wait_until "the search prompt" row_is "search:"
type_text 'HÉLLO'
keys Enter
expect_row 'morvith → var word = "héllo"'
keys C-c
wait_prompt

# The external editor: a block written in it runs; an editor that fails is reported and its
# file stays.
run_line ':edit' '1000'
run_line 'import "os"' 'morvith → import "os"'
run_line "os.Setenv(\"EDITOR\", \"$work/failing.sh\")" "morvith → os.Setenv(\"EDITOR\", \"$work/failing.sh\")"
run_line ':edit' 'Error opening editor: exit status 1'
left=$(find "$work/tmp" -name 'morvith-repl-*.mrv' | wc -l)
[[ $left == 1 ]] || fail "expected the failed editor's file to stay, found $left files"

# A block over several lines, then a line holding a typed backslash-n.
type_text 'func f() int {'
keys Enter
wait_until "the continuation prompt" row_is "        …"
type_text '    return 31337'
keys Enter
wait_until "the continuation prompt" row_is "        …"
type_text '}'
keys Enter
wait_prompt
run_line 'var s = "x\ny"' 'morvith → var s = "x\ny"'

# Ctrl-D ends the session without a farewell.
type_text 'lost'
keys C-d
end_session one
grep -qx 'status=0' "$work/one.status" || fail "session one: $(cat "$work/one.status")"
[[ $(count 'Goodbye!') == 0 ]] || fail "Ctrl-D said goodbye"

hist=$work/home/.morvith_history
[[ $(stat -c %a "$hist") == 600 ]] || fail "history file mode $(stat -c %a "$hist")"
grep -qxF 'func f() int {\n    return 31337\n}' "$hist" || fail "two-line block not stored on one line"
grep -qxF 'var s = "x\\ny"' "$hist" || fail "typed backslash-n not stored escaped"

# ---- Second session: the history comes back as it was typed -------------------------------
start_session two
keys Up
expect_row 'morvith → var s = "x\ny"'
keys Up
expect_row '}'
screen | grep -qxF 'morvith → func f() int {' || fail "recalled block does not start on the prompt row"
keys Enter
wait_prompt
run_line 'f()' '31337'
type_text 'exit'
keys Enter
wait_until "the farewell" count_above 'Goodbye!' 0
end_session two
grep -qx 'status=0' "$work/two.status" || fail "session two: $(cat "$work/two.status")"

# ---- Third session: a signal while the terminal is raw -------------------------------------
start_session three
type_text 'half typed'
expect_row 'morvith → half typed'
kill -TERM "$(cat "$work/three.pid")"
end_session three
grep -qx 'status=143' "$work/three.status" || fail "session three: $(cat "$work/three.status")"

echo "ok"
