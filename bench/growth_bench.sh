#!/bin/sh
# Growth shapes: inputs whose cost in `drn` should grow in proportion to
# their size, each run at 1x and 4x its size, RUNS runs of each,
# alternating (after one run of each first, so the input is in the page
# cache), then one line per row: the medians of wall time and of cpu time
# (user + system) of each size, the peak resident set of each (the largest
# of the runs) and the ratios 4x / 1x; a second line splits the cpu into
# user and system time and gives the median minor page faults. A ratio of
# about 4 is proportional. System time is mostly the kernel clearing fresh
# pages at first touch: its count of pages follows the fault count, but what
# a page costs can move several times over from one minute to the next on
# a virtual machine, so the user time and the faults tell a pass whose work
# grows faster than its input apart from the machine.
#
# Even plainly linear work costs more than 4x at 4x the size once its
# memory outgrows the cache, and by how much moves with the machine. So
# where one is natural, a shape's row is followed by a reference row
# ("  reference: ..."): plain linear work of the same sizes, whose runs are
# interleaved with the shape's (each round runs the shape's 1x and 4x and
# the reference's 1x and 4x, the shape first in one round and the
# reference first in the next), so that both ratios come from the same
# minutes. Read the shape's ratio beside its reference's; the shape's first
# line also gives "against reference", its wall ratio over the reference's.
#
#   bench/growth_bench.sh [--instructions] [--scale K] [BUILD_DIR] [RUNS] [SHAPE...]
#                          (defaults: build/release, 9, every shape)
#
# --scale K multiplies both sizes of every row by K (a whole number), so
# that --scale 4 reads the growth from 4x to 16x; the two memory shapes
# (morph, sets) keep their sizes.
#
# With --instructions every run is counted instead of timed: each input runs
# once under valgrind's callgrind, and a row gives the instructions the
# process executed at each size and their ratio (and, with a reference, the
# reference's and the ratio of the two ratios). A count does not move with
# the machine's load, so the bound can be read on a noisy machine; it says
# nothing of memory or of the kernel's page work, which the timed runs show.
# RUNS is then ignored. valgrind makes each run some 50 times slower.
#
# Shapes (inputs written by write_growth_input; times by run_timed):
#   shared      63,000 -> 252,000 root nodes sharing one attachment: `drn info`,
#               and `drn copy` in a second row; reference of each: the same
#               nodes with no attachment (`plainnodes`), same verb
#   helpers     50,000 -> 200,000 helper nodes under one parent: `drn export`;
#               reference: `drn copy` of the content files those exports
#               write (the same nodes, loaded and saved back)
#   helpers500  the same over 500 parents: `drn export`; reference as helpers
#   blends      5,000 -> 20,000 and 20,000 -> 80,000 blends sharing one
#               sub-material: `drn export`; reference: as many blends of no
#               sub-material, nothing shared (`multisubs`)
#   clips       160 -> 640 one-frame clips: `drn export --option animation`
#   uv          400,000 -> 1,600,000 older UV channel placeholders: `drn info`
#   clipkids    200,000 -> 800,000 older clip children, each listed twice:
#               `drn info`; reference: each child listed once (`clipkidsonce`)
#   chainroots  2,000 -> 8,000 root nodes attaching one chain of as many nodes,
#               and a controller listing its container as owner: `drn info`,
#               and `drn tree` in a second row; reference: only the first
#               root attaching the chain (`chainonce`), same verb
#   customtail  4,000 -> 16,000 nodes whose custom-data records lead to one
#               chain of as many records: `drn info`; reference: only the
#               first node's record leading there (`customonce`)
#   nodestar    40,000 -> 160,000 nodes listing one node, the root holding the
#               last of them: `drn info` (the load settles the node's parent
#               and the others give it up); reference: only the first node
#               listing it (`nodestarone`)
#   loopchain   25,000 -> 100,000 nodes of a chain, each listing the next, the
#               last listing every node before it too, ids ascending (each of
#               its listings closes a loop): `drn info`, where the refusal for
#               the loop is the run's result (`looped`); reference: the same
#               chain, the last node listing nothing (`loopchainplain`)
#   clipshare   5,000 -> 20,000 older clip containers listing one child:
#               `drn info`; reference: a child each (`clipeach`)
#   manyowners  5,000 -> 20,000 older clip containers listing one controller
#               that lists each as owner twice: `drn info`; reference: each
#               container with a controller of its own listing it once
#               (`ownereach`)
#   owners      40,000 -> 160,000 keyframe controllers that one controller lists
#               as its owners: `drn info`; reference: the same controllers,
#               the list empty (`ownersplain`)
#   levels      25,000 -> 100,000 children of one hub node, each owning a
#               custom-data record, their ids linking the children before
#               the hub (two roots sharing an attachment start the exact
#               ownership check first): `drn info`; reference: the same
#               objects with ids that link the hub first (`levelsfriendly`)
#   lights      10,000 -> 40,000 light nodes under one parent, taken out by
#               the export: `drn export`; reference: as many helpers (`helpers`)
#   skinbones   16,000 -> 64,000 vertices of a skin on 16 -> 64 bones (one bone
#               per 1,000 vertices, 256 at 16x): `drn export`; reference: the
#               same skin on 16 bones (`skinfew`)
#   setruns     1,000 -> 4,000 selection sets of 3,200 vertices, each listing
#               a run in each of its 100 words: `drn export`; reference: as
#               many Morpher channels of 100 deltas (`morphruns`)
#   bitmaps     1,000 -> 4,000 blends each masked by one bitmap found nowhere,
#               and as many map folders: `drn export`; reference: the same with
#               only the first blend masked (`bitmaponce`)
#   spellings   1,000 -> 4,000 blends each masked by one file name in a spelling
#               of its own (`d0/x.png`, `d1/x.png` ...), and as many map folders,
#               each holding a folder of that name: `drn export`; reference:
#               the same with the map folders empty (`spellingsempty`)
#   repeatclips 20,000 -> 80,000 clip-list entries of one name: `drn export
#               --option animation`; reference: the same entries under another
#               type's clip-list key (`otherclips`)
#   selections  5,000 -> 20,000 selection nodes under one root, each
#               selecting a node of one leaf: `drn eval`; reference: plain
#               nodes in their place (`selectionsplain`)
#   controls    2,000 -> 8,000 root nodes holding one control chain of as many
#               keyframe controllers, all bound to the first root: `drn info`
#               (releasing what the load made unbinds each controller once);
#               reference: only the first root holding the chain
#               (`controlsonce`)
#   boundeach   4,000 -> 16,000 root nodes holding one control chain of as many
#               keyframe controllers, the j-th bound to the j-th root: `drn
#               info` (the load confirms each binding against the chain all
#               roots share); reference: the same bytes bound to the first
#               root (`controls`)
#   tailframe   4,000 -> 16,000 child nodes of one root, child i's control
#               chain its own keyframe controller and then one tail of as
#               many controllers shared by all: `drn eval` (one frame walks
#               the tail once in its collection, depth and transform
#               passes); reference: the same bytes with only the first
#               child's chain leading to the tail (`tailframeonce`)
#   tailjoins   the same, child i's chain joining the tail at its i-th
#               controller (chains that join one tail at every distance from
#               its head: the load sets each successor past the loop check,
#               and a frame walks the tail once): `drn info`, and `drn eval`
#               in a second row; reference: only the first child's chain
#               leading to the tail (`tailjoinsonce`), same verb
#   boundtail   4,000 -> 16,000 child nodes of one root, child i's chain of
#               bounding meshes its own mesh and then one tail of as many
#               meshes (following the first child) shared by all: `drn info`,
#               and `drn eval` in a second row (one frame lists and moves the
#               tail's meshes once, and bounds each child by its chain);
#               reference: only the first child's chain leading to the tail
#               (`boundtailonce`), same verb
#   tailswitchers  4,000 -> 16,000 root camera switchers of version 1.04,
#               switcher i's control chain its own keyframe controller and
#               then one tail of as many controllers shared by all: `drn
#               info` (the load puts each switcher's keys at the head of
#               its chain at the cost of the keys); reference: only the
#               first switcher's chain leading to the tail
#               (`tailswitchersonce`)
#   selflook    4,000 -> 16,000 child nodes of one root, child i's control
#               chain its own keyframe controller and then one tail shared by
#               all: a look-at bound to the first child and aimed at it, then
#               as many keyframe controllers: `drn eval`; reference: the same
#               bytes with only the first child's chain leading to the tail
#               (`selflookonce`)
#   childlook   the same, the look-at aimed at a child of the first child;
#               reference `childlookonce`
#   otherlook   the same, the look-at aimed at another child of the root;
#               reference `otherlookonce`
#   blinkself, blinkhead, blinkroot  the same with a blink at the tail's
#               head, moving toward the first child, the last child, or the
#               root; references `blinkselfonce`, `blinkheadonce`,
#               `blinkrootonce`
#   stair       2,000 -> 8,000 child nodes of one root, child k's control
#               chain keyframe controllers k, k - 1, ... 0 (through the
#               chains of children k - 1 .. 0), each bound to the last child,
#               far down its chain: `drn eval`; reference: the same bytes,
#               each chain its own controller alone (`stairflat`)
#   stairown    the same, controller k bound to child k; reference
#               `stairflat`
#   flexi       10,000 -> 40,000 child nodes of one root, each animated by a
#               controller of one flexible body: `drn info` (the release of
#               what the load made lets the body forget its controllers one
#               by one); reference: the same nodes and controllers in bodies
#               of three (`flexitrios`)
#   ownerslastfirst  20,000 -> 80,000 older clip containers listing one
#               controller that lists each of them once as its owner, the
#               last record first: `drn info` (the release of the containers,
#               last made first, takes each from the start of the list);
#               reference: the owners listed in record order (`ownersinorder`)
#   oldskins    2,000 -> 8,000 root skins of the older per-bone form bound to
#               nothing, each weighing one far vertex (16 x their count):
#               `drn info`, where the load's refusal for want of its work
#               budget counts as the run's result (the entries the records do
#               not pay for draw on it); reference: as many skins in the
#               current (table) form (`tableskins`)
#   meshskins   400 -> 1,600 older skins without bones on one mesh of 250
#               vertices a skin (100,000 -> 400,000): `drn info`, and `drn
#               copy` in a second row; reference: the same skins in the
#               current form (`meshtables`)
#   oldmeshes   1,600 -> 6,400 older meshes naming one level of 100,000
#               vertices, with the same two triangles: `drn info`, and `drn
#               copy` in a second row; reference: the same records naming no
#               level (`oldmeshesnone`). The level is converted once and
#               shared; each mesh's world positions of its size are made when
#               the mesh is first evaluated, which neither verb does
#   levelmeshes 1,600 -> 6,400 meshes of the current form naming one level
#               of 100,000 vertices: `drn info` and `drn copy`; reference:
#               the same records naming no level (`levelmeshesnone`)
#   (the timed rows give each run's peak resident set: for these four it is
#   the memory of the older records' conversion; after the timed rows of
#   each, "address space" lines give the least address-space limit, ulimit
#   -v, under which each input still runs, halved down to within 1/32:
#   world positions made at load for every mesh are address space whose
#   pages no one touches, seen there and not in the resident set; a larger
#   limit can fail where a smaller one runs, as the object heap reserves
#   64 GB, 4 GB or 256 MB, the largest the limit leaves room for)
#   trees       4 -> 16 root tree objects, each the largest gallery tree
#               (about 510 million units of compute): `drn info`, which
#               computes them within the load's compute bound (3 x 10^9
#               units plus 16 a byte) and past it refuses the file with
#               0x80030003 (a refusal counts as the run's result);
#               reference: as many trees of the smallest leafy gallery tree
#               (`treessmall`)
#   smalltrees  1,000 -> 4,000 root tree objects, each a bare three-sided trunk
#               of one segment (about 5.5 KB: the record's reading and set-up
#               are most of its cost): `drn info`; reference: plain root nodes
#               filling the same bytes (`smalltreesplain`)
#   emptytrees  4,000 -> 16,000 root tree objects whose tree data is empty (178
#               bytes a record; each computes and keeps a default model of
#               about 10 KB, which the load's bound charges): `drn info`, and
#               `drn copy` in a second row; reference: plain root nodes
#               filling the same bytes (`emptytreesplain`)
#   (the wide clone is `helpers`: the export clones the node of many
#   children child by child)
#   (the verb search: each in every verb that loads a scene file and applies
#   to it, `drn eval` where the first root is spatial; the reference of the
#   same verb beside each; `NAMEplain` is plain root nodes filling the
#   bytes of NAME)
#   shapeowners 1,000 -> 4,000 root vector shapes listing one edge and one
#               line style, the same for all: info, copy, dump, tree;
#               reference: each shape its own (`shapeeach`)
#   shapelist   16,000 -> 64,000 listings of one edge and one line style in
#               one shape: info, copy, dump, tree; reference `shapelistplain`
#   lodrepeat   16,000 -> 64,000 levels of detail of one mesh, all one level,
#               and as many empty level-object lists: info, copy, dump, eval,
#               tree; reference `lodrepeatplain`
#   uvchannels  16,000 -> 64,000 UV channels of one older mesh, all one map:
#               info, copy, dump, eval, tree; reference `uvchannelsplain`
#   oldmaps     1,000 -> 4,000 root UV maps of the older inline form: info,
#               copy, dump, tree; reference: the same maps in the current
#               form (`mapstables`)
#   ownercycle  1,000 -> 4,000 root containers holding a chain of about
#               sqrt(N) containers in one cycle of owner lists: info, copy,
#               dump, tree; reference: the owner lists empty (`ownerplain`)
#   clipkidsall, clipshareall, selectionsall, smalltreesall, uvall: the
#               shapes clipkids, clipshare, selections, smalltrees and uv
#               (1,000, 1,000, 500, 250 and 16,000 -> 4x) in the verbs their
#               rows above leave out, beside clipkidsonce, clipeach,
#               selectionsplain, smalltreesplain and uvplain
# uv and clips have no reference: no input of the same size does the same
# work without the placeholders or the clips.
# and two memory shapes, each beside the same mesh without them (`plain`,
# KT_Upper grown to 170,000 vertices), in `drn export` and `drn host`:
#   morph       400 one-delta Morpher channels on the 170,000-vertex mesh
#   sets        400 selection sets of every vertex of it
# where the ratios are of the shape's run to the plain mesh's.
#
# The export folder is emptied before every run. The inputs (about 400 MB
# at most, in a folder under TMPDIR; the map folders of `spellings` beside
# them) are removed once their shape is done, and the folder when the
# script ends.
set -eu
count=""
scale=1
while :; do
  case ${1:-} in
    --instructions)
      count=yes
      shift
      ;;
    --scale)
      scale=${2:-}
      shift 2 || shift $#
      ;;
    *) break ;;
  esac
