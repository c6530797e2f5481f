// Model descriptions and closed-form temperatures of the temperature
// solver's tests: columns of ice between a bed at z = 0 and a surface at
// z = H, as vertical sections or boxes, with the temperature fixed at the
// surface and a heat flux through the bed.
#pragma once

#include <cmath>
#include <string>

namespace quarntest {

// The mesh of a column H high: a vertical section (quadrilaterals or
// triangles) W wide, or a box (hexahedra or prisms) W x W; `simulation`
// holds further keywords of the [simulation] section.
inline std::string columnmesh(const std::string& element, int layers, double height, double width = 100.0,
                              const std::string& simulation = "") {
    const bool threed = element == "hexahedron" || element == "prism";
    const std::string h = std::to_string(height), w = std::to_string(width), l = std::to_string(layers);
    if (threed)
        return "[simulation]\n\"Coordinate System\" = \"Cartesian 3D\"\n" + simulation + "[mesh]\nkind = \"box\"\nx = [0.0, " + w +
               "]\ny = [0.0, " + w + "]\ndivisions = [2, 2, " + l + "]\nelement = \"" + element +
               "\"\nbed = \"0\"\nsurface = \"" + h + "\"\n";
    return "[simulation]\n\"Coordinate System\" = \"Cartesian 2D\"\n" + simulation + "[mesh]\nkind = \"rectangle\"\nx = [0.0, " + w +
           "]\ny = [0.0, " + h + "]\ndivisions = [2, " + l + "]\nelement = \"" + element + "\"\n";
}

// Boundary names of the column's bed and surface.
inline std::string surfaceboundary() { return "\"surface\""; }
inline std::string bedboundary() { return "\"bed\""; }

// The temperature solver over body 1, with its extra keywords.
inline std::string temperaturesolver(const std::string& keywords = "") {
    return "[[solver]]\nname = \"temperature\"\nprocedure = [\"quarn\", \"Temperature\"]\n\"Variable\" = "
           "\"Temperature\"\n\"Linear System Solver\" = \"Direct\"\n" +
           keywords;
}

// Steady conduction with the flux G into the bed and T_s at the surface:
// T(z) = T_s + G (H - z) / kappa.
inline double linearconduction(double z, double ts, double g, double kappa, double height) {
    return ts + g * (height - z) / kappa;
}

// Steady column with vertical velocity w(z) = -b z / H (accumulation b at
// the surface, no melting at the bed), T_s at the surface, G into the bed:
//   kappa T'' = rho c w T'  =>  T'(z) = -(G / kappa) exp(-z^2 / l^2),
//   l^2 = 2 kappa H / (rho c b),
//   T(z) = T_s + (G / kappa) (sqrt(pi) l / 2) (erf(H / l) - erf(z / l)).
inline double advectioncolumn(double z, double ts, double g, double kappa, double rhoc, double b, double height) {
    const double l = std::sqrt(2.0 * kappa * height / (rhoc * b));
    return ts + g / kappa * std::sqrt(M_PI) * l / 2.0 * (std::erf(height / l) - std::erf(z / l));
}

// Parallel-sided slab, no slip at the bed, Newtonian viscosity eta, driving
// stress gradient s = rho g sin(alpha): u(z) = s (2 H z - z^2) / (2 eta),
// strain heating Phi = eta (du/dz)^2 = C (H - z)^2 with C = s^2 / eta, and
// with conduction only, T_s at the surface and G into the bed:
//   T(z) = T_s + (G + C H^3 / 3) (H - z) / kappa - C (H - z)^4 / (12 kappa).
inline double strainheatedslab(double z, double ts, double g, double kappa, double c, double height) {
    const double d = height - z;
    return ts + (g + c * height * height * height / 3.0) * d / kappa - c * d * d * d * d / (12.0 * kappa);
}

}  // namespace quarntest
