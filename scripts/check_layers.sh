#!/usr/bin/env bash
# Which folder may include which. The core's folders are floors, lowest first: a file may
# include its own folder and the floors below it, never one above. The other folders have
# their lists in the table below. Qt stays in the desktop and what drives it.
#
#   check_layers.sh [ROOT]    checks the tree at ROOT (default: this repository)
#
# Both include forms are read wherever the directive stands ("#  include", indented, inside
# conditionals). An include is taken to be the project's when it names a file of the tree
# (beside the including file, or under one of the include folders: the root, include/ and
# tests/) or its first part is a folder of the tree; anything else is a system header.
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"

floors=(foundation platform settings login outgoing contacts plugins robot groups channel app)

# Folder: the folders its files may include, besides its own. "core" is every floor,
# "core<=F" the floors up to F, "include" the plugin kit's public header.
declare -A allowed=(
  [cli]="app foundation onebot console"       # the terminal front end: the core through app/ only
  [console]="app foundation web"              # the web console on the web layer
  [ui]="app foundation skin onebot"           # the desktop front end
  [skin]="foundation"                         # drawing only: no robot behind it
  [sim]=""                                    # the stand-in keeps its own code, apart from the core
  [plugin_host]="core<=plugins include"       # the plugin helper: no robot, no windows
  [bench]="core include cli ui skin sim tests web onebot console"
  [fuzz]="core include plugin_host onebot console"  # the helper's requests, the OneBot messages, the console's gate
  [tests]="core include cli ui skin sim web onebot console"
  [tools]="app foundation ui skin sim"
  [examples]="include"                        # a plugin sees the kit's header and nothing else
  [include]=""                                # the public header stands alone
  [web]="foundation"                          # the server layer: no robot behind it
  [onebot]="app foundation web"               # the OneBot front end
)
# Folders whose files may include Qt.
qt_folders=" ui skin bench tests tools "

declare -A floor_rank
for i in "${!floors[@]}"; do
  floor_rank[${floors[$i]}]=$i
  allowed[${floors[$i]}]="core<=${floors[$i]} include"
done

# May a file of folder $1 include folder $2?
may_include() {
  local from=$1 to=$2 entry
  [ "$from" = "$to" ] && return 0
  for entry in ${allowed[$from]}; do
    case "$entry" in
      core) [ -n "${floor_rank[$to]+set}" ] && return 0 ;;
      core\<=*) [ -n "${floor_rank[$to]+set}" ] && [ "${floor_rank[$to]}" -le "${floor_rank[${entry#core<=}]}" ] && return 0 ;;
      *) [ "$entry" = "$to" ] && return 0 ;;
    esac
  done
  return 1
}

# Sets `normal` to the path with "." and ".." taken out ("" when it climbs out of the tree).
normalise() {
  local part out=() IFS=/
  normal=
  for part in $1; do
    case "$part" in
      ''|.) ;;
      ..) [ ${#out[@]} -gt 0 ] || return 0; unset 'out[-1]' ;;
      *) out+=("$part") ;;
    esac
  done
  normal="${out[*]}"
}

# The tree's own top folders (the build folders and hidden ones aside).
declare -A tree
for dir in */; do
  dir=${dir%/}
  case "$dir" in build*) continue ;; esac
  tree[$dir]=1
done

status=0
report() { echo "$1: $2"; status=1; }

sources=()
for dir in "${!tree[@]}"; do
  while IFS= read -r -d '' file; do sources+=("$file"); done < <(
    find "$dir" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' -o -name '*.c' \) -print0)
done

declare -A unlisted
for file in "${sources[@]}"; do
  from=${file%%/*}
  if [ -z "${allowed[$from]+set}" ] && [ -z "${unlisted[$from]+set}" ]; then
    report "$from/" "a folder with sources that the layer table does not list"
    unlisted[$from]=1
  fi
done

include_re='^([^:]+):([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^>"]+)[>"]'
while IFS= read -r line; do
  [[ $line =~ $include_re ]] || continue
  file=${BASH_REMATCH[1]} form=${BASH_REMATCH[3]} name=${BASH_REMATCH[4]}
  from=${file%%/*}
  [ -n "${allowed[$from]+set}" ] || continue
  directive=${line#"$file:${BASH_REMATCH[2]}:"}
  where="$file:${BASH_REMATCH[2]}: ${directive#"${directive%%[![:space:]]*}"}"
  resolved=
  if [ "$form" = '"' ]; then
    normalise "${file%/*}/$name"
    if [[ $name == ../* || $name == */../* ]] || [ -e "$normal" ]; then
      resolved=$normal
      [ -n "$resolved" ] || { report "$where" "climbs out of the tree"; continue; }
    fi
  fi
  if [ -z "$resolved" ]; then
    for base in "" include/ tests/; do
      [ -e "$base$name" ] && { normalise "$base$name"; resolved=$normal; break; }
    done
  fi
  if [ -z "$resolved" ] && [[ $name == */* ]] && [ -n "${tree[${name%%/*}]+set}" ]; then
    normalise "$name"
    resolved=$normal
  fi
  if [ -z "$resolved" ]; then
    # A system header; Qt's are named Q... or Qt.../...
    if [[ $name =~ ^Q[A-Za-z]*(/|$) ]] && [[ $qt_folders != *" $from "* ]]; then
      report "$where" "Qt outside the desktop"
    fi
    continue
  fi
  to=${resolved%%/*}
  [ "$resolved" = "$to" ] && to="(root)"
  if ! may_include "$from" "$to"; then
    if [ -n "${floor_rank[$from]+set}" ] && [ -n "${floor_rank[$to]+set}" ]; then
      report "$where" "upward include ($from/ is below $to/)"
    else
      report "$where" "$from/ may not include $to/"
    fi
  fi
done < <(if [ ${#sources[@]} -gt 0 ]; then
           grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "${sources[@]}" || true
         fi)
[ $status -eq 0 ] && echo "layers: ok (${#sources[@]} files)"
exit $status
