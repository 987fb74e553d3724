#!/usr/bin/env bash
# Runs the file-transfer benchmark of the data client inside the sandbox, installing socat first
# when the machine lacks it.
#   bench/dataclient/transfer.sh [BUILD] [MB] [ROUNDS]      BUILD defaults to build/release
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
if ! command -v socat >/dev/null; then
  apt-get install -y -qq --no-install-recommends socat >/dev/null
fi
scripts/sandbox --keep "$PWD/$build" "$build/bin/bench_dctransfer" "${2:-100}" "${3:-5}"
