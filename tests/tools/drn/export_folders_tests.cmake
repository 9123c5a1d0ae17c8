# drn export's folders for OUT_FOLDER (made, taken back, refused), its
# --thumbnail, and drn image's --resize, end to end. Included from
# tools/CMakeLists.txt inside its test block (DRN_WORK, KT_SCENES).

# The folders taken back are those the export made, whatever another
# process or user does on the way while the export is held at a fixed
# point (DRN_TEST_HOLD): a folder made by another process just before the
# export's mkdir (walked through, status 1), a folder or a link put in
# place of the one just made, a folder of nobody's put there as the mkdir
# returns (each ends the making, status 2), a folder swapped for a link or
# another folder after the save, a folder swapped for another or moved up
# between two folders taken back: each stays, and so does the swapped-away
# folder the export made (named as left when the take-back had begun
# removing or before, and so is a folder made further out, where the
# take-back stopped); a folder swapped for an empty one of nobody's
# between the look and the removal: the system removes the one put there,
# and the folder made, moved away, is named as left; moved away and
# removed there by another process: nothing named, the way up goes on;
# swapped there for nobody's folder that holds a file: the removal fails
# on that one, and the folder made is named as moved away, as it is when
# a file or a link is put there; a folder made that another process put
# a folder in is named with the removal's error, also when a folder made
# in it was removed meanwhile and another's put in its place; left alone,
# every folder made goes.
add_test(NAME drn.export-takes-back-no-swapped-folder COMMAND sh ${PROJECT_SOURCE_DIR}/tests/tools/drn/take_back_swapped_folder.sh
  $<TARGET_FILE:drn> ${DRN_WORK}/swapped ${KT_SCENES}/biped_motion.xml)
set(KT_VICTIM_KEPT ". ./n2 \n")
# A folder made that holds another's entry, and is neither OUT_FOLDER nor
# the folder made that holds it, is named.
set(KT_HOLDS_ANOTHERS "drn export: a folder made for the export and left: share/n1: Directory not empty\n")
set_tests_properties(drn.export-takes-back-no-swapped-folder PROPERTIES TIMEOUT 300 PASS_REGULAR_EXPRESSION
  "^made-by-another: status 1\n. ./n1 ./n1/n2 \n${KT_VICTIM_KEPT}\
swapped-for-folder: status 2\n. ./moved ./n1 ./n1/n2 \n${KT_VICTIM_KEPT}${KT_HOLDS_ANOTHERS}\
swapped-for-link: status 2\n. ./moved ./n1 \n${KT_VICTIM_KEPT}${KT_HOLDS_ANOTHERS}\
swapped-by-nobody-at-once: status 2\n. ./moved ./n1 \n${KT_VICTIM_KEPT}\
swapped-later-for-link: status 1\n. ./moved ./moved/n2 \n${KT_VICTIM_KEPT}drn export: folders made for the export and left: \
share/n1, share/n1/n2: moved away by another process: left where it went\n\
swapped-later-for-folder: status 1\n. ./moved ./n1 ./n1/n2 \n${KT_VICTIM_KEPT}drn export: a folder made for the export and left: share/n1: \
the take-back stopped below it, at a folder made in it that another process moved away\n\
drn export: a folder made for the export and left: share/n1/n2: moved away by another process: left where it went\n\
moved-before-the-take-back: status 1\n. ./moved ./moved/n2 \n${KT_VICTIM_KEPT}drn export: folders made for the export and left: \
share/n1, share/n1/n2: moved away by another process: left where it went\n\
inner-removed-before-the-take-back: status 1\n. \n${KT_VICTIM_KEPT}\
swapped-between-removals: status 1\n. ./moved ./n1 \n${KT_VICTIM_KEPT}drn export: a folder made for the export and left: share/n1: \
moved away by another process: left where it went\n\
moved-up-between-removals: status 1\n. ./n1 ./n2 \n${KT_VICTIM_KEPT}drn export: a folder made for the export and left: share/n1: \
the take-back stopped below it, at a folder made in it that another process moved away\n\
drn export: a folder made for the export and left: share/n1/n2: moved away by another process: left where it went\n\
swapped-before-removal: status 1\n. ./moved \n${KT_VICTIM_KEPT}drn export: a folder made for the export and left: share/n1: \
moved away by another process, which put a folder under its name: that folder was removed in its place\n\
moved-and-removed-before-removal: status 1\n. \n${KT_VICTIM_KEPT}\
inner-moved-and-removed-before-removal: status 1\n. \n${KT_VICTIM_KEPT}\
swapped-for-a-full-folder-before-removal: status 1\n. ./moved ./n1 \n${KT_VICTIM_KEPT}drn export: a folder made for the export and left: share/n1: \
moved away by another process: left where it went\n\
swapped-for-a-file-before-removal: status 1\n. ./moved \n${KT_VICTIM_KEPT}drn export: a folder made for the export and left: share/n1: \
moved away by another process: left where it went\n\
swapped-for-a-link-before-removal: status 1\n. ./moved \n${KT_VICTIM_KEPT}drn export: a folder made for the export and left: share/n1: \
moved away by another process: left where it went\n\
filled-between-removals: status 1\n. ./n1 ./n1/n2 \n${KT_VICTIM_KEPT}drn export: a folder made for the export and left: share/n1: \
Directory not empty\n\
outer-removed-after-inner-moved: status 1\n. ./moved \n${KT_VICTIM_KEPT}drn export: a folder made for the export and left: \
share/n1/n2: moved away by another process: left where it went\n\
outer-replaced-after-inner-moved: status 1\n. ./moved ./moved2 ./n1 \n${KT_VICTIM_KEPT}drn export: a folder made for the export and left: \
share/n1/n2: moved away by another process: left where it went\n\
moved-and-inner-removed-before-the-take-back: status 1\n. ./moved \n${KT_VICTIM_KEPT}drn export: a folder made for the export and left: \
share/n1: gone from its name: moved away or removed by another process\n\
inner-removed-and-outer-filled-before-the-take-back: status 1\n. ./n1 ./n1/x \n${KT_VICTIM_KEPT}${KT_HOLDS_ANOTHERS}\
inner-removed-and-replaced-before-removal: status 1\n. ./n1 ./n1/n2 \n${KT_VICTIM_KEPT}${KT_HOLDS_ANOTHERS}\
middle-removed-and-replaced-between-removals: status 1\n. ./n1 ./n1/n2 \n${KT_VICTIM_KEPT}${KT_HOLDS_ANOTHERS}\
middle-replaced-by-a-file-between-removals: status 1\n. ./n1 \n${KT_VICTIM_KEPT}${KT_HOLDS_ANOTHERS}\
left-alone: status 1\n. \n${KT_VICTIM_KEPT}$")

# A user's export in root's shared sticky folder (1777): between the look
# at share/n1 and its removal (removing:2), another process moves the
# folder made away and user 1234 puts a folder of its own under the name.
# The system refuses the removal of that one (EPERM: neither its owner nor
# the shared folder's is the exporting user) before it looks at what it
# is; the folder made is named as moved away, not with that error, by the
# take-back or, when SIGTERM came before it (take-back), by the
# interruption handler's. Only where the test runs as root (who can run
# the export as nobody); skipped otherwise, saying why. Each row: name,
# the holds, the signal (none: none), the status.
set(DRN_STICKY_REFUSED_ROWS "take-back@removing:2@none@1" "handler@take-back,removing:2@TERM@143")
foreach(row IN LISTS DRN_STICKY_REFUSED_ROWS)
  string(REPLACE "@" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 holds)
  list(GET fields 2 signal)
  list(GET fields 3 status)
  add_test(NAME drn.export-names-a-folder-moved-away-whose-removal-the-sticky-rule-refuses-${name} COMMAND sh -c
    ". ${PROJECT_SOURCE_DIR}/tests/tools/drn/hold_support.sh; \
     if [ \"$(id -u)\" != 0 ]; then echo 'skipped: not root, cannot run the export as another user'; exit 0; fi; \
     rm -rf sticky-refused-${name} && mkdir -p sticky-refused-${name}/share && cd sticky-refused-${name} && \
     chmod 755 . && chmod 1777 share && cp ${KT_SCENES}/biped_motion.xml scene.xml && chmod 644 scene.xml; \
     DRN_TEST_HOLD=${holds} setpriv --reuid=65534 --regid=65534 --clear-groups $<TARGET_FILE:drn> export scene.xml \
       share/n1/n2 --type 9 < /dev/null > /dev/null 2> err.txt & p=$!; \
     if [ ${signal} != none ] && wait_held $p; then kill -${signal} $p; kill -CONT $p; \
       i=0; while [ -d share/n1/n2 ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i + 1)); done; fi; \
     if wait_held $p; then echo held; mv share/n1 share/away && \
       setpriv --reuid=1234 --regid=1234 --clear-groups mkdir share/n1 || echo 'the swap failed'; kill -CONT $p; fi; \
     wait $p 2> /dev/null; echo \"status $?\"; grep '^drn export: ' err.txt; \
     cd share && find . | LC_ALL=C sort | tr '\\n' ' '; echo"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-names-a-folder-moved-away-whose-removal-the-sticky-rule-refuses-${name} PROPERTIES
    TIMEOUT 60 SKIP_REGULAR_EXPRESSION "skipped: not root" PASS_REGULAR_EXPRESSION "^held\nstatus ${status}\n\
drn export: a folder made for the export and left: share/n1: moved away by another process: left where it went\n\
. ./away ./n1 \n$")
endforeach()

