# What another user can plant where a verb writes, end to end. Included
# from tools/CMakeLists.txt inside its test block (DRN_WORK, KT_SCENES).

# The export removes an earlier NAME.validation.txt from OUT_FOLDER when it
# writes none; that removal walks OUT_FOLDER as every write does. Through
# nobody's link in a shared sticky folder (share/out, to root's folder
# victims) OUT_FOLDER is refused as the walk reaches it (status 2), nothing
# is written and root's file of that name stays; through a link elsewhere
# (root's own, followed) the earlier report goes.
add_test(NAME drn.export-report-removal-walks-as-writes-do COMMAND sh -c
  "rm -rf stale-report && mkdir -p stale-report/share stale-report/victims stale-report/mine && \
   cd stale-report && chmod 1777 share && echo root > victims/first_character.validation.txt && \
   echo earlier > mine/first_character.validation.txt && \
   ln -s \"$PWD/victims\" share/out && chown -h 65534:65534 share/out && ln -s mine followed && \
   for out in share/out followed; do \
     $<TARGET_FILE:drn> export ${KT_SCENES}/first_character.xml $out >/dev/null 2>&1; echo \"$out: status $?\"; \
   done; ls mine victims"
  WORKING_DIRECTORY ${DRN_WORK})
set_tests_properties(drn.export-report-removal-walks-as-writes-do PROPERTIES PASS_REGULAR_EXPRESSION
  "^share/out: status 2\nfollowed: status 0\nmine:\nfirst_character.zAvatar\n\nvictims:\nfirst_character.validation.txt\n$")

# The folders the export makes for a new OUT_FOLDER are reached as a write
# reaches its folder: through nobody's link in a shared sticky folder
# (share/l, to root's folder victims) the export is refused in one line
# before any folder is made there (held as the first folder is made, none
# is made in victims).
add_test(NAME drn.export-makes-no-folder-through-a-refused-link COMMAND sh -c
  ". ${PROJECT_SOURCE_DIR}/tests/tools/drn/hold_support.sh; \
   rm -rf refused-link && mkdir -p refused-link/share refused-link/victims && cd refused-link && chmod 1777 share && \
   ln -s \"$PWD/victims\" share/l && chown -h 65534:65534 share/l; \
   DRN_TEST_HOLD=made:1 $<TARGET_FILE:drn> export ${KT_SCENES}/first_character.xml share/l/n1/n2 >/dev/null 2>err & p=$!; \
   if wait_held $p; then echo held; ls victims; kill -KILL $p; fi; wait $p; echo \"status $?\"; grep -c 'not followed' err; ls -A victims"
  WORKING_DIRECTORY ${DRN_WORK})
set_tests_properties(drn.export-makes-no-folder-through-a-refused-link PROPERTIES TIMEOUT 60 PASS_REGULAR_EXPRESSION
  "^status 2\n1\n$")

# An earlier report is removed only from the folder the export began in:
# held once bytes reach the content file's temporary, out is moved away and
# a link to root's folder victims put in its place; the content file stays
# in the folder moved, and root's file in victims stays (the export finds
# OUT_FOLDER no longer the folder it wrote into and lists nothing: status 1).
add_test(NAME drn.export-report-removal-only-in-its-folder COMMAND sh -c
  ". ${PROJECT_SOURCE_DIR}/tests/tools/drn/hold_support.sh; \
   rm -rf swapped-report && mkdir -p swapped-report/out swapped-report/victims && cd swapped-report && \
   echo root > victims/first_character.validation.txt; \
   DRN_TEST_HOLD=write:1 $<TARGET_FILE:drn> export ${KT_SCENES}/first_character.xml out >/dev/null 2>&1 & p=$!; \
   if wait_held $p; then mv out moved && ln -s \"$PWD/victims\" out; kill -CONT $p; fi; wait $p; echo \"status $?\"; \
   ls moved victims"
  WORKING_DIRECTORY ${DRN_WORK})
set_tests_properties(drn.export-report-removal-only-in-its-folder PROPERTIES TIMEOUT 60 PASS_REGULAR_EXPRESSION
  "^status 1\nmoved:\nfirst_character.zAvatar\n\nvictims:\nfirst_character.validation.txt\n$")

