#include "convert/header_rewrite.h"

#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/byte_finder.h"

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
Line LineAt(std::string_view text, size_t begin, vxcommon::ByteFinder<'\n'>* line_ends = nullptr) {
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
        !vxcommon::EqualsNoCase(content.substr(0, name.size()), name)) {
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

bool SetHeaderLines(std::string_view request, size_t header_end, std::span<const HeaderEdit> edits,
                    std::string* output) {
  if (edits.empty() || header_end >= request.size()) return false;
  const std::string_view text = request;

  // One edit per name, the later value winning, in the order the names first came.
  std::vector<const HeaderEdit*> unique;
  for (const HeaderEdit& edit : edits) {
    bool known = false;
    for (const HeaderEdit*& seen : unique) {
      if (vxcommon::EqualsNoCase(seen->name, edit.name)) {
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

  size_t extra = 0;
  for (const HeaderEdit* edit : unique) {
    extra += edit->name.size() + kNameValueSeparator.size() + edit->value.size() + 2;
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
        edit->name.empty() ? ':' : vxcommon::AsciiLower(edit->name[0]))] = true;
  }
  std::string out;
  out.reserve(request.size() + extra);
  // The lines that stay go in runs: text[copied, pos) is the run not written yet.
  size_t copied = 0;
  std::vector<bool> written(unique.size(), false);
  bool dropping = false;  // continuation lines of a replaced line go with it
  vxcommon::ByteFinder<'\n'> line_ends(text.data() + request_line.end, text.data() + text.size());
  for (size_t pos = request_line.end; pos < header_end;) {
    const Line line = LineAt(text, pos, &line_ends);
    pos = line.end;
    const std::string_view content = line.content(text);
    if (content.empty() || IsBlank(content.front())) {
      if (dropping) copied = line.end;
      continue;
    }
    const HeaderEdit* edit =
        may_start[static_cast<unsigned char>(vxcommon::AsciiLower(content.front()))]
            ? EditOf(content, matchable)
            : nullptr;
    dropping = edit != nullptr;
    if (edit == nullptr) continue;
    out.append(text.substr(copied, line.begin - copied));
    AppendLine(out, *edit, line.terminator(text));
    copied = line.end;
    for (size_t i = 0; i < unique.size(); ++i) {
      if (unique[i] == edit) written[i] = true;
    }
  }
  out.append(text.substr(copied, header_end - copied));
  const std::string_view end_terminator = empty_line.terminator(text);
  for (size_t i = 0; i < unique.size(); ++i) {
    if (!written[i]) AppendLine(out, *unique[i], end_terminator);
  }
  out.append(request.substr(header_end));
  *output = std::move(out);
  return true;
}
