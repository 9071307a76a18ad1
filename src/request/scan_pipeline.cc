#include "request/scan_pipeline.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/byte_finder.h"
#include "common/byte_search.h"
#include "common/piece_writer.h"
#include "common/small_buffers.h"
#include "common/srclib/VxComn_String.h"
#include "convert/header_rewrite.h"
#include "convert/safe_search_url_converter.h"
#include "request/scan_output.h"
#include "trace/trace_points.h"

using vxsafe::convert::HeaderEdit;
using vxsafe::convert::HeaderLinesToAdd;
using vxsafe::convert::SetHeaderLines;
using vxsafe::convert::SiteEntries;
using vxsafe::request::AssembleUrl;
using vxsafe::request::LineSpan;
using vxsafe::request::ParseRequestFields;
using vxsafe::request::ProcessRequestWithEntries;
using vxsafe::request::RequestFields;
using vxsafe::request::TextSpan;
using vxsafe::rules::RuleFilePathSource;

namespace {

constexpr std::string_view kHttpScheme = "http://";
constexpr std::string_view kCookieLinePrefix = "Cookie: ";
// Several Cookie lines go to the converter as one value, their values joined by this byte,
// which no line holds; the converted value is cut there again, one piece for each line.
constexpr char kCookieLineJoint = '\n';
// A cookie rule that had no cookie to edit appends its cookie with this separator.
constexpr std::string_view kCookieSeparator = "; ";

// The joints of a converted cookie, front to back.
using JointFinder = vxsafe::common::ByteFinder<kCookieLineJoint>;

// One edit of the request: the bytes [pos, pos + len) become the concatenation of parts.
struct Edit {
  size_t pos = 0;
  size_t len = 0;
  std::string_view parts[3];
};

std::string_view WithoutLeadingSeparator(std::string_view cookie) {
  if (cookie.starts_with(kCookieSeparator)) cookie.remove_prefix(kCookieSeparator.size());
  return cookie;
}

// Whether the URL's first bytes are "http://" + host.
bool StartsWithHostPrefix(std::string_view url, std::string_view host) {
  return url.size() >= kHttpScheme.size() + host.size() && url.starts_with(kHttpScheme) &&
         url.substr(kHttpScheme.size(), host.size()) == host;
}

// The authority that an absolute-form target names ("http://" or "https://", any case, up to
// the first '/' or '?'): a server takes the host from there, not from a Host line. Any other
// target leaves the Host value in charge.
std::string_view HostOfRequest(std::string_view target, std::string_view host) {
  size_t begin = 0;
  if (vxsafe::common::StartsWithNoCase(target, "http://")) {
    begin = 7;
  } else if (vxsafe::common::StartsWithNoCase(target, "https://")) {
    begin = 8;
  } else {
    return host;
  }
  const size_t end = target.find_first_of("/?", begin);
  return target.substr(begin, end == std::string_view::npos ? end : end - begin);
}

// Values of up to this many bytes are copied as one block.
constexpr size_t kJoinBlock = 16;

// Writes the values of lines, each followed by kCookieLineJoint, from at, where there is room
// up to limit and a block after it; answers the end of what was written, or null when they
// don't fit (what was written is then no value). *values_size gets the size of the lines'
// values together. A value goes as one block wherever the request has one from its start.
char* JoinValues(std::string_view request, std::span<const LineSpan> lines, char* at,
                 const char* limit, size_t* values_size) {
  const char* const text = request.data();
  // A block can be read from a value that starts at or before block_limit.
  const bool blocks = request.size() >= kJoinBlock;
  const size_t block_limit = blocks ? request.size() - kJoinBlock : 0;
  size_t values = 0;
  for (const LineSpan& line : lines) {
    if (static_cast<size_t>(limit - at) <= line.len) return nullptr;
    if (blocks & (line.len <= kJoinBlock) & (line.pos <= block_limit)) {
      std::memcpy(at, text + line.pos, kJoinBlock);
      at += line.len;
    } else {
      at = vxsafe::common::CopyPiece(at, line.In(request));
    }
    // A joint after every line, empty ones too: the edited cookie is cut back into one piece
    // per line at these joints.
    *at++ = kCookieLineJoint;
    values += line.len;
  }
  *values_size = values;
  return at;
}

// The cookie value the converter sees: the one Cookie line's value, or every line's value
// joined by kCookieLineJoint, built in *joined: room that nothing fills before the values go
// in (a string would be zeroed first), for the joined value is only read. *values_size gets
// the size of the lines' values together, which the patch needs too.
std::string_view CookieOfRequest(std::string_view request, const RequestFields& fields,
                                 std::unique_ptr<char[]>* joined, size_t* values_size) {
  if (fields.cookies.size() <= 1) {
    *values_size = fields.cookies.empty() ? 0 : fields.cookies[0].len;
    return fields.cookie.In(request);
  }
  const std::span<const LineSpan> lines(fields.cookies.begin(), fields.cookies.end());
  // The parser's values lie one after another, with a line end after each: the request bytes
  // from the first to the end of the last hold them, and room for that and a joint for each
  // spares a pass that adds up their sizes. Values that don't fit it (fields that are not
  // this request's) get room of their exact size.
  const size_t first = lines.front().pos;
  const size_t last_end = lines.back().pos + lines.back().len;
  size_t size = (last_end >= first ? last_end - first : 0) + lines.size();
  joined->reset(new char[size + kJoinBlock]);
  char* end = JoinValues(request, lines, joined->get(), joined->get() + size, values_size);
  if (end == nullptr) {
    size = 0;
    for (const LineSpan& line : lines) size += line.len + 1;
    joined->reset(new char[size + kJoinBlock]);
    end = JoinValues(request, lines, joined->get(), joined->get() + size, values_size);
  }
  // The last line's joint is no part of the value.
  return std::string_view(joined->get(), static_cast<size_t>(end - 1 - joined->get()));
}

// Room on the stack for the URL of an ordinary request.
using UrlText = vxsafe::common::SmallText<512>;

// The URL that AssembleUrl gives, as a view of target or of *text.
std::string_view UrlOfRequest(std::string_view host, std::string_view target, bool* from_host,
                              UrlText* text) {
  const bool star = target == "*";
  *from_host = star || target.starts_with('/');
  if (!*from_host) return target;
  return text->Assign({kHttpScheme, host, star ? std::string_view() : target});
}

bool PatchWithLines(std::string_view request, const RequestFields& fields, size_t values_size,
                    bool from_host, std::string_view host, const UrlConvertRecord& result,
                    std::string_view cookie, std::string_view header_lines, std::string* output,
                    size_t* header_end);

// Whether an edit sets Cookie lines, which the patch writes too.
bool NamesCookieLine(std::span<const HeaderEdit> edits) {
  return std::any_of(edits.begin(), edits.end(), [](const HeaderEdit& edit) {
    return vxsafe::common::EqualsNoCase(edit.name, "cookie");
  });
}

// Parse, convert and patch: true with *text the patched request when something was replaced.
// entries null: the converter loads the rules of the file that rule_file names.
bool ConvertRequest(std::string_view request, const std::shared_ptr<const SiteEntries>* entries,
                    RuleFilePathSource rule_file, std::string* text) {
  RequestFields fields;
  if (!ParseRequestFields(request, &fields)) {
    VXTRACE(kEngineParseFailed);
    return false;
  }
  bool from_host = false;
  const std::string_view host = fields.host.In(request);
  const std::string_view target = fields.target.In(request);
  UrlText url_text;
  const std::string_view url = UrlOfRequest(host, target, &from_host, &url_text);
  const std::string_view site_host = from_host ? host : HostOfRequest(target, host);
  VXTRACE(kEngineUrlAssembled, vxsafe::trace::MaskUrl(url), vxsafe::trace::MaskHost(site_host));
  std::unique_ptr<char[]> joined_cookie;
  size_t values_size = 0;
  const std::string_view cookie = CookieOfRequest(request, fields, &joined_cookie, &values_size);

  // The converter reads host and cookie where they stand in the request: only the URL,
  // which the request doesn't hold in one piece, is a copy.
  UrlConvertRecord result;
  size_t cookie_at = 0;  // where the converted cookie starts in result.cookie
  int32_t rc;
  {
    CSafeSearchUrlConverter converter;
    // A failed load leaves the converter without site entries: it then converts nothing.
    if (entries != nullptr) {
      (void)converter.UseEntries(*entries);
    } else {
      (void)converter.LoadRules(rule_file);
    }
    rc = converter.Convert(site_host, url, cookie, result, &cookie_at);
  }
  if (rc != SSURL_S_CONVERTED) return false;
  const std::string_view converted_cookie = std::string_view(result.cookie).substr(cookie_at);
  // Header lines are set on the request as target and cookie left it, in the header section
  // that the parser finds there.
  const bool set_headers = (result.kind & ConvertHeaders) != 0;
  result.kind &= ~ConvertHeaders;
  if (set_headers && !NamesCookieLine(result.headers)) {
    // Header edits that only add lines go into the patch's own pass, written where the head
    // ends: no line they would replace lies in the request, nor does the patch add one.
    std::string lines;
    if (HeaderLinesToAdd(request, fields.header_end, result.headers, fields.line_starts.bits,
                         &lines)) {
      return PatchWithLines(request, fields, values_size, from_host, host, result, converted_cookie,
                            lines, text, nullptr);
    }
  }
  size_t header_end = fields.header_end;
  const bool patched = PatchWithLines(request, fields, values_size, from_host, host, result,
                                      converted_cookie, {}, text, &header_end);
  if (!set_headers) return patched;
  const std::string_view base = patched ? std::string_view(*text) : request;
  std::string with_headers;
  if (!SetHeaderLines(base, header_end, result.headers, &with_headers)) return patched;
  *text = std::move(with_headers);
  return true;
}

}  // namespace