# An earlier NAME.validation.txt that is a link is removed as a link, never
# the file it leads to: to the content file the export writes, to another
# file of OUT_FOLDER, to a file elsewhere, to nothing. The export ends with
# status 0, each file it lists is there (drn info reads it), the link is
# gone and the file it led to keeps its bytes. A content file whose name
# links to the report's holds the content under the report's name: that
# file is not removed, one line names it, and the export ends with status
# 1, the content file still listed and there. Each row: name, the plant,
# what else to show, what is printed.
set(DRN_REPORT_NAME "out/first_character.validation.txt")
set(DRN_REPORT_LINK_ROWS
  "to-the-content-file@ln -s first_character.zAvatar ${DRN_REPORT_NAME}@ls out@exit 0\nout/first_character.zAvatar: there\nreport name: free\nfirst_character.zAvatar"
  "to-another-file-of-out@echo notes > out/notes.txt && ln -s notes.txt ${DRN_REPORT_NAME}@cat out/notes.txt@exit 0\nout/first_character.zAvatar: there\nreport name: free\nnotes"
  "to-a-file-elsewhere@echo mine > mine.txt && ln -s ../mine.txt ${DRN_REPORT_NAME}@cat mine.txt@exit 0\nout/first_character.zAvatar: there\nreport name: free\nmine"
  "to-nothing@ln -s nothing ${DRN_REPORT_NAME}@ls out@exit 0\nout/first_character.zAvatar: there\nreport name: free\nfirst_character.zAvatar"
  "from-the-content-file@ln -s first_character.validation.txt out/first_character.zAvatar@ls out@exit 1\nout/first_character.zAvatar: there\ndrn export: cannot remove ${DRN_REPORT_NAME}: a file this program wrote: not removed\nreport name: a file\nfirst_character.validation.txt\nfirst_character.zAvatar"
)
foreach(row IN LISTS DRN_REPORT_LINK_ROWS)
  string(REPLACE "@" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 plant)
  list(GET fields 2 show)
  list(GET fields 3 expected)
  add_test(NAME drn.export-earlier-report-link-${name} COMMAND sh -c
    "rm -rf report-link-${name} && mkdir -p report-link-${name}/out && cd report-link-${name} && ${plant} && \
     $<TARGET_FILE:drn> export ${KT_SCENES}/first_character.xml out > list.txt 2>err.txt
     echo \"exit $?\"; while read -r f; do \
       if $<TARGET_FILE:drn> info \"$f\" > /dev/null 2>&1; then echo \"$f: there\"; else echo \"$f: gone\"; fi; \
     done < list.txt; grep 'cannot remove' err.txt; \
     if [ -L ${DRN_REPORT_NAME} ]; then echo 'report name: a link'; elif [ -e ${DRN_REPORT_NAME} ]; then echo 'report name: a file'; \
     else echo 'report name: free'; fi; ${show}"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-earlier-report-link-${name} PROPERTIES TIMEOUT 60 PASS_REGULAR_EXPRESSION "^${expected}\n$")
endforeach()

