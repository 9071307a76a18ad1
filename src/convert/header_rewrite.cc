#include "convert/header_rewrite.h"

#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/byte_finder.h"

using vxsafe::convert::HeaderEdit;
using vxsafe::convert::HeaderLinesToAdd;
using vxsafe::convert::SetHeaderLines;

namespace {

constexpr std::string_view kNameValueSeparator = ": ";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One line of the request: its content [begin, content_end) and its end, the byte after its
// LF (or the text's size when no LF follows).
struct Line {
  size_t begin = 0;
  size_t content_end = 0;
  size_t end = 0;
  bool has_lf = false;
  std::string_view content(std::string_view text) const {
    return text.substr(begin, content_end - begin);
  }
  std::string_view terminator(std::string_view text) const {
    return text.substr(content_end, end - content_end);
  }
};

// The line that starts at begin; line_ends finds its LF when given (begin never before the
// begin of the call before).
Line LineAt(std::string_view text, size_t begin,
            vxsafe::common::ByteFinder<'\n'>* line_ends = nullptr) {
  Line line;
  line.begin = begin;
  size_t lf = std::string_view::npos;
  if (line_ends != nullptr) {
    const char* const hit = line_ends->Find(text.data() + begin);
    if (hit != text.data() + text.size()) lf = static_cast<size_t>(hit - text.data());
  } else {
    lf = text.find('\n', begin);
  }
  line.has_lf = lf != std::string_view::npos;
  line.end = line.has_lf ? lf + 1 : text.size();
  line.content_end = line.has_lf ? lf : text.size();
  if (line.has_lf && line.content_end > begin && text[line.content_end - 1] == '\r') {
    --line.content_end;
  }
  return line;
}

// Whether a header line can carry name: the name of a line is the text before its first ':'
// without the blanks before that ':', so a name with a ':' or a blank at its end is no line's.
bool CanBeLineName(std::string_view name) {
  return name.find(':') == std::string_view::npos && (name.empty() || !IsBlank(name.back()));
}

// The edit a header line's name belongs to, or null. The name is the text before the ':',
// blanks before the ':' not counted (a server refuses such a line; it is replaced all the same).
// Every edit here can be a line's name, so a line is an edit's when it starts with the edit's
// name and has only blanks between it and a ':': most lines differ in their first byte.
const HeaderEdit* EditOf(std::string_view content, std::span<const HeaderEdit* const> edits) {
  for (const HeaderEdit* edit : edits) {
    const std::string_view name = edit->name;
    if (content.size() <= name.size() ||
        !vxsafe::common::EqualsNoCase(content.substr(0, name.size()), name)) {
      continue;
    }
    size_t k = name.size();
    while (k < content.size() && IsBlank(content[k])) ++k;
    if (k < content.size() && content[k] == ':') return edit;
  }
  return nullptr;
}

void AppendLine(std::string& out, const HeaderEdit& edit, std::string_view terminator) {
  out.append(edit.name).append(kNameValueSeparator).append(edit.value).append(terminator);
}

}  // namespace