# The same moves between the look and the removal, when the folders are
# taken back by an interruption: held before the take-back, the export
# gets SIGTERM; its handler takes share/n1/n2 back and is held again before
# it removes share/n1 (removing:2), which nobody then moves away and
# replaces by an empty folder of its own (that one goes; the folder made
# is named as left in a line of the handler's), moves away and removes
# (nothing named), or replaces by a folder of its own that holds a file
# (the folder made is named as moved away). Into share/n1/n2/n3, held
# before share/n1/n2/n3 goes (removing:1), nobody removes it and
# share/n1/n2 and puts a folder of its own there: nothing is left of the
# folders removed, and share/n1, which holds nobody's folder, is named
# with its removal's error. The status is SIGTERM's. Each row: name,
# OUT_FOLDER, the removal held at, the folder the handler removes before
# it (- for none), what nobody does, the handler's lines, what share
# holds.
set(DRN_HANDLER_MOVED_ROWS
  "swapped-for-an-empty-folder@share/n1/n2@removing:2@share/n1/n2@mv share/n1 share/moved && mkdir share/n1@\
drn export: a folder made for the export and left: share/n1: \
moved away by another process, which put a folder under its name: that folder was removed in its place\n@. ./moved "
  "moved-and-removed@share/n1/n2@removing:2@share/n1/n2@mv share/n1 share/moved && rmdir share/moved@@. "
  "swapped-for-a-full-folder@share/n1/n2@removing:2@share/n1/n2@mv share/n1 share/moved && mkdir share/n1 && touch share/n1/x@\
drn export: a folder made for the \
export and left: share/n1: moved away by another process: left where it went\n@. ./moved ./n1 ./n1/x "
  "inner-removed-and-replaced@share/n1/n2/n3@removing:1@-@rmdir share/n1/n2/n3 share/n1/n2 && mkdir share/n1/n2@\
drn export: a folder made for the export and left: share/n1: Directory not empty\n@. ./n1 ./n1/n2 "
)
foreach(row IN LISTS DRN_HANDLER_MOVED_ROWS)
  string(REPLACE "@" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 out)
  list(GET fields 2 hold)
  list(GET fields 3 gone)
  list(GET fields 4 action)
  list(GET fields 5 said)
  list(GET fields 6 left)
  add_test(NAME drn.export-interrupted-names-a-folder-moved-before-its-removal-${name} COMMAND sh -c
    ". ${PROJECT_SOURCE_DIR}/tests/tools/drn/hold_support.sh; nobody='setpriv --reuid=65534 --regid=65534 --clear-groups'; \
     rm -rf moved-by-signal-${name} && mkdir -p moved-by-signal-${name}/share && cd moved-by-signal-${name} && chmod 755 . && \
     chmod 777 share; \
     (umask 000; DRN_TEST_HOLD=take-back,${hold} exec $<TARGET_FILE:drn> export ${KT_SCENES}/biped_motion.xml ${out} \
       --type 9) < /dev/null > /dev/null 2> err.txt & p=$!; \
     if wait_held $p; then kill -TERM $p; kill -CONT $p; fi; \
     i=0; while [ -d ${gone} ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i + 1)); done; \
     if wait_held $p; then echo held; $nobody sh -c '${action}' || echo 'the move failed'; \
       kill -CONT $p; fi; wait $p 2> /dev/null; echo \"status $?\"; grep '^drn export: ' err.txt; \
     cd share && find . | LC_ALL=C sort | tr '\\n' ' '; echo"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-interrupted-names-a-folder-moved-before-its-removal-${name} PROPERTIES TIMEOUT 60
    PASS_REGULAR_EXPRESSION "^held\nstatus 143\n${said}${left}\n$")
endforeach()

# A signal that comes while the folders made are taken back waits for the
# lines that name what the take-back leaves: held after share/n1/n2 is
# removed (took-back:1), share/n1 is moved away and another folder put
# under its name, and the export is sent the signal, there or once the
# take-back has named what it leaves, just before it lets the signals
# through (named). The line naming share/n1 is out, and so is the save's
# line held before it, then the export ends as the signal ends it; left
# alone (nothing to name), the save's line is out all the same, also when
# the signal comes just before the take-back (take-back), which the
# interruption handler then makes. Each row:
# the name, the signal, its status, the holds, what is done there.
set(KT_SWAP_N1 "mv share/n1 share/moved && mkdir share/n1")
set(DRN_SIGNAL_IN_TAKE_BACK_ROWS "INT@INT@130@took-back:1@${KT_SWAP_N1}" "TERM@TERM@143@took-back:1@${KT_SWAP_N1}"
  "HUP@HUP@129@took-back:1@${KT_SWAP_N1}" "XCPU@XCPU@152@took-back:1@${KT_SWAP_N1}"
  "TERM-once-named@TERM@143@took-back:1,named@${KT_SWAP_N1}" "INT-once-named@INT@130@took-back:1,named@${KT_SWAP_N1}"
  "TERM-nothing-left@TERM@143@took-back:1@true" "TERM-once-nothing-named@TERM@143@took-back:1,named@true"
  "TERM-before-the-take-back@TERM@143@take-back@true" "INT-before-the-take-back@INT@130@take-back@true")
foreach(row IN LISTS DRN_SIGNAL_IN_TAKE_BACK_ROWS)
  string(REPLACE "@" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 signal)
  list(GET fields 2 status)
  list(GET fields 3 hold)
  list(GET fields 4 action)
  set(left "drn export: a folder made for the export and left: share/n1: moved away by another process: left where it went\n")
  if(action STREQUAL "true")
    set(left "")
  endif()
  add_test(NAME drn.export-names-what-it-leaves-before-a-signal-in-its-take-back-acts-${name} COMMAND sh -c
    ". ${PROJECT_SOURCE_DIR}/tests/tools/drn/hold_support.sh; \
     rm -rf signal-in-take-back-${name} && mkdir -p signal-in-take-back-${name}/share && cd signal-in-take-back-${name}; \
     (exec env --default-signal=INT,XCPU DRN_TEST_HOLD=${hold} $<TARGET_FILE:drn> export \
       ${KT_SCENES}/biped_motion.xml share/n1/n2 --type 9) < /dev/null > /dev/null 2> err.txt & p=$!; \
     if wait_held $p; then echo held; ${action}; \
       case ${hold} in *named) kill -CONT $p; wait_held $p || echo 'not held once named';; esac; \
       kill -${signal} $p; kill -CONT $p; fi; \
     wait $p 2> /dev/null; echo \"status $?\"; grep -c '^Error: Failed to save' err.txt; \
     grep 'made for the export and left' err.txt"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-names-what-it-leaves-before-a-signal-in-its-take-back-acts-${name} PROPERTIES
    TIMEOUT 60 PASS_REGULAR_EXPRESSION "^held\nstatus ${status}\n1\n${left}$")
endforeach()

# A making that meets a folder another process made meanwhile walks
# through it: held before share/n1/n2 is made (make:2), another process
# makes it, and the folders made beyond it (share/n1/n2/n3/n4) are a run of
# their own. Held again before the take-back (nothing written, --type 9),
# another process moves share/n1/n2/n3 away, or share/n1/n2/n3/n4: the
# folders found moved away are named as such, and the take-back goes on to
# share/n1, which holds the other's folder: named with its removal's error.
# The same when SIGTERM comes there and the interruption handler takes
# them back (the main path's lines). Each
# row: name, the signal (: for none), the status, what is done, the lines,
# what share holds.
set(KT_THROUGH_N1 "drn export: a folder made for the export and left: share/n1: Directory not empty\n")
set(KT_THROUGH_MOVED "moved away by another process: left where it went\n")
set(KT_THROUGH_BELOW "the take-back stopped below it, at a folder made in it that another process moved away\n")
set(DRN_THROUGH_ANOTHERS_ROWS
  "run-moved-away@:@1@mv share/n1/n2/n3 share/away@${KT_THROUGH_N1}drn export: folders made for the export and left: \
share/n1/n2/n3, share/n1/n2/n3/n4: ${KT_THROUGH_MOVED}@. ./away ./away/n4 ./n1 ./n1/n2 "
  "innermost-moved-away@:@1@mv share/n1/n2/n3/n4 share/away@${KT_THROUGH_N1}drn export: a folder made for the export \
and left: share/n1/n2/n3: ${KT_THROUGH_BELOW}drn export: a folder made for the export and left: share/n1/n2/n3/n4: \
${KT_THROUGH_MOVED}@. ./away ./n1 ./n1/n2 ./n1/n2/n3 "
  "run-moved-away-and-a-signal@kill -TERM $p@143@mv share/n1/n2/n3 share/away@${KT_THROUGH_N1}drn export: folders made \
for the export and left: share/n1/n2/n3, share/n1/n2/n3/n4: ${KT_THROUGH_MOVED}@. ./away ./away/n4 ./n1 ./n1/n2 "
)
foreach(row IN LISTS DRN_THROUGH_ANOTHERS_ROWS)
  string(REPLACE "@" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 signal)
  list(GET fields 2 status)
  list(GET fields 3 action)
  list(GET fields 4 said)
  list(GET fields 5 left)
  add_test(NAME drn.export-names-what-it-made-beyond-a-folder-made-by-another-${name} COMMAND sh -c
    ". ${PROJECT_SOURCE_DIR}/tests/tools/drn/hold_support.sh; \
     rm -rf through-${name} && mkdir -p through-${name}/share && cd through-${name}; \
     DRN_TEST_HOLD=make:2,take-back $<TARGET_FILE:drn> export ${KT_SCENES}/biped_motion.xml share/n1/n2/n3/n4 --type 9 \
       < /dev/null > /dev/null 2> err.txt & p=$!; \
     if wait_held $p; then mkdir share/n1/n2; kill -CONT $p; \
       if wait_held $p; then echo held; ${action}; ${signal}; kill -CONT $p; fi; fi; \
     wait $p 2> /dev/null; echo \"status $?\"; grep '^drn export: ' err.txt; \
     cd share && find . | LC_ALL=C sort | tr '\\n' ' '; echo"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-names-what-it-made-beyond-a-folder-made-by-another-${name} PROPERTIES TIMEOUT 60
    PASS_REGULAR_EXPRESSION "^held\nstatus ${status}\n${said}${left}\n$")
endforeach()

# The folders made and left are named with each control byte of their
# paths as \xNN, by the interruption handler as by the main path.
set(KT_ODD_BELOW "the take-back stopped below it, at a folder made in it that another process moved away")
set(KT_ODD_LINES "")
foreach(byte IN ITEMS 01 7F)
  set(path "share/a\\\\x${byte}b")
  set(lines "drn export: a folder made for the export and left: ${path}: ${KT_ODD_BELOW}\ndrn export: folders made for \
the export and left: ${path}/n2, ${path}/n2/n3: ${KT_THROUGH_MOVED}")
  if(byte STREQUAL "01")
    set(octal 001)
  else()
    set(octal 177)
  endif()
  string(APPEND KT_ODD_LINES "${octal} by-itself: status 1\n${lines}${octal} by-a-signal: status 143\n${lines}")
endforeach()
add_test(NAME drn.export-names-folders-left-with-control-bytes-alike-when-interrupted COMMAND sh
  ${PROJECT_SOURCE_DIR}/tests/tools/drn/odd_bytes_take_back.sh $<TARGET_FILE:drn> ${DRN_WORK}/odd-bytes
  ${KT_SCENES}/biped_motion.xml)
