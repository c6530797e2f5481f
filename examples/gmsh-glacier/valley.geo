// A valley glacier along its central flowline, cut vertically: ice between
// the bedrock and the surface from the ice divide (x = 0) to a 50 m high
// terminal cliff at x = 5 km. Lengths in metres.
//
//   gmsh -2 -format msh22 valley.geo -o valley.msh
//
// Bed:       b(x) = 2000 - 0.1 x + 60 exp(-((x - 2500)/600)^2)  (a rock bar)
// Thickness: H(x) = 250 sqrt(1 - x/5200)                        (a parabolic profile)

lc = 100;      // element size
n = 20;        // spline points along bed and surface
L = 5000;

For i In {0:n}
  x = i*L/n;
  b = 2000 - 0.1*x + 60*Exp(-((x - 2500)/600)^2);
  H = 250*Sqrt(1 - x/5200);
  Point(1 + i) = {x, b, 0, lc};
  Point(101 + i) = {x, b + H, 0, lc};
EndFor

bedpoints[] = {};
surfacepoints[] = {};
For i In {0:n}
  bedpoints[] += {1 + i};
  surfacepoints[] += {101 + n - i};
EndFor

Spline(1) = bedpoints[];           // bed, divide to front
Line(2) = {1 + n, 101 + n};        // terminal cliff
Spline(3) = surfacepoints[];       // surface, front to divide
Line(4) = {101, 1};                // ice divide

Curve Loop(1) = {1, 2, 3, 4};
Plane Surface(1) = {1};

Physical Surface("glacier", 1) = {1};
Physical Curve("bed", 1) = {1};
Physical Curve("front", 2) = {2};
Physical Curve("surface", 3) = {3};
Physical Curve("divide", 4) = {4};
