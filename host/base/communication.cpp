/*
 * Wraps the MPI calls through which partitions sum, gather, broadcast and exchange values.
 * startprocesses must run first: it fills parenv and sets the flag that active() tests, and until
 * then, or with a single partition, the operations return the local data or do nothing. The
 * collective functions must be called by all partitions in the same order. The node sums and
 * copies are built on pack and exchangewithpartitions, which work on matching lists held by both
 * sides.
 */
#include "communication.h"

#include <mpi.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "messages.h"
#include "spariterglobals.h"

namespace quarn {

namespace {

bool started = false;

// Looks for environment variables that MPI launchers set for their processes. A program started
// directly has none of them and so runs without initialising MPI.
bool launched() {
    for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"})
        if (std::getenv(name) != nullptr) return true;
    return false;
}

// Turns an MPI error code into the library's own error text and ends the run through fatal, naming
// the call that failed.
void check(int code, const char* what) {
    if (code == MPI_SUCCESS) return;
    char text[MPI_MAX_ERROR_STRING];
    int length = 0;
    MPI_Error_string(code, text, &length);
    fatal("quarn", std::string(what) + " failed: " + std::string(text, static_cast<std::size_t>(length)));
}

// Stricter than partitionedrun, which looks at the partition count alone: this also requires that
// startprocesses has completed its MPI set-up.
bool active() { return started && parenv.pes > 1; }

// MPI keeps blocks of its own set-up that it loses track of at its stop,
// which the leak checker of a sanitizer build would report.
struct [[maybe_unused]] untrackedallocations {
#if defined(__SANITIZE_ADDRESS__)
    // The constructor and destructor pair limits the exemption to the enclosing scope, so
    // allocations made elsewhere are still checked for leaks. Without the sanitizer the type is
    // empty.
    untrackedallocations() { __lsan_disable(); }
    ~untrackedallocations() { __lsan_enable(); }
#endif
};

// At the process's exit, after PETSc (whose stop, registered later, runs
// first).
void finalise() {
    int finalised = 0;
    MPI_Finalized(&finalised);
    // MPI may be finalised only once, and MPI_Finalized may still be asked afterwards, so this
    // covers a stop that has already happened elsewhere.
    if (finalised) return;
    [[maybe_unused]] untrackedallocations untracked;
    MPI_Finalize();
}

}  // namespace

void startprocesses(int& argc, char**& argv) {
    if (started || !launched()) return;
    int initialised = 0;
    MPI_Initialized(&initialised);
    // Only when MPI is initialised here is its stop registered here; if other code has initialised
    // it, stopping it is left to that code.
    if (!initialised) {
        [[maybe_unused]] untrackedallocations untracked;
        check(MPI_Init(&argc, &argv), "MPI_Init");
        std::atexit(finalise);
    }
    started = true;
    int size = 1, rank = 0;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    parenv.pes = size;
    parenv.mype = rank;
}

void endprocesses() {
    // MPI stops at the process's exit, after PETSc (see finalise).
}

bool processesstarted() { return started; }
bool partitionedrun() { return parenv.pes > 1; }

void abortprocesses(int status, const std::string& text) {
    // Returns to the caller in a run of one partition, which must then end the process itself.
    if (!active()) return;
    // A partition other than 0 waits a moment: when partition 0 fails with
    // the same message (an error every partition meets), its abort ends this
    // process before the message is shown a second time.
    if (parenv.mype != 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::fputs(text.c_str(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    MPI_Abort(MPI_COMM_WORLD, status);
    // Reached only if MPI_Abort returns. _Exit skips the exit handlers, so finalise does not try
    // to stop MPI after an abort.
    std::_Exit(status);
}

double sumoverpartitions(double value) {
    if (!active()) return value;
    double total = 0.0;
    // A gather and an ordered sum rather than MPI_Allreduce: the same bits
    // on every partition whatever the reduction tree.
    std::vector<double> all(static_cast<std::size_t>(parenv.pes));
    check(MPI_Allgather(&value, 1, MPI_DOUBLE, all.data(), 1, MPI_DOUBLE, MPI_COMM_WORLD), "MPI_Allgather");
    for (double v : all) total += v;
    return total;
}

long long sumoverpartitions(long long value) {
    if (!active()) return value;
    long long total = 0;
    // Integer addition is exact, so the order of the reduction cannot change the result and no
    // ordered sum is needed.
    check(MPI_Allreduce(&value, &total, 1, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD), "MPI_Allreduce");
    return total;
}

double maxoverpartitions(double value) {
    if (!active()) return value;
    double result = 0.0;
    // The initial 0.0 is overwritten by the reduction and takes no part in it, so a maximum of
    // negative values comes out negative.
    check(MPI_Allreduce(&value, &result, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD), "MPI_Allreduce");
    return result;
}

double minoverpartitions(double value) {
    if (!active()) return value;
    double result = 0.0;
    check(MPI_Allreduce(&value, &result, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD), "MPI_Allreduce");
    return result;
}

long long maxoverpartitions(long long value) {
    if (!active()) return value;
    long long result = 0;
    check(MPI_Allreduce(&value, &result, 1, MPI_LONG_LONG, MPI_MAX, MPI_COMM_WORLD), "MPI_Allreduce");
    return result;
}

void sumoverpartitions(std::vector<double>& values) {
    if (!active()) return;
    const int n = static_cast<int>(values.size());
    // Holds one block of n values per partition, so every partition must pass the same length.
    // With n = 3, entry i = 1 of partition 2 lies at 2 * 3 + 1 = 7. Adding over p in increasing
    // order gives identical bits everywhere.
    std::vector<double> all(static_cast<std::size_t>(n) * static_cast<std::size_t>(parenv.pes));
    check(MPI_Allgather(values.data(), n, MPI_DOUBLE, all.data(), n, MPI_DOUBLE, MPI_COMM_WORLD), "MPI_Allgather");
    for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (int p = 0; p < parenv.pes; ++p) s += all[static_cast<std::size_t>(p) * static_cast<std::size_t>(n) + static_cast<std::size_t>(i)];
        values[static_cast<std::size_t>(i)] = s;
    }
}

void sumtopartition0(std::vector<double>& values) {
    if (!active()) return;
    std::vector<double> total(parenv.mype == 0 ? values.size() : 0);
    // Unlike the ordered sums above, the order of addition is left to MPI, so the last bits may
    // depend on it. Partitions other than 0 keep their own values unchanged.
    check(MPI_Reduce(values.data(), parenv.mype == 0 ? total.data() : nullptr, static_cast<int>(values.size()),
                     MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD),
          "MPI_Reduce");
    if (parenv.mype == 0) values.swap(total);
}

namespace {

// Every partition's array of T (MPI type `type`), in partition order.
template <class T>
std::vector<std::vector<T>> gatherall(const std::vector<T>& mine, MPI_Datatype type) {
    if (!active()) return {mine};
    const int pes = parenv.pes;
    int count = static_cast<int>(mine.size());
    std::vector<int> counts(static_cast<std::size_t>(pes)), offsets(static_cast<std::size_t>(pes) + 1, 0);
    // Lengths may differ between partitions, so they are exchanged first. Counts 2, 0, 3 give
    // offsets 0, 2, 2, 5: partition 1 gets an empty array, and the last offset is the total
    // length. Counts and offsets are int, which bounds that total.
    check(MPI_Allgather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD), "MPI_Allgather");
    for (int p = 0; p < pes; ++p) offsets[static_cast<std::size_t>(p) + 1] = offsets[static_cast<std::size_t>(p)] + counts[static_cast<std::size_t>(p)];
    std::vector<T> all(static_cast<std::size_t>(offsets.back()));
    check(MPI_Allgatherv(mine.data(), count, type, all.data(), counts.data(), offsets.data(), type,
                         MPI_COMM_WORLD),
          "MPI_Allgatherv");
    std::vector<std::vector<T>> out(static_cast<std::size_t>(pes));
    for (int p = 0; p < pes; ++p)
        out[static_cast<std::size_t>(p)].assign(all.begin() + offsets[static_cast<std::size_t>(p)],
                                                all.begin() + offsets[static_cast<std::size_t>(p) + 1]);
    return out;
}

}  // namespace

std::vector<std::vector<int>> gatherfrompartitions(const std::vector<int>& mine) {
    return gatherall(mine, MPI_INT);
}

std::vector<std::vector<double>> gatherfrompartitions(const std::vector<double>& mine) {
    return gatherall(mine, MPI_DOUBLE);
}

std::vector<std::string> gathertexts(const std::string& mine) {
    if (!active()) return {mine};
    const int pes = parenv.pes;
    int count = static_cast<int>(mine.size());
    std::vector<int> counts(static_cast<std::size_t>(pes)), offsets(static_cast<std::size_t>(pes) + 1, 0);
    // Only partition 0 receives the counts. Elsewhere they stay zero, which does no harm because
    // MPI_Gatherv reads counts and offsets at the root alone.
    check(MPI_Gather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD), "MPI_Gather");
    for (int p = 0; p < pes; ++p) offsets[static_cast<std::size_t>(p) + 1] = offsets[static_cast<std::size_t>(p)] + counts[static_cast<std::size_t>(p)];
    std::string all(parenv.mype == 0 ? static_cast<std::size_t>(offsets.back()) : 0, '\0');
    check(MPI_Gatherv(mine.data(), count, MPI_CHAR, all.data(), counts.data(), offsets.data(), MPI_CHAR, 0,
                      MPI_COMM_WORLD),
          "MPI_Gatherv");
    std::vector<std::string> out;
    // The other partitions return an empty list, not a list of empty texts.
    if (parenv.mype != 0) return out;
    for (int p = 0; p < pes; ++p)
        out.push_back(all.substr(static_cast<std::size_t>(offsets[static_cast<std::size_t>(p)]),
                                 static_cast<std::size_t>(counts[static_cast<std::size_t>(p)])));
    return out;
}

std::vector<std::vector<double>> gathertopartition0(const std::vector<double>& mine) {
    if (!active()) return {mine};
    const int pes = parenv.pes;
    int count = static_cast<int>(mine.size());
    std::vector<int> counts(static_cast<std::size_t>(pes)), offsets(static_cast<std::size_t>(pes) + 1, 0);
    check(MPI_Gather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD), "MPI_Gather");
    for (int p = 0; p < pes; ++p) offsets[static_cast<std::size_t>(p) + 1] = offsets[static_cast<std::size_t>(p)] + counts[static_cast<std::size_t>(p)];
    std::vector<double> all(parenv.mype == 0 ? static_cast<std::size_t>(offsets.back()) : 0);
    check(MPI_Gatherv(mine.data(), count, MPI_DOUBLE, all.data(), counts.data(), offsets.data(), MPI_DOUBLE, 0,
                      MPI_COMM_WORLD),
          "MPI_Gatherv");
    std::vector<std::vector<double>> out;
    // As in gathertexts, only partition 0 gets one array per partition; a caller elsewhere must
    // not index the result.
    if (parenv.mype != 0) return out;
    for (int p = 0; p < pes; ++p)
        out.emplace_back(all.begin() + offsets[static_cast<std::size_t>(p)],
                         all.begin() + offsets[static_cast<std::size_t>(p) + 1]);
    return out;
}

