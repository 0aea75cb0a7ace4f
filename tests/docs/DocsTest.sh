#!/usr/bin/env bash
# The words a user reads twice say the same thing. Each program's --help is the one source
# of its options, their ranges and defaults, and its exit codes; this checks the manual
# pages and the Markdown documents against it, and runs their command examples.
#
#   DocsTest.sh SOURCE_DIR KESTRUNE_RENDER STANDALONE
#
# - Options: the man page's OPTIONS section and --help name the same options; the
#   README's and docs/' option tables (header "| TOOL option |") name only options of
#   --help, and together every one but --help.
# - Numbers: every number in a man page entry or a table row (ranges, defaults) also
#   stands in --help's text for the same options.
# - Exit codes: the man page's EXIT STATUS and every "| TOOL exit code |" table list the
#   codes of --help's "Exit codes:" paragraph, each with the same words.
# - Examples: every kestrune-render and kestrune command in a shell block of README.md and
#   docs/*.md runs with this build's programs and exits 0.
set -euo pipefail

src=$(cd "$1" && pwd)
render=$(realpath "$2")
standalone=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
shopt -s nullglob
docs=("$src/README.md" "$src"/docs/*.md)

# --- What --help says, as records "OPTIONS<TAB>TEXT" and "CODE<TAB>TEXT". ---

# help_options HELP: one record per option line of the help text ("  --opt ARG   text"
# and its indented continuation lines).
help_options() {
  awk '
    function flush() { if (opts != "") print opts "\t" text; opts = "" }
    /^  --/ {
      flush()
      line = substr($0, 3); col = line; sub(/  .*/, "", col)
      text = line
      while (match(col, /--[a-z0-9-]+/)) { opts = opts (opts == "" ? "" : " ") substr(col, RSTART, RLENGTH); col = substr(col, RSTART + RLENGTH) }
      next
    }
    /^          / && opts != "" { text = text " " $0; next }
    { flush() }
    END { flush() }' "$1"
}

# exit_codes TEXT: "CODE<TAB>WORDS" for each item of "0 done, 1 ..., 2 ... (a, b), ..."
# (commas inside parentheses belong to the item).
exit_codes() {
  awk '{
    s = $0; depth = 0; item = ""
    for (i = 1; i <= length(s); i++) {
      c = substr(s, i, 1)
      if (c == "(") depth++
      if (c == ")") depth--
      if (c == "," && depth == 0 && substr(s, i + 1) ~ /^ [0-9] /) { print item; item = ""; i++; continue }
      item = item c
    }
    print item
  }' <<< "$1" | sed -E 's/^ *([0-9]+) +/\1\t/; s/\.$//'
}

# help_exit_codes HELP: the "Exit codes:" paragraph, as exit_codes records.
help_exit_codes() {
  local paragraph
  paragraph=$(awk '/^Exit codes:/ { on = 1; sub(/^Exit codes: */, "") } on && NF == 0 { exit } on { printf "%s ", $0 }' "$1" |
    sed -E 's/ +/ /g; s/ $//')
  [ -z "$paragraph" ] || exit_codes "$paragraph"
}

# --- What a man page says. ---

# roff_text: a man page's lines as plain words (macros, fonts and escapes removed).
roff_text() {
  sed -E 's/^\.(B|I|BR|BI|IR|RB|RI) //; s/\\f[BIRP]//g; s/\\-/-/g; s/\\e/\\/g; s/\\\(->/->/g; s/" "//g; s/"//g'
}

# man_section PAGE NAME: records "TAG<TAB>TEXT" of the .TP list in section NAME.
man_section() {
  awk -v name="$2" '
    function flush() { if (tag != "") print tag "\t" text; tag = "" }
    /^\.SH / { flush(); on = ($2 == name); next }
    !on { next }
    /^\.TP/ { flush(); want_tag = 1; next }
    /^\.(PP|P)$/ { flush(); next }
    want_tag { tag = $0; text = $0; want_tag = 0; next }
    tag != "" { text = text " " $0 }
    END { flush() }' "$1"
}

man_options() {
  man_section "$1" OPTIONS | while IFS=$'\t' read -r tag text; do
    opts=$(roff_text <<< "$tag" | grep -oE -- '--[a-z0-9-]+' | tr '\n' ' ' | sed 's/ $//')
    printf '%s\t%s\n' "$opts" "$(roff_text <<< "$text")"
  done
}

man_exit_codes() {
  man_section "$1" "EXIT" | while IFS=$'\t' read -r tag text; do
    code=$(roff_text <<< "$tag" | tr -d ' ')
    words=$(roff_text <<< "$text" | sed -E "s/^ *$code +//; s/ +/ /g; s/ $//")
    printf '%s\t%s\n' "$code" "$words"
  done
}

# --- What the Markdown documents say. ---

