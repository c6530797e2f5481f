// Module coordinatesystems.
#pragma once

namespace quarn {

// Coordinate dimension of the current model: 2 or 3.
int coordinatesystemdimension();
// Coordinate-system code of the current model: 1 Cartesian, 3 cylindrically
// symmetric (a two-dimensional flow that carries three velocity components).
int currentcoordinatesystem();

}  // namespace quarn
