# Chart of bench/parallel: speed-up over one thread against the thread count,
# one line per command, with the targets. Called by bench/parallel with
#   gnuplot -e "data='speedup.dat'; output='parallel.svg'" parallel.gp
# where each line of data is: threads extract-speedup test-speedup
# add-speedup extract-and-test-target add-target ("-" where there is none).
set terminal svg size 640,440 dynamic font "sans,12" background rgb "white"
set output output
set grid
set key left top
set xlabel "threads (-j)"
set ylabel "speed-up over -j 1 (wall-clock)"
set xrange [0.8:*]
set yrange [0:*]
set datafile missing "-"
set title "lpk on 100 replays of 2-8 MB"
plot data using 1:2 with linespoints pt 7 lc rgb "#1f77b4" title "extract", \
     data using 1:3 with linespoints pt 5 lc rgb "#2ca02c" title "test", \
     data using 1:4 with linespoints pt 9 lc rgb "#d62728" title "add", \
     data using 1:5 with lines lw 1 lc rgb "#999999" title "extract, test target: 0.6 x threads", \
     data using 1:6 with lines lw 1 lc rgb "#f4a582" title "add target: 0.5 x threads"
