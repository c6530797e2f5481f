// The processes of a partitioned run and what they exchange.
//
// `mpirun -n P quarn run ...` starts P processes, one per partition of the
// mesh; they talk through MPI. A process started without an MPI launcher is
// a serial run: MPI is not initialised and every operation here is the
// single-partition one (sums and maxima of one contribution). parenv holds
// the number of partitions and this one's number.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"

namespace quarn {

// Initialises MPI when the process was started by an MPI launcher (an
// environment variable of Open MPI, PMIx or a PMI launcher says so) and sets
// parenv; otherwise leaves the serial parenv (1 partition, number 0).
void startprocesses(int& argc, char**& argv);
// MPI stops at the process's exit, after PETSc; nothing to do before.
void endprocesses();
// Whether MPI runs in this process (a launcher started it).
bool processesstarted();
// Whether this run has more than one partition.
bool partitionedrun();
// Shows the text on standard error and ends every process of the run at
// once with the exit status; returns only in a serial run (showing
// nothing), to let the caller show it and exit normally.
void abortprocesses(int status, const std::string& text);

// Reductions over every partition (one partition: the value itself).
double sumoverpartitions(double value);
long long sumoverpartitions(long long value);
double maxoverpartitions(double value);
double minoverpartitions(double value);
long long maxoverpartitions(long long value);
// Sums the arrays entry by entry over every partition, in partition order,
// so that every partition gets the same bits.
void sumoverpartitions(std::vector<double>& values);
// Partition 0 gets the sums of the arrays entry by entry (the others keep
// theirs).
void sumtopartition0(std::vector<double>& values);
// Every partition's array, in partition order.
std::vector<std::vector<int>> gatherfrompartitions(const std::vector<int>& mine);
std::vector<std::vector<double>> gatherfrompartitions(const std::vector<double>& mine);
// Partition 0 receives every partition's text (in partition order); the
// others receive nothing.
std::vector<std::string> gathertexts(const std::string& mine);
// Partition 0 receives every partition's array (in partition order); the
// others receive nothing.
std::vector<std::vector<double>> gathertopartition0(const std::vector<double>& mine);
// Every partition gets partition 0's value.
void broadcastfrompartition0(std::vector<double>& values);
void barrierofpartitions();

// Point-to-point exchange with neighbouring partitions: to each partition
// sendto[i] the doubles send[i]; from each partition recvfrom[j] exactly
// recv[j].size() doubles into recv[j].
void exchangewithpartitions(const std::vector<int>& sendto, const std::vector<std::vector<double>>& send,
                            const std::vector<int>& recvfrom, std::vector<std::vector<double>>& recv);

// Sums entries held by several partitions: lists[i] names (1-based) the
// entries this partition holds together with partition neighbours[i]
// (increasing), in the same order on both sides; each entry has
// `components` values in `values` (count entries). Every partition adds the
// contributions in partition order, so all get the same bits.
void sumlisted(const std::vector<int>& neighbours, const std::vector<std::vector<int>>& lists, double* values,
               std::size_t count, int components = 1);

// --- nodes of a partitioned mesh -------------------------------------------
// Sums the contributions of the partitions whose own elements hold each
// shared node, in partition order: afterwards every partition has the same
// value at the node. `values` holds `components` values per local node
// (node k at (k-1)*components+1 ..). Nothing to do on an unpartitioned mesh.
void sumsharednodes(const mesh_t& mesh, std::vector<double>& values, int components = 1);
void sumsharednodes(const mesh_t& mesh, vec<double>& values, int components = 1);
// Copies the owner's values of every node this partition does not own (its
// shared and halo nodes) into `values` (same layout).
void updatecopiednodes(const mesh_t& mesh, std::vector<double>& values, int components = 1);

}  // namespace quarn
