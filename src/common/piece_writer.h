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
  PieceWriter(std::string& out, size_t expected) : out_(out), used_(out.size()) {
    out_.resize(used_ + expected);
  }

  void Put(std::string_view piece) {
    const size_t n = piece.size();
    if (out_.size() - used_ < n) out_.resize(std::max(out_.size() * 2, used_ + n));
    char* const to = out_.data() + used_;
    const char* const from = piece.data();
    // The two copies of a short piece may overlap; each stays within the piece.
    if (n >= 8 && n <= 16) {
      uint64_t head;
      uint64_t tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + n - 8, 8);
      std::memcpy(to, &head, 8);
      std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
      uint32_t head;
      uint32_t tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + n - 4, 4);
      std::memcpy(to, &head, 4);
      std::memcpy(to + n - 4, &tail, 4);
    } else if (n < 4) {
      for (size_t i = 0; i < n; ++i) to[i] = from[i];
    } else {
      std::memcpy(to, from, n);
    }
    used_ += n;
  }

  // The string holds what was written, and no more.
  void Finish() { out_.resize(used_); }

 private:
  std::string& out_;
  size_t used_;
};

}  // namespace vxcommon

#endif  // VXSAFE_COMMON_PIECE_WRITER_H_
