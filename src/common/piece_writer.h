// Appends many short pieces to a string without a call per piece: the string is sized ahead
// (doubling when it runs out), pieces of up to 16 bytes go in as two loads and two stores, and
// Finish cuts the string to what was written. For the edits that put a value into each of a
// request's many items, where std::string::append would cost more than the bytes it copies.

#ifndef VXSAFE_COMMON_PIECE_WRITER_H_
#define VXSAFE_COMMON_PIECE_WRITER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vxcommon {

class PieceWriter {
 public:
  // Writes after out's bytes, with room for about expected more.
  PieceWriter(std::string& out, size_t expected) : out_(out) {
    const size_t used = out.size();
    out_.resize(used + expected);
    Point(used);
  }

  // Inlined always: a call per piece would cost more than the few bytes it writes.
  [[gnu::always_inline]] void Put(std::string_view piece) {
    const size_t n = piece.size();
    if (static_cast<size_t>(limit_ - at_) < n) Grow(std::max(out_.size(), n));
    char* const to = at_;
    const char* const from = piece.data();
    // The two copies of a short piece may overlap; each stays within the piece.
    if (n >= 8 && n <= 16) {
      CopyHeadAndTail<uint64_t>(to, from, n);
    } else if (n >= 4 && n < 8) {
      CopyHeadAndTail<uint32_t>(to, from, n);
    } else if (n < 4) {
      for (size_t i = 0; i < n; ++i) to[i] = from[i];
    } else {
      std::memcpy(to, from, n);
    }
    at_ += n;
  }

  // The bytes written so far, and the room left before the string must grow.
  size_t Written() const { return static_cast<size_t>(at_ - out_.data()); }
  size_t Room() const { return static_cast<size_t>(limit_ - at_); }

  // Room for at least more bytes after those written.
  void Reserve(size_t more) {
    if (Room() < more) Grow(more);
  }

  // The string holds what was written, and no more.
  void Finish() { out_.resize(static_cast<size_t>(at_ - out_.data())); }

 private:
  // n bytes (sizeof(Word) <= n <= 2 * sizeof(Word)) as its first and its last word.
  template <class Word>
  static void CopyHeadAndTail(char* to, const char* from, size_t n) {
    Word head;
    Word tail;
    std::memcpy(&head, from, sizeof(Word));
    std::memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
    std::memcpy(to, &head, sizeof(Word));
    std::memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
  }

  // Room for more bytes after those written: the string grows by at least that much.
  void Grow(size_t more) {
    const size_t used = static_cast<size_t>(at_ - out_.data());
    out_.resize(used + more);
    Point(used);
  }

  void Point(size_t used) {
    at_ = out_.data() + used;
    limit_ = out_.data() + out_.size();
  }

  std::string& out_;
  char* at_ = nullptr;
  char* limit_ = nullptr;
};

}  // namespace vxcommon

#endif  // VXSAFE_COMMON_PIECE_WRITER_H_
