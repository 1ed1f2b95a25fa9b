# Chart of bench/run: size against speed, one point per tool, each tool one
# process over the whole corpus; packing on the left and unpacking on the right. Called by bench/run with
#   gnuplot -e "data='plot.dat'; output='results.svg'" results.gp
# where each line of data is: "tool" size-percent packing-MB/s unpacking-MB/s
set terminal svg size 1000,440 dynamic font "sans,12" background rgb "white"
set output output
set multiplot layout 1,2
set logscale x
set grid
set key off
set ylabel "size (% of raw)"
set yrange [0:*]
set offsets graph 0.15, graph 0.15, graph 0.08, graph 0.02
set title "Packing (one process over the whole corpus)"
set xlabel "MB of replay per second (log scale)"
plot data using 3:2 with points pt 7 ps 1.2 lc rgb "#1f77b4", \
     data using 3:2:1 with labels offset 0,1 font "sans,10"
set title "Unpacking (one process over the whole corpus)"
plot data using 4:2 with points pt 7 ps 1.2 lc rgb "#d62728", \
     data using 4:2:1 with labels offset 0,1 font "sans,10"
unset multiplot
