// Weight of the ice column per unit depth, the constant of the shallow-ice
// stresses.
#pragma once

namespace varnholt {

// rho g with rho = 918 kg m^-3 and g = 9.81 m s^-2: the overburden grows by
// 9005.58 Pa for every metre below the free surface.
constexpr double iceweightperdepth = 9005.58;

}  // namespace varnholt
