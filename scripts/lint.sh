#!/usr/bin/env bash
# Static checks by hand: clang-format over every C++ file and clang-tidy over our sources, using
# the compile commands of a configured build (the dev preset by default).
# Usage: scripts/lint.sh [build-dir] [path-regex]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build/dev}
filter=${2:-'/(src|libs|tests|bench)/'}

if [ ! -f "$build_dir/compile_commands.json" ]; then
  cmake --preset dev >/dev/null
  build_dir=build/dev
fi

mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.h' '*.cpp' | grep -v '^build/')
unformatted=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  printf 'Not formatted with .clang-format:\n'; printf '  %s\n' "${unformatted[@]}"
  exit 1
fi

run-clang-tidy -quiet -p "$build_dir" -j "$(nproc)" "$filter"
