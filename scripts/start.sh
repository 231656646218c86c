#!/usr/bin/env bash
# Builds Qorm GUI and starts it; installs the Debian packages it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQORM_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)" --target qorm-gui
exec ./build/qorm-gui