std::string vxsafe::request::AssembleUrl(std::string_view host, std::string_view target,
                                         bool* from_host) {
  UrlText text;
  return std::string(UrlOfRequest(host, target, from_host, &text));
}

namespace {

// The edit of the request line's target that a converted URL makes; false when the target
// stays.
bool TargetEdit(const RequestFields& fields, bool from_host, std::string_view host,
                const UrlConvertRecord& result, Edit* edit) {
  std::string_view target = result.url;
  // The rest after "http://" + host is the new target only when it is a path: with a Host
  // value such as "h:" the converted "http://h:0/x" would otherwise leave "0/x".
  if (from_host && StartsWithHostPrefix(target, host) &&
      target.substr(kHttpScheme.size() + host.size()).starts_with('/')) {
    target.remove_prefix(kHttpScheme.size() + host.size());
  }
  // A target that would split the request line (a Host value with a space, composed into an
  // absolute URL) is not written: the request goes on with its own target.
  const char* const target_end = target.data() + target.size();
  if (vxsafe::common::FindFirstOf<' ', '\r', '\n', '\0'>(target.data(), target_end) != target_end) {
    return false;
  }
  *edit = Edit{fields.target.pos, fields.target.len, {target}};
  return true;
}

size_t SizeOf(const Edit& edit) {
  size_t size = 0;
  for (std::string_view part : edit.parts) size += part.size();
  return size;
}

// Where a patch goes. DirectSink: a string with room reserved ahead and written through a
// cursor, with room for a block after every piece, for the many short pieces of many Cookie
// lines; AppendSink: a string with room reserved, for a few pieces, long ones among them. Both
// are values that a pass copies into its locals.
struct DirectSink {
  vxsafe::common::BlockRoomWriter* out;
  vxsafe::common::PieceRoom room;
  explicit DirectSink(vxsafe::common::BlockRoomWriter* writer)
      : out(writer), room(writer->Cursor()) {}
  // Room for n bytes before the room's limit.
  [[gnu::always_inline]] void Reserve(size_t n) {
    if (static_cast<size_t>(room.limit - room.at) < n) room = out->Extend(room.at, n);
  }
  [[gnu::always_inline]] void Put(std::string_view piece) {
    Reserve(piece.size());
    room.at = vxsafe::common::CopyPiece(room.at, piece);
  }
};

struct AppendSink {
  std::string* out;
  void Put(std::string_view piece) { out->append(piece); }
};

// The patched request, written in one pass: the request's bytes between the edits go in one
// piece each, and each Cookie line's piece of the converted value is cut out of it as the
// pass comes to that line.
class PatchWriter {
 public:
  // values_size: the size of every Cookie line's value together.
  PatchWriter(std::string_view request, const RequestFields& fields, size_t values_size)
      : request_(request), fields_(fields), values_size_(values_size) {}

