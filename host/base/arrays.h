// One-based arrays for the host records and the plug-ins.
//
// Every field and work array of the host records is indexed from 1, so that a
// formula such as hf(hfperm(i)) reads like the equation it implements. The
// storage is contiguous (column-major for the two- and three-index arrays), so
// a whole array can be handed to Eigen or copied with one call; conversion to
// 0-based indices happens only at such edges.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <vector>

namespace quarn {

// A one-index array, entries 1..size().
template <class T>
struct vec {
    std::vector<T> d;

    vec() = default;
    explicit vec(int n, T value = T()) : d(n > 0 ? static_cast<std::size_t>(n) : 0, value) {}

    T& operator()(int i) {
        assert(i >= 1 && i <= size());
        return d[static_cast<std::size_t>(i - 1)];
    }
    const T& operator()(int i) const {
        assert(i >= 1 && i <= size());
        return d[static_cast<std::size_t>(i - 1)];
    }
    int size() const { return static_cast<int>(d.size()); }
    // An array of no entries counts as not allocated (not associated).
    bool allocated() const { return !d.empty(); }
    void allocate(int n, T value = T()) { d.assign(n > 0 ? static_cast<std::size_t>(n) : 0, value); }
    void deallocate() { std::vector<T>().swap(d); }
    void fill(T value) { std::fill(d.begin(), d.end(), value); }
    T* data() { return d.data(); }
    const T* data() const { return d.data(); }
};

// A two-index array, entries (1..n1, 1..n2), column-major.
template <class T>
struct mat {
    std::vector<T> d;
    int n1 = 0;
    int n2 = 0;

    mat() = default;
    mat(int rows, int cols, T value = T()) { allocate(rows, cols, value); }

    T& operator()(int i, int j) {
        assert(i >= 1 && i <= n1 && j >= 1 && j <= n2);
        return d[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(n1)];
    }
    const T& operator()(int i, int j) const {
        assert(i >= 1 && i <= n1 && j >= 1 && j <= n2);
        return d[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(n1)];
    }
    int size(int dim) const { return dim == 1 ? n1 : n2; }
    bool allocated() const { return !d.empty(); }
    void allocate(int rows, int cols, T value = T()) {
        n1 = std::max(rows, 0);
        n2 = std::max(cols, 0);
        d.assign(static_cast<std::size_t>(n1) * static_cast<std::size_t>(n2), value);
    }
    void deallocate() {
        std::vector<T>().swap(d);
        n1 = n2 = 0;
    }
    void fill(T value) { std::fill(d.begin(), d.end(), value); }
    T* data() { return d.data(); }
    const T* data() const { return d.data(); }
};

// A three-index array, entries (1..n1, 1..n2, 1..n3), column-major.
template <class T>
struct arr3 {
    std::vector<T> d;
    int n1 = 0;
    int n2 = 0;
    int n3 = 0;

    arr3() = default;
    arr3(int a, int b, int c, T value = T()) { allocate(a, b, c, value); }

    std::size_t index(int i, int j, int k) const {
        assert(i >= 1 && i <= n1 && j >= 1 && j <= n2 && k >= 1 && k <= n3);
        return static_cast<std::size_t>(i - 1) +
               static_cast<std::size_t>(n1) * (static_cast<std::size_t>(j - 1) +
                                               static_cast<std::size_t>(n2) * static_cast<std::size_t>(k - 1));
    }
    T& operator()(int i, int j, int k) { return d[index(i, j, k)]; }
    const T& operator()(int i, int j, int k) const { return d[index(i, j, k)]; }
    int size(int dim) const { return dim == 1 ? n1 : (dim == 2 ? n2 : n3); }
    bool allocated() const { return !d.empty(); }
    void allocate(int a, int b, int c, T value = T()) {
        n1 = std::max(a, 0);
        n2 = std::max(b, 0);
        n3 = std::max(c, 0);
        d.assign(static_cast<std::size_t>(n1) * static_cast<std::size_t>(n2) * static_cast<std::size_t>(n3), value);
    }
    void deallocate() {
        std::vector<T>().swap(d);
        n1 = n2 = n3 = 0;
    }
    void fill(T value) { std::fill(d.begin(), d.end(), value); }
    T* data() { return d.data(); }
};

}  // namespace quarn
