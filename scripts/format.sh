#!/usr/bin/env bash
# Our C and C++ sources against the repository's .clang-format.
#
#   scripts/format.sh --check   list the files that would change; fail if any
#   scripts/format.sh           rewrite them in place
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=$(command -v clang-format || true)
[[ -n "$clang_format" ]] || { echo "format: clang-format not found (scripts/setup.sh installs it)" >&2; exit 1; }

mapfile -t files < <(git ls-files -- 'audio/*' 'common/*' 'engine/*' 'launcher/*' 'tools/*' \
                       'tests/*' 'bench/*' 'fuzz/*' 'demo/*' 'docs/*' | grep -E '\.(c|cpp|h)$')

if [[ "${1:-}" == "--check" ]]; then
  changed=()
  for f in "${files[@]}"; do
    "$clang_format" --style=file "$f" | cmp -s - "$f" || changed+=("$f")
  done
  if ((${#changed[@]})); then
    printf 'format: %s\n' "${changed[@]}" >&2
    echo "format: ${#changed[@]} file(s) differ from .clang-format; 'make format' fixes them" >&2
    exit 1
  fi
  exit 0
fi
"$clang_format" --style=file -i "${files[@]}"