done
case $scale in
  '' | *[!0-9]* | 0)
    echo "growth_bench.sh: --scale needs a positive whole number, not '$scale'" >&2
    exit 2
    ;;
esac
build=${1:-build/release}
runs=${2:-9}
if [ $# -gt 2 ]; then
  shift 2
  shapes=$*
else
  shapes="shared helpers helpers500 blends clips uv clipkids chainroots customtail nodestar loopchain clipshare manyowners owners levels controls boundeach tailframe tailjoins boundtail tailswitchers ownerslastfirst flexi trees smalltrees bitmaps spellings repeatclips selections morph sets lights skinbones setruns oldskins meshskins oldmeshes levelmeshes"
  # chains that many objects share, headed by a controller that reads an object, and staircases
  shapes="$shapes selflook childlook otherlook blinkself blinkhead blinkroot stair stairown"
  # the verb search
  shapes="$shapes shapeowners shapelist lodrepeat uvchannels oldmaps ownercycle clipkidsall clipshareall selectionsall smalltreesall uvall"
  # records that keep far more than their bytes
  shapes="$shapes emptytrees"
fi
case $runs in
  '' | *[!0-9]* | 0)
    echo "growth_bench.sh: RUNS must be a positive whole number, not '$runs'" >&2
    exit 2
    ;;