# md_table TOOL WHAT: rows "FIRST-CELL<TAB>SECOND-CELL" of every table whose header reads
# "| TOOL WHAT | ...", in README.md and docs/*.md.
md_table() {
  awk -v header="| $1 $2 |" '
    index($0, header) == 1 { on = 1; next }
    on && /^\|[-| ]+\|$/ { next }
    on && /^\|/ { n = split($0, cell, / \| /); sub(/^\| /, "", cell[1]); sub(/ \|$/, "", cell[2]); print cell[1] "\t" cell[2]; next }
    { on = 0 }' "${docs[@]}" | sed 's/\\|/|/g; s/`//g'
}

numbers() { grep -oE '[0-9]+(\.[0-9]+)?' | sort -u; }

# check_numbers WHERE RECORDS: each record's numbers stand in --help's text for its options.
check_numbers() {
  local where=$1 records=$2 opts text o allowed
  while IFS=$'\t' read -r opts text; do
    [ -n "$opts" ] || continue
    allowed=""
    for o in $opts; do
      allowed+=$(awk -F'\t' -v o="$o" '{ n = split($1, a, " "); for (i = 1; i <= n; i++) if (a[i] == o) print $2 }' "$work/help")$'\n'
    done
    comm -23 <(numbers <<< "$text") <(numbers <<< "$allowed") | while read -r n; do
      echo "FAIL: $where says $n for $opts; --help does not" >&2
      echo x
    done
  done <<< "$records" | grep -c x || true
}

# compare_sets WHAT A B NAME-A NAME-B: words of A missing in B and the reverse.
compare_sets() {
  local missing
  missing=$(comm -23 <(tr ' ' '\n' <<< "$2" | grep . | sort -u) <(tr ' ' '\n' <<< "$3" | grep . | sort -u) | tr '\n' ' ')
  [ -z "$missing" ] || fail "$1: in $4 but not in $5: $missing"
}

check_tool() {
  local tool=$1 program=$2 page=$3 help_opts man_opts md_opts records n before=$failures
  "$program" --help > "$work/help.txt"
  help_options "$work/help.txt" > "$work/help"
  help_opts=$(cut -f1 "$work/help" | tr '\n' ' ')
  man_opts=$(man_options "$page" | cut -f1 | tr '\n' ' ')
  compare_sets "$tool options" "$man_opts" "$help_opts" "$(basename "$page")" "--help"
  compare_sets "$tool options" "$help_opts" "$man_opts" "--help" "$(basename "$page")"
  n=$(check_numbers "$(basename "$page")" "$(man_options "$page")")
  [ "$n" -eq 0 ] || failures=$((failures + n))

  records=$(md_table "$tool" option | while IFS=$'\t' read -r cell text; do
    printf '%s\t%s %s\n' "$(grep -oE -- '--[a-z0-9-]+' <<< "$cell" | tr '\n' ' ' | sed 's/ $//')" "$cell" "$text"
  done)
  if [ -n "$records" ]; then
    md_opts=$(cut -f1 <<< "$records" | tr '\n' ' ')
    compare_sets "$tool options" "$md_opts" "$help_opts" "the Markdown option tables" "--help"
    compare_sets "$tool options" "${help_opts//--help/}" "$md_opts" "--help" "the Markdown option tables"
    n=$(check_numbers "the Markdown option table" "$records")
    [ "$n" -eq 0 ] || failures=$((failures + n))
  fi

  help_exit_codes "$work/help.txt" > "$work/codes"
  [ -s "$work/codes" ] || fail "$tool --help lists no exit codes"
  diff <(man_exit_codes "$page") "$work/codes" > /dev/null ||
    fail "$(basename "$page") EXIT STATUS differs from $tool --help:"$'\n'"$(diff <(man_exit_codes "$page") "$work/codes")"
  records=$(md_table "$tool" "exit code")
  if [ -n "$records" ]; then
    diff <(echo "$records") "$work/codes" > /dev/null ||
      fail "the Markdown exit-code table of $tool differs from --help:"$'\n'"$(diff <(echo "$records") "$work/codes")"
  fi
  [ "$failures" -ne "$before" ] ||
    echo "$tool: options (${help_opts% }) and exit codes ($(cut -f1 "$work/codes" | tr '\n' ' ' | sed 's/ $//')) agree"
}

check_tool kestrune-render "$render" "$src/render/kestrune-render.1.in"
check_tool kestrune "$standalone" "$src/plugin/kestrune.1.in"

# --- The examples: shell blocks' kestrune-render and kestrune commands, run here. ---
mkdir -p "$work/run"
examples=$(awk '
  /^```/ { block = !block; next }
  block {
    line = $0
    if (cont != "") { cont = cont " " line } else if (line ~ /^(kestrune-render|build\/render\/kestrune-render|\.\/kestrune render|kestrune) /) { cont = line } else next
    if (cont ~ /\\$/) { sub(/\\$/, "", cont); next }
    sub(/ +#.*$/, "", cont); gsub(/ +/, " ", cont); print cont; cont = ""
  }' "${docs[@]}" | sort -u)
count=0
while IFS= read -r example; do
  [ -n "$example" ] || continue
  args=$(sed -E 's#^(build/render/kestrune-render|\./kestrune render|kestrune-render|kestrune) ##' <<< "$example")
  case "$example" in kestrune\ *) program=$standalone ;; *) program=$render ;; esac
  # A WAV file the example reads is made first, from the built-in drum loop.
  for input in $(grep -oE -- '--in [^ ]+\.wav' <<< "$args" | cut -d' ' -f2); do
    [ -f "$work/run/$input" ] || "$render" --in pink-loop --seconds 4 --out "$work/run/$input" --quiet
  done
  if ! (cd "$work/run" && eval "env -u DISPLAY '$program' $args") > "$work/example.log" 2>&1; then
    fail "the example '$example' failed: $(tail -3 "$work/example.log")"
  fi
  count=$((count + 1))
done <<< "$examples"
echo "ran $count command examples from README.md and docs/"
[ "$count" -gt 0 ] || fail "found no command examples"

[ "$failures" -eq 0 ] || { echo "$failures disagreement(s)" >&2; exit 1; }
