# Compares the world matrices `drn host FILE TICK` prints (one tick) with
# those `drn eval FILE TIME` prints (one time), node by node, by name.
#
# usage: awk -f compare_world.awk [-v skip="A,B"] [-v tolerance=1e-4] [-v label=L] HOST.txt EVAL.txt
#
# Every node of class CNode in the evaluation whose name the host lists,
# except those named in `skip`, is compared on the twelve numbers of the
# host's 4x3 matrix (the evaluation's 4x4 without its last column). Two
# numbers agree when they differ by at most `tolerance` times the larger of
# 1 and their sizes. Prints one line per node that differs (its name and
# both matrices), then `compared N nodes, D differ` (after L and a space
# when a label is given). A matrix with a number that is not finite never
# agrees. A name the host lists more than once (a description may repeat
# names) is compared with each of the host's matrices of that name: a node
# agrees when it agrees with one of them.
BEGIN {
  if (tolerance == "") tolerance = 1e-4
  count = split(skip, skipped, ",")
  for (i = 1; i <= count; ++i) left_out[skipped[i]] = 1
}

# The text of a number that is not finite, as the tools print it.
function finite(text) { return text !~ /nan|inf/ }

# The host's file comes first: `node "NAME" ...` lines, each followed by
# its `  tm TICK: ...` line.
FNR == NR {
  if ($1 == "node") {
    line = $0
    sub(/^node "/, "", line)
    sub(/" parent ".*$/, "", line)
    name = line
  } else if ($1 == "tm" && name != "") {
    matrix = $3
    for (i = 4; i <= 14; ++i) matrix = matrix " " $i
    host[name] = (name in host) ? host[name] "|" matrix : matrix
    name = ""
  }
  next
}

# The evaluation: `<indent>NAME CLASS m00 ... m33` (sixteen numbers).
NF >= 18 && $(NF - 16) == "CNode" {
  name = $1
  for (i = 2; i <= NF - 17; ++i) name = name " " $i
  if (!(name in host) || (name in left_out)) next
  count = split(host[name], matrices, "|")
  differs = 1
  evaluated = ""
  for (m = 1; m <= count && differs; ++m) {
    split(matrices[m], h, " ")
    k = 0
    differs = 0
    evaluated = ""
    for (row = 0; row < 4; ++row) {
      for (col = 0; col < 3; ++col) {
        v = $(NF - 15 + row * 4 + col) + 0
        w = h[++k] + 0
        evaluated = evaluated (k > 1 ? " " : "") $(NF - 15 + row * 4 + col)
        size = 1
        if (v < 0 ? -v > size : v > size) size = v < 0 ? -v : v
        if (w < 0 ? -w > size : w > size) size = w < 0 ? -w : w
        d = v - w
        if (d < 0) d = -d
        if (!finite($(NF - 15 + row * 4 + col)) || !finite(h[k]) || d > tolerance * size) differs = 1
      }
    }
  }
  ++compared
  if (differs) {
    ++different
    print name ": host " host[name] " | file " evaluated
  }
}

END { printf "%scompared %d nodes, %d differ\n", label == "" ? "" : label " ", compared, different }