esac
for shape in $shapes; do
  case $shape in
    shared | helpers | helpers500 | blends | clips | uv | clipkids | chainroots | customtail | nodestar | loopchain | clipshare | manyowners | \
      owners | levels | controls | boundeach | tailframe | tailjoins | boundtail | tailswitchers | ownerslastfirst | flexi | trees | smalltrees | bitmaps | spellings | repeatclips | selections | morph | sets | lights | \
      skinbones | setruns | oldskins | meshskins | oldmeshes | levelmeshes) ;;
    # the verb search
    shapeowners | shapelist | lodrepeat | uvchannels | oldmaps | ownercycle | clipkidsall | clipshareall | \
      selectionsall | smalltreesall | uvall) ;;
    # records that keep far more than their bytes
    emptytrees) ;;
    selflook | childlook | otherlook | blinkself | blinkhead | blinkroot | stair | stairown) ;;
    *)
      echo "growth_bench.sh: unknown shape '$shape' (the verb search's: shapeowners shapelist lodrepeat uvchannels oldmaps ownercycle clipkidsall clipshareall selectionsall smalltreesall uvall; shared helpers helpers500 blends clips uv clipkids chainroots customtail nodestar loopchain clipshare manyowners owners levels controls boundeach tailframe tailjoins boundtail tailswitchers ownerslastfirst flexi trees smalltrees bitmaps spellings repeatclips selections morph sets lights skinbones setruns oldskins meshskins oldmeshes levelmeshes; selflook childlook otherlook blinkself blinkhead blinkroot stair stairown)" >&2
      exit 2
      ;;
  esac