  // Writes the request with target (null: none), one piece of cookie (null: none) for each
  // Cookie line after the target, added (null: none) and header_lines into *output, and sets
  // *header_end (when not null) as PatchRequest says. Answers the number of edits, or -1 when
  // the pieces of cookie are out of step with the lines (*output then holds a part).
  [[nodiscard]] int64_t Write(const Edit* target, const std::string_view* cookie, const Edit* added,
                              std::string_view header_lines, std::string* output,
                              size_t* header_end) {
    // Room for the patched text, whose size is known but for the separators that a piece for
    // an empty value drops: the text is the only allocation.
    size_t size = request_.size();
    if (target != nullptr) size = size - target->len + SizeOf(*target);
    if (added != nullptr) size += SizeOf(*added);
    size += header_lines.size();
    if (cookie != nullptr) size += cookie->size() - values_size_;
    output->clear();
    copied_ = 0;
    edits_ = 0;
    moved_ = 0;
    bool in_step = true;
    if (cookie != nullptr && fields_.cookies.size() > kFewLines) {
      vxsafe::common::BlockRoomWriter writer(*output, size);
      DirectSink sink(&writer);
      in_step = WriteEdits(sink, target, cookie, added, header_lines);
      writer.Finish(sink.room.at);
    } else {
      output->reserve(size);
      AppendSink sink{output};
      in_step = WriteEdits(sink, target, cookie, added, header_lines);
    }
    if (!in_step) return -1;
    if (header_end != nullptr && edits_ > 0) {
      *header_end = fields_.header_end == std::string_view::npos
                        ? std::string_view::npos
                        : static_cast<size_t>(static_cast<ptrdiff_t>(fields_.header_end) + moved_);
    }
    return edits_;
  }

