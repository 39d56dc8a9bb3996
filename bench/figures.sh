# Shell helpers of bench/run and its parts, sourced: memory of a process and the spread of a
# list of ratios.

# Resident and proportional set size of a process, in kB.
memory() {
  awk '$1 == "Rss:" { r = $2 } $1 == "Pss:" { p = $2 } END { print r, p }' "/proc/$1/smaps_rollup"
}
# The median of the numbers on standard input with the lowest and highest: "1.23 (1.10-1.40)".
spread() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "n/a"; exit }
    printf "%.2f (%.2f-%.2f)", v[int((NR + 1) / 2)], v[1], v[NR] }'
}
median_of() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print 0 }'
}
