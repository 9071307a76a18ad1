// Writes many short pieces into a string without a call per piece: the string is sized ahead
// (growing when it runs out), pieces of up to 32 bytes go in as two loads and two stores, or as
// whole blocks into room that has a block to spare, and the string is cut to what was written
// at the end. For the edits that put a value into each of a request's many items, where
// std::string::append would cost more than the bytes it copies.

#ifndef VXSAFE_COMMON_PIECE_WRITER_H_
#define VXSAFE_COMMON_PIECE_WRITER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vxsafe::common {

namespace piece_writer_internal {

// 16 bytes, copied as one.
struct Block {
  uint64_t low;
  uint64_t high;
};

// n bytes (sizeof(Word) <= n <= 2 * sizeof(Word)) as its first and its last word.
template <class Word>
inline void CopyHeadAndTail(char* to, const char* from, size_t n) {
  Word head;
  Word tail;
  std::memcpy(&head, from, sizeof(Word));
  std::memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
  std::memcpy(to, &head, sizeof(Word));
  std::memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
}

}  // namespace piece_writer_internal

// Writes piece at to, which has room for it; answers the byte after it. Pieces of up to 32
// bytes go as two loads and two stores.
[[gnu::always_inline]] inline char* CopyPiece(char* to, std::string_view piece) {
  using piece_writer_internal::CopyHeadAndTail;
  const size_t n = piece.size();
  const char* const from = piece.data();
  // The two copies of a short piece may overlap; each stays within the piece.
  if (n >= 8 && n <= 16) {
    CopyHeadAndTail<uint64_t>(to, from, n);
  } else if (n > 16 && n <= 32) {
    CopyHeadAndTail<piece_writer_internal::Block>(to, from, n);
  } else if (n >= 4 && n < 8) {
    CopyHeadAndTail<uint32_t>(to, from, n);
  } else if (n < 4) {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  } else {
    std::memcpy(to, from, n);
  }
  return to + n;
}

// The room of a string that a loop writes into by hand, kept in locals: where the next byte
// goes and where the room ends.
struct PieceRoom {
  char* at;
  char* limit;
};

// The bytes of out after its first used are room, at least more of them: out grows to that
// size when it is smaller.
inline PieceRoom RoomAfter(std::string& out, size_t used, size_t more) {
  if (out.size() < used + more) out.resize(used + more);
  return {out.data() + used, out.data() + out.size()};
}

// The room of a pass that stores its short pieces as whole blocks of up to kSpare bytes,
// whatever a piece's size within its block: every cursor before the room's limit has kSpare
// bytes of the string after it. The string is sized once for what the pass is expected to
// write, and grows (doubling) only when the pass writes more.
class BlockRoomWriter {
 public:
  static constexpr size_t kSpare = 64;

  // Writes after out's bytes, with room for expected more.
  BlockRoomWriter(std::string& out, size_t expected) : out_(out) {
    const size_t used = out.size();
    out_.resize(used + expected + kSpare);
    used_ = used;
  }

  // The room to write into: a loop keeps it in locals, stores up to kSpare bytes at any cursor
  // before limit, and calls Extend when a piece doesn't fit before limit.
  PieceRoom Cursor() const { return {out_.data() + used_, out_.data() + out_.size() - kSpare}; }

  // Room for at least more bytes at at (a cursor within the room last given), and kSpare after
  // them.
  [[gnu::noinline]] PieceRoom Extend(char* at, size_t more) {
    used_ = static_cast<size_t>(at - out_.data());
    out_.resize(std::max(used_ + more + kSpare, out_.size() * 2));
    return Cursor();
  }

  // The string holds what was written up to at, and no more.
  void Finish(char* at) { out_.resize(static_cast<size_t>(at - out_.data())); }

 private:
  std::string& out_;
  size_t used_ = 0;  // the bytes written when the room was last given
};

}  // namespace vxsafe::common

#endif  // VXSAFE_COMMON_PIECE_WRITER_H_
