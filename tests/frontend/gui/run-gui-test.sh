#!/bin/sh
# run-gui-test.sh PROGRAM [ARGS...]: runs a GUI test program under its own
# X server (xvfb-run -a), with HOME, the XDG folders and TMPDIR in a scratch
# folder that goes away afterwards. Without xvfb-run the test fails.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "run-gui-test.sh: xvfb-run is missing; GUI tests cannot run" >&2
    exit 1
fi
scratch="$(mktemp -d "${TMPDIR:-/tmp}/gui-test.XXXXXX")" || exit 1
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$scratch/home" "$scratch/config" "$scratch/data" "$scratch/cache" \
         "$scratch/runtime" "$scratch/tmp" "$scratch/docs"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
       XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime" TMPDIR="$scratch/tmp" \
       XDG_DOCUMENTS_DIR="$scratch/docs"
# No accessibility bus, no settings daemon: nothing outside the scratch folder.
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory GDK_BACKEND=x11
unset DISPLAY WAYLAND_DISPLAY
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
