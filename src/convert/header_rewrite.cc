#include "convert/header_rewrite.h"

#include <utility>
#include <vector>

#include "common/ascii.h"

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

Line LineAt(std::string_view text, size_t begin) {
  Line line;
  line.begin = begin;
  const size_t lf = text.find('\n', begin);
  line.has_lf = lf != std::string_view::npos;
  line.end = line.has_lf ? lf + 1 : text.size();
  line.content_end = line.has_lf ? lf : text.size();
  if (line.has_lf && line.content_end > begin && text[line.content_end - 1] == '\r') {
    --line.content_end;
  }
  return line;
}

// The edit a header line's name belongs to, or null. The name is the text before the ':',
// blanks before the ':' not counted (a server refuses such a line; it is replaced all the same).
const HeaderEdit* EditOf(std::string_view content, std::span<const HeaderEdit* const> edits) {
  const size_t colon = content.find(':');
  if (colon == std::string_view::npos) return nullptr;
  std::string_view name = content.substr(0, colon);
  while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
  for (const HeaderEdit* edit : edits) {
    if (vxcommon::EqualsNoCase(name, edit->name)) return edit;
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
  std::string out;
  out.reserve(request.size() + extra);
  out.append(request.substr(0, request_line.end));
  std::vector<bool> written(unique.size(), false);
  bool dropping = false;  // continuation lines of a replaced line go with it
  for (size_t pos = request_line.end; pos < header_end;) {
    const Line line = LineAt(text, pos);
    pos = line.end;
    const std::string_view content = line.content(text);
    if (content.empty() || IsBlank(content.front())) {
      if (!dropping) out.append(text.substr(line.begin, line.end - line.begin));
      continue;
    }
    const HeaderEdit* edit = EditOf(content, unique);
    dropping = edit != nullptr;
    if (edit == nullptr) {
      out.append(text.substr(line.begin, line.end - line.begin));
      continue;
    }
    AppendLine(out, *edit, line.terminator(text));
    for (size_t i = 0; i < unique.size(); ++i) {
      if (unique[i] == edit) written[i] = true;
    }
  }
  const std::string_view end_terminator = empty_line.terminator(text);
  for (size_t i = 0; i < unique.size(); ++i) {
    if (!written[i]) AppendLine(out, *unique[i], end_terminator);
  }
  out.append(request.substr(header_end));
  *output = std::move(out);
  return true;
}