 private:
  // Up to this many Cookie lines go through an AppendSink.
  static constexpr size_t kFewLines = 8;

  template <class Sink>
  bool WriteEdits(Sink& out, const Edit* target, const std::string_view* cookie, const Edit* added,
                  std::string_view header_lines) {
    if (target != nullptr) Put(out, *target);
    if (cookie != nullptr && !PutCookieLines(out, *cookie)) return false;
    if (added != nullptr) Put(out, *added);
    if (!header_lines.empty()) Put(out, fields_.header_end, 0, header_lines);
    out.Put(request_.substr(copied_));
    return true;
  }

  // The bytes up to pos, then value in place of the len bytes there.
  template <class Sink>
  void Put(Sink& out, size_t pos, size_t len, std::string_view value) {
    out.Put(std::string_view(request_.data() + copied_, pos - copied_));
    out.Put(value);
    copied_ = pos + len;
    ++edits_;
    if (pos <= fields_.header_end) {
      moved_ += static_cast<ptrdiff_t>(value.size()) - static_cast<ptrdiff_t>(len);
    }
  }

  template <class Sink>
  void Put(Sink& out, const Edit& edit) {
    Put(out, edit.pos, edit.len, edit.parts[0]);
    for (size_t i = 1; i < std::size(edit.parts); ++i) {
      out.Put(edit.parts[i]);
      if (edit.pos <= fields_.header_end) moved_ += static_cast<ptrdiff_t>(edit.parts[i].size());
    }
  }

  // One piece of cookie for each Cookie line, cut where the values were joined; false when
  // the joints are not one fewer than the lines (a value that held the joint itself). The
  // state of the pass, the sink's cursor among it, is kept in locals: a line costs a few dozen
  // instructions. With a DirectSink, the lines in the middle of both texts go through a loop
  // of their own (PutPlainLines) that writes each as two blocks.
  template <class Sink>
  bool PutCookieLines(Sink& sink, std::string_view cookie) {
    // The cookie always lies after the request line's target; an edit before it would mean
    // fields that don't belong to this request.
    const size_t after_target = fields_.target.pos + fields_.target.len;
    const size_t header_end = fields_.header_end;
    const char* const request = request_.data();
    const char* p = cookie.data();
    const char* const end = p + cookie.size();
    JointFinder joints(p, end);
    const auto* const spans = fields_.cookies.begin();
    const size_t lines = fields_.cookies.size();
    Sink out = sink;
    size_t copied = copied_;
    int64_t edits = edits_;
    ptrdiff_t moved = moved_;
    bool in_step = true;
    // One line's value is the whole cookie: a line holds no line break, and the edits add
    // none, so there is no joint to look for in it.
    const char* joint = lines == 1 ? end : joints.Find(p);
    size_t i = 0;
    for (;;) {
      if constexpr (std::is_same_v<Sink, DirectSink>) {
        const size_t written = PutPlainLines(out, p, joint, end, joints, i, copied, moved);
        edits += static_cast<int64_t>(written);
      }
      if (i == lines) break;
      const LineSpan& line = spans[i];
      if ((joint == end) != (i + 1 == lines)) {
        in_step = false;
        break;
      }
      std::string_view value(p, static_cast<size_t>(joint - p));
      p = joint + 1;
      if (line.len == 0) value = WithoutLeadingSeparator(value);
      if (line.pos >= after_target) {
        // The bytes up to the value, then its piece.
        out.Put(std::string_view(request + copied, line.pos - copied));
        out.Put(value);
        copied = line.pos + line.len;
        ++edits;
        if (line.pos <= header_end) {
          moved += static_cast<ptrdiff_t>(value.size()) - static_cast<ptrdiff_t>(line.len);
        }
      }
      if (++i == lines) break;
      joint = joints.Next();
    }
    sink = out;
    copied_ = copied;
    edits_ = edits;
    moved_ = moved;
    return in_step;
  }

