#!/bin/sh
# Removes FILE and makes another under its name to which the file system
# gives the same file number (the one freed), as another process may between
# a write and a look at it: a regular file of the same size and
# modification time (set back as `touch -d` may), or with `fifo` a FIFO.
# The file system hands out its lowest free number first: each new file that
# gets another number is kept aside, empty (filling that hole), and another made,
# until the freed number comes back; those kept aside go at the end. Prints
# a line and fails when the number never came back.
#
# usage: reuse_file_number.sh FILE [fifo]
set -u
file=$1
kind=${2:-file}
folder=$(dirname "$file")
number=$(stat -c %i "$file") || exit 1
size=$(stat -c %s "$file")
modified=$(stat -c %y "$file")
rm "$file" || exit 1
tries=0
# At most 20 seconds: a busy disk may hand the number to another process.
until=$(($(date +%s) + 20))
while [ $tries -lt 2000 ] && [ "$(date +%s)" -lt $until ]; do
  if [ "$kind" = fifo ]; then
    mkfifo -m 644 "$file" || exit 1
  else
    : > "$file" || exit 1
  fi
  if [ "$(stat -c %i "$file")" = "$number" ]; then
    # Only the file that got the number is filled: the ones kept aside stay
    # empty, so that holes below it never fill the small file system.
    if [ "$kind" != fifo ]; then
      head -c "$size" /dev/zero > "$file" && touch -d "$modified" "$file" || exit 1
    fi
    break
  fi
  mv "$file" "$folder/.aside.$tries"
  tries=$((tries + 1))
done
rm -f "$folder"/.aside.*
[ "$(stat -c %i "$file" 2> /dev/null)" = "$number" ] || { echo "the file number $number did not come back"; exit 1; }
