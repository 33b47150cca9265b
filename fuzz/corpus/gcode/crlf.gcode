%
G21 G90
G0 X1 Y1
G1 Z-1 F100
G2 X2 Y2 I0.5 J0.5
M30
%