namespace {

// What the walk over the header lines found and where: a visitor's Replace(line, edit) is
// called for each line an edit replaces (its continuation lines then go with it: Drop(line)),
// in request order. Then the edits that no line carried are added before the empty line.
// Answers false, calling nothing, when edits is empty or header_end is no empty line after
// the request line.
// line_starts, when not null, holds every byte that a line may start with, lowered (byte b:
// bit b % 64 of word b / 64): without one of the edits' first bytes no line is looked at.
template <class Visitor>
bool WalkHeaderLines(std::string_view text, size_t header_end, std::span<const HeaderEdit> edits,
                     const uint64_t* line_starts, Visitor& visitor) {
  if (edits.empty() || header_end >= text.size()) return false;

  // One edit per name, the later value winning, in the order the names first came.
  std::vector<const HeaderEdit*> unique;
  for (const HeaderEdit& edit : edits) {
    bool known = false;
    for (const HeaderEdit*& seen : unique) {
      if (vxsafe::common::EqualsNoCase(seen->name, edit.name)) {
        seen = &edit;
        known = true;
      }
    }
    if (!known) unique.push_back(&edit);
  }

  const Line request_line = LineAt(text, 0);
  const Line empty_line = LineAt(text, header_end);
  if (!request_line.has_lf || request_line.end > header_end || !empty_line.has_lf ||
      empty_line.content_end != header_end) {
    return false;
  }
  // The edits that a line can carry, in the same order.
  std::vector<const HeaderEdit*> matchable;
  for (const HeaderEdit* edit : unique) {
    if (CanBeLineName(edit->name)) matchable.push_back(edit);
  }
  // The first bytes (in lower case) that a line of one of them starts with: most lines start
  // with another and are passed over at once.
  bool may_start[256] = {};
  for (const HeaderEdit* edit : matchable) {
    may_start[static_cast<unsigned char>(
        edit->name.empty() ? ':' : vxsafe::common::AsciiLower(edit->name[0]))] = true;
  }
  bool may_match = line_starts == nullptr;
  for (size_t b = 0; b < std::size(may_start) && !may_match; ++b) {
    may_match = may_start[b] && ((line_starts[b / 64] >> (b % 64)) & 1) != 0;
  }
  visitor.Begin(unique, empty_line.terminator(text));
  std::vector<bool> written(unique.size(), false);
  bool dropping = false;  // continuation lines of a replaced line go with it
  vxsafe::common::ByteFinder<'\n'> line_ends(text.data() + request_line.end,
                                             text.data() + text.size());
  for (size_t pos = may_match ? request_line.end : header_end; pos < header_end;) {
    const Line line = LineAt(text, pos, &line_ends);
    pos = line.end;
    const std::string_view content = line.content(text);
    if (content.empty() || IsBlank(content.front())) {
      if (dropping) visitor.Drop(line);
      continue;
    }
    const HeaderEdit* edit =
        may_start[static_cast<unsigned char>(vxsafe::common::AsciiLower(content.front()))]
            ? EditOf(content, matchable)
            : nullptr;
    dropping = edit != nullptr;
    if (edit == nullptr) continue;
    visitor.Replace(line, *edit);
    for (size_t i = 0; i < unique.size(); ++i) {
      if (unique[i] == edit) written[i] = true;
    }
  }
  for (size_t i = 0; i < unique.size(); ++i) {
    if (!written[i]) visitor.Add(*unique[i]);
  }
  return true;
}

// Writes the request with the edits into out.
class HeaderWriter {
 public:
  HeaderWriter(std::string_view text, size_t header_end, std::string& out)
      : text_(text), header_end_(header_end), out_(out) {}

  void Begin(std::span<const HeaderEdit* const> unique, std::string_view end_terminator) {
    size_t extra = 0;
    for (const HeaderEdit* edit : unique) {
      extra += edit->name.size() + kNameValueSeparator.size() + edit->value.size() + 2;
    }
    out_.reserve(text_.size() + extra);
    end_terminator_ = end_terminator;
  }
  // The lines that stay go in runs: text[copied_, pos) is the run not written yet.
  void Drop(const Line& line) { copied_ = line.end; }
  void Replace(const Line& line, const HeaderEdit& edit) {
    out_.append(text_.substr(copied_, line.begin - copied_));
    AppendLine(out_, edit, line.terminator(text_));
    copied_ = line.end;
  }
  // After the last line that the walk replaced or dropped (none lies past header_end).
  void Add(const HeaderEdit& edit) {
    out_.append(text_.substr(copied_, header_end_ - copied_));
    copied_ = header_end_;
    AppendLine(out_, edit, end_terminator_);
  }
  void Finish() { out_.append(text_.substr(copied_)); }

 private:
  std::string_view text_;
  size_t header_end_;
  std::string& out_;
  std::string_view end_terminator_;
  size_t copied_ = 0;
};

// Collects the lines that the edits add, as long as they replace none.
class AddedLines {
 public:
  explicit AddedLines(std::string& out) : out_(out) {}
  void Begin(std::span<const HeaderEdit* const>, std::string_view end_terminator) {
    end_terminator_ = end_terminator;
  }
  void Drop(const Line&) {}
  void Replace(const Line&, const HeaderEdit&) { replaces_ = true; }
  void Add(const HeaderEdit& edit) {
    if (!replaces_) AppendLine(out_, edit, end_terminator_);
  }
  bool replaces() const { return replaces_; }

 private:
  std::string& out_;
  std::string_view end_terminator_;
  bool replaces_ = false;
};

}  // namespace

bool vxsafe::convert::SetHeaderLines(std::string_view request, size_t header_end,
                                     std::span<const HeaderEdit> edits, std::string* output) {
  std::string out;
  HeaderWriter writer(request, header_end, out);
  if (!WalkHeaderLines(request, header_end, edits, nullptr, writer)) return false;
  writer.Finish();
  *output = std::move(out);
  return true;
}

bool vxsafe::convert::HeaderLinesToAdd(std::string_view request, size_t header_end,
                                       std::span<const HeaderEdit> edits,
                                       std::span<const uint64_t, 4> line_starts,
                                       std::string* lines) {
  std::string out;
  AddedLines added(out);
  if (!WalkHeaderLines(request, header_end, edits, line_starts.data(), added) || added.replaces()) {
    return false;
  }
  *lines = std::move(out);
  return true;
}
