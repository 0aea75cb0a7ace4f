#!/usr/bin/env bash
# ./kestrune as a user types it: every command refuses an option it does not know with its
# usage and exit code 2, and answers --help with its own help, before it builds, installs or
# fetches anything; build progress goes to stderr, so a command's stdout stays clean.
# Usage: EntryScriptTest.sh PATH/TO/kestrune
set -uo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Everything that would build, install or fetch is a stub that records its call; cmake and
# apt-get print on stdout, as the real ones do.
mkdir -p "$work/bin" "$work/home" "$work/juce" "$work/build/render"
for tool in cmake ctest ninja apt-get sudo xvfb-run install; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\necho "[1/1] %s progress"\n' "$tool" "$work" "$tool" > "$work/bin/$tool"
done
printf '#!/bin/sh\necho "install ok installed"\n' > "$work/bin/dpkg-query"
printf '#!/bin/sh\necho "usage: kestrune-render [options]"\n' > "$work/build/render/kestrune-render"
chmod +x "$work/bin/"* "$work/build/render/kestrune-render"

failures=0
# check CODE FRAGMENT ARGS...: exit code CODE, FRAGMENT on stdout (code 0) or on stderr
# (otherwise) with nothing on stdout, and no stub called.
check() {
  local code=$1 fragment=$2
  shift 2
  rm -f "$work/calls"
  HOME="$work/home" PATH="$work/bin:$PATH" KESTRUNE_BUILD_DIR="$work/build" \
    "$script" "$@" > "$work/stdout" 2> "$work/stderr" < /dev/null
  local status=$?
  local where="$work/stdout"
  [ "$code" -eq 0 ] || where="$work/stderr"
  local problem=""
  [ "$status" -eq "$code" ] || problem="exit code $status, expected $code"
  grep -qF -- "$fragment" "$where" || problem="$problem; '$fragment' not in $(basename "$where")"
  [ "$code" -eq 0 ] || [ ! -s "$work/stdout" ] || problem="$problem; stdout not empty"
  [ ! -e "$work/calls" ] || problem="$problem; it ran: $(tr '\n' ';' < "$work/calls")"
  if [ -n "$problem" ]; then
    echo "FAIL: ./kestrune $*: ${problem#; }"
    sed 's/^/  stdout: /' "$work/stdout"
    sed 's/^/  stderr: /' "$work/stderr"
    failures=$((failures + 1))
  fi
}

check 0 "Kestrune's single entry point" --help
check 0 "./kestrune uninstall [--system] [--purge]" help
check 2 "unknown command 'instal'" instal
check 2 "help: takes no arguments" help me
check 0 "./kestrune install [--system]" install --help
check 0 "./kestrune uninstall [--system] [--purge]" uninstall --system --help
check 2 "install: unknown option '--sytem'" install --sytem
check 2 "./kestrune install [--system]" install --sytem
check 2 "uninstall: unknown option '--sytem'" uninstall --sytem
check 2 "uninstall: unknown option '--all'" uninstall --system --purge --all
check 2 "install: unknown option '--purge'" install --purge
check 2 "demo: unexpected argument 'now'" demo now
check 2 "setup: unknown option '--force'" setup --force
check 2 "build: unknown option '--debug'" build --debug
check 2 "package: unknown option '--deb'" package --deb
check 2 "build: --arch needs an architecture" build --arch
check 2 "test: --arch: no cross build for 'riscv64'" test --arch riscv64
check 2 "test: --arch and --asan do not go together" test --arch arm64 --asan
check 2 "bench: unknown option '--arch'" bench --arch arm64
check 2 "build: --juce-dir needs an existing folder" build --juce-dir "$work/nowhere"
check 2 "build: --juce-dir needs an existing folder" build --juce-dir
check 0 "./kestrune test --tsan" test --help
check 0 "./kestrune build --asan | --tsan" build --help
check 2 "build: --arch and --tsan do not go together" build --arch arm64 --tsan
check 2 "build: --os needs a system" build --os
check 2 "package: --os: no build for 'macos' (known: windows)" package --os macos
check 2 "test: --os does not go with --arch or a sanitizer" test --os windows --asan
check 2 "build: --os windows builds with its own JUCE tree" build --os windows --juce-dir "$work/juce"
check 2 "run: unknown option '--os'" run --os windows
check 2 "test: unknown option '--asna'" test --asna
check 2 "test: -R needs a pattern" test -R
check 2 "fuzz: SECONDS is one whole number above 0, not '0'" fuzz 0
check 2 "fuzz: unexpected argument '20'" fuzz 10 20
check 2 "fuzz: unexpected argument 'ten'" fuzz ten
check 2 "bench: unknown option '--benchmark_filter=x'" bench --benchmark_filter=x
check 0 "./kestrune run [-- ARGS]" run --help
check 2 "run: unknown option '--version'" run --version
check 2 "screenshot: unexpected argument 'b'" screenshot a b
check 2 "screenshot: unknown option '--2x'" screenshot --2x

# A command that builds: the build's progress goes to stderr, the tool's answer to stdout.
HOME="$work/home" PATH="$work/bin:$PATH" KESTRUNE_BUILD_DIR="$work/build" \
  "$script" render --juce-dir "$work/juce" --help > "$work/stdout" 2> "$work/stderr" < /dev/null
if [ "$(cat "$work/stdout")" != "usage: kestrune-render [options]" ] || ! grep -q "cmake progress" "$work/stderr"; then
  echo "FAIL: ./kestrune render --help: stdout is not the tool's help alone, or the build's progress is not on stderr"
  sed 's/^/  stdout: /' "$work/stdout"
  sed 's/^/  stderr: /' "$work/stderr"
  failures=$((failures + 1))
fi

# An account that may not use sudo, on a machine that lacks a package: the command stops
# before it builds or fetches anything, naming the package and the command that installs it.
mkdir -p "$work/user-bin"
cp "$work/bin/"* "$work/user-bin/"
printf '#!/bin/sh
case "$1" in -u) echo 1000 ;; -nG) echo producer audio ;; *) exec /usr/bin/id "$@" ;; esac
' > "$work/user-bin/id"
printf '#!/bin/sh
case "$*" in *xvfb*) echo "unknown ok not-installed" ;; *) echo "install ok installed" ;; esac
' > "$work/user-bin/dpkg-query"
printf '#!/bin/sh
[ "$1" = -n ] && exit 1
echo "sudo $*" >> "%s/calls"
exit 1
' "$work" > "$work/user-bin/sudo"
chmod +x "$work/user-bin/"*
rm -f "$work/calls"
status=0
HOME="$work/home" PATH="$work/user-bin:$PATH" KESTRUNE_BUILD_DIR="$work/build" \
  "$script" demo > "$work/stdout" 2> "$work/stderr" < /dev/null || status=$?
if [ "$status" -ne 1 ] || ! grep -qF "cannot install them: xvfb" "$work/stderr" ||
  ! grep -qF "sudo apt-get install xvfb" "$work/stderr" || [ -e "$work/calls" ] || [ -s "$work/stdout" ]; then
  echo "FAIL: ./kestrune demo without sudo rights: exit $status, expected 1 with the packages and the command, nothing run"
  sed 's/^/  stderr: /' "$work/stderr"
  [ ! -e "$work/calls" ] || sed 's/^/  ran: /' "$work/calls"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "all entry-script cases passed"
exit $((failures > 0))
