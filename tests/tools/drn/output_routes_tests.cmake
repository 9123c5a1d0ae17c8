# Where drn's output goes in the cases a file it writes shares a place with
# what it prints or with another writer: the export's list of written
# files is a report (and lists what this export wrote, nothing else); no
# line drn prints before a write lands inside a file written on standard
# error; a FIFO drn holds open to read and write is not written; a
# file-size limit fails a write in place as it fails a named one; /dev/fd/N
# names only the caller's descriptors; a new pseudo-terminal, which no one
# can read, is refused; two writers rewriting one file in place do not mix
# it. Included from tools/CMakeLists.txt after route_tests.cmake, whose
# drn_reader_row (reader_open_tests.cmake) and DRN_ROUTE_* it uses.

set(DRN_OUTPUT_ROUTES_WORK ${DRN_WORK}/output-routes)
file(MAKE_DIRECTORY ${DRN_OUTPUT_ROUTES_WORK})
set(DRN_OR_EXPORT "${D} export ${KT_SCENES}/first_character.xml")
# ref/ holds the content file an export writes on its own.
set(DRN_OR_REF "${DRN_OR_EXPORT} ref > /dev/null 2>&1 && mkdir out")
set(DRN_OR_FILE_ALONE "cmp -s got.bin ref/first_character.zAvatar && echo 'the file alone' || echo 'not the file alone'")
set(DRN_OR_MOTION "${D} export ${KT_SCENES}/g5_character.xml")
# One export of two clips into out/, its list and lines added to the files.
set(DRN_OR_AGAIN "${DRN_OR_MOTION} out --option animation --clips Walk:0-30,Wave:31-60 >> list.txt 2>> err.txt")