done
root=$(cd "$(dirname "$0")/.." && pwd)
base="$root/examples/scenes/first_character.xml"
drn="$build/tools/drn"
gen="$build/bench/write_growth_input"
timer="$build/bench/run_timed"
for program in "$drn" "$gen" "$timer"; do
  if [ ! -x "$program" ]; then
    echo "growth_bench.sh: no $program (build drn, write_growth_input and run_timed in $build)" >&2
    exit 2
  fi
done
if [ -n "$count" ] && ! command -v valgrind > /dev/null; then
  echo "growth_bench.sh: --instructions needs valgrind on the PATH" >&2
  exit 2
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/kt-growth.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM
if [ -n "$count" ]; then
  echo "growth: instructions counted under callgrind, one run of each input"
  runner=count_instructions
else
  echo "growth: $runs alternating runs each; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  runner=$timer
fi

# count_instructions PROGRAM ARGS...: runs the program under callgrind and
# prints the instructions it executed (its standard output is dropped, its
# messages and valgrind's go to standard error). A shell given as PROGRAM
# (the `bounded` verb) is counted with the programs it runs.
count_instructions() {
  rm -f "$work"/callgrind.out*
  children=no
  [ "$1" != sh ] || children=yes
  valgrind --tool=callgrind --trace-children=$children --callgrind-out-file="$work/callgrind.out.%p" "$@" \
    > /dev/null || return 1
  for out in "$work"/callgrind.out.*; do
    awk '/^(summary|totals):/ { print $2; exit }' "$out"
  done | awk '{ s += $1 } END { print s }'
}