# Exit 0 lists only what is there as written: held once the content files
# are written (DRN_TEST_HOLD=list), one of the two clips' files is taken
# away or replaced by another file, or another process writes into it (two
# bytes rewritten in place, the size kept; two bytes added), or it is
# removed and another file made under its name that the file system gives
# the same file number (reuse_file_number.sh): by nobody, of the same size
# and modification time; by root, the same; a FIFO. The export names it in
# one line, lists the other and ends with status 1. Left alone, both are
# listed, status 0. Each row: name, the action, what is printed. The rows
# that need the number back run on a small ext2 file system of their own
# (small_ext2.sh), which gives it back every time, and so does the row of
# bytes rewritten in place on one that keeps whole seconds (the write
# lands within the second of the export's, every mark the same: the bytes
# read again tell); where none can be mounted they are skipped, with the
# reason. The same user's file under the freed number differs from the one
# written by its change time, or, made within the same tick of the clock,
# by its bytes alone: either line names it.
set(DRN_REUSE "sh ${PROJECT_SOURCE_DIR}/tests/tools/drn/reuse_file_number.sh out/Walk.zMotion")
set(DRN_LISTED_ROWS
  "removed@rm out/Walk.zMotion@held\nexit 1\nout/Wave.zMotion\ndrn export: out/Walk.zMotion: not listed: gone since it was written"
  "replaced@echo other > out/other && mv out/other out/Walk.zMotion@held\nexit 1\nout/Wave.zMotion\ndrn export: out/Walk.zMotion: not listed: its name leads to another file since it was written"
  "bytes-rewritten-in-place@printf XY | dd of=out/Walk.zMotion bs=1 seek=100 conv=notrunc 2>/dev/null@held\nexit 1\nout/Wave.zMotion\ndrn export: out/Walk.zMotion: not listed: its bytes were changed since it was written"
  "bytes-rewritten-in-place-on-whole-seconds@printf XY | dd of=out/Walk.zMotion bs=1 seek=100 conv=notrunc 2>/dev/null@held\nexit 1\nout/Wave.zMotion\ndrn export: out/Walk.zMotion: not listed: its bytes were changed since it was written"
  "bytes-added@printf XY >> out/Walk.zMotion@held\nexit 1\nout/Wave.zMotion\ndrn export: out/Walk.zMotion: not listed: its bytes were changed since it was written"
  "file-number-reused-by-another-user@chmod 777 out && setpriv --reuid=65534 --regid=65534 --clear-groups ${DRN_REUSE}@held\nexit 1\nout/Wave.zMotion\ndrn export: out/Walk.zMotion: not listed: it is no longer the file written"
  "file-number-reused-by-the-same-user@${DRN_REUSE}@held\nexit 1\nout/Wave.zMotion\ndrn export: out/Walk.zMotion: not listed: (it was changed or replaced|its bytes were changed) since it was written"
  "file-number-reused-by-a-fifo@${DRN_REUSE} fifo@held\nexit 1\nout/Wave.zMotion\ndrn export: out/Walk.zMotion: not listed: it is no longer the file written"
  "left-alone@true@held\nexit 0\nout/Walk.zMotion\nout/Wave.zMotion"
)
foreach(row IN LISTS DRN_LISTED_ROWS)
  string(REPLACE "@" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 action)
  list(GET fields 2 expected)
  set(on_own_ext2 "")
  set(inode_size 256)
  if(name MATCHES "whole-seconds$")
    set(inode_size 128)
  endif()
  if(name MATCHES "^file-number-reused|whole-seconds$")
    set(on_own_ext2 ". ${PROJECT_SOURCE_DIR}/tests/tools/drn/small_ext2.sh; fs=$PWD/fs; \
      small_ext2_mount $fs ${inode_size} || exit 0; trap 'small_ext2_unmount $fs' EXIT; cd $fs; ")
  endif()
  add_test(NAME drn.export-lists-only-what-is-there-${name} COMMAND sh -c
    ". ${PROJECT_SOURCE_DIR}/tests/tools/drn/hold_support.sh; \
     rm -rf listed-${name} && mkdir -p listed-${name} && cd listed-${name}; ${on_own_ext2}\
     DRN_TEST_HOLD=list $<TARGET_FILE:drn> export ${KT_SCENES}/g5_character.xml out --option animation \
       --clips Walk:0-30,Wave:31-60 > list.txt 2>err.txt & p=$!; \
     if wait_held $p; then echo held; ${action}; kill -CONT $p; fi; wait $p; echo \"exit $?\"; \
     cat list.txt; grep 'not listed' err.txt"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-lists-only-what-is-there-${name} PROPERTIES TIMEOUT 60
    PASS_REGULAR_EXPRESSION "^${expected}\n$")
  if(name MATCHES "^file-number-reused|whole-seconds$")
    set_tests_properties(drn.export-lists-only-what-is-there-${name} PROPERTIES
      SKIP_REGULAR_EXPRESSION "cannot mount a small ext2 image")
  endif()
endforeach()

