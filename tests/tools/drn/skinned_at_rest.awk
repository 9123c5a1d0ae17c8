# Whether a skinned mesh stands at rest where the description writes it:
# its points as written, placed by the world matrix `drn host FILE 0`
# prints for the mesh's node, against the WorldXYZ `drn eval FILE 0` prints
# for the exported CTriMesh of that name.
#
# usage: awk -f skinned_at_rest.awk -v mesh=NAME -v points="x y z ..." [-v tolerance=1e-4] HOST.txt EVAL.txt
#
# Prints one line per point that stands elsewhere (its index, where the
# host puts it and where the file does), then `NAME at rest: N points, D
# off`. Two numbers agree when they differ by at most `tolerance` times the
# larger of 1 and their sizes. Points the file does not hold count as off.
BEGIN {
  if (tolerance == "") tolerance = 1e-4
  count = split(points, written, " ") / 3
}

# The host's file comes first: `node "NAME" ...` lines, each followed by
# its `  tm TICK: ...` line (rows 0 to 3 of the 4x3 matrix).
FNR == NR {
  if ($1 == "node") {
    line = $0
    sub(/^node "/, "", line)
    sub(/" parent ".*$/, "", line)
    name = line
  } else if ($1 == "tm" && name == mesh && !placed) {
    for (i = 3; i <= 14; ++i) tm[i - 3] = $i + 0
    placed = 1
  }
  next
}

index($0, "CTriMesh \"" mesh "\"") && !seen { inside = 1; next }

inside && /WorldXYZ = \(/ {
  line = $0
  sub(/.*WorldXYZ = \(/, "", line)
  sub(/\).*$/, "", line)
  held = split(line, file, ", ")
  inside = 0
  seen = 1
}

function agree(a, b,   size, d) {
  size = 1
  if (a < 0 ? -a > size : a > size) size = a < 0 ? -a : a
  if (b < 0 ? -b > size : b > size) size = b < 0 ? -b : b
  d = a - b
  if (d < 0) d = -d
  return d <= tolerance * size
}

END {
  off = 0
  for (p = 0; p < count; ++p) {
    x = written[3 * p + 1] + 0; y = written[3 * p + 2] + 0; z = written[3 * p + 3] + 0
    bad = !placed || 3 * p + 3 > held
    host_at = ""
    file_at = ""
    for (c = 0; c < 3; ++c) {
      v = x * tm[c] + y * tm[3 + c] + z * tm[6 + c] + tm[9 + c]
      host_at = host_at (c ? " " : "") v
      if (3 * p + c + 1 <= held) {
        file_at = file_at (c ? " " : "") file[3 * p + c + 1]
        if (file[3 * p + c + 1] ~ /nan|inf/ || !agree(v, file[3 * p + c + 1] + 0)) bad = 1
      }
    }
    if (bad) {
      ++off
      print "point " p ": host " host_at " | file " file_at
    }
  }
  printf "%s at rest: %d points, %d off\n", mesh, count, off
}