# One run of VERB on INPUT, printing run_timed's line. drn's
# messages (export prints its progress) are kept aside and shown when the
# run fails, which ends the script.
run_once() {
  rm -rf "$work/out"
  mkdir "$work/out"
  if ! case $1 in
    info) "$runner" "$drn" info "$2" ;;
    tree) "$runner" "$drn" tree "$2" ;;
    dump) "$runner" "$drn" dump "$2" ;;
    # drn info, where the load's refusal for want of its work bound (exit
    # status 1 and that one line) is a result as good as a load.
    bounded)
      "$runner" sh -c '"$0" info "$1" 2> "$2"; s=$?
        [ $s -eq 0 ] || { [ $s -eq 1 ] && grep -q "more work to load than its size allows" "$2"; }' \
        "$drn" "$2" "$work/refusal"
      ;;
    # drn info, where the load's refusal for a loop of owning references
    # (exit status 1 and its line) is the result.
    looped)
      "$runner" sh -c '"$0" info "$1" 2> "$2"
        [ $? -eq 1 ] && grep -q "would hold itself" "$2"' \
        "$drn" "$2" "$work/refusal"
      ;;
    copy) "$runner" "$drn" copy "$2" "$work/out/copy.drn" ;;
    export) "$runner" "$drn" export "$2" "$work/out" ;;
    animation) "$runner" "$drn" export "$2" "$work/out" --option animation ;;
    host) "$runner" "$drn" host "$2" ;;
    eval) "$runner" "$drn" eval "$2" 0 ;;
  esac 2> "$work/messages"; then
    echo "growth_bench.sh: drn $1 of a $(wc -c < "$2")-byte input failed; its last messages:" >&2
    tail -n 5 "$work/messages" >&2
    exit 1
  fi
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# pair PREFIX VERB INPUT_A INPUT_B: one run of VERB on each input, their
# lines appended to $work/PREFIX.a.times and $work/PREFIX.b.times.
pair() {
  run_once "$2" "$3" >> "$work/$1.a.times"
  run_once "$2" "$4" >> "$work/$1.b.times"
}