# Each row: name, the folder's start, the call (its status is printed),
# what is looked at afterwards, and what is printed.
set(DRN_OUTPUT_ROUTES_ROWS
  # The export's content file on standard output's object (a link to
  # /dev/stdout, a FIFO standard output also writes): the file's bytes
  # alone there, and the list of written files on standard error.
  "export-list-after-file-on-standard-output@${DRN_OR_REF} && ln -s /dev/stdout out/first_character.zAvatar && : > got.bin@${DRN_OR_EXPORT} out >>got.bin 2>err.txt@${DRN_OR_FILE_ALONE} && tail -n 1 err.txt@exit 0\nthe file alone\nout/first_character.zAvatar"
  "export-list-after-file-on-standard-output-a-pipe@${DRN_OR_REF} && ln -s /dev/stdout out/first_character.zAvatar@${DRN_OR_EXPORT} out 2>err.txt | cat > got.bin@${DRN_OR_FILE_ALONE} && tail -n 1 err.txt@exit 0\nthe file alone\nout/first_character.zAvatar"
  "export-list-after-file-on-a-fifo-standard-output-writes@${DRN_OR_REF} && mkfifo out/first_character.zAvatar@{ cat out/first_character.zAvatar > got.bin & } && timeout 30 ${DRN_OR_EXPORT} out > out/first_character.zAvatar 2>err.txt && wait@${DRN_OR_FILE_ALONE} && tail -n 1 err.txt@exit 0\nthe file alone\nout/first_character.zAvatar"
  # A content file another program writes into OUT_FOLDER while the export
  # runs (held as its bytes first reach its temporary file) is not listed.
  "export-lists-only-what-it-wrote@. ${PROJECT_SOURCE_DIR}/tests/tools/drn/hold_support.sh && mkdir out@{ DRN_TEST_HOLD=write:1 ${DRN_OR_EXPORT} out > list.txt 2>/dev/null & } && p=$! && held_or_ended $p export && echo other > out/other.zAvatar && kill -CONT $p && wait $p@cat list.txt@exit 0\nout/first_character.zAvatar"
  # A clip's name that links to another clip's name in the same export:
  # the later clip's file replaces the earlier's, which is named as lost
  # (status 1) and not listed; the later one is listed.
  "export-clip-through-a-link-to-a-later-clip@mkdir out && ln -s Wave.zMotion out/Walk.zMotion@${DRN_OR_MOTION} out --option animation --clips Walk:0-30,Wave:31-60 > list.txt 2>err.txt@cat list.txt && grep 'not written' err.txt@exit 1\nout/Wave.zMotion\ndrn export: out/Walk.zMotion: not written: the file it went into was replaced by out/Wave.zMotion, written later in this export"
  "export-clip-through-a-link-to-an-earlier-clip@mkdir out && ln -s Walk.zMotion out/Wave.zMotion@${DRN_OR_MOTION} out --option animation --clips Walk:0-30,Wave:31-60 > list.txt 2>err.txt@cat list.txt && grep 'not written' err.txt@exit 1\nout/Wave.zMotion\ndrn export: out/Walk.zMotion: not written: the file it went into was replaced by out/Wave.zMotion, written later in this export"
  # The same export again and again into one folder: each replaces the
  # files of the one before, whose numbers the file system may give to the
  # files written next. Every run lists both clips, none is "not written".
  "export-again-into-the-same-folder@mkdir out && ${DRN_OR_MOTION} out --option animation --clips Walk:0-30,Wave:31-60 > /dev/null 2>&1@${DRN_OR_AGAIN} && ${DRN_OR_AGAIN} && ${DRN_OR_AGAIN} && ${DRN_OR_AGAIN} && ${DRN_OR_AGAIN} && ${DRN_OR_AGAIN}@wc -l < list.txt && grep -c 'not written' err.txt@exit 0\n12\n0"
  # The content file's name links to another process's descriptor of a
  # regular file: that file is replaced under its own name, and the export
  # lists the file it wrote, though the name still leads to the old file.
  "export-lists-a-file-written-through-another-process-descriptor@${DRN_OR_REF} && echo old > v.drn@exec 3<v.drn && ln -s /proc/$$/fd/3 out/first_character.zAvatar && ${DRN_OR_EXPORT} out > list.txt 2>err.txt@cat list.txt && cmp v.drn ref/first_character.zAvatar && echo 'v.drn written'@exit 0\nout/first_character.zAvatar\nv.drn written"
  # A clip warning printed before the write does not lead a content file
  # written on standard error's object.
  "export-warning-not-into-file-on-standard-error@${DRN_OR_MOTION} ref --option animation --clips Walk:0-9999 > /dev/null 2>&1 && mkdir out && ln -s /dev/stderr out/Walk.zMotion@${DRN_OR_MOTION} out --option animation --clips Walk:0-9999 > out.txt 2>got.bin@cmp -s got.bin ref/Walk.zMotion && echo 'the file alone' && cat out.txt@exit 0\nthe file alone\nout/Walk.zMotion"
  # A FIFO drn holds open to read and write, by its name (descriptor 3) or
  # as standard output: refused at once, as one held read-only is.
  "copy-writes-a-fifo-it-holds-to-read-and-write@${DRN_ROUTE_SCENE} && mkfifo ff@timeout 10 ${D} copy s.drn ff 3<>ff > /dev/null 2>err.txt@head -n 1 err.txt@exit 1\nerror: cannot write ff: a pipe this program also holds open for reading: its bytes would never be taken"
  "copy-writes-standard-output-held-to-read-and-write@${DRN_ROUTE_SCENE} && mkfifo ff@timeout 10 ${D} copy s.drn /dev/stdout 1<>ff 2>err.txt@head -n 1 err.txt@exit 1\nerror: cannot write /dev/stdout: a pipe this program also holds open for reading: its bytes would never be taken"
  # A file-size limit: a write in place through a descriptor fails with
  # "File too large", status 1, as a named file's does (never SIGXFSZ).
  "file-size-limit-on-standard-output@${DRN_ROUTE_SCENE}@(ulimit -f 100 && exec ${D} copy s.drn /dev/stdout > f.drn 2>err.txt)@head -n 1 err.txt@exit 1\nerror: cannot write /dev/stdout: File too large"
  "file-size-limit-on-a-descriptor@${DRN_ROUTE_SCENE}@(ulimit -f 100 && exec ${D} sample /dev/fd/3 3>f.drn > /dev/null 2>err.txt)@head -n 1 err.txt@exit 1\nerror: cannot write /dev/fd/3: File too large"
  # The same limit met by the report stream or by standard error, a file
  # already past it, with no file written before: the line fails, never
  # SIGXFSZ (one line on standard error, or the verb's own status).
  "file-size-limit-on-the-report-stream@${DRN_ROUTE_SCENE} && head -c 30000 /dev/zero > big@(ulimit -f 20 && exec ${D} info s.drn >> big 2>err.txt)@cat err.txt && wc -c < big@exit 1\ndrn: cannot write standard output: File too large\n30000"
  "file-size-limit-on-standard-error@head -c 30000 /dev/zero > big@(ulimit -f 20 && exec ${D} copy missing.drn o.drn 2>> big)@wc -c < big@exit 1\n30000"
  # An export whose files are all written fails when its standard error
  # meets the limit (1 MiB: dash counts 512-byte blocks), at a line's start
  # or partway through one (the file 10 bytes short of it): its list is
  # whole, and standard error holds what fitted.
  "export-file-size-limit-on-standard-error-at-a-line-start@head -c 1048576 /dev/zero > big@(ulimit -f 2048 && exec ${DRN_OR_EXPORT} out > list.txt 2>> big)@cat list.txt && wc -c < big@exit 1\nout/first_character.zAvatar\n1048576"
  "export-file-size-limit-on-standard-error-mid-line@head -c 1048566 /dev/zero > big@(ulimit -f 2048 && exec ${DRN_OR_EXPORT} out > list.txt 2>> big)@cat list.txt && wc -c < big@exit 1\nout/first_character.zAvatar\n1048576"
  # /dev/fd/3 the caller did not open (drn holds the scene it reads there).
  "copy-to-a-descriptor-the-caller-closed@${DRN_ROUTE_SCENE} && ln -s /dev/fd/3 o.drn@${D} copy s.drn /dev/fd/3 3>&- 2>err.txt > /dev/null\n ${D} copy s.drn o.drn 3>&- 2>>err.txt > /dev/null@grep error err.txt@exit 1\nerror: cannot write /dev/fd/3: Bad file descriptor\nerror: cannot write o.drn: Bad file descriptor"
  # A file under a descriptor the caller closed (/dev/fd/N/o): the
  # descriptor is named closed, whether drn holds that number itself (3:
  # the scene it reads) or nothing does (7).
  "copy-under-a-descriptor-the-caller-closed@${DRN_ROUTE_SCENE}@${D} copy s.drn /dev/fd/3/o 3>&- 2>err.txt > /dev/null\n ${D} copy s.drn /proc/self/fd/7/o 7>&- 2>>err.txt > /dev/null@grep error err.txt@exit 1\nerror: cannot write /dev/fd/3/o: Bad file descriptor\nerror: cannot write /proc/self/fd/7/o: Bad file descriptor"
  # /dev/ptmx: a new pseudo-terminal no one can read; refused, no wait.
  "copy-to-a-new-pseudo-terminal@${DRN_ROUTE_SCENE}@timeout 10 ${D} copy s.drn /dev/ptmx > /dev/null 2>err.txt@head -n 1 err.txt@exit 1\nerror: cannot write /dev/ptmx: a new pseudo-terminal whose other end no one can open: its bytes would never be taken"
  # A root file nobody's export rewrites in place (held once its bytes
  # reach the temporary file) that root replaces meanwhile: the export does
  # not copy into the old file, which no name leads to; it names the file
  # (status 1), and the name keeps root's file.
  "rewrite-in-place-of-a-file-replaced-meanwhile@. ${PROJECT_SOURCE_DIR}/tests/tools/drn/hold_support.sh && ${DRN_ROUTE_SCENE} && mkdir out && chmod 1777 out && echo OLD > out/first_character.zAvatar && chmod 666 out/first_character.zAvatar@{ DRN_TEST_HOLD=write:1 ${DRN_ROUTE_AS_NOBODY} 'exec ${DRN_OR_EXPORT} out > /dev/null' 2>err.txt & } && p=$! && held_or_ended $p export && ${D} copy s.drn out/first_character.zAvatar > /dev/null && kill -CONT $p && wait $p@grep Failed err.txt && cmp -s out/first_character.zAvatar c.drn && echo 'the later file'@exit 1\nError: Failed to save \"out/first_character.zAvatar\": replaced by another file while this write waited: not written \\(0x[0-9A-F]+\\).\nthe later file"
  # A root file that nobody rewrites in place (its owner cannot be kept)
  # waits while another holds the file's lock (a second writer in place):
  # the file is untouched until the lock goes, then the scene alone.
  "rewrite-in-place-waits-for-the-lock@${DRN_ROUTE_NOTICE} && exec 9>>f.drn && flock -x 9@{ ${DRN_ROUTE_AS_NOBODY} '${D} copy s.drn f.drn > /dev/null 2>&1' 9>&- & } && p=$! && sleep 1 && wc -c < f.drn && flock -u 9 && wait $p@${DRN_ROUTE_FILE_ALONE}@0\nexit 0\nthe scene alone"
)
foreach(row IN LISTS DRN_OUTPUT_ROUTES_ROWS)
  drn_reader_row("${row}" name setup call check expected)
  add_test(NAME drn.output-routes-${name} COMMAND sh -c
    "rm -rf ${name} && mkdir ${name} && cd ${name} && ${setup} && ${call}
     echo \"exit $?\"; ${check}"
    WORKING_DIRECTORY ${DRN_OUTPUT_ROUTES_WORK})
  set_tests_properties(drn.output-routes-${name} PROPERTIES TIMEOUT 120 PASS_REGULAR_EXPRESSION "^${expected}\n$")
endforeach()

# A device that is no terminal master, whose driver answers the terminal
# number request with success (/dev/btrfs-control; skipped where the
# machine has none): written as any device is, its own refusal named,
# never taken for a new pseudo-terminal.
add_test(NAME drn.output-routes-copy-to-a-device-that-is-no-terminal COMMAND sh -c
  "[ -c /dev/btrfs-control ] || exit 77
   rm -rf no-terminal && mkdir no-terminal && cd no-terminal && ${DRN_ROUTE_SCENE} && \
   timeout 10 ${D} copy s.drn /dev/btrfs-control > /dev/null 2>err.txt
   echo \"exit $?\"; head -n 1 err.txt"
  WORKING_DIRECTORY ${DRN_OUTPUT_ROUTES_WORK})
set_tests_properties(drn.output-routes-copy-to-a-device-that-is-no-terminal PROPERTIES TIMEOUT 60 SKIP_RETURN_CODE 77
  PASS_REGULAR_EXPRESSION "^exit 1\nerror: cannot write /dev/btrfs-control: (Invalid argument|Permission denied)\n$")