  // PutCookieLines for the lines from line i on that are neither the last (which has no joint)
  // nor empty (whose piece drops a separator), lie between the target and the head's end, and
  // whose piece and the request bytes before it (the line end before it and "Cookie: ") each
  // fit a block and have a block in their text: each line written as those two blocks, up to
  // the first line that is not such a line. joint is line i's joint; the state (p, joint, i,
  // copied, moved and out) is left at the line that stopped the loop. Answers the lines
  // written. A line takes at most the two blocks of room and a block of cookie, so that the
  // room and the cookie's end are checked once for a batch of lines. Always inlined, so that
  // the state stays in the caller's registers.
  [[gnu::always_inline]] size_t PutPlainLines(DirectSink& out, const char*& p, const char*& joint,
                                              const char* end, JointFinder& joints, size_t& i,
                                              size_t& copied, ptrdiff_t& moved) {
    constexpr size_t kGapBlock = 16;    // the request bytes before a value
    constexpr size_t kPieceBlock = 32;  // a piece of cookie
    constexpr size_t kLineRoom = kGapBlock + kPieceBlock;
    constexpr size_t kBatch = 16;
    static_assert(kLineRoom <= vxsafe::common::BlockRoomWriter::kSpare);
    const size_t after_target = fields_.target.pos + fields_.target.len;
    const size_t lines = fields_.cookies.size();
    if (lines < 2 || request_.size() < kGapBlock) return 0;
    // A line's value lies from after_target to the head's end, and a block of request bytes
    // can be read from its start (hence from the end of the line before, which is not after
    // it).
    const size_t value_limit = std::min(fields_.header_end, request_.size() - kGapBlock);
    if (value_limit < after_target) return 0;
    const size_t value_range = value_limit - after_target;
    const char* const request = request_.data();
    const auto* line = fields_.cookies.begin() + i;
    const auto* const last = fields_.cookies.begin() + (lines - 1);
    char* at = out.room.at;
    const char* const at_begin = at;
    const size_t copied_begin = copied;
    const LineSpan* const line_begin = line;
    bool plain = true;
    while (plain && line != last) {
      // As many lines as the room and the cookie have blocks for: none near their ends, where
      // the lines left go piece by piece.
      const size_t cookie_blocks = static_cast<size_t>(end - p) / kPieceBlock;
      const size_t batch = std::min({kBatch, static_cast<size_t>(last - line),
                                     static_cast<size_t>(out.room.limit - at) / kLineRoom,
                                     cookie_blocks == 0 ? 0 : cookie_blocks - 1});
      if (batch == 0) break;
      for (const LineSpan* const batch_end = line + batch; line != batch_end; ++line) {
        // A piece shorter than a block ends at a joint, not at the cookie's end: the cookie
        // has two blocks after p.
        const size_t n = static_cast<size_t>(joint - p);
        const size_t gap = line->pos - copied;
        // The conditions taken together, as one branch.
        plain = (gap <= kGapBlock) & (n < kPieceBlock) & (line->pos - after_target <= value_range) &
                (line->len != 0);
        if (!plain) break;
        std::memcpy(at, request + copied, kGapBlock);
        at += gap;
        std::memcpy(at, p, kPieceBlock);
        at += n;
        p = joint + 1;
        copied = line->pos + line->len;
        joint = joints.Next();
      }
    }
    // Every line written lies before the head's end: together they moved it by what they
    // wrote less the request bytes they stand for.
    moved += (at - at_begin) - static_cast<ptrdiff_t>(copied - copied_begin);
    out.room.at = at;
    const size_t written = static_cast<size_t>(line - line_begin);
    i += written;
    return written;
  }

