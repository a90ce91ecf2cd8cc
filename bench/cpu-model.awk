# The installer's processor time, as QT_LOGGING_RULES="tarvik.cputally.info=true"
# prints it after an extraction, turned into a model of the extraction's wall
# time on more cores than the bench machine has:
#   awk -v cores="1 2 4 8" -f bench/cpu-model.awk TALLY
# Work W is all the decoding threads' time plus the caller's. A folder's
# chain is the longest of its threads' own work, each done in order on one
# thread: its own thread's, each of its other threads' beyond the blocks it
# decoded (MD5 and writing, BCJ2's side streams), and its largest block. The
# rest runs beside it: a block is handed in pieces as it is decoded, so the
# folder's thread follows the block being read rather than waiting for it.
# The longest chain, or the caller's time, is the span S. On P cores the
# extraction takes at least max(W / P, S) and, with greedy scheduling, at
# most W / P + S (Brent's bound); both are printed in seconds.
function ms(field) { sub(/^[a-z_]+=/, "", field); return field + 0 }
function list(field, values) { sub(/^[a-z_]+=/, "", field); return field == "" ? 0 : split(field, values, ",") }

/cpu folder=/ {
    for (i = 1; i <= NF; i++) {
        if ($i ~ /^folder=/) folder = ms($i)
        else if ($i ~ /^own_ms=/) own = ms($i)
        else if ($i ~ /^blocks_ms=/) count = list($i, blocks)
        else if ($i ~ /^threads_ms=/) helpers = list($i, helper)
    }
    decoded = 0
    largest = 0
    for (b = 1; b <= count; b++) { decoded += blocks[b]; if (blocks[b] > largest) largest = blocks[b] }
    other = 0
    for (t = 1; t <= helpers; t++) { work += helper[t]; if (helper[t] > other) other = helper[t] }
    chain = own > other ? own : other
    if (largest > chain) chain = largest
    work += decoded
    if (chain > span) { span = chain; longest = sprintf("folder %d: largest of %d blocks %.2f s, its thread %.2f s, longest other %.2f s", folder, count, largest / 1000, own / 1000, other / 1000) }
    if (count > 0) streams = streams sprintf(" folder %d: %d blocks in %.2f s;", folder, count, decoded / 1000)
    next
}
/cpu threads_ms=/ {
    for (i = 1; i <= NF; i++) if ($i ~ /^threads_ms=/) count = list($i, busy)
    for (t = 1; t <= count; t++) { work += busy[t]; folderThreads = folderThreads sprintf(" %.2f", busy[t] / 1000) }
    next
}
/cpu caller_ms=/ {
    for (i = 1; i <= NF; i++) if ($i ~ /^caller_ms=/) caller = ms($i)
    work += caller
    if (caller > span) { span = caller; longest = "the caller's moves" }
}
END {
    printf "    busy: folder threads%s s; caller %.2f s;%s\n", folderThreads, caller / 1000, streams
    printf "    work %.2f s, span %.2f s (%s)\n", work / 1000, span / 1000, longest
    n = split(cores, p, " ")
    line = "    modelled extraction:"
    for (i = 1; i <= n; i++) {
        low = work / p[i] > span ? work / p[i] : span
        line = line sprintf(" %d %s %.2f-%.2f s%s", p[i], p[i] == 1 ? "core" : "cores", low / 1000, (work / p[i] + span) / 1000, i < n ? "," : "")
    }
    print line
}
