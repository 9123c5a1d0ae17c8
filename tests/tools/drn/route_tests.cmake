# Where a verb's report goes when a file it writes may be standard output:
# the file's bytes alone go to standard output and the report lines to
# standard error, decided by what the writer opened, however it was named,
# at whatever moment a name changes; what a verb reads is never standard
# error's file; a pipe drn itself writes is never read to its end, nor one
# it reads written; nothing drn says on standard error goes into a file it
# wrote there. Included
# from tools/CMakeLists.txt after reader_open_tests.cmake, whose
# drn_reader_row and swap_for_fifo stand-in it uses.

set(DRN_ROUTE_WORK ${DRN_WORK}/route)
file(MAKE_DIRECTORY ${DRN_ROUTE_WORK})
set(D "$<TARGET_FILE:drn>")
set(DRN_ROUTE_SCENE "${D} sample s.drn > /dev/null && ${D} copy s.drn c.drn > /dev/null")
# e.drn starts as s.drn: whether it still does, and what was appended.
set(DRN_ROUTE_APPENDED "cmp -n $(wc -c < s.drn) s.drn e.drn && tail -c +$(($(wc -c < s.drn) + 1)) e.drn")
# The name given to KT_SWAP_NAME becomes a link to KT_SWAP_LINK_TO at its
# N-th open (every open counts, also a walk's look at the name).
set(DRN_ROUTE_SWAP "LD_PRELOAD=$<TARGET_FILE:swap_for_fifo> ASAN_OPTIONS=\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}verify_asan_link_order=0")
# What standard output (out.bin), standard error (err.txt) and reg.drn hold.
set(DRN_ROUTE_WHERE "echo \"out: $(cmp -s out.bin c.drn && echo the scene || cat out.bin)\" && echo \"err: $(cat err.txt)\" && echo \"reg: $(cmp -s reg.drn c.drn && echo the scene || wc -c < reg.drn)\"")
set(DRN_ROUTE_ALONE "cmp -s out.bin c.drn && echo 'the scene alone' || echo 'not the scene alone'")
set(DRN_ROUTE_FILE_ALONE "cmp -s f.drn c.drn && echo 'the scene alone' || echo 'not the scene alone'")
# f.drn a file of root's that everyone may write, in a sticky folder: a
# user that writes it by name writes it in place (its owner cannot be
# kept), and the writer has a notice to give.
set(DRN_ROUTE_NOTICE "${DRN_ROUTE_SCENE} && chmod 644 s.drn && chmod 1777 . && : > f.drn && chmod 666 f.drn")
set(DRN_ROUTE_AS_NOBODY "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c")

