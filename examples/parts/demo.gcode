%
(Demo part for vexo: a rounded rectangle and a circle cut at Z-10, in one smooth path.)
(The plunge, the corners and the retract are all rounded by arcs, so the path keeps its)
(direction throughout.)
(Units: millimetres. The path starts where the axes stand: X0 Y0 Z0.)
G21 G90 G17
F3000                   (50 mm/s)
G1 Z-5                  (plunge)
G18 G2 X5 Z-10 I5 K0    (lead-in: from going down to going along X, in the XZ plane)
G17 G1 X55              (bottom edge)
G3 X65 Y10 J10          (corner about X55 Y10)
G1 Y40                  (right edge)
G3 X55 Y50 R10          (corner given by its radius)
G91 G1 X-50             (top edge, as a relative move)
G90 G3 X-5 Y40 J-10     (corner about X5 Y40)
G1 Y10                  (left edge)
G3 X5 Y0 I10            (corner about X5 Y10, back at the start of the bottom edge)
G1 X30
G3 J15                  (full circle about X30 Y15)
G1 X35
G18 G2 X40 Z-5 I0 K5    (lead-out: up out of the cut, in the XZ plane)
G0 Z0                   (retract)
M2
%