set_tests_properties(drn.export-names-folders-left-with-control-bytes-alike-when-interrupted PROPERTIES TIMEOUT 60
  PASS_REGULAR_EXPRESSION "^${KT_ODD_LINES}$")

# An export run by another user than root (uid 1000, which may not search
# another's private folder), held before its take-back while nobody moves
# share/n1/n2 away and share/n1/n2/n3 into a 0700 folder of its own in it:
# share/n1/n2/n3 is found in another folder than the one it was made in,
# so moved, whatever the private folder hides; share/n1/n2, which the way
# up through ".." cannot reach, is named as gone from its name, and
# share/n1, in place and empty, is taken back.
add_test(NAME drn.export-names-folders-moved-into-anothers-private-folder COMMAND sh -c
  ". ${PROJECT_SOURCE_DIR}/tests/tools/drn/hold_support.sh; nobody='setpriv --reuid=65534 --regid=65534 --clear-groups'; \
   rm -rf private-between && mkdir -p private-between/share && cd private-between && chmod 755 . && chmod 777 share; \
   (umask 000; exec setpriv --reuid=1000 --regid=1000 --clear-groups env DRN_TEST_HOLD=take-back $<TARGET_FILE:drn> \
     export ${KT_SCENES}/biped_motion.xml share/n1/n2/n3/n4 --type 9) < /dev/null > /dev/null 2> err.txt & p=$!; \
   if wait_held $p; then echo held; $nobody sh -c 'mv share/n1/n2 share/away && mkdir -m 700 share/away/p && \
     mv share/away/n3 share/away/p/n3' || echo 'the move failed'; kill -CONT $p; fi; \
   wait $p 2> /dev/null; echo \"status $?\"; grep '^drn export: ' err.txt; \
   cd share && find . -mindepth 1 | LC_ALL=C sort | tr '\\n' ' '; echo"
  WORKING_DIRECTORY ${DRN_WORK})
set_tests_properties(drn.export-names-folders-moved-into-anothers-private-folder PROPERTIES TIMEOUT 60
  PASS_REGULAR_EXPRESSION "^held\nstatus 1\ndrn export: a folder made for the export and left: share/n1/n2: \
gone from its name: moved away or removed by another process\ndrn export: folders made for the export and left: \
share/n1/n2/n3, share/n1/n2/n3/n4: ${KT_THROUGH_MOVED}./away ./away/p ./away/p/n3 ./away/p/n3/n4 \n$")

# The same export, held once the way up removed the innermost folder
# (took-back:1, OUT share/n1/n2/n3/n4/n5), while nobody moves a folder made
# into a 0700 folder of its own: put beside share/n1 (share/n1/n2 moved in),
# or made in share/n1/n2 (share/n1/n2/n3 moved in). The way up finds the
# folder moved away in another folder than the one it was made in, which
# it may not search: it is named as moved away, not the search's refusal,
# and the folders further out as where the take-back stopped; the same when
# SIGTERM comes there. Each row: name, what nobody does, the lines, what
# share holds.
set(DRN_PRIVATE_ON_THE_WAY_UP_ROWS
  "beside@mkdir share/P && mv share/n1/n2 share/P/ && chmod 700 share/P@drn export: a folder made for the export and \
left: share/n1: ${KT_THROUGH_BELOW}drn export: a folder made for the export and left: share/n1/n2: ${KT_THROUGH_MOVED}@\
./P ./P/n2 ./n1 "
  "within@mkdir -m 700 share/n1/n2/P && mv share/n1/n2/n3 share/n1/n2/P/@drn export: folders made for the export and \
left: share/n1, share/n1/n2: ${KT_THROUGH_BELOW}drn export: a folder made for the export and left: share/n1/n2/n3: \
${KT_THROUGH_MOVED}@./n1 ./n1/n2 ./n1/n2/P ./n1/n2/P/n3 "
)
foreach(row IN LISTS DRN_PRIVATE_ON_THE_WAY_UP_ROWS)
  string(REPLACE "@" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 action)
  list(GET fields 2 said)
  list(GET fields 3 left)
  foreach(end IN ITEMS "by-itself@true@1" "by-a-signal@kill -TERM $p@143")
    string(REPLACE "@" ";" ending "${end}")
    list(GET ending 0 how)
    list(GET ending 1 signal)
    list(GET ending 2 status)
    set(test drn.export-names-a-folder-moved-into-anothers-private-folder-${name}-on-the-way-up-${how})
    add_test(NAME ${test} COMMAND sh -c
      ". ${PROJECT_SOURCE_DIR}/tests/tools/drn/hold_support.sh; nobody='setpriv --reuid=65534 --regid=65534 --clear-groups'; \
       rm -rf private-way-up-${name}-${how} && mkdir -p private-way-up-${name}-${how}/share && \
       cd private-way-up-${name}-${how} && chmod 755 . && chmod 777 share; \
       (umask 000; exec setpriv --reuid=1000 --regid=1000 --clear-groups env DRN_TEST_HOLD=took-back:1 \
         $<TARGET_FILE:drn> export ${KT_SCENES}/biped_motion.xml share/n1/n2/n3/n4/n5 --type 9) < /dev/null > /dev/null \
         2> err.txt & p=$!; \
       if wait_held $p; then echo held; $nobody sh -c '${action}' || echo 'the move failed'; ${signal}; kill -CONT $p; fi; \
       wait $p 2> /dev/null; echo \"status $?\"; grep '^drn export: ' err.txt; \
       cd share && find . -mindepth 1 | LC_ALL=C sort | tr '\\n' ' '; echo"
      WORKING_DIRECTORY ${DRN_WORK})
    set_tests_properties(${test} PROPERTIES TIMEOUT 60 PASS_REGULAR_EXPRESSION "^held\nstatus ${status}\n${said}${left}\n$")
  endforeach()
endforeach()

