// Containers for a scan's working values that live on the stack while they are small: a scan
// of an ordinary request then allocates nothing for them, and a huge one still gets all the
// room it needs from the heap.

#ifndef VXSAFE_COMMON_SMALL_BUFFERS_H_
#define VXSAFE_COMMON_SMALL_BUFFERS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

namespace vxsafe::common {

// A text made of pieces, in a buffer of N bytes inside the object when it fits, else on the
// heap. The view that Assign gives is valid until the next Assign or the object's end.
template <size_t N>
class SmallText {
 public:
  SmallText() = default;
  SmallText(const SmallText&) = delete;
  SmallText& operator=(const SmallText&) = delete;

  // Room for a text of size bytes, its bytes unspecified: inside the object when it fits.
  // Invalidates the views given before. May throw std::bad_alloc (a text longer than N).
  char* Room(size_t size) {
    if (size <= N) return inline_;
    heap_.resize(size);
    return heap_.data();
  }

  // The concatenation of parts. May throw std::bad_alloc (a text longer than N).
  std::string_view Assign(std::initializer_list<std::string_view> parts) {
    size_t size = 0;
    for (std::string_view part : parts) size += part.size();
    char* const out = Room(size);
    size_t at = 0;
    for (std::string_view part : parts) {
      if (!part.empty()) std::memcpy(out + at, part.data(), part.size());
      at += part.size();
    }
    return std::string_view(out, size);
  }

 private:
  char inline_[N];
  std::string heap_;
};

// A list of trivially copyable values, the first N of them inside the object; beyond that all
// of them move to room on the heap, which grows by doubling. The values are copied as bytes:
// appending many costs a copy of their bytes. Holds its room when cleared.
template <class T, size_t N>
class SmallList {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  SmallList() = default;
  SmallList(const SmallList& other) { append(other.begin(), other.size()); }
  SmallList& operator=(const SmallList& other) {
    if (this != &other) {
      clear();
      append(other.begin(), other.size());
    }
    return *this;
  }

  // May throw std::bad_alloc (the list stays as it was).
  void push_back(const T& value) {
    if (size_ == capacity_) Grow(size_ + 1);
    data_[size_++] = value;
  }
  // Appends the n values at values. May throw std::bad_alloc (the list stays as it was).
  void append(const T* values, size_t n) {
    if (n > capacity_ - size_) Grow(size_ + n);
    if (n != 0) std::memcpy(data_ + size_, values, n * sizeof(T));
    size_ += n;
  }
  void clear() { size_ = 0; }
  // Room for n values, so that a list whose length can be told early grows once. May throw
  // std::bad_alloc.
  void reserve(size_t n) {
    if (n > capacity_) Grow(n);
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  const T& operator[](size_t i) const { return data_[i]; }
  const T& back() const { return data_[size_ - 1]; }

 private:
  struct Free {
    void operator()(T* values) const { ::operator delete(values); }
  };

  // Room for at least n values, the values moved into it.
  void Grow(size_t n) {
    const size_t capacity = std::max(n, 2 * capacity_);
    if (capacity > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    std::unique_ptr<T, Free> room(static_cast<T*>(::operator new(capacity * sizeof(T))));
    if (size_ != 0) std::memcpy(room.get(), data_, size_ * sizeof(T));
    heap_ = std::move(room);
    data_ = heap_.get();
    capacity_ = capacity;
  }

  T inline_[N] = {};
  T* data_ = inline_;  // inline_, or the heap's room
  size_t size_ = 0;
  size_t capacity_ = N;
  std::unique_ptr<T, Free> heap_;
};

}  // namespace vxsafe::common

#endif  // VXSAFE_COMMON_SMALL_BUFFERS_H_
