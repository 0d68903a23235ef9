#!/usr/bin/env bash
# Checks the relative links of the project's Markdown: README.md and every
# .md file under docs/. A link must name a file or folder that exists, and
# an anchor (#...) in a Markdown file must be one that a heading of that file
# makes, as GitHub makes them (lower case, punctuation dropped, spaces as
# hyphens, a repeated heading's anchor with -1, -2, ...). Links with a
# scheme (https:, mailto:) are left alone, and so is everything in code.
#   tests/docs/check-links.sh TOP   exit 0: every link holds; 1: each broken one named
set -uo pipefail
export LC_ALL=C
top=${1:?names the folder that holds README.md and docs/}
cd "$top" || exit 2

# prose FILE [keep]: the file's lines outside code, numbered ("N:text"),
# with inline code spans removed (kept as text with "keep": a heading's anchor
# is made from them too). Code is a fenced block, or a line indented by four
# spaces or a tab after a blank line or another such line.
prose() {
  awk -v keep="${2:-}" '
    /^ ? ? ?(```|~~~)/ { fenced = !fenced; previous = "code"; next }
    fenced { next }
    /^(    |\t)/ && (previous == "blank" || previous == "code") { previous = "code"; next }
    /^[ \t]*$/ { previous = "blank"; next }
    {
      previous = "text"
      line = $0
      if (keep) gsub(/`/, "", line); else gsub(/`[^`]*`/, "", line)
      print NR ":" line
    }' "$1"
}

# anchors FILE: the anchors its headings make, one a line.
anchors() {
  prose "$1" keep | sed -n 's/^[0-9]*: \{0,3\}#\{1,6\} \{1,\}\(.*\)$/\1/p' |
    sed -e 's/ \{1,\}#\{1,\} *$//' -e 's/\[\([^]]*\)\]([^)]*)/\1/g' |
    tr '[:upper:]' '[:lower:]' | sed -e 's/[^a-z0-9 _-]//g' -e 's/ /-/g' |
    awk '{ n = seen[$0]++; print (n ? $0 "-" n : $0) }'
}

declare -A anchor_cache
has_anchor() {  # FILE ANCHOR
  if [ -z "${anchor_cache[$1]+set}" ]; then
    anchor_cache[$1]=$'\n'"$(anchors "$1")"$'\n'
  fi
  [[ ${anchor_cache[$1]} == *$'\n'"$2"$'\n'* ]]
}

files=()
[ -f README.md ] && files+=(README.md)
if [ -d docs ]; then
  while IFS= read -r file; do files+=("$file"); done < <(find docs -name '*.md' | sort)
fi
[ ${#files[@]} -gt 0 ] || { echo "check-links: no README.md or docs/*.md in $top" >&2; exit 2; }

broken=0 checked=0
for file in "${files[@]}"; do
  dir=$(dirname "$file")
  # Inline links [text](target "title") and reference definitions [name]: target.
  while IFS=: read -r line target; do
    target=${target%% *}
    case $target in
      '' | [a-zA-Z]*:*) continue ;;  # a scheme: https:, mailto:
    esac
    checked=$((checked + 1))
    path=${target%%#*}
    anchor=
    [[ $target == *'#'* ]] && anchor=${target#*#}
    if [ -z "$path" ]; then
      resolved=$file
    else
      resolved=$dir/$path
    fi
    if [ ! -e "$resolved" ]; then
      echo "$file:$line: $target: no such file ($resolved)"
      broken=$((broken + 1))
    elif [ -n "$anchor" ] && [[ $resolved == *.md ]] && ! has_anchor "$resolved" "$anchor"; then
      echo "$file:$line: $target: no heading of $resolved makes #$anchor"
      broken=$((broken + 1))
    fi
  done < <(prose "$file" | awk -F: '{
      n = $1; sub(/^[0-9]+:/, "")
      text = $0
      while (match(text, /\]\([^)]*\)/)) {
        print n ":" substr(text, RSTART + 2, RLENGTH - 3)
        text = substr(text, RSTART + RLENGTH)
      }
      if (match($0, /^ ? ? ?\[[^]]+\]: +[^ ]+/)) {
        definition = substr($0, RSTART, RLENGTH); sub(/^ ? ? ?\[[^]]+\]: +/, "", definition)
        print n ":" definition
      }
    }')
done

if [ "$broken" -gt 0 ]; then
  echo "check-links: $broken of $checked links broken in ${#files[@]} files"
  exit 1
fi
echo "check-links: $checked links in ${#files[@]} files, every one holds"
