#!/usr/bin/env bash
# lptmenu answers --help, --version and an argument it does not take before
# it looks for the port: under strace it opens only what the dynamic loader
# opens, asks for no I/O port access, and makes no ioctl beyond the C
# library's terminal check of its standard streams. Without arguments it
# does look, first at the parport driver's listing; the control run below
# refuses it that listing (an injected EACCES, so the program stops at its
# refusal, exit 5, and no port is touched on a machine that has one) and
# checks that the trace shows the look, so the check above can see one.
# Usage: arguments_touch_no_port.sh PROGRAM
set -euo pipefail
program=$1
if ! command -v strace >/dev/null; then
  echo "strace not found: scripts/install-deps installs it (scripts/packages.txt)" >&2
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# The calls in a trace that are not the loader's opens or a TCGETS on 0-2.
beyond_start_up() {
  grep -vE '^openat\(AT_FDCWD, "(/etc/ld\.so\.cache|/(usr/)?lib(64|32)?/[^"]*)", O_RDONLY\|O_CLOEXEC\) = ' "$1" |
    grep -vE '^ioctl\([012], TCGETS, ' || true
}

for case in "--help 0" "--version 0" "--no-such-option 64" "-h 64" "--help --version 64"; do
  expected=${case##* }
  read -ra arguments <<<"${case% *}"
  status=0
  strace -qq -o "$tmp/trace" -e trace=open,openat,ioperm,iopl,ioctl \
    "$program" "${arguments[@]}" </dev/null >"$tmp/out" 2>"$tmp/error" || status=$?
  if [[ $status -ne $expected ]]; then
    echo "FAIL: lptmenu ${arguments[*]} exited $status, expected $expected" >&2
    cat "$tmp/error" >&2
    failures=$((failures + 1))
  fi
  extra=$(beyond_start_up "$tmp/trace")
  if [[ -n $extra ]]; then
    echo "FAIL: lptmenu ${arguments[*]} went beyond answering:" >&2
    echo "$extra" >&2
    failures=$((failures + 1))
  fi
done

status=0
strace -qq -o "$tmp/control" -P /proc/sys/dev/parport -e trace=openat \
  -e inject=openat:error=EACCES "$program" </dev/null >/dev/null 2>&1 || status=$?
if [[ $status -ne 5 ]] || ! grep -q '^openat(AT_FDCWD, "/proc/sys/dev/parport"' "$tmp/control"; then
  echo "FAIL: control run: lptmenu without arguments should look at /proc/sys/dev/parport" \
    "first and stop at the refusal (exit 5); it exited $status with this trace:" >&2
  cat "$tmp/control" >&2
  failures=$((failures + 1))
fi

if [[ $failures -ne 0 ]]; then
  exit 1
fi
echo "lptmenu's answers to its arguments open no file, port or device"