# The same check for nobody's export (65534), whose files may be written
# so that nobody cannot read them again: by a umask without the owner's
# read right, or over its own 0200 file, whose rights the write keeps.
# Nothing touches them: their other marks decide, and the export lists
# both (status 0). Where another user's 0666 file (1234's) is written in
# place, its owner keeping it, and within the second of the write (a file
# system of whole seconds: small_ext2.sh, 128-byte inodes) the owner
# rewrites two bytes, puts the modification time back and takes nobody's
# read right (0200), the rights changed name it (rights_within_the_second.sh
# waits for a run within the second). Each row: name, what is there
# first, how drn runs, what is printed.
set(DRN_NOBODY "setpriv --reuid=65534 --regid=65534 --clear-groups")
set(DRN_NOBODY_EXPORT "$<TARGET_FILE:drn> export ${KT_SCENES}/g5_character.xml out --option animation --clips Walk:0-30,Wave:31-60")
set(DRN_LISTED_AS_NOBODY_ROWS
  "umask-without-the-owners-read-right@true@(umask 0477 && ${DRN_NOBODY} ${DRN_NOBODY_EXPORT} > list.txt 2>err.txt)@exit 0\nout/Walk.zMotion\nout/Wave.zMotion"
  "umask-without-any-read-right@true@(umask 0444 && ${DRN_NOBODY} ${DRN_NOBODY_EXPORT} > list.txt 2>err.txt)@exit 0\nout/Walk.zMotion\nout/Wave.zMotion"
  "own-0200-file-kept@${DRN_NOBODY} sh -c 'echo old > out/Walk.zMotion && chmod 0200 out/Walk.zMotion'@${DRN_NOBODY} ${DRN_NOBODY_EXPORT} > list.txt 2>err.txt@exit 0\nout/Walk.zMotion\nout/Wave.zMotion"
)
foreach(row IN LISTS DRN_LISTED_AS_NOBODY_ROWS)
  string(REPLACE "@" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 before)
  list(GET fields 2 run)
  list(GET fields 3 expected)
  add_test(NAME drn.export-as-nobody-lists-${name} COMMAND sh -c
    "rm -rf listed-as-nobody-${name} && mkdir -p listed-as-nobody-${name}/out && cd listed-as-nobody-${name} && \
     chmod 755 . && chmod 777 out && ${before} && ${run}
     echo \"exit $?\"; cat list.txt; grep 'not listed' err.txt"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-as-nobody-lists-${name} PROPERTIES TIMEOUT 60 PASS_REGULAR_EXPRESSION "^${expected}\n$")
endforeach()
# Files the exporting user may not read again (umask 0477, as nobody) when
# descriptors run short: under ulimit -n 8 or 10 no reader is kept for them
# (too few descriptors free beside the process's own); with the limit
# lowered while the export runs (prlimit, at a hold: during the sixth
# save, or before the check) to the numbers the process holds, the readers
# kept are given back. Either way every save still finds its descriptors
# and every file is written, and the check, which can no longer compare
# their bytes, names each one once with the want of descriptors that took
# its reader, not the refusal left without it (their other
# marks alone would miss another user's change within the tick): never a
# save that fails for want of descriptors, never a file listed unchecked.
# Each row: name, the limit at the start, the hold (none: empty).
set(DRN_SHORT_READER_CLIPS "A:0-10,B:11-20,C:21-30,E:31-40,F:41-50,G:51-60")
set(DRN_SHORT_READER_NAMED "")
foreach(clip A B C E F G)
  string(APPEND DRN_SHORT_READER_NAMED
    "drn export: out/${clip}.zMotion: not listed: its bytes could not be read to check them: Too many open files\n")
endforeach()
set(DRN_SHORT_READER_ROWS
  "limit-10@10@"
  "lowered-during-a-save@1024@write:6"
  "lowered-before-the-check@1024@list"
)
# Not in the sanitizer build at 8: its runtime needs descriptors of its
# own and ends the process under that limit.
if(NOT KT_SANITIZE)
  list(APPEND DRN_SHORT_READER_ROWS "limit-8@8@")
