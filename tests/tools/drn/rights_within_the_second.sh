# usage: rights_within_the_second.sh DRN SCENE   (as root, in a folder of a
# file system that keeps whole seconds: small_ext2.sh with 128-byte inodes)
# uid 1234's 0666 out/Walk.zMotion is written in place by nobody's export
# (its owner kept), held once its files are written (DRN_TEST_HOLD=list);
# 1234 then rewrites two of its bytes, puts its modification time back and
# takes nobody's read right (0200). Only a run whose act lands within the
# second of the write leaves every time mark as the write left it: up to
# ten runs are made until one does, and that run's exit, listing and
# "not listed" lines are printed ("never within the second" when none is).
. "$(dirname "$0")/hold_support.sh"
nobody='setpriv --reuid=65534 --regid=65534 --clear-groups'
owner='setpriv --reuid=1234 --regid=1234 --clear-groups'
run=0
while [ $run -lt 10 ]; do
  run=$((run + 1))
  rm -rf out && mkdir out && chmod 777 out || exit 1
  head -c 5000 /dev/zero > out/Walk.zMotion && chown 1234:1234 out/Walk.zMotion && chmod 666 out/Walk.zMotion
  DRN_TEST_HOLD=list $nobody "$1" export "$2" out --option animation --clips Walk:0-30,Wave:31-60 \
    < /dev/null > list.txt 2> err.txt & p=$!
  if ! wait_held $p; then kill -KILL $p 2> /dev/null; wait $p; echo "never held"; exit 1; fi
  changed=$(stat -c %Z out/Walk.zMotion)
  modified=$(stat -c %Y out/Walk.zMotion)
  $owner sh -c "printf XY | dd of=out/Walk.zMotion bs=1 seek=100 conv=notrunc 2> /dev/null && \
    touch -d @$modified out/Walk.zMotion && chmod 0200 out/Walk.zMotion"
  after=$(stat -c %Z out/Walk.zMotion)
  kill -CONT $p; wait $p; status=$?
  if [ "$changed" = "$after" ]; then
    echo "exit $status"; cat list.txt; grep 'not listed' err.txt
    exit 0
  fi
done
echo "never within the second"
