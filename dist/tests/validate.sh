#!/bin/sh
# Runs a validator: validate.sh [--silent] TOOL ARGS...
# --silent: any output also fails (groff only warns, it never fails).
# Exits 77 (the test counts as skipped) when TOOL is not installed.
silent=false
if [ "$1" = --silent ]; then
  silent=true
  shift
fi
tool=$1
if ! command -v "$tool" >/dev/null 2>&1; then
  echo "skipped: $tool is not installed (scripts/install-deps installs it)"
  exit 77
fi
if ! $silent; then
  exec "$@"
fi
output=$("$@" 2>&1) || { echo "$output"; exit 1; }
[ -z "$output" ] || { echo "$output"; exit 1; }