endif()
foreach(row IN LISTS DRN_SHORT_READER_ROWS)
  string(REPLACE "@" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 limit)
  list(GET fields 2 hold)
  add_test(NAME drn.export-as-nobody-lists-unreadable-files-short-of-descriptors-${name} COMMAND sh -c
    ". ${PROJECT_SOURCE_DIR}/tests/tools/drn/hold_support.sh; \
     rm -rf short-readers-${name} && mkdir -p short-readers-${name}/out && cd short-readers-${name} && chmod 755 . && \
     chmod 777 out; \
     (umask 0477 && ulimit -n ${limit} && DRN_TEST_HOLD='${hold}' exec ${DRN_NOBODY} $<TARGET_FILE:drn> export \
       ${KT_SCENES}/g5_character.xml out --option animation --clips ${DRN_SHORT_READER_CLIPS}) \
       < /dev/null > list.txt 2> err.txt & p=$!; \
     if [ -n '${hold}' ]; then \
       if wait_held $p; then high=$(ls /proc/$p/fd | sort -n | awk '$1 < 100' | tail -1); \
         ${DRN_NOBODY} prlimit --nofile=$((high + 1)) --pid $p || echo 'the limit was not lowered'; kill -CONT $p; \
       else echo 'never held'; fi; \
     fi; \
     wait $p; echo \"exit $?\"; cat list.txt; grep '^drn export: \\|^Error' err.txt; ls out"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-as-nobody-lists-unreadable-files-short-of-descriptors-${name} PROPERTIES TIMEOUT 60
    PASS_REGULAR_EXPRESSION "^exit 1\n${DRN_SHORT_READER_NAMED}A.zMotion\nB.zMotion\nC.zMotion\nE.zMotion\nF.zMotion\nG.zMotion\n$")
endforeach()
# With too few descriptors left to open a file again for reading it, the
# check names the error: under each limit from 5 to 12 (ulimit -n, set
# outside the shell's own redirections; which one leaves the walk its
# descriptors and the read none depends on what the process holds), no
# file is taken for one that can no longer be read, every file left out
# is named with "Too many open files", and some limit gives that line.
# Not in the sanitizer build: its runtime needs descriptors of its own and
# ends the process under the limits that leave the check short.
if(NOT KT_SANITIZE)
add_test(NAME drn.export-as-nobody-names-too-few-descriptors-to-read-again COMMAND sh -c
  "rm -rf listed-short && mkdir -p listed-short && cd listed-short && chmod 755 . && named=0; \
   for n in 5 6 7 8 9 10 11 12; do rm -rf out && mkdir out && chmod 777 out; \
     (ulimit -n $n && exec ${DRN_NOBODY} ${DRN_NOBODY_EXPORT}) < /dev/null > list.txt 2>err.txt; \
     grep 'not listed' err.txt | grep -v 'its bytes could not be read to check them: Too many open files$' | sed \"s/^/-n $n: /\"; \
     if grep -q 'not listed: its bytes could not be read to check them: Too many open files$' err.txt; then named=$((named + 1)); fi; \
   done; echo \"named: $([ $named -gt 0 ] && echo yes || echo no)\""
  WORKING_DIRECTORY ${DRN_WORK})
set_tests_properties(drn.export-as-nobody-names-too-few-descriptors-to-read-again PROPERTIES TIMEOUT 120
  PASS_REGULAR_EXPRESSION "^named: yes\n$")
endif()
add_test(NAME drn.export-as-nobody-names-rights-taken-within-the-second COMMAND sh -c
  ". ${PROJECT_SOURCE_DIR}/tests/tools/drn/small_ext2.sh; rm -rf rights-within-the-second && \
   mkdir -p rights-within-the-second && cd rights-within-the-second && fs=$PWD/fs; \
   small_ext2_mount $fs 128 || exit 0; trap 'small_ext2_unmount $fs' EXIT; cd $fs && chmod 755 . && \
   sh ${PROJECT_SOURCE_DIR}/tests/tools/drn/rights_within_the_second.sh $<TARGET_FILE:drn> ${KT_SCENES}/g5_character.xml"
  WORKING_DIRECTORY ${DRN_WORK})
set_tests_properties(drn.export-as-nobody-names-rights-taken-within-the-second PROPERTIES TIMEOUT 120
  PASS_REGULAR_EXPRESSION "^exit 1\nout/Wave.zMotion\ndrn export: out/Walk.zMotion: not listed: its rights were changed since it was written\n$"
  SKIP_REGULAR_EXPRESSION "cannot mount a small ext2 image|never within the second")

