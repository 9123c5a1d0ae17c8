# Standard output named as an argument: a file a verb writes there gets the
# file's bytes alone (the verb's own lines go to standard error), and a file
# a verb reads there is read as any path is (a pipe or a terminal refused,
# a regular file read), also when the same call writes standard output.
# Included from tools/CMakeLists.txt after reader_open_tests.cmake, whose
# drn_reader_row it uses (DRN_WORK, KT_SCENES and the drn target are set).

set(DRN_OWN_OUTPUT_WORK ${DRN_WORK}/own-output)
file(MAKE_DIRECTORY ${DRN_OWN_OUTPUT_WORK})
set(DRN_OWN_SCENE "$<TARGET_FILE:drn> sample s.drn > /dev/null && cp s.drn e.drn")
set(DRN_OWN_COPIED "${DRN_OWN_SCENE} && $<TARGET_FILE:drn> copy s.drn c.drn > /dev/null")
# e.drn starts as s.drn: whether it still does, and what was appended.
set(DRN_OWN_APPENDED "cmp -n $(wc -c < s.drn) s.drn e.drn && tail -c +$(($(wc -c < s.drn) + 1)) e.drn")
set(DRN_OWN_NOT_REGULAR "not a regular file \\(a pipe, socket or device\\)")

# Each row: name, the folder's start, drn's arguments with the call's own
# redirections (standard output is otherwise a pipe into out.txt), what is
# looked at afterwards, and what is printed (drn's exit status, then that).
set(DRN_OWN_OUTPUT_ROWS
  # Read: standard output named as the file to read is the pipe it is
  # (refused), never the file standard error appends to.
  "info-standard-output-a-pipe@${DRN_OWN_SCENE}@info /dev/stdout 2>>e.drn@${DRN_OWN_APPENDED}@exit 1\nerror: cannot read /dev/stdout: ${DRN_OWN_NOT_REGULAR}"
  "info-proc-self-fd-1-a-pipe@${DRN_OWN_SCENE}@info /proc/self/fd/1 2>>e.drn@${DRN_OWN_APPENDED}@exit 1\nerror: cannot read /proc/self/fd/1: ${DRN_OWN_NOT_REGULAR}"
  "host-standard-output-a-pipe@true@host /dev/stdout 0 2>err.txt@cat err.txt@exit 1\ndrn host: /dev/stdout: ${DRN_OWN_NOT_REGULAR}"
  # A file standard output appends to is read (from its start, as it was
  # when opened); the summary is appended after it.
  "info-standard-output-a-file@${DRN_OWN_SCENE}@info /dev/stdout >>e.drn 2>err.txt@${DRN_OWN_APPENDED} | tail -n 1 && cat err.txt@exit 0\nresult 0x00000000"
  "info-standard-error-a-file@${DRN_OWN_SCENE}@info /dev/stderr 2>>e.drn@tail -n 1 out.txt@exit 0\nresult 0x00000000"
  # Read and written in one call: the scene standard output held, its copy
  # appended.
  "copy-from-and-to-standard-output@${DRN_OWN_COPIED}@copy /dev/stdout /dev/stdout >>e.drn 2>err.txt@cat s.drn c.drn | cmp - e.drn && echo 'scene and its copy' && cat err.txt@exit 0\nscene and its copy\nresult 0x00000000"
  # Written: the file alone on standard output, the verb's lines on
  # standard error, however standard output is named.
  "copy-to-standard-output@${DRN_OWN_COPIED}@copy s.drn /dev/stdout 2>err.txt@cmp out.txt c.drn && echo copied && cat err.txt@exit 0\ncopied\nresult 0x00000000"
  "sample-to-proc-self-fd-1@${DRN_OWN_SCENE}@sample /proc/self/fd/1 2>err.txt@cmp out.txt s.drn && echo sampled && cat err.txt@exit 0\nsampled\nresult 0x00000000"
  "tree-save-to-standard-output@$<TARGET_FILE:drn> sample --tree t.spt && $<TARGET_FILE:drn> tree t.spt --save t2.spt > printed.txt@tree t.spt --save /dev/stdout 2>err.txt@cmp out.txt t2.spt && echo saved && cmp err.txt printed.txt && echo 'printed on standard error'@exit 0\nsaved\nprinted on standard error"
  "image-out-link-to-standard-output@cp ${KT_SCENES}/maps/g5_upper_skin.png i.png && ln -s /dev/stdout o.png && $<TARGET_FILE:drn> image i.png --out r.png > printed.txt@image i.png --out o.png 2>err.txt@cmp out.txt r.png && echo written && cmp err.txt printed.txt && echo 'printed on standard error'@exit 0\nwritten\nprinted on standard error"
  # Asked for help, the verb writes nothing: the help is on standard output.
  "copy-help-naming-standard-output@true@copy s.drn /dev/stdout --help 2>err.txt@head -n 1 out.txt && wc -c < err.txt@exit 0\nusage: drn copy \\[ARGS\\]\n0"
)
foreach(row IN LISTS DRN_OWN_OUTPUT_ROWS)
  drn_reader_row("${row}" name setup call check expected)
  add_test(NAME drn.own-output-${name} COMMAND sh -c
    "rm -rf ${name} && mkdir ${name} && cd ${name} && ${setup} && exec 3>&1 && \
     { timeout 30 $<TARGET_FILE:drn> ${call} 3>&-; echo \"exit $?\" >&3; } | cat > out.txt; ${check}"
    WORKING_DIRECTORY ${DRN_OWN_OUTPUT_WORK})
  set_tests_properties(drn.own-output-${name} PROPERTIES TIMEOUT 60 PASS_REGULAR_EXPRESSION "^${expected}\n$")
endforeach()
