#!/bin/bash
# Strong and weak scaling of a partitioned 3D Stokes + free-surface step.
#
# The model: an ice dome 10 km across (bed 0 with 50 m bumps, surface up to
# 1200 m, the sides 200 m thick and frozen in place) on an extruded mesh of
# hexahedra, Glen's law (n = 3, A = 1e-16 Pa^-3 a^-1), frozen bed; one time
# step of one year: the Stokes solve (FGMRES with the Schur-complement field
# split, BoomerAMG on the velocity block, to a relative residual of 1e-8; a
# fixed count of three Picard iterations, so that every size does the same
# work), the bounded free surface (Skarvel, direct), the mesh update and one
# output step (VTU pieces, the NetCDF series, the budget and the restart).
#
# Usage: stokes_scaling.sh QUARN [strong | weak] [ranks...]
#   strong: one mesh (PLAN x PLAN x LAYERS elements, default 173 x 173 x 10:
#           999,108 velocity unknowns) on each rank count;
#   weak:   a plan grid growing with the ranks, about PERRANK velocity
#           unknowns per rank (default 2e5) on LAYERS (10) layers.
# Ranks 1, 2, 4, 8 unless listed. CORES (default: the cores this script may
# run on, e.g. under taskset) lists the cores; rank r is pinned to the r-th
# of them (oversubscribed, unpinned, when there are fewer cores than ranks).
# Each run prints one table row: ranks, velocity unknowns, wall time of the
# run (one step, mpirun's start and every rank's mesh set-up included), the
# Stokes assembly (elements, boundary loads, prescribed rows), the Stokes
# linear solve (preconditioner set-up included) and the output step (s), the
# rest (start-up, mesh and partitioning, the free surface, the mesh update),
# Krylov iterations per linear solve (mean and most), the largest peak
# resident memory of a rank (MB; needs /usr/bin/time), parallel efficiency
# (strong: T1/(P TP), weak: T1/TP) and the one-minute load average of the
# machine before the run.
set -euo pipefail
quarn=$1; mode=${2:-strong}; shift 2 || true
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
oversubscribe="--oversubscribe"; [ "$(id -u)" = 0 ] && oversubscribe="$oversubscribe --allow-run-as-root"

model() {  # model PLAN LAYERS
    cat <<TOML
[simulation]
"Coordinate System" = "Cartesian 3D"
"Simulation Type" = "Transient"
"Timestep Sizes" = [1.0]
"Timestep Intervals" = [1]
"Output Intervals" = [1]
"Max Output Level" = 4

[constants]
"Gravity" = 9.81

[mesh]
kind = "extruded"
layers = $2
bed = "50*sin(2*_pi*x/2500)*sin(2*_pi*y/2500)"
surface = "200 + 1000*sqrt(max(0, 1 - ((x-5000)^2 + (y-5000)^2)/5000^2))"
[mesh.plan]
kind = "plan view"
x = [0.0, 10000.0]
y = [0.0, 10000.0]
divisions = [$1, $1]

[[body]]
name = "ice"
"Equation" = "ice"
"Material" = "ice"

[[body]]
name = "surface"
"Equation" = "surface"
"Material" = "ice"
"Body Force" = "climate"
"Initial Condition" = "mesh top"

[[equation]]
name = "ice"
"Active Solvers" = ["stokes", "mesh update"]

[[equation]]
name = "surface"
"Active Solvers" = ["free surface"]
"Convection" = "computed"
"Flow Solution Name" = "Flow Solution"

[[material]]
name = "ice"
"Density" = 910.0
"Viscosity Model" = "Glen"
"Glen Exponent" = 3.0
"Viscosity" = 3.4199518e5
"Min FreeSurf" = { expression = "50*sin(2*_pi*x/2500)*sin(2*_pi*y/2500) + 10" }

[[body_force]]
name = "climate"
"FreeSurfAccumulation" = 0.3

[[initial_condition]]
name = "mesh top"
"FreeSurf" = { expression = "z" }

[[boundary_condition]]
name = "bed"
boundaries = ["bed"]
"Velocity 1" = 0.0
"Velocity 2" = 0.0
"Velocity 3" = 0.0

[[boundary_condition]]
name = "sides"
boundaries = ["west", "east", "south", "north"]
"Velocity 1" = 0.0
"Velocity 2" = 0.0
"Velocity 3" = 0.0

[[boundary_condition]]
name = "surface"
boundaries = ["surface"]
"Body Id" = "surface"

[[solver]]
name = "stokes"
procedure = ["quarn", "Stokes"]
"Variable" = "Flow Solution"
"Variable DOFs" = 4
"Linear System Solver" = "Iterative"
"Linear System Convergence Tolerance" = 1.0e-8
"Nonlinear System Max Iterations" = 3
"Nonlinear System Convergence Tolerance" = 1.0e-12
"Nonlinear System Abort Not Converged" = false

[[solver]]
name = "free surface"
procedure = ["Skarvel", "Skarvel"]
"Variable" = "FreeSurf"
"Exported Variable 1" = "FreeSurf Residual"
"Linear System Solver" = "Direct"
"Linear System Direct Method" = "UMFPACK"
"Linear System Convergence Tolerance" = 1.0e-9
"Nonlinear System Max Iterations" = 30
"Nonlinear System Convergence Tolerance" = 1.0e-9
"Apply Dirichlet" = true
"Stabilization Method" = "stabilized"

[[solver]]
name = "mesh update"
procedure = ["quarn", "MeshUpdate"]
"Surface Variable" = "FreeSurf"
"Minimum Thickness" = 10.0

[output]
name = "dome"
TOML
}