# A FIFO or a regular file another user (nobody, 65534; uid 4242) planted
# in a shared sticky folder under the name a verb writes, owned by neither
# the writer nor the folder's owner, is not written, whoever writes (root,
# who could replace it keeping its owner; nobody, who would write it in
# place): one line names it, the FIFO is not opened (no wait), the file
# keeps its bytes. Each row: name, the plant, the call, what is printed.
set(DRN_PLANTED "a FIFO, socket or file in a shared sticky folder whose owner is neither this user nor the folder's: not written")
set(DRN_PLANTED_ROWS
  "fifo@mkfifo -m 666 share/p.drn && chown 65534:65534 share/p.drn@timeout 10 $<TARGET_FILE:drn> copy s.drn share/p.drn@exit 1\nerror: cannot write share/p.drn: ${DRN_PLANTED}\n0"
  "file-root-writes@echo theirs > share/p.drn && chmod 666 share/p.drn && chown 65534:65534 share/p.drn@$<TARGET_FILE:drn> copy s.drn share/p.drn@exit 1\nerror: cannot write share/p.drn: ${DRN_PLANTED}\ntheirs"
  "file-another-user-writes@echo theirs > share/p.drn && chmod 666 share/p.drn && chown 4242:4242 share/p.drn@setpriv --reuid=65534 --regid=65534 --clear-groups $<TARGET_FILE:drn> copy s.drn share/p.drn@exit 1\nerror: cannot write share/p.drn: ${DRN_PLANTED}\ntheirs"
  # In a sticky folder its group may write (protected_regular at 2) as in a
  # world-writable one.
  "file-root-writes-in-a-group-writable-sticky-folder@chmod 1775 share && echo theirs > share/p.drn && chmod 666 share/p.drn && chown 65534:65534 share/p.drn@$<TARGET_FILE:drn> copy s.drn share/p.drn@exit 1\nerror: cannot write share/p.drn: ${DRN_PLANTED}\ntheirs"
  # The folder owner's file of mode 0666 with another name outside (linked
  # in by anyone): nobody would write it in place, under both names.
  "hard-link-of-the-folder-owner-another-user-writes@echo roots > roots.drn && chmod 666 roots.drn && ln roots.drn share/p.drn@setpriv --reuid=65534 --regid=65534 --clear-groups $<TARGET_FILE:drn> copy s.drn share/p.drn@exit 1\nerror: cannot write share/p.drn: another user's file with more than one link in a shared sticky folder: not written in place\nroots"
  "export-fifo@mkfifo -m 666 share/first_character.zAvatar && chown 65534:65534 share/first_character.zAvatar && ln -s first_character.zAvatar share/p.drn@timeout 10 $<TARGET_FILE:drn> export ${KT_SCENES}/first_character.xml share@exit 1\nError: Failed to save \"share/first_character.zAvatar\": ${DRN_PLANTED} \\(0x[0-9A-F]+\\).\n0"
)
foreach(row IN LISTS DRN_PLANTED_ROWS)
  string(REPLACE "@" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 plant)
  list(GET fields 2 call)
  list(GET fields 3 expected)
  add_test(NAME drn.planted-in-shared-folder-${name} COMMAND sh -c
    "rm -rf planted-${name} && mkdir -p planted-${name}/share && cd planted-${name} && chmod 1777 share && \
     chmod 755 . && $<TARGET_FILE:drn> sample s.drn > /dev/null && chmod 644 s.drn && ${plant} && ${call} > /dev/null 2>err.txt
     echo \"exit $?\"; grep -v '%' err.txt | grep -i 'error' | head -n 1; if [ -p share/p.drn ]; then echo 0; else cat share/p.drn; fi"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.planted-in-shared-folder-${name} PROPERTIES TIMEOUT 60 PASS_REGULAR_EXPRESSION "^${expected}\n$")
endforeach()