void broadcastfrompartition0(std::vector<double>& values) {
    if (!active()) return;
    long long n = static_cast<long long>(values.size());
    // The length goes first so that the receivers can resize before the values arrive; whatever
    // they held is replaced, even if it was longer.
    check(MPI_Bcast(&n, 1, MPI_LONG_LONG, 0, MPI_COMM_WORLD), "MPI_Bcast");
    values.resize(static_cast<std::size_t>(n));
    check(MPI_Bcast(values.data(), static_cast<int>(n), MPI_DOUBLE, 0, MPI_COMM_WORLD), "MPI_Bcast");
}

void barrierofpartitions() {
    if (active()) MPI_Barrier(MPI_COMM_WORLD);
}

// Sends send[i] to sendto[i] and fills recv[j] from recvfrom[j]. The caller must size each recv[j]
// beforehand, since the length of the receive is taken from it.
void exchangewithpartitions(const std::vector<int>& sendto, const std::vector<std::vector<double>>& send,
                            const std::vector<int>& recvfrom, std::vector<std::vector<double>>& recv) {
    if (!active()) return;
    std::vector<MPI_Request> requests;
    requests.reserve(sendto.size() + recvfrom.size());
    constexpr int tag = 17;
    // Receives are posted before sends and none of the calls blocks, so two partitions sending to
    // each other cannot deadlock. The buffers must stay in place until MPI_Waitall returns.
    for (std::size_t j = 0; j < recvfrom.size(); ++j) {
        requests.emplace_back();
        check(MPI_Irecv(recv[j].data(), static_cast<int>(recv[j].size()), MPI_DOUBLE, recvfrom[j], tag,
                        MPI_COMM_WORLD, &requests.back()),
              "MPI_Irecv");
    }
    for (std::size_t i = 0; i < sendto.size(); ++i) {
        requests.emplace_back();
        check(MPI_Isend(send[i].data(), static_cast<int>(send[i].size()), MPI_DOUBLE, sendto[i], tag, MPI_COMM_WORLD,
                        &requests.back()),
              "MPI_Isend");
    }
    check(MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE), "MPI_Waitall");
}

