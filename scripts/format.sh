#!/usr/bin/env bash
# Checks the C++ sources against the checked-in .clang-format, or rewrites them to match.
#
#   scripts/format.sh [--check] [file ...]   lists the files that differ; exits 1 if any do
#   scripts/format.sh --fix [file ...]       rewrites them in place
#
# Without files: every C++ file (.cpp .hpp .h .cc) git knows under src/ tests/ bench/ fuzz/
# tools/, tracked or new (not ignored).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

mode=check
case "${1:-}" in
  --check) shift ;;
  --fix) mode=fix; shift ;;
  -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
  -*) echo "format.sh: unknown option $1 (use --check or --fix)" >&2; exit 2 ;;
esac

# The style is pinned to Debian 12's clang-format 14: other versions break lines differently.
format=$(command -v clang-format-14 || command -v clang-format || true)
[ -n "$format" ] || { echo "format.sh: clang-format is not installed (scripts/deps.sh installs it)" >&2; exit 2; }

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  while IFS= read -r -d '' f; do
    [ -f "$f" ] && files+=("$f")  # a tracked file deleted in the working tree is skipped
  done < <(git ls-files -z --cached --others --exclude-standard -- src tests bench fuzz tools |
           grep -zE '\.(cpp|hpp|h|cc)$' | sort -zu)
  [ ${#files[@]} -gt 0 ] || { echo "format.sh: no C++ files found (not a git checkout?)" >&2; exit 2; }
fi

if [ "$mode" = fix ]; then
  "$format" -i --style=file "${files[@]}"
  echo "formatted ${#files[@]} files"
  exit 0
fi

differ=()
for f in "${files[@]}"; do
  "$format" --dry-run --Werror --style=file "$f" >/dev/null 2>&1 || differ+=("$f")
done
if [ ${#differ[@]} -gt 0 ]; then
  printf '  %s\n' "${differ[@]}"
  echo "${#differ[@]} of ${#files[@]} C++ files do not match .clang-format (see one with" \
       "clang-format --dry-run FILE; fix all with scripts/format.sh --fix)"
  exit 1
fi
echo "${#files[@]} C++ files match .clang-format"