# row NAME VERB LABEL_A INPUT_A LABEL_B INPUT_B [REF_NAME REF_VERB REF_A REF_B]:
# one run of each, then RUNS alternating runs of each, then the row of B's
# figures against A's. With a reference, its two inputs run with REF_VERB in
# the same rounds (the shape first in even rounds, the reference first in
# odd ones) and its row follows the shape's.
row() {
  if [ -n "$count" ]; then
    count_row "$@"
    return
  fi
  run_once "$2" "$4" > /dev/null
  run_once "$2" "$6" > /dev/null
  if [ $# -gt 6 ]; then
    run_once "$8" "$9" > /dev/null
    run_once "$8" "${10}" > /dev/null
  fi
  : > "$work/s.a.times"
  : > "$work/s.b.times"
  : > "$work/r.a.times"
  : > "$work/r.b.times"
  i=0
  while [ "$i" -lt "$runs" ]; do
    if [ $# -eq 6 ]; then
      pair s "$2" "$4" "$6"
    elif [ $((i % 2)) -eq 0 ]; then
      pair s "$2" "$4" "$6"
      pair r "$8" "$9" "${10}"
    else
      pair r "$8" "$9" "${10}"
      pair s "$2" "$4" "$6"
    fi
    i=$((i + 1))
  done
  against=""
  if [ $# -gt 6 ]; then
    against=$(awk -v sa="$(cut -d' ' -f1 "$work/s.a.times" | median)" \
      -v sb="$(cut -d' ' -f1 "$work/s.b.times" | median)" \
      -v ra="$(cut -d' ' -f1 "$work/r.a.times" | median)" \
      -v rb="$(cut -d' ' -f1 "$work/r.b.times" | median)" \
      'BEGIN { if (sa > 0 && ra > 0 && rb > 0) printf "%.2fx", (sb / sa) / (rb / ra); else print "-" }')
  fi
  report "$1" "$3" "$4" "$5" "$6" s "$against"
  [ $# -eq 6 ] || report "  reference: $7" "$3" "$9" "$5" "${10}" r ""
}

# count_row: row's arguments; one counted run of each input, then one line
# of the shape's counts and, with a reference, one of the reference's.
count_row() {
  ia=$(run_once "$2" "$4")
  ib=$(run_once "$2" "$6")
  against=""
  if [ $# -gt 6 ]; then
    ra=$(run_once "$8" "$9")
    rb=$(run_once "$8" "${10}")
    against=$(awk -v sa="$ia" -v sb="$ib" -v ra="$ra" -v rb="$rb" \
      'BEGIN { if (sa > 0 && ra > 0 && rb > 0) printf "%.2fx", (sb / sa) / (rb / ra); else print "-" }')
  fi
  count_report "$1" "$3" "$4" "$5" "$6" "$ia" "$ib" "$against"
  [ $# -eq 6 ] || count_report "  reference: $7" "$3" "$9" "$5" "${10}" "$ra" "$rb" ""
}

# count_report NAME LABEL_A INPUT_A LABEL_B INPUT_B COUNT_A COUNT_B AGAINST
count_report() {
  awk -v name="$1" -v la="$2" -v lb="$4" -v sa="$(wc -c < "$3")" -v sb="$(wc -c < "$5")" \
    -v ia="$6" -v ib="$7" -v against="$8" \
    'BEGIN {
       printf "%-30s %s -> %s | input %.2f -> %.2f MB | instructions %.1f -> %.1f M (%s)%s\n",
         name ":", la, lb, sa / 1e6, sb / 1e6, ia / 1e6, ib / 1e6, (ia > 0 ? sprintf("%.2fx", ib / ia) : "-"),
         (against == "" ? "" : " | against reference: " against)
     }'
}

# report NAME LABEL_A INPUT_A LABEL_B INPUT_B PREFIX AGAINST: the two lines
# of a row from $work/PREFIX.a.times and $work/PREFIX.b.times; AGAINST, when
# not empty, ends the first line as the ratio against the reference.
report() {
  a="$work/$6.a.times"
  b="$work/$6.b.times"
  awk -v name="$1" -v la="$2" -v lb="$4" -v sa="$(wc -c < "$3")" -v sb="$(wc -c < "$5")" -v against="$7" \
    -v wa="$(cut -d' ' -f1 "$a" | median)" -v wb="$(cut -d' ' -f1 "$b" | median)" \
    -v ca="$(cut -d' ' -f2 "$a" | median)" -v cb="$(cut -d' ' -f2 "$b" | median)" \
    -v pa="$(cut -d' ' -f3 "$a" | sort -n | tail -n 1)" \
    -v pb="$(cut -d' ' -f3 "$b" | sort -n | tail -n 1)" \
    -v ua="$(cut -d' ' -f4 "$a" | median)" -v ub="$(cut -d' ' -f4 "$b" | median)" \
    -v ya="$(cut -d' ' -f5 "$a" | median)" -v yb="$(cut -d' ' -f5 "$b" | median)" \
    -v fa="$(cut -d' ' -f6 "$a" | median)" -v fb="$(cut -d' ' -f6 "$b" | median)" \
    'function ratio(b, a) { return a > 0 ? sprintf("%.2fx", b / a) : "-" }
     BEGIN {
       printf "%-30s %s -> %s | input %.2f -> %.2f MB | wall %.1f -> %.1f ms (%s) | cpu %.1f -> %.1f ms (%s) | peak %.1f -> %.1f MB (%s)%s\n",
         name ":", la, lb, sa / 1e6, sb / 1e6, wa / 1e3, wb / 1e3, ratio(wb, wa), ca / 1e3, cb / 1e3, ratio(cb, ca),
         pa / 1024, pb / 1024, ratio(pb, pa), against == "" ? "" : " | against reference: " against
       printf "%-30s   of the cpu: user %.1f -> %.1f ms (%s) | system %.1f -> %.1f ms (%s) | page faults %d -> %d (%s)\n",
         "", ua / 1e3, ub / 1e3, ratio(ub, ua), ya / 1e3, yb / 1e3, ratio(yb, ya), fa, fb, ratio(fb, fa)
     }'
}

# make SHAPE SIZE NAME: the input of SHAPE at SIZE as $work/NAME.
make_input() {
  case $1 in
    shared | plainnodes | uv | clipkids | clipkidsonce | chainroots | chainonce | customtail | customonce | \
      nodestar | nodestarone | loopchain | loopchainplain | clipshare | clipeach | manyowners | ownereach | owners | ownersplain | levels | levelsfriendly | \
      selections | selectionsplain | controls | controlsonce | boundeach | tailframe | tailframeonce | tailjoins | tailjoinsonce | boundtail | boundtailonce | tailswitchers | tailswitchersonce | ownersinorder | ownerslastfirst | flexi | flexitrios | trees | treessmall | smalltrees | smalltreesplain | oldskins | tableskins | \
      meshskins | meshtables | oldmeshes | oldmeshesnone | levelmeshes | levelmeshesnone)
      "$gen" "$1" "$2" "$work/$3"
      ;;
    # the verb search
    shapeowners | shapeeach | shapelist | shapelistplain | lodrepeat | lodrepeatplain | uvchannels | \
      uvchannelsplain | oldmaps | mapstables | ownercycle | ownerplain | uvplain)
      "$gen" "$1" "$2" "$work/$3"
      ;;
    # records that keep far more than their bytes
    emptytrees | emptytreesplain) "$gen" "$1" "$2" "$work/$3" ;;
    selflook | selflookonce | childlook | childlookonce | otherlook | otherlookonce | blinkself | blinkselfonce | \
      blinkhead | blinkheadonce | blinkroot | blinkrootonce | stair | stairown | stairflat)
      "$gen" "$1" "$2" "$work/$3"
      ;;
    *) "$gen" "$1" "$2" "$work/$3" "$base" ;;
  esac
}

