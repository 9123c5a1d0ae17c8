# A small ext2 file system of its own for a test (sourced): ext2 hands out
# the lowest free file number of its group first, and with few files made
# on it (no other test shares it) a number freed comes back to the next
# file made, every time.

# Mounts a new ext2 file system of 8 MiB and 64 file numbers, with
# nanosecond times (256-byte inodes; with $2 = 128, 128-byte inodes, which
# keep whole seconds), on the folder $1 (an absolute path, made when
# missing), its image beside it as $1.img, with the mount options $3 (when
# given) beside "loop". When that cannot be
# done (not root, no mkfs.ext2, no loop device) prints "cannot mount a
# small ext2 image: WHY" and answers false.
small_ext2_mount() {
  if [ "$(id -u)" != 0 ]; then echo "cannot mount a small ext2 image: not root"; return 1; fi
  if ! command -v mkfs.ext2 > /dev/null 2>&1; then echo "cannot mount a small ext2 image: no mkfs.ext2"; return 1; fi
  # One a run that was killed left mounted goes first.
  if mountpoint -q "$1" 2> /dev/null; then umount "$1" 2> /dev/null || umount -l "$1"; fi
  mkdir -p "$1" && rm -f "$1.img" && truncate -s 8M "$1.img" || return 1
  if ! mkfs.ext2 -q -F -N 64 -I "${2:-256}" "$1.img" > /dev/null 2>&1; then
    rm -f "$1.img"
    echo "cannot mount a small ext2 image: mkfs.ext2 failed"
    return 1
  fi
  if ! mount -o "loop${3:+,$3}" "$1.img" "$1" > /dev/null 2>&1; then
    rm -f "$1.img"
    echo "cannot mount a small ext2 image: it cannot be loop-mounted here"
    return 1
  fi
}

# Unmounts what small_ext2_mount mounted on $1 and removes its image.
small_ext2_unmount() {
  cd /
  umount "$1" 2> /dev/null || umount -l "$1"
  rm -f "$1.img"
}
