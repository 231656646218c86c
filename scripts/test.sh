#!/usr/bin/env bash
# Builds Qorm GUI with its tests and runs every test; installs the Debian packages it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --test

build=build-test
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQORM_WERROR=ON -DQORM_TESTS=ON \
  -DQORM_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

export LANG=en_US.UTF-8 WEBKIT_DISABLE_DMABUF_RENDERER=1
# The window tests need a display: start a private X server when there is none.
if [ -z "${DISPLAY:-}" ]; then
  display=":$((90 + RANDOM % 100))"
  Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
  export DISPLAY="$display"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi

cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
