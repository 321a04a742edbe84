// An array whose memory is taken once and left unfilled: for buffers that every step
// overwrites before reading, so that neither zero-filling nor the page faults of a new
// allocation come back each step, and the threads that write the rows first touch them.
#pragma once

#include <cstddef>
#include <memory>

template <class T>
class UnfilledArray {
public:
    // Room for n elements; the old contents are kept when n is the size already held,
    // otherwise the new memory is unfilled.
    void Resize(std::size_t n) {
        if (data_ && size_ == n) return;
        data_ = std::make_unique_for_overwrite<T[]>(n);
        size_ = n;
    }
    T* get() { return data_.get(); }
    const T* get() const { return data_.get(); }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<T[]> data_;
    std::size_t size_ = 0;
};