namespace {

// The values of the listed nodes, components after one another.
std::vector<double> pack(const std::vector<int>& nodes, const double* values, int components) {
    std::vector<double> out;
    out.reserve(nodes.size() * static_cast<std::size_t>(components));
    // Node numbers are 1-based: node 3 with two components reads values[4] and values[5].
    for (int k : nodes)
        for (int c = 0; c < components; ++c)
            out.push_back(values[static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(components) +
                                 static_cast<std::size_t>(c)]);
    return out;
}

}  // namespace

// Replaces each listed entry by its sum over the partitions holding it. Each pair of neighbours
// must list the same entries in the same order, and an entry held by several partitions must
// appear in the list for each of them. Unlisted entries keep their values.
void sumlisted(const std::vector<int>& neighbours, const std::vector<std::vector<int>>& lists, double* values,
               std::size_t count, int components) {
    if (!active()) return;
    const std::size_t nb = neighbours.size();
    std::vector<std::vector<double>> send(nb), recv(nb);
    for (std::size_t i = 0; i < nb; ++i) {
        send[i] = pack(lists[i], values, components);
        // The neighbour's message has the length of the one sent to it, because both lists cover
        // the same entries.
        recv[i].resize(send[i].size());
    }
    exchangewithpartitions(neighbours, send, neighbours, recv);
    // Every partition adds the contributions of an entry in increasing
    // partition order, its own at its place among them, so that the sums
    // agree bit for bit.
    const int me = parenv.mype;
    const std::size_t m = static_cast<std::size_t>(components);
    std::vector<char> state(count, 0);  // 1: listed, 2: own contribution added
    // Copied before the listed entries are cleared, since the own contribution is added back
    // later. Clearing an entry again for a second list changes nothing.
    std::vector<double> own(values, values + count * m);
    for (std::size_t i = 0; i < nb; ++i)
        for (int k : lists[i]) {
            state[static_cast<std::size_t>(k - 1)] = 1;
            for (std::size_t c = 0; c < m; ++c) values[static_cast<std::size_t>(k - 1) * m + c] = 0.0;
        }
    auto addown = [&](int k) {
        char& st = state[static_cast<std::size_t>(k - 1)];
        // An entry shared with several neighbours comes up once per list, but the own value may
        // count only once.
        if (st == 2) return;
        for (std::size_t c = 0; c < m; ++c)
            values[static_cast<std::size_t>(k - 1) * m + c] += own[static_cast<std::size_t>(k - 1) * m + c];
        st = 2;
    };
    // Neighbours are listed in increasing order.
    for (std::size_t i = 0; i < nb; ++i) {
        const std::vector<int>& entries = lists[i];
        for (std::size_t j = 0; j < entries.size(); ++j) {
            const int k = entries[j];
            // The own value goes in just before the first higher neighbour. If partitions 0, 1, 2
            // contribute 2, 5, 4, partition 1 adds 2 from partition 0, then its own 5 ahead of
            // partition 2's 4, giving 11 in the same order as the others.
            if (me < neighbours[i]) addown(k);
            for (std::size_t c = 0; c < m; ++c) values[static_cast<std::size_t>(k - 1) * m + c] += recv[i][j * m + c];
        }
    }
    // Entries whose neighbours are all lower have not received the own value yet, as on partition
    // 2 in that example, so it is added last.
    for (std::size_t i = 0; i < nb; ++i)
        for (int k : lists[i]) addown(k);
}