# An earlier NAME.validation.txt in a shared sticky folder that belongs to
# neither the user exporting (root) nor the folder's owner stays, as a write
# would leave it: one line names it, and the export ends with status 1, its
# content file written and listed. Root's own, and nobody's in a folder
# that is not sticky, are removed. Each row: name, the folder's mode, the
# report's owner, what is printed.
set(DRN_REPORT_KEPT_ROWS
  "nobodys-in-a-world-writable-sticky-folder@1777@65534@exit 1\n1\ndrn export: cannot remove share/first_character.validation.txt: a FIFO, socket or file in a shared sticky folder whose owner is neither this user nor the folder's: not removed\ntheirs"
  "nobodys-in-a-group-writable-sticky-folder@1775@65534@exit 1\n1\ndrn export: cannot remove share/first_character.validation.txt: a FIFO, socket or file in a shared sticky folder whose owner is neither this user nor the folder's: not removed\ntheirs"
  "roots-own-in-a-world-writable-sticky-folder@1777@0@exit 0\n1\nremoved"
  "nobodys-in-a-folder-that-is-not-sticky@0777@65534@exit 0\n1\nremoved"
)
foreach(row IN LISTS DRN_REPORT_KEPT_ROWS)
  string(REPLACE "@" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 mode)
  list(GET fields 2 owner)
  list(GET fields 3 expected)
  add_test(NAME drn.export-earlier-report-${name} COMMAND sh -c
    "rm -rf report-${name} && mkdir -p report-${name}/share && cd report-${name} && chmod ${mode} share && \
     echo theirs > share/first_character.validation.txt && chown ${owner}:${owner} share/first_character.validation.txt && \
     $<TARGET_FILE:drn> export ${KT_SCENES}/first_character.xml share > list.txt 2>err.txt
     echo \"exit $?\"; grep -c zAvatar list.txt; grep 'cannot remove' err.txt; \
     cat share/first_character.validation.txt 2>/dev/null || echo removed"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-earlier-report-${name} PROPERTIES TIMEOUT 60 PASS_REGULAR_EXPRESSION "^${expected}\n$")
endforeach()

# A temporary file left by another user's write that died (uid 4242) in a
# shared sticky folder is theirs: the next write there (root's export)
# sweeps stale temporaries of its target but leaves that one; root's own
# stale temporary goes. The leftovers are made by holding root's export
# once it has written its temporary and killing it, then handing the first
# to 4242.
add_test(NAME drn.sweep-leaves-another-users-temporary-in-a-shared-folder COMMAND sh -c
  ". ${PROJECT_SOURCE_DIR}/tests/tools/drn/hold_support.sh; \
   rm -rf swept && mkdir -p swept/share && cd swept && chmod 1777 share && \
   for owner in 4242 0; do ( \
     DRN_TEST_HOLD=write:1 $<TARGET_FILE:drn> export ${KT_SCENES}/first_character.xml share >/dev/null 2>&1 & p=$!; \
     if wait_held $p; then kill -KILL $p; fi; wait $p; \
     for left in share/.first_character.zAvatar.*; do \
       [ $owner = 4242 ] && [ \"$(stat -c %u \"$left\")\" = 0 ] && chown 4242:4242 \"$left\"; \
     done ) 2>/dev/null; \
   done; ls -A share | grep -c tmp; \
   $<TARGET_FILE:drn> export ${KT_SCENES}/first_character.xml share >/dev/null 2>&1; echo \"exit $?\"; \
   for left in share/.first_character.zAvatar.*; do stat -c %u \"$left\"; done"
  WORKING_DIRECTORY ${DRN_WORK})
set_tests_properties(drn.sweep-leaves-another-users-temporary-in-a-shared-folder PROPERTIES TIMEOUT 60
  PASS_REGULAR_EXPRESSION "^2\nexit 0\n4242\n$")

# A name that led to nothing when root's export began, in a shared sticky
# folder, taken meanwhile by another user's file (4242's, planted while
# the export is held after writing its temporary): the export does not
# replace it, says so and ends with status 1; the planted file keeps its
# bytes. Root's own file put there meanwhile is replaced as before: its
# bytes are gone and the content file the export lists is read whole.
foreach(owner 4242 0)
  add_test(NAME drn.export-keeps-a-file-planted-meanwhile-in-a-shared-folder-${owner} COMMAND sh -c
    ". ${PROJECT_SOURCE_DIR}/tests/tools/drn/hold_support.sh; \
     rm -rf planted-meanwhile-${owner} && mkdir -p planted-meanwhile-${owner}/share && cd planted-meanwhile-${owner} && \
     chmod 1777 share; \
     DRN_TEST_HOLD=write:1 $<TARGET_FILE:drn> export ${KT_SCENES}/first_character.xml share >/dev/null 2>err & p=$!; \
     if wait_held $p; then echo held; echo theirs > share/first_character.zAvatar && chown ${owner}:${owner} share/first_character.zAvatar; \
     kill -CONT $p; fi; wait $p; echo \"status $?\"; grep -c 'not written' err; \
     if [ \"$(head -c 6 share/first_character.zAvatar)\" = theirs ]; then echo theirs; \
     elif $<TARGET_FILE:drn> info share/first_character.zAvatar > /dev/null 2>&1; then echo replaced; else echo neither; fi"
    WORKING_DIRECTORY ${DRN_WORK})