  std::string_view request_;
  const RequestFields& fields_;
  size_t values_size_;
  size_t copied_ = 0;    // request_[0, copied_) is written
  int64_t edits_ = 0;    // the edits written
  ptrdiff_t moved_ = 0;  // how far the edits before header_end moved it
};

// PatchRequest, with the converted cookie given as cookie (result.cookie, or the part of it
// where the converter left the cookie) and header_lines (when not empty) inserted at the empty
// line that ends the head, after a Cookie line added there: the lines that the header edit
// adds, written in the same pass. The request must have that empty line then.
bool PatchWithLines(std::string_view request, const RequestFields& fields, size_t values_size,
                    bool from_host, std::string_view host, const UrlConvertRecord& result,
                    std::string_view cookie, std::string_view header_lines, std::string* output,
                    size_t* header_end) {
  const bool url_kind = result.kind == ConvertUrl || result.kind == ConvertUrlAndCookie;
  const bool cookie_kind = result.kind == ConvertCookie || result.kind == ConvertUrlAndCookie;
  Edit target;
  const bool target_edit =
      url_kind && fields.target.found && TargetEdit(fields, from_host, host, result, &target);
  bool cookie_lines = cookie_kind && fields.target.found && !fields.cookies.empty();
  Edit added;
  const size_t after_target = fields.target.pos + fields.target.len;
  const bool add_line = cookie_kind && fields.target.found && fields.cookies.empty() &&
                        fields.header_end != std::string_view::npos &&
                        fields.header_end >= after_target && fields.header_end <= request.size();
  if (add_line) {
    added = Edit{fields.header_end,
                 0,
                 {kCookieLinePrefix, WithoutLeadingSeparator(cookie), fields.line_end}};
  }
  PatchWriter writer(request, fields, values_size);
  std::string patched;
  int64_t edits = writer.Write(target_edit ? &target : nullptr, cookie_lines ? &cookie : nullptr,
                               add_line ? &added : nullptr, header_lines, &patched, header_end);
  if (edits < 0) {
    // Pieces out of step with the lines edit nothing.
    cookie_lines = false;
    edits = writer.Write(target_edit ? &target : nullptr, nullptr, add_line ? &added : nullptr,
                         header_lines, &patched, header_end);
  }
  if (edits == 0) return false;
  *output = std::move(patched);
  return true;
}

}  // namespace

bool vxsafe::request::PatchRequest(std::string_view request, const RequestFields& fields,
                                   bool from_host, std::string_view host,
                                   const UrlConvertRecord& result, std::string* output,
                                   size_t* header_end) {
  size_t values_size = 0;
  for (const auto& line : fields.cookies) values_size += line.len;
  return PatchWithLines(request, fields, values_size, from_host, host, result, result.cookie, {},
                        output, header_end);
}

namespace {

int32_t Process(const VxpeScanInput* input, VxpeScanOutput* output,
                const std::shared_ptr<const SiteEntries>* entries, RuleFilePathSource rule_file) {
  const std::string_view request =
      input->Data != nullptr ? std::string_view(input->Data, input->Length) : std::string_view();
  std::string text;
  bool changed = false;
  // The scan's one boundary for failures: memory that runs out anywhere in parsing, loading
  // the rules, converting or patching (std::bad_alloc, which everything below lets through)
  // ends here as an unchanged request, and no exception leaves the scan.
  try {
    changed = ConvertRequest(request, entries, rule_file, &text);
  } catch (const std::bad_alloc&) {
    changed = false;
  } catch (VxCommon::Exception::Base* e) {
    delete e;
    changed = false;
  } catch (...) {
    changed = false;
  }
  if (!changed) std::string().swap(text);  // give the memory back before the result object
  return BuildOutput(output, changed ? 1 : 0, std::move(text));
}

}  // namespace

int32_t ProcessRequest(const VxpeScanInput* input, VxpeScanOutput* output,
                       RuleFilePathSource rule_file) {
  return Process(input, output, nullptr, rule_file);
}

int32_t vxsafe::request::ProcessRequestWithEntries(
    const VxpeScanInput* input, VxpeScanOutput* output,
    const std::shared_ptr<const SiteEntries>& entries) {
  return Process(input, output, &entries, nullptr);
}