void sumsharednodes(const mesh_t& mesh, std::vector<double>& values, int components) {
    // Checked before the partition test, so an array that is too short ends an unpartitioned run
    // as well.
    if (values.size() < static_cast<std::size_t>(mesh.numberofnodes) * static_cast<std::size_t>(components))
        fatal("sumsharednodes", "The node array is shorter than the mesh's nodes");
    const meshpartition_t& part = mesh.partition;
    if (part.partitions <= 1) return;
    sumlisted(part.sumneighbours, part.sumnodes, values.data(), static_cast<std::size_t>(mesh.numberofnodes),
              components);
}

void sumsharednodes(const mesh_t& mesh, vec<double>& values, int components) { sumsharednodes(mesh, values.d, components); }

// Overwrites the values at the receiving nodes with those of the sending partitions; nothing is
// summed, so repeating the call without other changes gives the same result.
void updatecopiednodes(const mesh_t& mesh, std::vector<double>& values, int components) {
    const meshpartition_t& part = mesh.partition;
    if (part.partitions <= 1 || !active()) return;
    const std::size_t ns = part.sendneighbours.size(), nr = part.recvneighbours.size();
    std::vector<std::vector<double>> send(ns), recv(nr);
    for (std::size_t i = 0; i < ns; ++i) send[i] = pack(part.sendnodes[i], values.data(), components);
    // Sized from the local receive list, which must match the sender's list for this partition in
    // length and order, because values are stored by place in the list.
    for (std::size_t j = 0; j < nr; ++j) recv[j].resize(part.recvnodes[j].size() * static_cast<std::size_t>(components));
    exchangewithpartitions(part.sendneighbours, send, part.recvneighbours, recv);
    for (std::size_t j = 0; j < nr; ++j)
        for (std::size_t i = 0; i < part.recvnodes[j].size(); ++i)
            for (int c = 0; c < components; ++c)
                values[static_cast<std::size_t>(part.recvnodes[j][i] - 1) * static_cast<std::size_t>(components) +
                       static_cast<std::size_t>(c)] = recv[j][i * static_cast<std::size_t>(components) + static_cast<std::size_t>(c)];
}

}  // namespace quarn