endforeach()
set_tests_properties(drn.export-keeps-a-file-planted-meanwhile-in-a-shared-folder-4242 PROPERTIES TIMEOUT 60
  PASS_REGULAR_EXPRESSION "^held\nstatus 1\n[1-9]\ntheirs\n$")
set_tests_properties(drn.export-keeps-a-file-planted-meanwhile-in-a-shared-folder-0 PROPERTIES TIMEOUT 60
  PASS_REGULAR_EXPRESSION "^held\nstatus 0\n0\nreplaced\n$")

# The same for another user's link or folder put under the name meanwhile:
# refused for what it is, as it would have been had it been there first.
foreach(kind link folder)
  if(kind STREQUAL "link")
    set(plant "ln -s elsewhere share/first_character.zAvatar")
    set(reason "not followed")
  else()
    set(plant "mkdir share/first_character.zAvatar")
    set(reason "is a folder")
  endif()
  add_test(NAME drn.export-keeps-a-${kind}-planted-meanwhile-in-a-shared-folder COMMAND sh -c
    ". ${PROJECT_SOURCE_DIR}/tests/tools/drn/hold_support.sh; \
     rm -rf planted-${kind}-meanwhile && mkdir -p planted-${kind}-meanwhile/share && cd planted-${kind}-meanwhile && \
     chmod 1777 share; \
     DRN_TEST_HOLD=write:1 $<TARGET_FILE:drn> export ${KT_SCENES}/first_character.xml share >/dev/null 2>err & p=$!; \
     if wait_held $p; then ${plant} && chown -h 4242:4242 share/first_character.zAvatar; \
     kill -CONT $p; fi; wait $p; echo \"status $?\"; grep -c '${reason}' err; \
     if test -L share/first_character.zAvatar || test -d share/first_character.zAvatar; then echo kept; fi"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-keeps-a-${kind}-planted-meanwhile-in-a-shared-folder PROPERTIES TIMEOUT 60
    PASS_REGULAR_EXPRESSION "^status 1\n[1-9]\nkept\n$")
endforeach()

# An interruption whose handler cannot remove the temporary file names it
# as a write that ends names it: nobody's export into root's 0777 out is
# held once its temporary holds bytes, root takes nobody's right to change
# out (0555), and the export is ended by SIGTERM. One line names the
# temporary left and why; it is still there.
add_test(NAME drn.export-interrupted-names-the-temporary-it-could-not-remove COMMAND sh -c
  ". ${PROJECT_SOURCE_DIR}/tests/tools/drn/hold_support.sh; \
   rm -rf unremoved && mkdir -p unremoved/out && cd unremoved && chmod 777 out; \
   (DRN_TEST_HOLD=write:1 exec setpriv --reuid=65534 --regid=65534 --clear-groups \
     $<TARGET_FILE:drn> export ${KT_SCENES}/first_character.xml out) >/dev/null 2>err.txt & p=$!; \
   if wait_held $p; then echo held; chmod 555 out; kill -TERM $p; kill -CONT $p; fi; \
   { wait $p; } 2>/dev/null; echo \"status $?\"; grep '^error: ' err.txt; ls -A out"
  WORKING_DIRECTORY ${DRN_WORK})
set_tests_properties(drn.export-interrupted-names-the-temporary-it-could-not-remove PROPERTIES TIMEOUT 60
  PASS_REGULAR_EXPRESSION "^held\nstatus 143\nerror: out/\\.first_character\\.zAvatar\\.[^ ]+\\.tmp: the temporary file of this write could not be removed: Permission denied\n\\.first_character\\.zAvatar\\.[^ ]+\\.tmp\n$")
