# The bitmap lookup of `drn export`, table by table (bitmap_lookup.sh makes
# each row's folders and scene and prints what the row is about).

# A relative or map-folder bitmap under folders whose names hold a `\` (a
# folder separator to the host, a character of the name here) is read by
# the bytes the lookup found: the scene in `a\b` with its relative bitmap,
# with a bitmap found on the map folder `m\f` or `maps` beside it, and a
# plain scene folder with the map folder `m\f`. Each export exits 0, names
# no bitmap, and the avatar holds the 512 x 512 picture.
add_test(NAME drn.export-bitmap-in-backslash-folder COMMAND sh ${PROJECT_SOURCE_DIR}/tests/tools/drn/bitmap_lookup.sh
  $<TARGET_FILE:drn> ${DRN_WORK}/bitmap-lookup-folders ${KT_SCENES}/first_character.xml
  ${KT_SCENES}/maps/g5_upper_skin.png folders)
set(KT_BITMAP_KEPT "exit 0\n0\n Width = 512 Height = 512 \n  CImage 1\n")
set_tests_properties(drn.export-bitmap-in-backslash-folder PROPERTIES PASS_REGULAR_EXPRESSION
  "^${KT_BITMAP_KEPT}${KT_BITMAP_KEPT}${KT_BITMAP_KEPT}${KT_BITMAP_KEPT}$")

# A bitmap that is there but cannot be used is named with its material and
# the reason in words, never as missing and never by a bare code: a link
# loop (from the scene's folder and on a map folder), an empty file, a
# folder, a FIFO (never opened), bytes that are no picture, an extension of
# no image format, a file the user may not read (run as nobody); a bitmap
# that is not there is named as missing. Each export goes on and exits 0.
add_test(NAME drn.export-bitmap-reasons COMMAND sh ${PROJECT_SOURCE_DIR}/tests/tools/drn/bitmap_lookup.sh
  $<TARGET_FILE:drn> ${DRN_WORK}/bitmap-lookup-reasons ${KT_SCENES}/first_character.xml
  ${KT_SCENES}/maps/g5_upper_skin.png reasons)
set(KT_BITMAP_NOTICE "exit 0\ndrn export: material \"KT_Skin\": the bitmap")
# (A `;` would split the expression into a list of expressions, any of
# which passes: `.` stands for it.)
set(KT_BITMAP_LEFT_OUT ". it is left out\n")
set_tests_properties(drn.export-bitmap-reasons PROPERTIES PASS_REGULAR_EXPRESSION
  "^${KT_BITMAP_NOTICE} \"maps/loop.png\" cannot be read: Too many levels of symbolic links${KT_BITMAP_LEFT_OUT}\
${KT_BITMAP_NOTICE} \"C:\\\\old\\\\loop.png\" cannot be read: Too many levels of symbolic links${KT_BITMAP_LEFT_OUT}\
${KT_BITMAP_NOTICE} \"maps/empty.png\" cannot be read: empty file${KT_BITMAP_LEFT_OUT}\
${KT_BITMAP_NOTICE} \"maps/skin.png\" cannot be read: is a folder${KT_BITMAP_LEFT_OUT}\
${KT_BITMAP_NOTICE} \"C:\\\\old\\\\skin.png\" cannot be read: is a FIFO${KT_BITMAP_LEFT_OUT}\
${KT_BITMAP_NOTICE} \"maps/skin.png\" cannot be read: not a PNG image that can be decoded \\(damaged, truncated, too large or another format\\)${KT_BITMAP_LEFT_OUT}\
${KT_BITMAP_NOTICE} \"maps/skin.xyz\" cannot be read: its extension names no image format \\(bmp, dib, jpg, jpeg, png, tga, gif, tif, tiff, hdr\\)${KT_BITMAP_LEFT_OUT}\
${KT_BITMAP_NOTICE} \"maps/skin.png\" cannot be read: Permission denied${KT_BITMAP_LEFT_OUT}\
${KT_BITMAP_NOTICE} \"maps/skin.png\" is found neither from the scene file's folder nor on the map folders${KT_BITMAP_LEFT_OUT}$")
