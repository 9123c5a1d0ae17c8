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
