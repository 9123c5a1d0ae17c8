# Controllers in chains that are not their object's. The mirror scene of the
# fuzz corpus with its mirror's chain starting at the "Still" child of the
# clip controller of its UVW map (bound to the map): `drn eval` prints what
# the clip plays at 500 ms (Ripple's key at 500 ms, each coordinate 0.05
# past the map at 0 ms), in every build; "Still" is applied through the
# clip alone. At -500 ms the clip, which wraps over its clips' 1000 ms,
# plays Ripple at 500 ms again; "Still" (constant, the map at 0 ms) applied
# through the mirror as well leaves the map at 0 ms there.
add_test(NAME drn.eval-chain-of-another-object
  COMMAND drn eval ${PROJECT_SOURCE_DIR}/tests/library/scenes/mirror_chain_holds_clip_child.drn 500 -500)
set_tests_properties(drn.eval-chain-of-another-object PROPERTIES PASS_REGULAR_EXPRESSION
  "time 500\n.*CUvwMap \"Mirror uv\"\n    CUvwMap Member\n      UVW = \\(0\\.0500000007, 0\\.0500000007, 0, 1\\.04999995, 0\\.0500000007, 0, 1\\.04999995, 1\\.04999995, 0, 0\\.0500000007, 1\\.04999995, 0\\)\n.*time -500\n.*CUvwMap \"Mirror uv\"\n    CUvwMap Member\n      UVW = \\(0\\.0500000007, 0\\.0500000007, 0, 1\\.04999995, 0\\.0500000007, 0, 1\\.04999995, 1\\.04999995, 0, 0\\.0500000007, 1\\.04999995, 0\\)\n.*result 0x00000000")

# What records say of each other twice and differently, through copies.
include(${CMAKE_CURRENT_LIST_DIR}/settle_tests.cmake)
