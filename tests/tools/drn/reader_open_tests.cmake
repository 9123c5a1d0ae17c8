# Every reader opens before it judges: it opens without waiting and refuses
# a FIFO, a socket or a device by the descriptor it opened, so no name can
# hold it, and no reader reads a device without end. Included from
# tools/CMakeLists.txt (DRN_WORK, KT_SCENES and the drn target are set).

# A stand-in loaded into drn that swaps a named file for a FIFO no one
# writes at the moment drn opens it for reading (its N-th open of that
# name): what drn looked at before saw a regular file. It is built without
# the sanitizers, which are in the program it is loaded into.
add_library(swap_for_fifo MODULE ${PROJECT_SOURCE_DIR}/tests/tools/drn/swap_for_fifo_preload.cpp)
target_compile_options(swap_for_fifo PRIVATE -fno-sanitize=all)
target_link_options(swap_for_fifo PRIVATE -fno-sanitize=all)
target_link_libraries(swap_for_fifo PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(drn swap_for_fifo)

# Sets the variables named after ROW to its fields, separated by "@".
function(drn_reader_row row)
  string(REPLACE "@" ";" fields "${row}")
  set(k 0)
  foreach(variable IN LISTS ARGN)
    list(GET fields ${k} value)
    set(${variable} "${value}" PARENT_SCOPE)
    math(EXPR k "${k} + 1")
  endforeach()
endfunction()

set(DRN_READERS_WORK ${DRN_WORK}/readers)
file(MAKE_DIRECTORY ${DRN_READERS_WORK})
set(DRN_NOT_REGULAR "not a regular file \\(a pipe, socket or device\\)")
set(DRN_LEFT_OUT "drn export: the content files were written without a thumbnail:")
# What each row's folder starts with.
set(DRN_READER_SCENE "$<TARGET_FILE:drn> sample s.drn > /dev/null")
set(DRN_READER_TREE "$<TARGET_FILE:drn> sample --tree t.spt")
set(DRN_READER_IMAGE "cp ${KT_SCENES}/maps/g5_upper_skin.png i.png")
set(DRN_READER_HOST_XML "cp ${PROJECT_SOURCE_DIR}/examples/host/keyed_hierarchy.xml d.xml")
set(DRN_READER_EXPORT_XML "cp ${KT_SCENES}/first_character.xml d.xml")
# The character with a bitmap on its skin material.
set(DRN_READER_BITMAP
    "sed 's|diffuse=\"0.88 0.68 0.59\" />|diffuse=\"0.88 0.68 0.59\"><Slot index=\"1\" amount=\"1\"><Bitmap file=\"map.png\" channel=\"1\" /></Slot></Material>|' ${KT_SCENES}/first_character.xml > m.xml && cp ${KT_SCENES}/maps/g5_upper_skin.png map.png")
set(DRN_READER_HOST_FOLDER "cp -r $<TARGET_FILE_DIR:drn>/host h")

# A name swapped for a FIFO as its reader opens it: refused at once, by the
# opened descriptor, in the reader's own line (no deadline reached, which
# would print "exit 124"). Each row: name, the folder's start, the call,
# the name swapped, which open of it swaps, what is printed (the lines of
# standard error naming the file or a failure, the exit status, and
# "swapped" when the name is a FIFO at the end, else "regular").
set(DRN_SWAP_ROWS
  "scene-info@${DRN_READER_SCENE}@info s.drn@s.drn@1@error: cannot read s.drn: ${DRN_NOT_REGULAR}\nexit 1\nswapped"
  "scene-dump@${DRN_READER_SCENE}@dump s.drn@s.drn@1@error: cannot read s.drn: ${DRN_NOT_REGULAR}\nexit 1\nswapped"
  "scene-eval@${DRN_READER_SCENE}@eval s.drn 0@s.drn@1@error: cannot read s.drn: ${DRN_NOT_REGULAR}\nexit 1\nswapped"
  "scene-copy@${DRN_READER_SCENE}@copy s.drn c.drn@s.drn@1@error: cannot read s.drn: ${DRN_NOT_REGULAR}\nexit 1\nswapped"
  "tree-data@${DRN_READER_TREE}@tree t.spt@t.spt@1@error: cannot read t.spt: ${DRN_NOT_REGULAR}\nexit 1\nswapped"
  # drn tree reads a scene file's first bytes, then loads it: the load's own open.
  "tree-scene@${DRN_READER_SCENE}@tree s.drn@s.drn@2@error: cannot read s.drn: ${DRN_NOT_REGULAR}\nexit 1\nswapped"
  "image@${DRN_READER_IMAGE}@image i.png@i.png@1@error: cannot read i.png: ${DRN_NOT_REGULAR}\nexit 1\nswapped"
  "host-description@${DRN_READER_HOST_XML}@host d.xml 0@d.xml@1@drn host: d.xml: ${DRN_NOT_REGULAR}\nexit 1\nswapped"
  "export-description@${DRN_READER_EXPORT_XML}@export d.xml out@d.xml@1@drn export: d.xml: ${DRN_NOT_REGULAR}\nexit 2\nswapped"
  # The bitmap's lookup takes its status; the decoder's open meets the FIFO.
  "export-bitmap@${DRN_READER_BITMAP}@export m.xml out@map.png@1@drn export: material \"KT_Skin\": the bitmap \"map.png\" cannot be read: ${DRN_NOT_REGULAR}. it is left out\nexit 0\nswapped"
  # The thumbnail is decoded before the work, looked at (opened) as the
  # export comes to it, then read; a content file left without one fails
  # the export, naming the reason.
  "export-thumbnail-before-work@${DRN_READER_IMAGE}@export ${KT_SCENES}/first_character.xml out --thumbnail i.png@i.png@1@drn export: --thumbnail i.png: ${DRN_NOT_REGULAR}\nexit 2\nswapped"
  "export-thumbnail-check@${DRN_READER_IMAGE}@export ${KT_SCENES}/first_character.xml out --thumbnail i.png@i.png@2@thumbnail i.png\nError: Failed to open thumbnail file! i.png\n${DRN_LEFT_OUT} the thumbnail i.png: ${DRN_NOT_REGULAR}\nexit 1\nswapped"
  "export-thumbnail-read@${DRN_READER_IMAGE}@export ${KT_SCENES}/first_character.xml out --thumbnail i.png@i.png@3@thumbnail i.png\n${DRN_LEFT_OUT} the thumbnail i.png: ${DRN_NOT_REGULAR}\nexit 1\nswapped"
  "export-template-check@${DRN_READER_HOST_FOLDER}@export ${KT_SCENES}/first_character.xml out --host-folder h@AutoThumb.drn@1@Error: Failed to open thumbnail file! h/plugins/KTMaxExp/AutoThumb.drn\n${DRN_LEFT_OUT} the thumbnail template h/plugins/KTMaxExp/AutoThumb.drn: ${DRN_NOT_REGULAR}\nexit 1\nswapped"
  "export-template-read@${DRN_READER_HOST_FOLDER}@export ${KT_SCENES}/first_character.xml out --host-folder h@AutoThumb.drn@2@${DRN_LEFT_OUT} the thumbnail template h/plugins/KTMaxExp/AutoThumb.drn: ${DRN_NOT_REGULAR}\nexit 1\nswapped"
  # The plug-in's data files are opened before the work, then read.
  "export-profile-check@${DRN_READER_HOST_FOLDER}@export ${KT_SCENES}/first_character.xml out --host-folder h@Profile_HumanG5_Full.prf@1@drn export: --host-folder h: the plug-in's data file h/plugins/KTMaxExp/Profile_HumanG5_Full.prf: ${DRN_NOT_REGULAR}\nexit 2\nswapped"
  "export-profile-read@${DRN_READER_HOST_FOLDER}@export ${KT_SCENES}/first_character.xml out --host-folder h@Profile_HumanG5_Full.prf@2@Error: Failed to open conversion profile! h/plugins/KTMaxExp/Profile_HumanG5_Full.prf: ${DRN_NOT_REGULAR}\ndrn export: Failed to open conversion profile! h/plugins/KTMaxExp/Profile_HumanG5_Full.prf: ${DRN_NOT_REGULAR}\nexit 1\nswapped"
  "export-base-bones-check@${DRN_READER_HOST_FOLDER}@export ${KT_SCENES}/biped_motion.xml out --type 2 --biped --host-folder h@KTBoneFullG1.DRN@1@drn export: --host-folder h: the plug-in's data file h/plugins/KTMaxExp/KTBoneFullG1.DRN: ${DRN_NOT_REGULAR}\nexit 2\nswapped"
  "export-base-bones-read@${DRN_READER_HOST_FOLDER}@export ${KT_SCENES}/biped_motion.xml out --type 2 --biped --host-folder h@KTBoneFullG1.DRN@2@Error: Failed to open base bone file!\nError: Failed to save \"out/biped_motion.zMotion\" \\(0x80000005\\).\nexit 1\nswapped"
  # A reader opens its file once: the name swapped after that open is not
  # read again (a second open by name, after a check or to tell a scene's
  # kind, would meet the FIFO).
  "once-scene-mark@printf 'not a scene' > s.drn@info s.drn@s.drn@2@error: cannot read s.drn: not a scene file\nexit 1\nregular"
  "once-tree-data@${DRN_READER_TREE}@tree t.spt@t.spt@2@exit 0\nregular"
  "once-image@${DRN_READER_IMAGE}@image i.png@i.png@2@exit 0\nregular"
  "once-host-description@${DRN_READER_HOST_XML}@host d.xml 0@d.xml@2@exit 0\nregular"
  "once-export-description@${DRN_READER_EXPORT_XML}@export d.xml out@d.xml@2@exit 0\nregular"
)
foreach(row IN LISTS DRN_SWAP_ROWS)
  drn_reader_row("${row}" name setup call swapped at expected)
  add_test(NAME drn.reader-swapped-for-fifo-${name} COMMAND sh -c
    "rm -rf ${name} && mkdir ${name} && cd ${name} && ${setup} && \
     KT_SWAP_NAME=${swapped} KT_SWAP_AT=${at} LD_PRELOAD=$<TARGET_FILE:swap_for_fifo> ASAN_OPTIONS=\"\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}verify_asan_link_order=0\" \
       timeout 30 $<TARGET_FILE:drn> ${call} > out.txt 2> err.txt; status=$?; \
     grep -e '${swapped}' -e Failed -e cannot -e 'not a regular' err.txt; echo \"exit $status\"; \
     if [ -p '${swapped}' ] || [ -p 'h/plugins/KTMaxExp/${swapped}' ]; then echo swapped; else echo regular; fi"
    WORKING_DIRECTORY ${DRN_READERS_WORK})
  set_tests_properties(drn.reader-swapped-for-fifo-${name} PROPERTIES TIMEOUT 60 PASS_REGULAR_EXPRESSION "^${expected}\n$")
endforeach()

# What is not a file is refused at once where a file is read, also when
# given by name: a FIFO no one writes, one a writer holds open (never a
# pipe of drn's own), a link to a FIFO, a device that never ends (also as
# the standard input). Each row: name, the folder's start, the call, what
# is printed (standard error and the exit status).
set(DRN_REFUSE_ROWS
  "host-fifo@mkfifo p@host p 0@drn host: p: ${DRN_NOT_REGULAR}\nexit 1"
  "export-fifo@mkfifo p@export p out@drn export: p: ${DRN_NOT_REGULAR}\nexit 2"
  "host-zero@true@host /dev/zero 0@drn host: /dev/zero: ${DRN_NOT_REGULAR}\nexit 1"
  "export-zero@true@export /dev/zero out@drn export: /dev/zero: ${DRN_NOT_REGULAR}\nexit 2"
  "host-fifo-with-writer@mkfifo p && (timeout 30 sh -c 'yes > p' &)@host p 0@drn host: p: ${DRN_NOT_REGULAR}\nexit 1"
  "host-link-to-fifo@mkfifo p && ln -s p l@host l 0@drn host: l: ${DRN_NOT_REGULAR}\nexit 1"
  "host-stdin-zero@true@host /dev/stdin 0 < /dev/zero@drn host: /dev/stdin: ${DRN_NOT_REGULAR}\nexit 1"
  "info-zero@true@info /dev/zero@error: cannot read /dev/zero: ${DRN_NOT_REGULAR}\nexit 1"
  "tree-zero@true@tree /dev/zero@error: cannot read /dev/zero: ${DRN_NOT_REGULAR}\nexit 1"
  "image-zero@true@image /dev/zero@error: cannot read /dev/zero: ${DRN_NOT_REGULAR}\nexit 1"
  # The description's bound: a file past it is refused by its size, unread.
  "host-beyond-bound@truncate -s 268435457 d.xml@host d.xml 0@drn host: d.xml: larger than 268435456 bytes \\(256 MiB\\), the most a description may hold\nexit 1"
  "export-beyond-bound@truncate -s 268435457 d.xml@export d.xml out@drn export: d.xml: larger than 268435456 bytes \\(256 MiB\\), the most a description may hold\nexit 2"
)
foreach(row IN LISTS DRN_REFUSE_ROWS)
  drn_reader_row("${row}" name setup call expected)
  add_test(NAME drn.reader-refuses-at-once-${name} COMMAND sh -c
    "rm -rf ${name} && mkdir ${name} && cd ${name} && ${setup} && \
     timeout 30 $<TARGET_FILE:drn> ${call} 2>&1 >/dev/null; echo \"exit $?\""
    WORKING_DIRECTORY ${DRN_READERS_WORK})
  set_tests_properties(drn.reader-refuses-at-once-${name} PROPERTIES TIMEOUT 60 PASS_REGULAR_EXPRESSION "^${expected}\n$")
endforeach()

# The description read from a pipe of drn's own, as given: its standard
# input (a pipe or a file) named /dev/stdin or /proc/self/fd/0, and a pipe
# passed as /dev/fd/3. Each row: name, the call, the last line printed.
set(DRN_OWN_PIPE_ROWS
  "host-stdin-pipe@cat d.xml | $<TARGET_FILE:drn> host /dev/stdin 0@result 0x00000000"
  "host-stdin-file@$<TARGET_FILE:drn> host /dev/stdin 0 < d.xml@result 0x00000000"
  "host-proc-fd0@cat d.xml | $<TARGET_FILE:drn> host /proc/self/fd/0 0@result 0x00000000"
  "host-passed-fd@cat d.xml | $<TARGET_FILE:drn> host /dev/fd/3 0 3<&0 < /dev/null@result 0x00000000"
  "export-stdin-pipe@cat ${KT_SCENES}/first_character.xml | $<TARGET_FILE:drn> export /dev/stdin out 2> /dev/null@out/stdin.zAvatar"
)
foreach(row IN LISTS DRN_OWN_PIPE_ROWS)
  drn_reader_row("${row}" name call expected)
  add_test(NAME drn.description-from-own-pipe-${name} COMMAND sh -c
    "rm -rf ${name} && mkdir ${name} && cd ${name} && ${DRN_READER_HOST_XML} && \
     ${call} > out.txt; status=$?; tail -1 out.txt; echo \"exit $status\""
    WORKING_DIRECTORY ${DRN_READERS_WORK})
  set_tests_properties(drn.description-from-own-pipe-${name} PROPERTIES TIMEOUT 60 PASS_REGULAR_EXPRESSION "^${expected}\nexit 0\n$")
endforeach()

# A stand-in loaded into drn for a file of the system's that tells a size of
# 0 and whose read waits for data (the kernel's log, /proc/kmsg as root),
# so that no test touches the kernel's log: every open for reading of the
# named file gives a pipe no one writes, told by fstat as a regular file of
# size 0. Built without the sanitizers, as the one above.
add_library(blocking_read MODULE ${PROJECT_SOURCE_DIR}/tests/tools/drn/blocking_read_preload.cpp)
target_compile_options(blocking_read PRIVATE -fno-sanitize=all)
target_link_options(blocking_read PRIVATE -fno-sanitize=all)
target_link_libraries(blocking_read PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(drn blocking_read)

# Such a file as each reader's input: refused at once in the reader's own
# line (no deadline reached, which would print "exit 124"), nothing read.
# With a message waiting in it (KT_BLOCK_MESSAGE), a reader that reads to
# the end takes the message and is refused where the read would wait; a
# reader that takes a file at its size finds it empty. Each row: name, the
# folder's start, the call, the name, the message, what is printed (the
# lines of standard error naming the file or a failure, and the exit
# status).
set(DRN_WAITS "a file of the system's that waits for data \\(size 0\\): not read")
set(DRN_BLOCKING_ROWS
  "scene-info@${DRN_READER_SCENE}@info s.drn@s.drn@@error: cannot read s.drn: ${DRN_WAITS}\nexit 1"
  "tree-data@${DRN_READER_TREE}@tree t.spt@t.spt@@error: cannot read t.spt: ${DRN_WAITS}\nexit 1"
  "image@${DRN_READER_IMAGE}@image i.png@i.png@@error: cannot read i.png: ${DRN_WAITS}\nexit 1"
  "host-description@${DRN_READER_HOST_XML}@host d.xml 0@d.xml@@drn host: d.xml: ${DRN_WAITS}\nexit 1"
  "export-description@${DRN_READER_EXPORT_XML}@export d.xml out@d.xml@@drn export: d.xml: ${DRN_WAITS}\nexit 2"
  "export-bitmap@${DRN_READER_BITMAP}@export m.xml out@map.png@@drn export: material \"KT_Skin\": the bitmap \"map.png\" cannot be read: ${DRN_WAITS}. it is left out\nexit 0"
  "export-profile@${DRN_READER_HOST_FOLDER}@export ${KT_SCENES}/first_character.xml out --host-folder h@Profile_HumanG5_Full.prf@@drn export: --host-folder h: the plug-in's data file h/plugins/KTMaxExp/Profile_HumanG5_Full.prf: ${DRN_WAITS}\nexit 2"
  "host-description-message@${DRN_READER_HOST_XML}@host d.xml 0@d.xml@<6>a message@drn host: d.xml: ${DRN_WAITS}\nexit 1"
  "export-description-message@${DRN_READER_EXPORT_XML}@export d.xml out@d.xml@<6>a message@drn export: d.xml: ${DRN_WAITS}\nexit 2"
)
foreach(row IN LISTS DRN_BLOCKING_ROWS)
  drn_reader_row("${row}" name setup call blocked message expected)
  set(waiting "")
  if(message)
    set(waiting "KT_BLOCK_MESSAGE='${message}'")
  endif()
  add_test(NAME drn.reader-refuses-a-file-that-waits-${name} COMMAND sh -c
    "rm -rf waits-${name} && mkdir waits-${name} && cd waits-${name} && ${setup} && \
     KT_BLOCK_NAME=${blocked} ${waiting} LD_PRELOAD=$<TARGET_FILE:blocking_read> ASAN_OPTIONS=\"\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}verify_asan_link_order=0\" \
       timeout 30 $<TARGET_FILE:drn> ${call} > out.txt 2> err.txt; status=$?; \
     grep -e '${blocked}' -e Failed -e cannot -e 'waits for data' err.txt; echo \"exit $status\""
    WORKING_DIRECTORY ${DRN_READERS_WORK})
  set_tests_properties(drn.reader-refuses-a-file-that-waits-${name} PROPERTIES TIMEOUT 60 PASS_REGULAR_EXPRESSION "^${expected}\n$")
endforeach()
