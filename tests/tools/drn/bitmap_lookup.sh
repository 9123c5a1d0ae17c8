#!/bin/sh
# The bitmap lookup of `drn export` as a user meets it, one table a run.
# Every row exports a copy of the character whose KT_Skin material holds
# one bitmap, in a scene folder and with map folders of the row's making,
# and prints what the row is about.
#
# usage: bitmap_lookup.sh DRN WORK_FOLDER SCENE PICTURE TABLE
#   folders  a relative or map-folder bitmap under folders whose names hold
#            a `\`: per row "exit S", the count of notices, and the size
#            of the picture `drn dump` shows in the avatar, then the count
#            of pictures `drn info` lists
#   reasons  a bitmap that is there but cannot be used, or is missing: per
#            row "exit S" and the export's notices
set -u
drn=$1
work=$2
scene=$3
picture=$4
table=$5

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
chmod 777 "$work"

# character FOLDER FILE [MAP_FOLDER]: FOLDER/character.xml, the character
# with KT_Skin's bitmap FILE and, when given, one map folder.
character() {
  mkdir -p "$1"
  # A `\`, `&` or `|` is taken as written, not as sed's.
  escaped_file=$(printf '%s' "$2" | sed 's/[\\&|]/\\&/g')
  escaped_maps=$(printf '%s' "${3:-}" | sed 's/[\\&|]/\\&/g')
  sed -e "s|diffuse=\"0.88 0.68 0.59\" />|diffuse=\"0.88 0.68 0.59\"><Slot index=\"1\" amount=\"1\"><Bitmap file=\"$escaped_file\" channel=\"1\" /></Slot></Material>|" \
    -e "s|root=\"Scene Root\">|root=\"Scene Root\">${escaped_maps:+<MapFolder path=\"$escaped_maps\" />}|" "$scene" > "$1/character.xml"
}

# export FOLDER [RUNNER]: exports FOLDER/character.xml into out (an
# OUT_FOLDER holding a `\` is refused), printing "exit S"; the notices are
# left in export.log.
export_scene() {
  rm -rf out
  ${2:-} "$drn" export "$1/character.xml" out > /dev/null 2> export.log
  echo "exit $?"
}

case $table in
  folders)
    # FOLDER|MAP_FOLDER|FILE|WHERE: the scene in FOLDER, the picture at
    # FOLDER/WHERE.
    while IFS='|' read -r folder maps file where; do
      character "$folder" "$file" "$maps"
      mkdir -p "$folder/${where%/*}" && cp "$picture" "$folder/$where"
      export_scene "$folder"
      grep -c '^drn export: material' export.log
      "$drn" dump out/character.zAvatar | grep -A8 '^  CImage "skin"' | grep -e 'Width' -e 'Height' | tr -s ' \n' '  '
      echo
      "$drn" info out/character.zAvatar | grep 'CImage'
    done << 'ROWS'
a\b||maps/skin.png|maps/skin.png
a\b|m\f|C:\old\skin.png|m\f/skin.png
plain|m\f|skin.png|m\f/skin.png
a\b|maps|..\elsewhere\skin.png|maps/skin.png
ROWS
    ;;
  reasons)
    # The row "secret" runs as a user who may not read the file (the work
    # folder is open to all, for the export).
    unprivileged=""
    [ "$(id -u)" = 0 ] && unprivileged="setpriv --reuid=nobody --regid=nogroup --clear-groups"
    # FOLDER|MAP_FOLDER|FILE|MAKE: MAKE (a shell command run in FOLDER)
    # makes what the bitmap finds.
    while IFS='|' read -r folder maps file make; do
      character "$folder" "$file" "$maps"
      (cd "$folder" && mkdir -p maps lib && eval "$make") || exit 1
      runner=""
      [ "$folder" = secret ] && runner=$unprivileged
      export_scene "$folder" "$runner"
      grep '^drn export: material' export.log
    done << 'ROWS'
loop||maps/loop.png|ln -s loop.png maps/loop.png
maploop|lib|C:\old\loop.png|ln -s loop.png lib/loop.png
empty||maps/empty.png|: > maps/empty.png
folder||maps/skin.png|mkdir maps/skin.png
fifo|lib|C:\old\skin.png|mkfifo lib/skin.png
text||maps/skin.png|echo not a picture > maps/skin.png
other||maps/skin.xyz|echo not a picture > maps/skin.xyz
secret||maps/skin.png|cp "$picture" maps/skin.png && chmod 0 maps/skin.png
missing||maps/skin.png|:
ROWS
    ;;
  *)
    echo "bitmap_lookup.sh: unknown table '$table'" >&2
    exit 2
    ;;
esac
