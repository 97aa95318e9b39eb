#!/usr/bin/env bash
# Lints the QML module's files with the module's own type descriptions, as
# the generated zelvo_ui_qmllint target does, and fails on every warning but
# the few that come from gaps of the distribution's Qt, not from our files.
#
#   run_qmllint.sh <qmllint> <module build dir> <Qt QML dir> <source dir>
#                  <pending list> -- <file>...
#
# Files named in the pending list (not yet on the typed store, or otherwise
# still warned about) are left out; one of them that lints clean fails the
# run too, so the list only ever shrinks.
set -uo pipefail

qmllint=$1 build=$2 qt_qml=$3 source=$4 pending_list=$5
shift 5
[[ $1 == -- ]] && shift

# Warnings that say nothing about our files: Debian's Qt5Compat package
# names a private type description it does not ship.
allowed='Warnings occurred while importing module "Qt5Compat\.GraphicalEffects"|QML types file does not exist: .*/Qt5Compat/GraphicalEffects/private/plugins\.qmltypes'

resources=()
for qrc in "$build"/.rcc/*.qrc; do resources+=(--resource "$qrc"); done

mapfile -t pending < <(sed -e 's/#.*//' -e 's/[[:space:]]*$//' "$pending_list" | grep -v '^$')
is_pending() {
  local file
  for file in "${pending[@]}"; do [[ $file == "$1" ]] && return 0; done
  return 1
}
for file in "${pending[@]}"; do
  if [[ ! -f $source/$file ]]; then
    echo "qmllint: $file is in the pending list but does not exist; remove it" >&2
    failed=1
  fi
done

cd "$source" || exit 2
failed=${failed:-0}
checked=0
for file in "$@"; do
  output=$("$qmllint" --bare -I "$build/qml" -I "$qt_qml" "${resources[@]}" "$file" 2>&1)
  warnings=$(grep -E '^Warning: ' <<<"$output" | grep -Ev "$allowed")
  if is_pending "$file"; then
    if [[ -z $warnings ]]; then
      echo "qmllint: $file lints clean now; remove it from $(basename "$pending_list")" >&2
      failed=1
    fi
    continue
  fi
  checked=$((checked + 1))
  if [[ -n $warnings ]]; then
    echo "$output" | grep -Ev "$allowed" >&2
    failed=1
  fi
done
echo "qmllint: $checked files checked, ${#pending[@]} pending"
exit "$failed"