# Each row: name, the folder's start, the call (its status is printed),
# what is looked at afterwards, and what is printed.
set(DRN_ROUTE_ROWS
  # Read: a name the kernel follows to standard output reads standard
  # output's file, never the one standard error appends to: a link in a
  # shared sticky folder that is another user's (followed or not, by the
  # machine's setting), a name that becomes such a link at any open.
  "read-sticky-link-to-standard-output@${DRN_ROUTE_SCENE} && cp s.drn e.drn && mkdir sticky && chmod 1777 sticky && ln -s /dev/stdout sticky/l && chown -h nobody sticky/l@${D} copy sticky/l /dev/stdout > o.drn 2>>e.drn@wc -c < o.drn && ${DRN_ROUTE_APPENDED}@exit 1\n0\nerror: cannot read sticky/l: (empty file|Permission denied)"
  "read-name-becomes-standard-output-at-open-1@${DRN_ROUTE_SCENE} && cp s.drn e.drn && : > reg.drn && ln -s reg.drn i@KT_SWAP_NAME=i KT_SWAP_LINK_TO=/dev/stdout KT_SWAP_AT=1 ${DRN_ROUTE_SWAP} ${D} copy i /dev/stdout > o.drn 2>>e.drn@wc -c < o.drn && ${DRN_ROUTE_APPENDED}@exit 1\n0\nerror: cannot read i: empty file"
  "read-name-becomes-standard-output-at-open-2@${DRN_ROUTE_SCENE} && cp s.drn e.drn && : > reg.drn && ln -s reg.drn i@KT_SWAP_NAME=i KT_SWAP_LINK_TO=/dev/stdout KT_SWAP_AT=2 ${DRN_ROUTE_SWAP} ${D} copy i /dev/stdout > o.drn 2>>e.drn@wc -c < o.drn && ${DRN_ROUTE_APPENDED}@exit 1\n0\nerror: cannot read i: empty file"
  # Written: OUT changes between standard output and a file at an open of
  # its name; whichever the writer meets gets the scene, and the result
  # line goes to the other stream (the first open is the writer's own).
  "write-name-becomes-standard-output-at-open-1@${DRN_ROUTE_SCENE} && : > reg.drn && ln -s reg.drn o@KT_SWAP_NAME=o KT_SWAP_LINK_TO=/dev/stdout KT_SWAP_AT=1 ${DRN_ROUTE_SWAP} ${D} copy s.drn o > out.bin 2>err.txt@${DRN_ROUTE_WHERE}@exit 0\nout: the scene\nerr: result 0x00000000\nreg: 0"
  "write-name-becomes-standard-output-at-open-2@${DRN_ROUTE_SCENE} && : > reg.drn && ln -s reg.drn o@KT_SWAP_NAME=o KT_SWAP_LINK_TO=/dev/stdout KT_SWAP_AT=2 ${DRN_ROUTE_SWAP} ${D} copy s.drn o > out.bin 2>err.txt@${DRN_ROUTE_WHERE}@exit 0\nout: result 0x00000000\nerr: \nreg: the scene"
  "write-name-becomes-a-file-at-open-1@${DRN_ROUTE_SCENE} && : > reg.drn && ln -s /dev/stdout o@KT_SWAP_NAME=o KT_SWAP_LINK_TO=reg.drn KT_SWAP_AT=1 ${DRN_ROUTE_SWAP} ${D} copy s.drn o > out.bin 2>err.txt@${DRN_ROUTE_WHERE}@exit 0\nout: result 0x00000000\nerr: \nreg: the scene"
  "write-name-becomes-a-file-at-open-2@${DRN_ROUTE_SCENE} && : > reg.drn && ln -s /dev/stdout o@KT_SWAP_NAME=o KT_SWAP_LINK_TO=reg.drn KT_SWAP_AT=2 ${DRN_ROUTE_SWAP} ${D} copy s.drn o > out.bin 2>err.txt@${DRN_ROUTE_WHERE}@exit 0\nout: the scene\nerr: result 0x00000000\nreg: 0"
  # Only the caller's own descriptors are there to write: with --save on
  # standard output, /dev/fd/3 (closed) is no copy of it.
  "tree-obj-to-a-closed-descriptor@${D} sample --tree t.spt && ${D} tree t.spt --save t2.spt > printed.txt@${D} tree t.spt --save /dev/stdout --obj /dev/fd/3 > out.bin 2>err.txt 3>&-@cmp out.bin t2.spt && echo 'saved alone' && grep error err.txt && grep -v error err.txt > lines.txt && head -n -1 printed.txt | cmp - lines.txt && echo 'printed on standard error'@exit 1\nsaved alone\nerror: cannot write /dev/fd/3: Bad file descriptor\nprinted on standard error"
  # Standard output's object named otherwise: another process's descriptor
  # of the same pipe, standard error on it (2>&1), a FIFO by its name, the
  # same file through another descriptor.
  "another-process-descriptor-of-the-same-pipe@${DRN_ROUTE_SCENE}@sh -c '${D} copy s.drn /proc/$$/fd/1 2>err.txt || echo failed >> err.txt' | cat > out.bin@${DRN_ROUTE_ALONE} && cat err.txt@exit 0\nthe scene alone\nresult 0x00000000"
  "standard-error-on-standard-output@${DRN_ROUTE_SCENE}@${D} copy s.drn /dev/stderr 2>&1 | cat > out.bin@${DRN_ROUTE_ALONE}@exit 0\nthe scene alone"
  "fifo-that-standard-output-writes@${DRN_ROUTE_SCENE} && mkfifo f@{ cat f > out.bin & } && timeout 30 ${D} copy s.drn f > f 2>err.txt && wait@${DRN_ROUTE_ALONE} && cat err.txt@exit 0\nthe scene alone\nresult 0x00000000"
  "same-file-through-another-descriptor@${DRN_ROUTE_SCENE} && : > out.bin@${D} copy s.drn /dev/fd/5 5>>out.bin >>out.bin 2>err.txt@${DRN_ROUTE_ALONE} && cat err.txt@exit 0\nthe scene alone\nresult 0x00000000"
  # A pipe drn holds open for writing is not read to its end: it would
  # never come (standard output on the FIFO read as standard input).
  "host-reads-a-fifo-it-writes@cp ${PROJECT_SOURCE_DIR}/examples/host/keyed_hierarchy.xml d.xml && mkfifo hf@timeout 10 ${D} host /dev/stdin 0 1<>hf <hf 2>err.txt@cat err.txt@exit 1\ndrn host: /dev/stdin: a pipe this program also holds open for writing: its end would never come"
  "host-reads-a-fifo-its-standard-output-writes@cp ${PROJECT_SOURCE_DIR}/examples/host/keyed_hierarchy.xml d.xml && mkfifo hf && exec 7<>hf@timeout 10 ${D} host /dev/stdin 0 <hf >hf 2>err.txt 7>&-@cat err.txt@exit 1\ndrn host: /dev/stdin: a pipe this program also holds open for writing: its end would never come"
  # Closed standard streams: standard output asked for is named closed
  # (not its stand-in); without standard error, the result line is lost
  # and the written file is a success.
  "standard-output-closed@${DRN_ROUTE_SCENE}@${D} copy s.drn /dev/stdout >&- 2>err.txt@cat err.txt@exit 1\nerror: cannot write /dev/stdout: standard output is closed"
  "standard-output-closed-for-the-report@${DRN_ROUTE_SCENE}@${D} info s.drn >&- 2>err.txt@cat err.txt@exit 1\ndrn: standard output is closed"
  "standard-input-closed-read-by-name@${DRN_ROUTE_SCENE}@${D} info /dev/stdin <&- 2>err.txt@cat err.txt@exit 1\nerror: cannot read /dev/stdin: standard input is closed"
  # A file written on standard error's object gets nothing of what drn
  # says on standard error afterwards: not the writer's notice (a user
  # writing, in place, a root file it may write in a sticky folder), not
  # the line about a standard output that could not take the report.
  "notice-not-into-standard-error-file@${DRN_ROUTE_NOTICE}@${DRN_ROUTE_AS_NOBODY} '${D} copy s.drn f.drn >/dev/null 2>f.drn'@${DRN_ROUTE_FILE_ALONE}@exit 0\nthe scene alone"
  "notice-not-appended-to-standard-error-file@${DRN_ROUTE_NOTICE}@${DRN_ROUTE_AS_NOBODY} '${D} copy s.drn f.drn >/dev/null 2>>f.drn'@${DRN_ROUTE_FILE_ALONE}@exit 0\nthe scene alone"
  "notice-not-into-both-standard-streams-file@${DRN_ROUTE_NOTICE}@${DRN_ROUTE_AS_NOBODY} '${D} copy s.drn f.drn >f.drn 2>&1'@${DRN_ROUTE_FILE_ALONE}@exit 0\nthe scene alone"
  "standard-output-closed-not-into-standard-error-file@${DRN_ROUTE_SCENE}@${D} copy s.drn /dev/stderr >&- 2>f.drn@${DRN_ROUTE_FILE_ALONE}@exit 1\nthe scene alone"
  "standard-output-full-not-into-standard-error-file@${DRN_ROUTE_SCENE}@${D} copy s.drn /dev/stderr > /dev/full 2>f.drn@${DRN_ROUTE_FILE_ALONE}@exit 1\nthe scene alone"
  "tree-report-not-into-standard-error-file@${D} sample --tree t.spt && ${D} tree t.spt --obj t.obj > /dev/null@${D} tree t.spt --obj /dev/stderr >&- 2>f.obj@cmp f.obj t.obj && echo 'the geometry alone'@exit 1\nthe geometry alone"
  # A pipe drn itself reads is not written: no one else may ever take the
  # bytes (a FIFO by name read as standard input or as descriptor 3; the
  # shell's descriptor 7 keeps the FIFO open meanwhile).
  "copy-writes-a-fifo-it-reads@${DRN_ROUTE_SCENE} && mkfifo ff && exec 7<>ff@timeout 10 ${D} copy s.drn ff <ff 7>&- > /dev/null 2>err.txt@cat err.txt@exit 1\nerror: cannot write ff: a pipe this program also holds open for reading: its bytes would never be taken"
  "tree-obj-writes-a-fifo-it-reads@${D} sample --tree t.spt && mkfifo ff && exec 7<>ff@timeout 10 ${D} tree t.spt --obj ff 3<ff 7>&- > /dev/null 2>err.txt@cat err.txt@exit 1\nerror: cannot write ff: a pipe this program also holds open for reading: its bytes would never be taken"
  "standard-error-closed@${DRN_ROUTE_SCENE}@${D} copy s.drn /dev/stdout > out.bin 2>&-@${DRN_ROUTE_ALONE}@exit 0\nthe scene alone"
)
foreach(row IN LISTS DRN_ROUTE_ROWS)
  drn_reader_row("${row}" name setup call check expected)
  add_test(NAME drn.route-${name} COMMAND sh -c
    "rm -rf ${name} && mkdir ${name} && cd ${name} && ${setup} && ${call}
     echo \"exit $?\"; ${check}"
    WORKING_DIRECTORY ${DRN_ROUTE_WORK})
  set_tests_properties(drn.route-${name} PROPERTIES TIMEOUT 60 PASS_REGULAR_EXPRESSION "^${expected}\n$")
endforeach()