# export_content INPUT NAME: the content file `drn export` writes for the
# description INPUT, as $work/NAME.
export_content() {
  rm -rf "$work/out"
  mkdir "$work/out"
  if ! "$drn" export "$1" "$work/out" > /dev/null 2> "$work/messages"; then
    echo "growth_bench.sh: drn export of a $(wc -c < "$1")-byte input failed; its last messages:" >&2
    tail -n 5 "$work/messages" >&2
    exit 1
  fi
  set -- "$work/out"/* "$2"
  if [ $# -ne 2 ] || [ ! -f "$1" ]; then
    echo "growth_bench.sh: drn export wrote no single content file" >&2
    exit 1
  fi
  mv "$1" "$work/$2"
}

# growth SHAPE VERB SIZE_1X SIZE_4X [REF_SHAPE REF_VERB]: one row of SHAPE
# at both sizes, and with a reference the row of REF_SHAPE at the same sizes
# in REF_VERB beside it (the very same inputs when REF_SHAPE is SHAPE, the
# content files their export writes when it is "exported").
growth() {
  set -- "$1" "$2" $(($3 * scale)) $(($4 * scale)) ${5:+"$5"} ${6:+"$6"}
  make_input "$1" "$3" small
  make_input "$1" "$4" large
  if [ $# -eq 4 ]; then
    row "$1" "$2" "$3" "$work/small" "$4" "$work/large"
  elif [ "$5" = "$1" ]; then
    row "$1" "$2" "$3" "$work/small" "$4" "$work/large" "$5 $6" "$6" "$work/small" "$work/large"
  elif [ "$5" = exported ]; then
    export_content "$work/small" ref_small
    export_content "$work/large" ref_large
    row "$1" "$2" "$3" "$work/small" "$4" "$work/large" "content file $6" "$6" "$work/ref_small" "$work/ref_large"
  else
    make_input "$5" "$3" ref_small
    make_input "$5" "$4" ref_large
    row "$1" "$2" "$3" "$work/small" "$4" "$work/large" "$5" "$6" "$work/ref_small" "$work/ref_large"
  fi
  rm -rf "$work/small" "$work/large" "$work/ref_small" "$work/ref_large" "$work"/*.maps
}

# two_verbs SHAPE REF_SHAPE SIZE_1X SIZE_4X VERB...: one row of SHAPE in
# each VERB, each beside REF_SHAPE in the same verb, on one set of inputs.
two_verbs() {
  # (report and count_row use a, b, ia, ib, ra and rb.)
  size_1x=$(($3 * scale))
  size_4x=$(($4 * scale))
  make_input "$1" $size_1x small
  make_input "$1" $size_4x large
  make_input "$2" $size_1x ref_small
  make_input "$2" $size_4x ref_large
  name=$1
  ref=$2
  shift 4
  for verb in "$@"; do
    row "$name $verb" "$verb" $size_1x "$work/small" $size_4x "$work/large" \
      "$ref $verb" "$verb" "$work/ref_small" "$work/ref_large"
  done
  rm -f "$work/small" "$work/large" "$work/ref_small" "$work/ref_large"
}

# space_run VERB INPUT KB: whether drn VERB (info, copy, or bounded as in
# run_once) runs INPUT to its end under an address-space limit of KB.
space_run() {
  rm -rf "$work/out"
  mkdir "$work/out"
  case $1 in
    info) (ulimit -v "$3" && exec "$drn" info "$2") > /dev/null 2>&1 ;;
    copy) (ulimit -v "$3" && exec "$drn" copy "$2" "$work/out/copy.drn") > /dev/null 2>&1 ;;
    bounded)
      (ulimit -v "$3" && exec "$drn" info "$2") > /dev/null 2> "$work/refusal" ||
        { [ $? -eq 1 ] && grep -q "more work to load than its size allows" "$work/refusal"; }
      ;;
  esac
}

# least_space VERB INPUT: the least address-space limit in MB under which
# drn VERB runs INPUT (space_run), doubled from 256 MB until one passes,
# then halved down to within 1/32 of it; "-" when 1 TB does not pass.
least_space() {
  lo=0
  hi=262144
  while ! space_run "$1" "$2" $hi; do
    lo=$hi
    hi=$((hi * 2))
    if [ $hi -gt 1073741824 ]; then
      echo -
      return
    fi
  done
  while [ $((hi - lo)) -gt $((hi / 32)) ]; do
    mid=$(((lo + hi) / 2))
    if space_run "$1" "$2" $mid; then hi=$mid; else lo=$mid; fi
  done
  echo $((hi / 1024))
}

# space_rows SHAPE REF_SHAPE SIZE_1X SIZE_4X VERB...: for each VERB one line
# of the least address space of SHAPE at both sizes, and one of REF_SHAPE's.
# Not counted with --instructions.
space_rows() {
  [ -z "$count" ] || return 0
  size_1x=$(($3 * scale))
  size_4x=$(($4 * scale))
  for input in "$1" "$2"; do
    make_input "$input" $size_1x "space_$input.small"
    make_input "$input" $size_4x "space_$input.large"
  done
  shape_name=$1
  ref_name=$2
  shift 4
  for verb in "$@"; do
    for input in "$shape_name" "$ref_name"; do
      sa=$(least_space "$verb" "$work/space_$input.small")
      sb=$(least_space "$verb" "$work/space_$input.large")
      awk -v name="$input $verb" -v la="$size_1x" -v lb="$size_4x" -v sa="$sa" -v sb="$sb" \
        'BEGIN { printf "%-30s %s -> %s | address space %s -> %s MB (%s)\n", name ":", la, lb, sa, sb,
                 (sa > 0 && sb != "-" ? sprintf("%.2fx", sb / sa) : "-") }'
    done
  done
  rm -f "$work"/space_*
}

# beside_plain SHAPE SIZE: SHAPE on the plain 170,000-vertex mesh, in
# drn export and drn host, against the plain mesh alone.
beside_plain() {
  [ -f "$work/plain" ] || make_input plain 170000 plain
  make_input "$1" "$2" shape
  row "$1 export" export "plain" "$work/plain" "$1 $2" "$work/shape"
  row "$1 host" host "plain" "$work/plain" "$1 $2" "$work/shape"
  rm -f "$work/shape"
}

for shape in $shapes; do
  case $shape in
    shared) two_verbs shared plainnodes 63000 252000 info copy ;;
    helpers) growth helpers export 50000 200000 exported copy ;;
    helpers500) growth helpers500 export 50000 200000 exported copy ;;
    blends)
      growth blends export 5000 20000 multisubs export
      growth blends export 20000 80000 multisubs export
      ;;
    clips) growth clips animation 160 640 ;;
    uv) growth uv info 400000 1600000 ;;
    clipkids) growth clipkids info 200000 800000 clipkidsonce info ;;
    chainroots) two_verbs chainroots chainonce 2000 8000 info tree ;;
    customtail) growth customtail info 4000 16000 customonce info ;;
    nodestar) growth nodestar info 40000 160000 nodestarone info ;;
    loopchain) growth loopchain looped 25000 100000 loopchainplain info ;;
    clipshare) growth clipshare info 5000 20000 clipeach info ;;
    manyowners) growth manyowners info 5000 20000 ownereach info ;;
    owners) growth owners info 40000 160000 ownersplain info ;;
    levels) growth levels info 25000 100000 levelsfriendly info ;;
    bitmaps) growth bitmaps export 1000 4000 bitmaponce export ;;
    spellings) growth spellings export 1000 4000 spellingsempty export ;;
    repeatclips) growth repeatclips animation 20000 80000 otherclips animation ;;
    selections) growth selections eval 5000 20000 selectionsplain eval ;;
    controls) growth controls info 2000 8000 controlsonce info ;;
    boundeach) growth boundeach info 4000 16000 controls info ;;
    tailframe) growth tailframe eval 4000 16000 tailframeonce eval ;;
    tailjoins)
      growth tailjoins info 4000 16000 tailjoinsonce info
      growth tailjoins eval 4000 16000 tailjoinsonce eval
      ;;
    boundtail)
      growth boundtail info 4000 16000 boundtailonce info
      growth boundtail eval 4000 16000 boundtailonce eval
      ;;
    tailswitchers) growth tailswitchers info 4000 16000 tailswitchersonce info ;;
    ownerslastfirst) growth ownerslastfirst info 20000 80000 ownersinorder info ;;
    flexi) growth flexi info 10000 40000 flexitrios info ;;
    trees) growth trees bounded 4 16 treessmall bounded ;;
    smalltrees) growth smalltrees info 1000 4000 smalltreesplain info ;;
    morph) beside_plain morph 400,170000 ;;
    sets) beside_plain sets 400,170000 ;;
    lights) growth lights export 10000 40000 helpers export ;;
    skinbones) growth skinbones export 16000 64000 skinfew export ;;
    setruns) growth setruns export 1000 4000 morphruns export ;;
    oldskins)
      growth oldskins bounded 2000 8000 tableskins bounded
      space_rows oldskins tableskins 2000 8000 bounded
      ;;
    meshskins)
      two_verbs meshskins meshtables 400 1600 info copy
      space_rows meshskins meshtables 400 1600 info copy
      ;;
    oldmeshes)
      two_verbs oldmeshes oldmeshesnone 1600 6400 info copy
      space_rows oldmeshes oldmeshesnone 1600 6400 info copy
      ;;
    levelmeshes)
      two_verbs levelmeshes levelmeshesnone 1600 6400 info copy
      space_rows levelmeshes levelmeshesnone 1600 6400 info copy
      ;;
    # the verb search
    shapeowners) two_verbs shapeowners shapeeach 1000 4000 info copy dump tree ;;
    shapelist) two_verbs shapelist shapelistplain 16000 64000 info copy dump tree ;;
    lodrepeat) two_verbs lodrepeat lodrepeatplain 16000 64000 info copy dump eval tree ;;
    uvchannels) two_verbs uvchannels uvchannelsplain 16000 64000 info copy dump eval tree ;;
    oldmaps) two_verbs oldmaps mapstables 1000 4000 info copy dump tree ;;
    ownercycle) two_verbs ownercycle ownerplain 1000 4000 info copy dump tree ;;
    clipkidsall) two_verbs clipkids clipkidsonce 1000 4000 copy dump tree ;;
    clipshareall) two_verbs clipshare clipeach 1000 4000 copy dump tree ;;
    selectionsall) two_verbs selections selectionsplain 500 2000 info copy dump tree ;;
    smalltreesall) two_verbs smalltrees smalltreesplain 250 1000 copy dump tree ;;
    uvall) two_verbs uv uvplain 16000 64000 copy dump eval tree ;;
    # records that keep far more than their bytes
    emptytrees) two_verbs emptytrees emptytreesplain 4000 16000 info copy ;;
    selflook | childlook | otherlook | blinkself | blinkhead | blinkroot) growth "$shape" eval 4000 16000 "${shape}once" eval ;;
    stair | stairown) growth "$shape" eval 2000 8000 stairflat eval ;;
  esac
done
rm -f "$work/plain"
echo "(load average after: $(cut -d' ' -f1-3 /proc/loadavg))"
