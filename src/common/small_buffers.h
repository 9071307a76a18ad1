// Containers for a scan's working values that live on the stack while they are small: a scan
// of an ordinary request then allocates nothing for them, and a huge one still gets all the
// room it needs from the heap.

#ifndef VXSAFE_COMMON_SMALL_BUFFERS_H_
#define VXSAFE_COMMON_SMALL_BUFFERS_H_

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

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
// of them move to the heap. Holds its room when cleared.
template <class T, size_t N>
class SmallList {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  void push_back(const T& value) {
    if (heap_.empty() && size_ < N) {
      inline_[size_++] = value;
      return;
    }
    if (heap_.empty()) heap_.assign(inline_, inline_ + size_);
    heap_.push_back(value);
    ++size_;
  }
  // Appends the n values at values.
  void append(const T* values, size_t n) {
    if (heap_.empty() && size_ + n <= N) {
      std::copy(values, values + n, inline_ + size_);
    } else {
      if (heap_.empty()) heap_.assign(inline_, inline_ + size_);
      heap_.insert(heap_.end(), values, values + n);
    }
    size_ += n;
  }
  void clear() {
    heap_.clear();
    size_ = 0;
  }
  // Room for n values, so that a list whose length can be told early grows once. May throw
  // std::bad_alloc.
  void reserve(size_t n) {
    if (n <= N) return;
    if (heap_.empty()) {
      heap_.reserve(n);
      heap_.assign(inline_, inline_ + size_);
    } else {
      heap_.reserve(n);
    }
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T* begin() const { return heap_.empty() ? inline_ : heap_.data(); }
  const T* end() const { return begin() + size_; }
  const T& operator[](size_t i) const { return begin()[i]; }
  const T& back() const { return begin()[size_ - 1]; }

 private:
  T inline_[N] = {};
  size_t size_ = 0;
  std::vector<T> heap_;  // every value once there are more than N
};

}  // namespace vxsafe::common

#endif  // VXSAFE_COMMON_SMALL_BUFFERS_H_
