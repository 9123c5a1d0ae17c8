# What the scripts that hold drn at a fixed point share (sourced). With
# DRN_TEST_HOLD=POINT[:N] drn stops itself there (tools/drn/test_hold.h);
# the script acts, then sends SIGCONT.

# Waits until process $1 has stopped at its hold; false once it has ended,
# or after 20 s.
wait_held() {
  tries=0
  while [ $tries -lt 400 ]; do
    case $(sed 's/.*) //' /proc/$1/stat 2> /dev/null | cut -c1) in
      T) return 0 ;;
      Z | "") return 1 ;;
    esac
    tries=$((tries + 1))
    sleep 0.05
  done
  return 1
}

# wait_held for process $1; when it is not held, ends it, prints
# "$2: never held" and answers false.
held_or_ended() {
  wait_held $1 && return 0
  kill -KILL $1 2> /dev/null
  wait $1
  echo "$2: never held"
  return 1
}

# Removes the empty folder $1 and makes the folder $2 on the inode $1 had,
# then gives it to nobody (0777): a file system that gives a removed
# folder's inode number to the next folder made (ext4) does so at once;
# each folder made on another inode is moved into folder $3. False when
# none took the inode in 50 tries.
remade_on_its_inode() {
  inode=$(stat -c %i "$1") && rmdir "$1" || return 1
  tries=0
  while [ $tries -lt 50 ]; do
    mkdir "$2" || return 1
    if [ "$(stat -c %i "$2")" = "$inode" ]; then
      chown 65534:65534 "$2" && chmod 777 "$2"
      return
    fi
    mv "$2" "$3/other-inode-$tries" || return 1
    tries=$((tries + 1))
  done
  return 1
}