# The cores to pin ranks to, one per line: CORES ("7-14" or "7,8,9") or
# this process's own affinity.
corelist() {
    local wanted=${CORES:-$(taskset -cp $$ 2>/dev/null | sed 's/.*: *//')}
    local part
    for part in ${wanted//,/ }; do
        if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
    done
}
mapfile -t cores < <(corelist)

# run RANKS PLAN LAYERS -> "ranks unknowns wall assembly solve output krylovmean krylovmax memory load"
run() {
    local ranks=$1 plan=$2 layers=$3 dir="$work/run_$1_$2_$3"
    mkdir -p "$dir"
    model "$plan" "$layers" > "$dir/model.toml"
    local launcher=() measure=()
    if [ -x /usr/bin/time ]; then
        # Each rank's peak resident memory (kB) in its own file.
        measure=(sh -c 'exec /usr/bin/time -f %M -o "memory.${OMPI_COMM_WORLD_RANK:-0}" "$@"' measure)
    fi
    if [ "$ranks" -le "${#cores[@]}" ]; then
        if [ "$ranks" -gt 1 ]; then
            local r
            for ((r = 0; r < ranks; ++r)); do echo "rank $r=localhost slot=${cores[r]}"; done > "$dir/ranks"
            launcher=(mpirun $oversubscribe --rankfile "$dir/ranks" -n "$ranks")
        elif [ "${#cores[@]}" -gt 0 ]; then
            launcher=(taskset -c "${cores[0]}")
        fi
    else
        launcher=(mpirun $oversubscribe --bind-to none -n "$ranks")
    fi
    local load start end
    load=$(cut -d' ' -f1 /proc/loadavg)
    start=$(date +%s.%N)
    if ! (cd "$dir" && OMPI_MCA_mpi_yield_when_idle=1 "${launcher[@]}" "${measure[@]}" "$quarn" run model.toml --output out > log.txt 2>&1); then
        tail -5 "$dir/log.txt" >&2
        exit 1
    fi
    end=$(date +%s.%N)
    local unknowns=$(( 3 * (plan + 1) * (plan + 1) * (layers + 1) ))
    local memory=0
    [ -n "$(ls "$dir"/memory.* 2>/dev/null)" ] && memory=$(sort -n "$dir"/memory.* | tail -1)
    awk -v r="$ranks" -v n="$unknowns" -v wall="$(echo "$end - $start" | bc)" -v mem="$memory" -v load="$load" '
        /quarn \(Stokes\): Assembly:/ { a += $5; s += $8; k += $11; if ($11 > km) km = $11; it++ }
        /quarn: Output of step/ { o += $NF }
        END { printf "%d %d %.2f %.2f %.2f %.2f %.1f %d %d %s\n", r, n, wall, a, s, o, (it ? k / it : 0), km, mem / 1024, load }' "$dir/out/quarn.log"
}

printf "%5s %10s %9s %9s %9s %9s %9s %7s %7s %8s %6s %5s\n" ranks unknowns wall_s assembly solve output rest krylov kmax memory_MB eff load
ranks=("$@"); [ ${#ranks[@]} -eq 0 ] && ranks=(1 2 4 8)
t1=""; r1=1
for p in "${ranks[@]}"; do
    layers=${LAYERS:-10}
    if [ "$mode" = weak ]; then
        # about PERRANK velocity unknowns per rank: 3 (N+1)^2 (LAYERS+1) = PERRANK P
        plan=$(awk -v p="$p" -v n="${PERRANK:-200000}" -v l="$layers" 'BEGIN { printf "%d", sqrt(n * p / (3 * (l + 1))) - 1 + 0.5 }')
    else
        plan=${PLAN:-173}
    fi
    row=$(run "$p" "$plan" "$layers")
    read -r r n wall a s o k km mem load <<< "$row"
    # Against the first row (normally one rank): strong T1 P1 / (P TP), weak T1 / TP.
    [ -z "$t1" ] && t1=$wall && r1=$r
    if [ "$mode" = weak ]; then eff=$(echo "scale=3; $t1 / $wall" | bc); else eff=$(echo "scale=3; $t1 * $r1 / ($r * $wall)" | bc); fi
    rest=$(echo "$wall - $a - $s - $o" | bc)
    printf "%5d %10d %9.2f %9.2f %9.2f %9.2f %9.2f %7.1f %7d %8d %6.2f %5s\n" "$r" "$n" "$wall" "$a" "$s" "$o" "$rest" "$k" "$km" "$mem" "$eff" "$load"
done