# Adds the test NAME: in DRN_WORK/FOLDER, with a folder share (0777 when
# UMASK, the export's umask, is given), an export of biped_motion.xml into
# OUT that writes nothing (--type 9), held at HOLD, where ACTION is done
# ($p the export) before it goes on; it passes when the export was held,
# and its status (STATUS), its "drn export:" lines and what share holds
# then read "status STATUS", then EXPECTED (the lines, then share's
# entries).
function(kt_drn_held_export_test name folder umask hold out action status expected)
  set(setup "")
  set(run "DRN_TEST_HOLD=${hold} exec $<TARGET_FILE:drn>")
  if(NOT umask STREQUAL "")
    set(setup " && chmod 755 . && chmod 777 share")
    set(run "umask ${umask}; ${run}")
  endif()
  add_test(NAME ${name} COMMAND sh -c
    ". ${PROJECT_SOURCE_DIR}/tests/tools/drn/hold_support.sh; \
     rm -rf ${folder} && mkdir -p ${folder}/share && cd ${folder}${setup}; \
     (${run} export ${KT_SCENES}/biped_motion.xml ${out} --type 9) < /dev/null > /dev/null 2> err.txt & p=$!; \
     if wait_held $p; then echo held; ${action}; kill -CONT $p; fi; \
     wait $p 2> /dev/null; echo \"status $?\"; grep '^drn export: ' err.txt; \
     cd share && find . -mindepth 1 | LC_ALL=C sort | tr '\\n' ' '; echo"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(${name} PROPERTIES TIMEOUT 60 PASS_REGULAR_EXPRESSION "^held\nstatus ${status}\n${expected}\n$")
endfunction()

# A folder made in the middle of a run, gone from its name when the
# take-back comes (held before it, take-back, or once share/n1/n2/n3/n4
# went, took-back:1), is named as moved away only where the folder made
# last, still held, is found in it up through "..": a folder removed by
# another user (the one made in it moved out first, or removed too), or
# moved away with the folder made in it removed, is named only as gone
# from its name, and the folders made further out still in place are taken
# back. A folder made, removed, and another of nobody's made on its inode
# number, under its name or another (the folder made in it moved out
# first and put in the other's), is another's: it is never taken for the
# folder made, in place or up through "..", the one under its name stays,
# with the folder made that holds it, named with its removal's error. The
# same rule where the way up finds the folder made in the middle moved
# away while the one it was made in is removed (share/n1/n2/n3 moved,
# share/n1/n2 removed, once share/n1/n2/n3/n4/n5 went): share/n1/n2 is
# named as gone from its name, and share/n1 is taken back. The same lines when SIGTERM comes there. Each row:
# name, the hold, OUT_FOLDER, what another user does, the lines, what
# share holds.
set(KT_GONE_MIDDLE "drn export: a folder made for the export and left: share/n1/n2: \
gone from its name: moved away or removed by another process\n")
set(DRN_GONE_MIDDLE_ROWS
  "removed@take-back@share/n1/n2/n3@mv share/n1/n2/n3 share/away && rmdir share/n1/n2@${KT_GONE_MIDDLE}\
drn export: a folder made for the export and left: share/n1/n2/n3: ${KT_THROUGH_MOVED}@./away "
  "moved@take-back@share/n1/n2/n3@mv share/n1/n2 share/away@drn export: a folder made for the export and left: share/n1: \
${KT_THROUGH_BELOW}drn export: folders made for the export and left: share/n1/n2, share/n1/n2/n3: ${KT_THROUGH_MOVED}@\
./away ./away/n3 ./n1 "
  "moved-and-emptied@take-back@share/n1/n2/n3@mv share/n1/n2 share/away && rmdir share/away/n3@${KT_GONE_MIDDLE}@./away "
  "removed-as-the-way-up-goes-through@took-back:1@share/n1/n2/n3/n4@rmdir share/n1/n2/n3 share/n1/n2@${KT_GONE_MIDDLE}@"
  "replaced-on-its-inode@take-back@share/n1/n2/n3@mv share/n1/n2/n3 share/away && remade_on_its_inode share/n1/n2 share/n1/n2 . && \
mv share/away share/n1/n2/n3 || echo 'skipped: no folder took its inode'@${KT_THROUGH_N1}${KT_GONE_MIDDLE}drn export: a folder \
made for the export and left: share/n1/n2/n3: ${KT_THROUGH_MOVED}@./n1 ./n1/n2 ./n1/n2/n3 "
  "removed-and-its-inode-taken-by-the-folder-its-inner-ones-went-to@take-back@share/n1/n2/n3/n4@\
mv share/n1/n2/n3 share/away && remade_on_its_inode share/n1/n2 share/x . && mv share/away share/x/n3 || \
echo 'skipped: no folder took its inode'@${KT_GONE_MIDDLE}drn export: folders made for the export and left: share/n1/n2/n3, \
share/n1/n2/n3/n4: ${KT_THROUGH_MOVED}@./x ./x/n3 ./x/n3/n4 "
  "removed-below-one-moved-as-the-way-up-goes-through@took-back:1@share/n1/n2/n3/n4/n5@\
mv share/n1/n2/n3 share/away && rmdir share/n1/n2@${KT_GONE_MIDDLE}drn export: a folder made for the export and left: \
share/n1/n2/n3: ${KT_THROUGH_MOVED}@./away "
)
foreach(row IN LISTS DRN_GONE_MIDDLE_ROWS)
  string(REPLACE "@" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 hold)
  list(GET fields 2 out)
  list(GET fields 3 action)
  list(GET fields 4 said)
  list(GET fields 5 left)
  foreach(end IN ITEMS "by-itself@true@1" "by-a-signal@kill -TERM $p@143")
    string(REPLACE "@" ";" ending "${end}")
    list(GET ending 0 how)
    list(GET ending 1 signal)
    list(GET ending 2 status)
    kt_drn_held_export_test(drn.export-names-a-middle-folder-made-and-${name}-for-what-is-known-${how}
      gone-middle-${name}-${how} "" ${hold} ${out} "${action}; ${signal}" ${status} "${said}${left}")
    if(name MATCHES "its-inode")
      # Alone: another test's files made meanwhile may take the inode. On a
      # file system that gives a removed folder's inode number to no new
      # folder the shape cannot be made: skipped, saying so.
      set_tests_properties(drn.export-names-a-middle-folder-made-and-${name}-for-what-is-known-${how} PROPERTIES
        RUN_SERIAL TRUE SKIP_REGULAR_EXPRESSION "skipped: no folder took its inode")
    endif()
  endforeach()
endforeach()

# The folders made that cannot be looked at for want of descriptors are
# named, also by the interruption handler: held before the take-back
# (nothing written, --type 9) or while the save writes into share/n1/n2
# (write:1), the export's descriptor limit is lowered (prlimit) to 3 or 8,
# below the descriptors it holds, and it gets SIGTERM. Its handler cannot
# open a folder's parent to take it back: each folder made is named with
# the error, and stays. Held as share/n1 (made:1) or share/n1/n2 (made:2)
# is made, before it is opened, the limit is lowered to 3, and SIGTERM
# acts as the making ends: the handler names the folder made and not
# opened, and the one that holds it. Lowered there to 5 or 6 (above the
# descriptors the making has kept, below one it has reserved), the making
# ends naming the want of descriptors, and the folder made goes. Held as
# share/n1/n2 is made (the limit left as it is), another process moves it
# away before its open, or removes share/n1 held as it is made, and
# SIGTERM acts as the making ends: the handler says the main path's line,
# which claims nothing left (nothing tells a move from a removal there).
# Each row:
# name, limit, hold, the scene and its options, what is done at the hold,
# the status, the lines, what share holds. Not in the sanitizer build: its
# runtime needs descriptors of its own and ends the process under such
# limits.
set(DRN_SHORT_LINES_BOTH "drn export: folders made for the export and left: share/n1, share/n1/n2: Too many open files\n")
set(DRN_SHORT_ROWS
  "interrupted-names-the-folders-it-cannot-look-at-limit-3-before-the-take-back@3@take-back@biped_motion.xml --type 9@\
kill -TERM $p@143@${DRN_SHORT_LINES_BOTH}@./n1 ./n1/n2 "
  "interrupted-names-the-folders-it-cannot-look-at-limit-8-during-the-save@8@write:1@first_character.xml@\
kill -TERM $p@143@${DRN_SHORT_LINES_BOTH}@./n1 ./n1/n2 "
  "names-a-folder-made-short-of-descriptors-limit-3-at-the-first-folder-and-a-signal@3@made:1@biped_motion.xml --type 9@\
kill -TERM $p@143@drn export: a folder made for the export and left: share/n1: Too many open files\n@./n1 "
  "names-a-folder-made-short-of-descriptors-limit-3-at-the-second-folder-and-a-signal@3@made:2@biped_motion.xml --type 9@\
kill -TERM $p@143@${DRN_SHORT_LINES_BOTH}@./n1 ./n1/n2 "
  "names-a-folder-made-short-of-descriptors-limit-5-at-the-first-folder@5@made:1@biped_motion.xml --type 9@true@2@\
drn export: cannot make the folder share/n1/n2: share/n1: Too many open files\n@"
  "names-a-folder-made-short-of-descriptors-limit-6-at-the-second-folder@6@made:2@biped_motion.xml --type 9@true@2@\
drn export: cannot make the folder share/n1/n2: Too many open files\n@"
  "interrupted-names-a-folder-made-moved-before-its-open@1024@made:2@biped_motion.xml --type 9@\
mv share/n1/n2 share/away && kill -TERM $p@143@drn export: cannot make the folder share/n1/n2: \
a folder this program had just made, moved away or replaced since by another process: not followed\n@./away "
  "interrupted-names-a-folder-made-removed-before-its-open@1024@made:1@biped_motion.xml --type 9@\
rmdir share/n1 && kill -TERM $p@143@drn export: cannot make the folder share/n1/n2: share/n1: \
a folder this program had just made, moved away or replaced since by another process: not followed\n@"
)
if(NOT KT_SANITIZE)
  foreach(row IN LISTS DRN_SHORT_ROWS)
    string(REPLACE "@" ";" fields "${row}")
    list(GET fields 0 name)
    list(GET fields 1 limit)
    list(GET fields 2 hold)
    list(GET fields 3 scene)
    list(GET fields 4 action)
    list(GET fields 5 status)
    list(GET fields 6 said)
    list(GET fields 7 left)
    add_test(NAME drn.export-${name} COMMAND sh -c
      ". ${PROJECT_SOURCE_DIR}/tests/tools/drn/hold_support.sh; \
       rm -rf short-${name} && mkdir -p short-${name}/share && cd short-${name}; \
       DRN_TEST_HOLD=${hold} $<TARGET_FILE:drn> export ${KT_SCENES}/${scene} share/n1/n2 < /dev/null > /dev/null 2> err.txt & \
       p=$!; if wait_held $p; then echo held; prlimit --nofile=${limit} --pid $p || echo 'the limit was not lowered'; \
         ${action}; kill -CONT $p; fi; \
       wait $p 2> /dev/null; echo \"status $?\"; grep '^drn export: ' err.txt; \
       cd share && find . -mindepth 1 | LC_ALL=C sort | tr '\\n' ' '; echo"
      WORKING_DIRECTORY ${DRN_WORK})
    set_tests_properties(drn.export-${name} PROPERTIES TIMEOUT 60
      PASS_REGULAR_EXPRESSION "^held\nstatus ${status}\n${said}${left}\n$")
  endforeach()
endif()

# A folder just made that another user takes from its name before the
# export opens it (held as share/n1, share/n1/n2 or share/n1/n2/n3 is made,
# made:1 to made:3): removed and replaced by a folder of nobody's, moved
# away and replaced by one, or moved away and replaced by a file. The
# making ends in one line that claims nothing left, and each folder made
# before it, which holds what nobody put there, is named with its
# removal's error: the same lines when SIGTERM comes as the making ends and
# the interruption handler takes the folders back (status 143) as when the
# export ends by itself (status 2). Each row: the action's name, what
# nobody does to the folder made (P), what share holds after beside the
# folders made before P and nobody's at P.
set(KT_GONE_LEAD "drn export: cannot make the folder share/n1/n2/n3: ")
set(KT_GONE_REASON "a folder this program had just made, moved away or replaced since by another process: not followed
")
set(DRN_MADE_GONE_ROWS "removed-and-replaced@rmdir P && mkdir P@" "moved-and-replaced@mv P share/away && mkdir P@./away "
  "moved-and-replaced-by-a-file@mv P share/away && touch P@./away ")
foreach(row IN LISTS DRN_MADE_GONE_ROWS)
  string(REPLACE "@" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 action)
  list(GET fields 2 away)
  foreach(made IN ITEMS 1 2 3)
    if(made EQUAL 1)
      set(at share/n1)
      set(said "${KT_GONE_LEAD}share/n1: ${KT_GONE_REASON}")
      set(left "${away}./n1 ")
    elseif(made EQUAL 2)
      set(at share/n1/n2)
      set(said "${KT_GONE_LEAD}share/n1/n2: ${KT_GONE_REASON}${KT_HOLDS_ANOTHERS}")
      set(left "${away}./n1 ./n1/n2 ")
    else()
      set(at share/n1/n2/n3)
      set(said "${KT_GONE_LEAD}${KT_GONE_REASON}drn export: folders made for the export and left: share/n1, share/n1/n2: \
Directory not empty
")
      set(left "${away}./n1 ./n1/n2 ./n1/n2/n3 ")
    endif()
    string(REPLACE "P" "${at}" act "${action}")
    foreach(end IN ITEMS "by-itself@true@2" "by-a-signal@kill -TERM $p@143")
      string(REPLACE "@" ";" ending "${end}")
      list(GET ending 0 how)
      list(GET ending 1 signal)
      list(GET ending 2 status)
      kt_drn_held_export_test(drn.export-names-the-same-lines-for-a-folder-made-${name}-before-its-open-made-${made}-${how}
        made-gone-${name}-${made}-${how} 000 made:${made} share/n1/n2/n3
        "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '${act}' || echo 'the action failed'; ${signal}"
        ${status} "${said}${left}")
    endforeach()
  endforeach()
endforeach()

# OUT_FOLDER's folders are made through the writer's walk: another user's
# link put in a shared sticky folder under the name of the first folder to
# make, just before its mkdir (held there, DRN_TEST_HOLD=make:1), meets
# the mkdir's EEXIST and is looked at as the walk looks at any link there:
# not followed. One line names it, nothing is made where it points, and
# nothing of the export is left. Each row: who exports (root, or nobody
# in a child), whose link it is, whose the folder it points to is.
set(DRN_EEXIST_LINK_ROWS
  "root-and-nobodys-link@@65534@0"
  "nobody-and-another-users-link@setpriv --reuid=65534 --regid=65534 --clear-groups@4242@65534"
)
foreach(row IN LISTS DRN_EEXIST_LINK_ROWS)
  string(REPLACE "@" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 runAs)
  list(GET fields 2 linkOwner)
  list(GET fields 3 victimOwner)
  add_test(NAME drn.export-makes-no-folder-through-a-link-met-at-eexist-${name} COMMAND sh -c
    ". ${PROJECT_SOURCE_DIR}/tests/tools/drn/hold_support.sh; \
     rm -rf eexist-${name} && mkdir -p eexist-${name}/share eexist-${name}/victim && cd eexist-${name} && chmod 755 . && \
     chmod 1777 share && chown ${victimOwner}:${victimOwner} victim && chmod 700 victim && \
     cp ${KT_SCENES}/first_character.xml scene.xml && chmod 644 scene.xml; \
     DRN_TEST_HOLD=make:1 ${runAs} $<TARGET_FILE:drn> export scene.xml share/n1/n2 > /dev/null 2>err.txt & p=$!; \
     if wait_held $p; then echo held; ln -s ../victim share/n1 && chown -h ${linkOwner}:${linkOwner} share/n1; \
     kill -CONT $p; fi; wait $p; echo \"status $?\"; cat err.txt; echo \"in victim: $(ls -A victim)\"; \
     echo \"in share: $(ls -A share)\""
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-makes-no-folder-through-a-link-met-at-eexist-${name} PROPERTIES TIMEOUT 60
    PASS_REGULAR_EXPRESSION "^held\nstatus 2\ndrn export: cannot make the folder share/n1/n2: share/n1: a link in a shared sticky folder whose owner is neither this user nor the folder's: not followed\nin victim: \nin share: n1\n$")
endforeach()

# Every entry found in a folder the export has just made was put there by
# another process since: with umask 000 root's new pub/n1 is 0777, and
# nobody (in a child), while the export is held before it makes pub/n1/n2
# (make:2), puts there a link to root's 0700 folder victim, or a folder of
# its own. The link is not followed: one line names it, nothing is made in
# victim, status 2. The folder is walked through as one found there
# (status 0). Each row: name, what nobody puts there, the status and lines,
# what victim then holds.
set(DRN_IN_MADE_ROWS
  "link@ln -s ../../victim pub/n1/n2@status 2\ndrn export: cannot make the folder pub/n1/n2: \
a link put by another process in a folder this program had just made: not followed\n\
drn export: a folder made for the export and left: pub/n1: Directory not empty\n@"
  "folder@mkdir pub/n1/n2@status 0\n@"
)
foreach(row IN LISTS DRN_IN_MADE_ROWS)
  string(REPLACE "@" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 put)
  list(GET fields 2 lines)
  list(GET fields 3 inVictim)
  add_test(NAME drn.export-follows-no-link-put-in-a-folder-it-made-${name} COMMAND sh -c
    ". ${PROJECT_SOURCE_DIR}/tests/tools/drn/hold_support.sh; nobody='setpriv --reuid=65534 --regid=65534 --clear-groups'; \
     rm -rf in-made-${name} && mkdir -p in-made-${name}/pub in-made-${name}/victim && cd in-made-${name} && \
     chmod 755 . pub && chmod 700 victim && cp ${KT_SCENES}/first_character.xml scene.xml && chmod 644 scene.xml; \
     (umask 000 && DRN_TEST_HOLD=make:2 exec $<TARGET_FILE:drn> export scene.xml pub/n1/n2) > /dev/null 2>err.txt & p=$!; \
     if wait_held $p; then echo held; $nobody ${put} || echo 'the act failed'; kill -CONT $p; fi; wait $p; \
     echo \"status $?\"; grep '^drn export: ' err.txt; echo \"in victim: $(ls -A victim)\""
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-follows-no-link-put-in-a-folder-it-made-${name} PROPERTIES TIMEOUT 60
    PASS_REGULAR_EXPRESSION "^held\n${lines}in victim: ${inVictim}\n$")
endforeach()

# The writer's own look at its file in a folder the export has just made:
# with umask 000 root's new pub/n1/n2 is 0777, and nobody (in a child),
# while the export is held once its folders are made (saving), puts at the
# name of the file to be written a link to root's 0700 victim/f, or a FIFO.
# Neither is written through: one line, status 1, victim/f as it was. Each
# row: name, what nobody puts there, the line's cause.
set(DRN_IN_MADE_TARGET_ROWS
  "link@ln -s ../../../victim/f pub/n1/n2/scene.zAvatar@\
a link put by another process in a folder this program had just made: not followed"
  "fifo@mkfifo pub/n1/n2/scene.zAvatar@\
a FIFO, socket or file in a shared sticky folder whose owner is neither this user nor the folder's: not written"
)
foreach(row IN LISTS DRN_IN_MADE_TARGET_ROWS)
  string(REPLACE "@" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 put)
  list(GET fields 2 cause)
  add_test(NAME drn.export-writes-nothing-through-what-is-put-in-a-folder-it-made-${name} COMMAND sh -c
    ". ${PROJECT_SOURCE_DIR}/tests/tools/drn/hold_support.sh; nobody='setpriv --reuid=65534 --regid=65534 --clear-groups'; \
     rm -rf in-made-target-${name} && mkdir -p in-made-target-${name}/pub in-made-target-${name}/victim && \
     cd in-made-target-${name} && chmod 755 . pub && chmod 700 victim && echo secret > victim/f && \
     cp ${KT_SCENES}/first_character.xml scene.xml && chmod 644 scene.xml; \
     (umask 000 && DRN_TEST_HOLD=saving exec $<TARGET_FILE:drn> export scene.xml pub/n1/n2) > /dev/null 2>err.txt & p=$!; \
     if wait_held $p; then echo held; $nobody ${put} || echo 'the act failed'; kill -CONT $p; fi; wait $p; \
     echo \"status $?\"; grep '^Error: ' err.txt; echo \"victim/f: $(cat victim/f)\""
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-writes-nothing-through-what-is-put-in-a-folder-it-made-${name} PROPERTIES
    TIMEOUT 60
    PASS_REGULAR_EXPRESSION "^held\nstatus 1\nError: Failed to save \"pub/n1/n2/scene.zAvatar\": ${cause} \\(0x80000006\\).\nvictim/f: secret\n$")
endforeach()

# A name whose mkdirat succeeded is the export's own: held as root makes a
# folder of OUT_FOLDER (as its mkdirat returns, mkdir:1, or before it is
# opened, made:1), nobody (in a child) moves that folder away and puts a
# link to root's 0700 folder victim in its place, in pub, a 0777 folder, or
# in nobody's own folder pub/n1 inside pub, a 1777 folder. The export
# follows no link there: it ends with status 2 and one line naming the
# folder, nothing made in victim. Each row: name, the hold, pub's mode,
# what nobody makes first, OUT_FOLDER, the folder moved, the link's text.
set(DRN_MADE_TAKEN_ROWS
  "in-a-world-writable-folder-as-made@mkdir:1@0777@true@pub/n1/n2/n3@pub/n1@../victim"
  "in-a-world-writable-folder-before-opened@made:1@0777@true@pub/n1/n2/n3@pub/n1@../victim"
  "in-nobodys-folder-in-a-sticky-folder-as-made@mkdir:1@1777@mkdir pub/n1@pub/n1/n2/n3@pub/n1/n2@../../victim"
  "in-nobodys-folder-in-a-sticky-folder-before-opened@made:1@1777@mkdir pub/n1@pub/n1/n2/n3@pub/n1/n2@../../victim"
)
foreach(row IN LISTS DRN_MADE_TAKEN_ROWS)
  string(REPLACE "@" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 hold)
  list(GET fields 2 mode)
  list(GET fields 3 before)
  list(GET fields 4 out)
  list(GET fields 5 moved)
  list(GET fields 6 link)
  add_test(NAME drn.export-follows-nothing-put-in-place-of-a-folder-it-made-${name} COMMAND sh -c
    ". ${PROJECT_SOURCE_DIR}/tests/tools/drn/hold_support.sh; nobody='setpriv --reuid=65534 --regid=65534 --clear-groups'; \
     rm -rf made-taken-${name} && mkdir -p made-taken-${name}/pub made-taken-${name}/victim && cd made-taken-${name} && \
     chmod 755 . && chmod ${mode} pub && chmod 700 victim && echo canary > victim/canary && \
     cp ${KT_SCENES}/first_character.xml scene.xml && chmod 644 scene.xml && $nobody ${before}; \
     DRN_TEST_HOLD=${hold} $<TARGET_FILE:drn> export scene.xml ${out} > list.txt 2>err.txt & p=$!; \
     if wait_held $p; then echo held; $nobody sh -c 'mv ${moved} $(dirname ${moved})/stolen && ln -s ${link} ${moved}' \
       || echo 'the move failed'; kill -CONT $p; fi; wait $p; echo \"status $?\"; \
     grep '^drn export: ' err.txt; cat list.txt; echo \"in victim: $(ls -A victim | tr '\\n' ' ')\""
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-follows-nothing-put-in-place-of-a-folder-it-made-${name} PROPERTIES TIMEOUT 60
    PASS_REGULAR_EXPRESSION "^held\nstatus 2\ndrn export: cannot make the folder ${out}: ${moved}: a folder this program had just made, moved away or replaced since by another process: not followed\nin victim: canary \n$")
endforeach()

# A look at a folder just made that fails for want of descriptors is no
# sign of another process: under each limit from 4 to 10 (ulimit -n, set
# outside the shell's own redirections; which look fails depends on what
# the process holds), no line blames another process, an export that
# fails making out/n2/n3 leaves nothing of out (every folder it made is
# taken back), and some limit gives the one line that names the error.
add_test(NAME drn.export-made-folders-short-of-descriptors COMMAND sh -c
  "rm -rf made-short && mkdir -p made-short && cd made-short && named=0; \
   for n in 4 5 6 7 8 9 10; do rm -rf out; \
     (ulimit -n $n && exec $<TARGET_FILE:drn> export ${KT_SCENES}/g5_character.xml out/n2/n3 --option animation \
       --clips Walk:0-30,Wave:31-60) < /dev/null > list.txt 2>err.txt; status=$?; \
     grep 'moved away or replaced' err.txt | sed \"s/^/-n $n: /\"; \
     if [ $status = 2 ] && [ -e out ]; then echo \"-n $n: left $(find out | tr '\\n' ' ')\"; fi; \
     if grep -q '^drn export: cannot make the folder out/n2/n3: out[/n2]*: Too many open files$' err.txt; then named=$((named + 1)); fi; \
   done; echo \"named: $([ $named -gt 0 ] && echo yes || echo no)\""
  WORKING_DIRECTORY ${DRN_WORK})
set_tests_properties(drn.export-made-folders-short-of-descriptors PROPERTIES TIMEOUT 120
  PASS_REGULAR_EXPRESSION "^named: yes\n$")

# A step that fails after the mkdir never removes by name a folder another
# process put in place of the one made: a stand-in (swap_made_folder,
# LD_PRELOAD) moves pub/n1 away as it is made and makes another empty pub/n1
# in its place, then fails with EMFILE the recording's copy of a
# descriptor (dup), or the open of the folder made (open). The folder put
# there stays, and so does the one moved away, named as moved away; a
# folder made that could not be looked at is named as left. Each row: the step that fails, the
# lines that follow the status.
add_library(swap_made_folder MODULE ${PROJECT_SOURCE_DIR}/tests/tools/drn/swap_made_folder_preload.cpp)
target_compile_options(swap_made_folder PRIVATE -fno-sanitize=all)
target_link_options(swap_made_folder PRIVATE -fno-sanitize=all)
target_link_libraries(swap_made_folder PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(drn swap_made_folder)
set(KT_MADE_FAILED "drn export: cannot make the folder pub/n1: Too many open files\n")
set(DRN_MADE_STEP_ROWS
  "dup@${KT_MADE_FAILED}drn export: a folder made for the export and left: pub/n1: moved away by another process: left where it went\n"
  "open@${KT_MADE_FAILED}drn export: a folder made for the export and left: pub/n1: Too many open files\n"
)
foreach(row IN LISTS DRN_MADE_STEP_ROWS)
  string(REPLACE "@" ";" fields "${row}")
  list(GET fields 0 step)
  list(GET fields 1 lines)
  add_test(NAME drn.export-removes-no-folder-put-in-place-of-one-made-when-its-${step}-fails COMMAND sh -c
    "rm -rf made-step-${step} && mkdir -p made-step-${step}/pub && cd made-step-${step}; \
     KT_MADE_NAME=n1 KT_FAIL_AT=${step} LD_PRELOAD=$<TARGET_FILE:swap_made_folder> \
       ASAN_OPTIONS=\"\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}verify_asan_link_order=0\" \
       $<TARGET_FILE:drn> export ${KT_SCENES}/first_character.xml pub/n1 < /dev/null > /dev/null 2> err.txt; \
     echo \"status $?\"; cat err.txt; ls pub | tr '\\n' ' '; echo"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-removes-no-folder-put-in-place-of-one-made-when-its-${step}-fails PROPERTIES
    TIMEOUT 60 PASS_REGULAR_EXPRESSION "^status 2\n${lines}n1 n1.away \n$")
endforeach()

# A folder made whose removal the system refuses for a cause of its own
# is named with that error, never as moved away: the stand-in
# (swap_made_folder) fails every removal of pub/n1 with EBUSY, as a mount
# put on it since the look would (its name then shows the mount's
# folder), or with EACCES, as the search right taken from pub would (a
# look at its name is then refused). Each row: the failure, its error.
set(DRN_REMOVAL_REFUSED_ROWS "rmdir-busy@Device or resource busy" "rmdir-denied@Permission denied")
foreach(row IN LISTS DRN_REMOVAL_REFUSED_ROWS)
  string(REPLACE "@" ";" fields "${row}")
  list(GET fields 0 step)
  list(GET fields 1 error)
  add_test(NAME drn.export-names-a-folder-it-made-whose-removal-is-refused-${step} COMMAND sh -c
    "rm -rf removal-refused-${step} && mkdir -p removal-refused-${step}/pub && cd removal-refused-${step}; \
     KT_MADE_NAME=n1 KT_FAIL_AT=${step} LD_PRELOAD=$<TARGET_FILE:swap_made_folder> \
       ASAN_OPTIONS=\"\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}verify_asan_link_order=0\" \
       $<TARGET_FILE:drn> export ${KT_SCENES}/biped_motion.xml pub/n1/n2 --type 9 < /dev/null > /dev/null 2> err.txt; \
     echo \"status $?\"; grep 'made for the export and left' err.txt; find pub | LC_ALL=C sort | tr '\\n' ' '; echo"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-names-a-folder-it-made-whose-removal-is-refused-${step} PROPERTIES TIMEOUT 60
    PASS_REGULAR_EXPRESSION "^status 1\ndrn export: a folder made for the export and left: pub/n1: ${error}\npub pub/n1 \n$")
endforeach()

# What the export leaves is named, and so is every folder it made that
# stays only for holding it: the stand-in (swap_made_folder) fails the
# open of the new pub/n0/n1 (EMFILE: the folder made cannot be looked at,
# and stays), or the removal of the temporary file of a save that fails
# (ulimit -f 0) in the new pub/n1/n2 (EIO). Each row: name, the step that
# fails, OUT_FOLDER, the lines that name what is left, what is left.
set(KT_TEMPORARY_LEFT "error: pub/n1/n2/\\.first_character\\.zAvatar\\.[^/\n]*\\.tmp: \
the temporary file of this write could not be removed: Input/output error\n")
set(DRN_HOLDER_LEFT_ROWS
  "folder-not-looked-at@open-kept@pub/n0/n1@drn export: cannot make the folder pub/n0/n1: Too many open files\n\
drn export: folders made for the export and left: pub/n0, pub/n0/n1: Too many open files\n@pub/n0 pub/n0/n1 "
  "temporary-not-removed@unlink-tmp@pub/n1/n2@${KT_TEMPORARY_LEFT}\
drn export: folders made for the export and left: pub/n1, pub/n1/n2: Input/output error\n@pub/n1 pub/n1/n2 pub/n1/n2/[^ ]*\\.tmp "
)
foreach(row IN LISTS DRN_HOLDER_LEFT_ROWS)
  string(REPLACE "@" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 step)
  list(GET fields 2 out)
  list(GET fields 3 lines)
  list(GET fields 4 left)
  add_test(NAME drn.export-names-the-folders-holding-what-it-leaves-${name} COMMAND sh -c
    "rm -rf holder-left-${name} && mkdir -p holder-left-${name}/pub && cd holder-left-${name}; \
     (ulimit -f 0; KT_MADE_NAME=n1 KT_FAIL_AT=${step} LD_PRELOAD=$<TARGET_FILE:swap_made_folder> \
       ASAN_OPTIONS=\"\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}verify_asan_link_order=0\" \
       exec $<TARGET_FILE:drn> export ${KT_SCENES}/first_character.xml ${out}) < /dev/null 2>&1 > /dev/null | \
       grep -e '^drn export: ' -e '^error: '; \
     find pub -mindepth 1 | LC_ALL=C sort | tr '\\n' ' '; echo"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-names-the-folders-holding-what-it-leaves-${name} PROPERTIES TIMEOUT 60
    PASS_REGULAR_EXPRESSION "^${lines}${left}\n$")
endforeach()

# Every act of the export under OUT_FOLDER goes into the folder its making
# reached, never by name again: held at a fixed point, a folder on the way
# (made by the export, or OUT_FOLDER found there) is moved away in pub, a
# 0777 folder, and a link put in its place that leads, by name, to root's
# 0700 folder vict (through bait, the mover's own folders). Nothing lands
# in vict; the content file is in the folder moved away, where the making
# went; the export says in one line that OUT_FOLDER is no longer that
# folder, lists nothing (each listed file would have to be there) and ends
# with status 1; the folders it made that were moved away are named as
# left where they went, and a folder made further out as where the
# take-back stopped. Each row: name, the hold, OUT_FOLDER, what is made
# before, who moves (nobody, in a child, or root as another process of the
# same user), what is moved and the link put in its place, where the
# content file is then, the take-back's lines.
set(DRN_ANCHOR_MOVED "moved away by another process: left where it went\n")
set(DRN_ANCHOR_ROWS
  "as-the-second-folder-is-made@made:2@pub/n1/n2/n3@true@nobody@pub/n1@bait@pub/stolen/n2/n3@\
drn export: folders made for the export and left: pub/n1, pub/n1/n2, pub/n1/n2/n3: ${DRN_ANCHOR_MOVED}"
  "as-the-third-folder-is-made@made:3@pub/n1/n2/n3@true@nobody@pub/n1@bait@pub/stolen/n2/n3@\
drn export: folders made for the export and left: pub/n1, pub/n1/n2, pub/n1/n2/n3: ${DRN_ANCHOR_MOVED}"
  "a-made-folder-inside-by-another-process@made:3@pub/n1/n2/n3@true@root@pub/n1/n2@../bait/n2@pub/n1/stolen/n3@\
drn export: a folder made for the export and left: pub/n1: the take-back stopped below it, at a folder made in it that \
another process moved away\ndrn export: folders made for the export and left: pub/n1/n2, pub/n1/n2/n3: ${DRN_ANCHOR_MOVED}"
  "out-found-there-during-the-save@write:1@pub/out@mkdir pub/out@nobody@pub/out@bait/n2/n3@pub/stolen@"
)
foreach(row IN LISTS DRN_ANCHOR_ROWS)
  string(REPLACE "@" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 hold)
  list(GET fields 2 out)
  list(GET fields 3 before)
  list(GET fields 4 mover)
  list(GET fields 5 moved)
  list(GET fields 6 link)
  list(GET fields 7 landed)
  list(GET fields 8 taken)
  if(mover STREQUAL "nobody")
    set(moverRuns "setpriv --reuid=65534 --regid=65534 --clear-groups")
  else()
    set(moverRuns "")
  endif()
  add_test(NAME drn.export-writes-where-its-folder-was-reached-${name} COMMAND sh -c
    ". ${PROJECT_SOURCE_DIR}/tests/tools/drn/hold_support.sh; \
     rm -rf anchored-${name} && mkdir -p anchored-${name}/pub anchored-${name}/vict && cd anchored-${name} && chmod 755 . && \
     chmod 777 pub && chmod 700 vict && cp ${KT_SCENES}/first_character.xml scene.xml && chmod 644 scene.xml && ${before}; \
     DRN_TEST_HOLD=${hold} $<TARGET_FILE:drn> export scene.xml ${out} > list.txt 2>err.txt & p=$!; \
     if wait_held $p; then echo held; victim=$PWD/vict ${moverRuns} sh -c \
       'mv ${moved} $(dirname ${moved})/stolen && mkdir -p pub/bait/n2 && ln -s $victim pub/bait/n2/n3 && ln -s ${link} ${moved}' \
       || echo 'the move failed'; kill -CONT $p; fi; wait $p; echo \"status $?\"; \
     grep '^drn export: ' err.txt; echo \"in vict: $(ls -A vict)\"; \
     while read -r f; do if [ -f \"$f\" ]; then echo \"$f: there\"; else echo \"$f: not there\"; fi; done < list.txt; \
     echo \"content: $(find pub -name '*.zAvatar')\""
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-writes-where-its-folder-was-reached-${name} PROPERTIES TIMEOUT 60
    PASS_REGULAR_EXPRESSION "^held\nstatus 1\n${taken}drn export: ${out}: no longer the folder the export wrote into \\(moved or replaced meanwhile\\): the content files written there are not listed\nin vict: \ncontent: ${landed}/scene.zAvatar\n$")
endforeach()

# A look at OUT_FOLDER that fails for want of descriptors is no sign that
# it was moved: held before the files written are checked (list), the
# export's descriptor limit is lowered (prlimit) to 4. One line names the
# error of the look; nothing is listed, and the status is 1. Not in the
# sanitizer build: its runtime needs descriptors of its own and ends the
# process under such a limit.
if(NOT KT_SANITIZE)
  add_test(NAME drn.export-names-the-error-of-its-look-at-out-short-of-descriptors COMMAND sh -c
    ". ${PROJECT_SOURCE_DIR}/tests/tools/drn/hold_support.sh; \
     rm -rf out-look-short && mkdir -p out-look-short && cd out-look-short; \
     DRN_TEST_HOLD=list $<TARGET_FILE:drn> export ${KT_SCENES}/first_character.xml out < /dev/null > list.txt 2> err.txt & p=$!; \
     if wait_held $p; then echo held; prlimit --nofile=4 --pid $p || echo 'the limit was not lowered'; kill -CONT $p; fi; \
     wait $p; echo \"status $?\"; grep '^drn export: ' err.txt; cat list.txt"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-names-the-error-of-its-look-at-out-short-of-descriptors PROPERTIES TIMEOUT 60
    PASS_REGULAR_EXPRESSION "^held\nstatus 1\ndrn export: out: cannot be looked at to tell whether it is still the folder \
the export wrote into: Too many open files: the content files written there are not listed\n$")
endif()

# A folder is the export's own only when it was empty as made: share/n1,
# made by the export, is swapped within the mkdir's clock tick (held at
# mkdir:1) for a folder of the same user holding a file. That folder is not
# the one made: the making ends there (status 2), and the folder put in
# place stays as it was, nothing made in it.
add_test(NAME drn.export-takes-back-no-folder-found-full-as-made COMMAND sh -c
  ". ${PROJECT_SOURCE_DIR}/tests/tools/drn/hold_support.sh; \
   rm -rf found-full && mkdir -p found-full/share && cd found-full; \
   DRN_TEST_HOLD=mkdir:1 $<TARGET_FILE:drn> export ${KT_SCENES}/biped_motion.xml share/n1/n2 --type 9 \
     < /dev/null > /dev/null 2>&1 & p=$!; \
   if wait_held $p; then echo held; rmdir share/n1 && mkdir share/n1 && touch share/n1/x; kill -CONT $p; fi; \
   wait $p; echo \"status $?\"; cd share && find . | LC_ALL=C sort | tr '\\n' ' '; echo"
  WORKING_DIRECTORY ${DRN_WORK})
set_tests_properties(drn.export-takes-back-no-folder-found-full-as-made PROPERTIES TIMEOUT 60 PASS_REGULAR_EXPRESSION
  "^held\nstatus 2\n. ./n1 ./n1/x \n$")

# A folder is the export's own only when it has the rights and group a
# folder made so gets: on a file system without birth times that keeps
# whole seconds (a small ext2 of 128-byte inodes, small_ext2.sh), share/n1,
# made by the export, is moved away within the second (held at mkdir:1)
# and an older empty folder of the same user put in its place, of other
# rights (0700, where the umask 022 gives 0755) or of another group. Its
# times tell nothing there; its rights or group do: the making ends there
# (status 2), and both folders stay. Each row: name, how the older folder
# is made. Where no such file system can be mounted, skipped with the
# reason.
set(DRN_OLD_FOLDER_ROWS
  "of-other-rights@mkdir -m 700 old"
  "of-another-group@mkdir -m 755 old && chgrp 65534 old"
)
foreach(row IN LISTS DRN_OLD_FOLDER_ROWS)
  string(REPLACE "@" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 older)
  add_test(NAME drn.export-takes-no-older-folder-${name}-for-its-own COMMAND sh -c
    ". ${PROJECT_SOURCE_DIR}/tests/tools/drn/hold_support.sh; . ${PROJECT_SOURCE_DIR}/tests/tools/drn/small_ext2.sh; \
     rm -rf older-${name} && mkdir -p older-${name} && fs=$PWD/older-${name}/fs; \
     small_ext2_mount $fs 128 || exit 0; trap 'small_ext2_unmount $fs' EXIT; cd $fs && mkdir share && cd share && \
     ${older} && umask 022; \
     DRN_TEST_HOLD=mkdir:1 $<TARGET_FILE:drn> export ${KT_SCENES}/biped_motion.xml n1/n2 --type 9 \
       < /dev/null > /dev/null 2>&1 & p=$!; \
     if wait_held $p; then echo held; mv n1 away && mv old n1; kill -CONT $p; fi; \
     wait $p; echo \"status $?\"; find . -path ./lost+found -prune -o -print | LC_ALL=C sort | tr '\\n' ' '; echo"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-takes-no-older-folder-${name}-for-its-own PROPERTIES TIMEOUT 60
    PASS_REGULAR_EXPRESSION "^held\nstatus 2\n. ./away ./n1 \n$" SKIP_REGULAR_EXPRESSION "cannot mount a small ext2 image")
endforeach()

# Folders made that the take-back cannot remove are named: held as the
# second folder of out/a/b/c/d is made (made:2, on a small ext2 of its
# own), the file system is made read-only; the third mkdir fails, and the
# take-back cannot remove out/a and out/a/b, which the second line names.
# Where no such file system can be mounted, skipped with the reason.
add_test(NAME drn.export-names-the-folders-it-made-and-cannot-take-back COMMAND sh -c
  ". ${PROJECT_SOURCE_DIR}/tests/tools/drn/hold_support.sh; . ${PROJECT_SOURCE_DIR}/tests/tools/drn/small_ext2.sh; \
   rm -rf made-left && mkdir -p made-left && fs=$PWD/made-left/fs; \
   small_ext2_mount $fs 256 || exit 0; trap 'small_ext2_unmount $fs' EXIT; cd $fs && mkdir out || exit 1; \
   DRN_TEST_HOLD=made:2 $<TARGET_FILE:drn> export ${KT_SCENES}/first_character.xml out/a/b/c/d \
     < /dev/null > /dev/null 2> ../err.txt & p=$!; \
   if wait_held $p; then echo held; mount -o remount,ro $fs; kill -CONT $p; fi; \
   wait $p; echo \"status $?\"; mount -o remount,rw $fs; grep '^drn export: ' ../err.txt; \
   find out | LC_ALL=C sort | tr '\\n' ' '; echo"
  WORKING_DIRECTORY ${DRN_WORK})
set_tests_properties(drn.export-names-the-folders-it-made-and-cannot-take-back PROPERTIES TIMEOUT 60
  PASS_REGULAR_EXPRESSION "^held\nstatus 2\ndrn export: cannot make the folder out/a/b/c/d: out/a/b/c: Read-only file system\n\
drn export: folders made for the export and left: out/a, out/a/b: Read-only file system\nout out/a out/a/b \n$"
  SKIP_REGULAR_EXPRESSION "cannot mount a small ext2 image")

# On a mount that gives every new folder its parent's group (grpid), the
# folders the export makes under a folder of another group, with or
# without the set-group-id bit, are its own: made, written into, exit 0.
foreach(parent IN ITEMS plain setgid)
  add_test(NAME drn.export-makes-its-folders-on-a-mount-giving-the-parents-group-${parent} COMMAND sh -c
    ". ${PROJECT_SOURCE_DIR}/tests/tools/drn/small_ext2.sh; \
     rm -rf grpid-${parent} && mkdir -p grpid-${parent} && fs=$PWD/grpid-${parent}/fs; \
     small_ext2_mount $fs 256 grpid || exit 0; trap 'small_ext2_unmount $fs' EXIT; cd $fs && mkdir share && \
     chgrp 65534 share && if [ ${parent} = setgid ]; then chmod g+s share; fi && umask 022; \
     $<TARGET_FILE:drn> export ${KT_SCENES}/first_character.xml share/n1/n2 < /dev/null > /dev/null 2>&1; \
     echo \"status $? $(stat -c %g share/n1)\"; ls share/n1/n2 | head -1"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-makes-its-folders-on-a-mount-giving-the-parents-group-${parent} PROPERTIES TIMEOUT 60
    PASS_REGULAR_EXPRESSION "^status 0 65534\n[^\n]+\n$" SKIP_REGULAR_EXPRESSION "cannot mount a small ext2 image")
endforeach()

# SIGINT, SIGTERM, SIGHUP and SIGQUIT while the save writes into the new
# folders share/n1/n2, SIGINT while the second folder is made, while the
# folders are taken back, and at 1,100 folders deep under a limit of 1,024
# descriptors; SIGPIPE (a pipe's reader gone) during the save, while a
# folder is made and while they are taken back, and SIGXCPU (a CPU-time
# limit) at the same three points: the signal's usual status, and nothing
# left in share.
add_test(NAME drn.export-interrupted-leaves-no-folder COMMAND sh ${PROJECT_SOURCE_DIR}/tests/tools/drn/interrupted_export.sh
  $<TARGET_FILE:drn> ${DRN_WORK}/interrupted ${KT_SCENES}/first_character.xml ${KT_SCENES}/biped_motion.xml)
set_tests_properties(drn.export-interrupted-leaves-no-folder PROPERTIES TIMEOUT 300 PASS_REGULAR_EXPRESSION
  "^save-int: status 130, left in share: 0\nsave-term: status 143, left in share: 0\nsave-hup: status 129, left in share: 0\n\
save-quit: status 131, left in share: 0\nmaking-int: status 130, left in share: 0\n\
taking-back-int: status 130, left in share: 0\ndeep-int: status 130, left in share: 0\n\
save-pipe: status 141, left in share: 0\nmaking-pipe: status 141, left in share: 0\n\
taking-back-pipe: status 141, left in share: 0\n\
save-xcpu: status 152, left in share: 0\nmaking-xcpu: status 152, left in share: 0\n\
taking-back-xcpu: status 152, left in share: 0\n$")

# An export refused after making a new OUT_FOLDER 1,100 folders deep
# (--type 9 writes nothing), under the usual limit of 1,024 descriptors,
# takes back every folder it made.
add_test(NAME drn.export-deep-out-taken-back COMMAND sh -c
  "rm -rf deep-out && mkdir deep-out && cd deep-out && out=$(printf 'a/%.0s' $(seq 1100)) && \
   (ulimit -n 1024 && $<TARGET_FILE:drn> export ${KT_SCENES}/biped_motion.xml $out --type 9 >/dev/null 2>&1; echo \"status $?\"); \
   ls | wc -l"
  WORKING_DIRECTORY ${DRN_WORK})
set_tests_properties(drn.export-deep-out-taken-back PROPERTIES TIMEOUT 120 PASS_REGULAR_EXPRESSION "^status 1\n0\n$")

# Every refusal of OUT_FOLDER's folders names the folder at fault, run as
# nobody: under a folder nobody may not search (directly, deeper, through
# a link), in or at a folder nobody may not write, under a file, through a
# link loop, and a folder that stops taking new folders while the export
# makes them (what the export made goes again).
add_test(NAME drn.export-out-refusals-name-the-folder COMMAND sh ${PROJECT_SOURCE_DIR}/tests/tools/drn/out_folder_refusals.sh
  $<TARGET_FILE:drn> ${DRN_WORK}/out-refusals ${KT_SCENES}/first_character.xml)
set(KT_DENIED "Permission denied \\(status 2\\)\n")
set_tests_properties(drn.export-out-refusals-name-the-folder PROPERTIES TIMEOUT 120 PASS_REGULAR_EXPRESSION
  "^drn export: OUT_FOLDER nosearch/o: nosearch: ${KT_DENIED}\
drn export: OUT_FOLDER nosearch/a/b: nosearch: ${KT_DENIED}\
drn export: OUT_FOLDER open/nosearch/o: open/nosearch: ${KT_DENIED}\
drn export: OUT_FOLDER to-nosearch/o: to-nosearch: ${KT_DENIED}\
drn export: OUT_FOLDER readonly/o: readonly: ${KT_DENIED}\
drn export: OUT_FOLDER readonly: ${KT_DENIED}\
drn export: OUT_FOLDER file/o: file: not a folder \\(status 2\\)\n\
drn export: OUT_FOLDER loop/o: loop: Too many levels of symbolic links \\(status 2\\)\n\
drn export: cannot make the folder share/n1/n2/n3: share/n1/n2: ${KT_DENIED}left in share: . \n$")

# OUT_FOLDER is read as the shell's cd reads a path: a/../b is b, also when
# a is a link into another folder (where the system would find a/.. to be).
add_test(NAME drn.export-out-read-as-cd-reads-it COMMAND sh -c
  "rm -rf cd-reading && mkdir -p cd-reading/elsewhere/sub && cd cd-reading && ln -s elsewhere/sub a && \
   $<TARGET_FILE:drn> export ${KT_SCENES}/first_character.xml a/../b 2>/dev/null; echo \"status $?\"; \
   ls -d b elsewhere/b 2>&1 | sed 's/^ls: //'"
  WORKING_DIRECTORY ${DRN_WORK})
set_tests_properties(drn.export-out-read-as-cd-reads-it PROPERTIES PASS_REGULAR_EXPRESSION
  "^b/first_character.zAvatar\nstatus 0\ncannot access 'elsewhere/b': No such file or directory\nb\n$")

# A --thumbnail the export cannot use is refused before anything is read or
# made, in one line naming it and the reason: nothing there, a folder, a
# file that is no image, an empty file, a name of no image format.
add_test(NAME drn.export-thumbnail-refused-before-work COMMAND sh -c
  "rm -rf thumbnails && mkdir -p thumbnails/folder.png && cd thumbnails && echo 'no picture' > text.png && \
   : > empty.png && cp ${KT_SCENES}/maps/g5_upper_skin.png picture.xyz && \
   for thumbnail in missing.png folder.png text.png empty.png picture.xyz; do \
     $<TARGET_FILE:drn> export ${KT_SCENES}/first_character.xml out --thumbnail $thumbnail 2>&1; echo \"status $?\"; \
   done; ls -d out 2>/dev/null | wc -l"
  WORKING_DIRECTORY ${DRN_WORK})
set_tests_properties(drn.export-thumbnail-refused-before-work PROPERTIES PASS_REGULAR_EXPRESSION
  "^drn export: --thumbnail missing.png: No such file or directory\nstatus 2\n\
drn export: --thumbnail folder.png: is a folder\nstatus 2\ndrn export: --thumbnail text.png: not an image\nstatus 2\n\
drn export: --thumbnail empty.png: empty file\nstatus 2\ndrn export: --thumbnail picture.xyz: image format not recognised\n\
status 2\n0\n$")

# A --thumbnail naming nothing is an option without its value: refused with
# the usage, before any look-up of the name, and nothing made.
add_test(NAME drn.export-thumbnail-naming-nothing-refused COMMAND sh -c
  "rm -rf thumbnail-nothing && mkdir thumbnail-nothing && cd thumbnail-nothing && \
   $<TARGET_FILE:drn> export ${KT_SCENES}/first_character.xml out --thumbnail '' 2>&1; echo \"status $?\"; \
   ls -d out 2>/dev/null | wc -l"
  WORKING_DIRECTORY ${DRN_WORK})
set_tests_properties(drn.export-thumbnail-naming-nothing-refused PROPERTIES PASS_REGULAR_EXPRESSION
  "^drn export: --thumbnail needs an image file\nusage: drn export SCENE\.xml OUT_FOLDER [^\n]*\n +drn export --about\nstatus 2\n0\n$")

# A thumbnail the scene stores that has gone (or names a folder) keeps the
# plug-in's "Failed to open thumbnail file!" and the export goes on; one
# that is no image shows no box. Each time the content file holds no
# thumbnail, the last line says so and the status is 1. An image that serves gives the file its
# 125 x 125 thumbnail, status 0.
add_test(NAME drn.export-thumbnail-left-out-named COMMAND sh -c
  "rm -rf stored-thumbnail && mkdir stored-thumbnail && cd stored-thumbnail && \
   sed 's|<Property name=\"Ostrel3_Type\" type=\"int\" value=\"13\" />|&<Property name=\"Ostrel3_Thumbnail\" type=\"int\" value=\"1\" /><Property name=\"Ostrel3_ThumbFile\" type=\"string\" value=\"thumb.png\" />|' \
     ${KT_SCENES}/first_character.xml > stored.xml && \
   for thumbnail in gone folder text picture; do \
     rm -rf out thumb.png; \
     if [ $thumbnail = folder ]; then mkdir thumb.png; fi; \
     if [ $thumbnail = text ]; then echo 'no picture' > thumb.png; fi; \
     if [ $thumbnail = picture ]; then cp ${KT_SCENES}/maps/g5_upper_skin.png thumb.png; fi; \
     $<TARGET_FILE:drn> export stored.xml out 2>err.txt; echo \"status $?\"; \
     grep -c 'Failed to open thumbnail' err.txt; tail -1 err.txt | grep 'without a thumbnail' || echo 'no such line'; \
     $<TARGET_FILE:drn> info out/stored.zAvatar | grep '^thumbnail:'; \
   done"
  WORKING_DIRECTORY ${DRN_WORK})
set(KT_WITHOUT "drn export: the content files were written without a thumbnail: the thumbnail thumb.png")
set_tests_properties(drn.export-thumbnail-left-out-named PROPERTIES PASS_REGULAR_EXPRESSION
  "^out/stored.zAvatar\nstatus 1\n1\n${KT_WITHOUT}: No such file or directory\nthumbnail: none\n\
out/stored.zAvatar\nstatus 1\n1\n${KT_WITHOUT}: is a folder\nthumbnail: none\n\
out/stored.zAvatar\nstatus 1\n0\n${KT_WITHOUT}: not an image\nthumbnail: none\n\
out/stored.zAvatar\nstatus 0\n0\nno such line\nthumbnail: CThumbnail 125 x 125\n$")

# drn image --resize: a width or height of zero, a negative one or one that
# is no number is refused as an argument (its line and the usage); a side
# past 16384 pixels (the largest the codecs read and write) in one line
# before anything is read; a float picture past one picture's 2^31 - 1
# bytes in one line before it is resampled. Status 2, nothing written.
add_test(NAME drn.image-resize-refusals COMMAND sh -c
  "rm -rf resize && mkdir resize && cd resize && \
   printf '#?RADIANCE\\nFORMAT=32-bit_rle_rgbe\\n\\n-Y 1 +X 1\\n\\200\\100\\040\\201' > one.hdr && \
   for size in 0x0 -5x3 x 20000x20000 16385x1; do \
     $<TARGET_FILE:drn> image ${KT_SCENES}/maps/g5_upper_skin.png --resize $size --out resized.bmp 2>&1; echo \"status $?\"; \
   done; $<TARGET_FILE:drn> image one.hdr --resize 16384x16384 --out resized.hdr 2>&1; echo \"status $?\"; ls | wc -l"
  WORKING_DIRECTORY ${DRN_WORK})
set(KT_RESIZE_USAGE "usage: drn image IN \\[--layout N\\] \\[--resize WxH\\] \\[--pixel X,Y\\]\\.\\.\\. \\[--out OUT\\]\nstatus 2\n")
set(KT_RESIZE_WORDS "the width and the height are whole numbers of pixels from 1 \\(WxH\\)\n${KT_RESIZE_USAGE}")
set(KT_RESIZE_LIMIT "larger than 16384x16384, the largest picture the image codecs read and write\nstatus 2\n")
set_tests_properties(drn.image-resize-refusals PROPERTIES PASS_REGULAR_EXPRESSION
  "^drn image: --resize '0x0': ${KT_RESIZE_WORDS}drn image: --resize '-5x3': ${KT_RESIZE_WORDS}\
drn image: --resize 'x': ${KT_RESIZE_WORDS}drn image: --resize 20000x20000: ${KT_RESIZE_LIMIT}\
drn image: --resize 16385x1: ${KT_RESIZE_LIMIT}\
drn image: --resize 16384x16384: the picture of layout 6 would take 3221225472 bytes, past the limit of 2147483647 bytes of one picture\n\
status 2\n1\n$")
