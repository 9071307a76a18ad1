/*
 * Reads requests from files or standard input, passes them one at a time to an engine loaded at
 * run time and writes one result for each. Start has to succeed before the first scan, and Finish,
 * which the destructor also calls, takes the engine down again. Raw requests end in ScanRawRequest
 * and lines of URLs in ScanUrlLine; both leave the engine call to ScanOne. A failure goes to
 * ReportError, which counts it as a request too, so the callers count only successes. Results go
 * to out_, messages to err_, and with JSON output an error is written to both.
 */
#include "scan/batch.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "scan/json_text.h"
#include "scan/trace_decoder.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vxsafe::scan {

namespace {

using Clock = std::chrono::steady_clock;

// Where the notification function writes; set while a batch runs.
std::atomic<std::FILE*> g_notify_stream{nullptr};

// The callback receives no pointer to the batch, so it finds the stream through the process-wide
// variable and falls back to stderr while that is null.
void NotifyToStderr(int32_t context_id, int32_t event_code, int32_t result_code) {
  std::FILE* f = g_notify_stream.load();
  if (f == nullptr) f = stderr;
  // Null for a code without a name; the three trailing strings are then empty and the line ends
  // after the bare number.
  const char* name = ResultCodeName(result_code);
  std::fprintf(f,
               "vxsafe-scan: engine notification: context %" PRId32 ", event %" PRId32
               ", result %" PRId32 "%s%s%s\n",
               context_id, event_code, result_code, name ? " (" : "", name ? name : "",
               name ? ")" : "");
  std::fflush(f);
}

const VxpeHostCallbacks kCallbacks{&NotifyToStderr};

bool IsTerminal(std::FILE* f) {
#if defined(_WIN32)
  return _isatty(_fileno(f)) != 0;
#else
  return isatty(fileno(f)) != 0;
#endif
}

std::string CodeText(int32_t code) {
  std::string s = std::to_string(code);
  if (const char* name = ResultCodeName(code)) s += std::string(" (") + name + ")";
  return s;
}

// Appends raw bytes until fread returns 0, which means either the end or a failure; ferror tells
// the two apart. After a failure, out keeps what was read so far.
bool ReadAll(std::FILE* f, std::string* out) {
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  return std::ferror(f) == 0;
}

bool ReadFile(const std::string& name, std::string* out, std::string* why) {
  // Binary mode, since text mode on Windows would turn CRLF into LF and change the request that is
  // scanned.
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) {
    *why = std::strerror(errno);
    return false;
  }
  bool ok = ReadAll(f, out);
  // The reason is taken before fclose, which may overwrite errno.
  if (!ok) *why = std::strerror(errno);
  std::fclose(f);
  return ok;
}

// Written by length, because a string_view need not end in a zero byte.
void Write(std::FILE* f, std::string_view text) { std::fwrite(text.data(), 1, text.size(), f); }

}  // namespace

// The streams are borrowed: nothing here closes them, and as the destructor may still write to
// err, they have to outlive the batch.
Batch::Batch(const Options& options, std::FILE* out, std::FILE* err)
    : options_(options), out_(out), err_(err) {}

Batch::~Batch() { Finish(); }

// Each failure undoes the engine steps already taken, in reverse order, because started_ is still
// false then and Finish would do nothing.
bool Batch::Start(const std::string& library, std::string* error) {
  if (!engine_.Load(library, error)) return false;
  // Set before Init, so that a notification sent during initialisation already reaches this
  // batch's stream.
  g_notify_stream.store(err_);
  int32_t rc = engine_.Init(&kCallbacks);
  if (rc != VXPE_OK) {
    *error = "VxpeInit failed with " + CodeText(rc);
    engine_.Unload();
    return false;
  }
  VxpeContextParams params{};
  params.ContextId = 1;
  params.Refresh = 0;
  context_ = engine_.CreateContext(&params);
  if (context_ == nullptr) {
    *error = "VxpeCreateContext returned no context";
    engine_.Exit();
    engine_.Unload();
    return false;
  }
  started_ = true;
  // Progress only when the results go elsewhere: on a shared terminal they are progress enough.
  progress_ = IsTerminal(err_) && !IsTerminal(out_) && !options_.trace;
  start_time_ = Clock::now();
  last_progress_ = start_time_;
  return true;
}

// Harmless to call twice, as started_ is cleared first. The context goes before Exit, and the
// library is unloaded last because the other calls run code inside it.
void Batch::Finish() {
  if (!started_) return;
  started_ = false;
  if (progress_shown_) {
    // Erases the progress line: back to the first column, an empty string padded to
    // progress_width_ blanks, and back again, so that the next text starts on a clean line.
    std::fprintf(err_, "\r%*s\r", progress_width_, "");
    progress_shown_ = false;
  }
  engine_.FreeContext(context_);
  context_ = nullptr;
  engine_.Exit();
  engine_.Unload();
  // Cleared only after the engine is gone, so that notifications sent while it shuts down still go
  // to err_.
  g_notify_stream.store(nullptr);
}

std::string Batch::Summary() const {
  // A rate from a handful of scans says more about the clock than about the engine.
  constexpr size_t kRateFrom = 1000;
  // Failed requests are left out, so the rate is about completed scans only.
  const size_t scanned = counts_.rewritten + counts_.unchanged;
  std::string unchanged = std::to_string(counts_.unchanged) + " unchanged";
  if (counts_.no_sites > 0)
    unchanged += " (" + std::to_string(counts_.no_sites) + " with no sites)";
  std::string line = "vxsafe-scan: " + Counted(counts_.requests, "request") + ", " +
                     std::to_string(counts_.rewritten) + " rewritten, " + unchanged + ", " +
                     Counted(counts_.errors, "error");
  if (scanned >= kRateFrom && counts_.engine_seconds > 0) {
    // Adding 0.5 before the cast rounds to the nearest whole number: 2000 scans in 0.3 s give
    // 6666.67, then 7167 hundredths past 6595.5, printed as 6667.
    line += ", " +
            std::to_string(static_cast<uint64_t>(
                static_cast<double>(scanned) / counts_.engine_seconds + 0.5)) +
            " scans/s";
  }
  return line;
}

// Runs after each successful scan, so no_sites counts every request scanned while the rule file
// gave no sites, but the note is printed once per batch.
void Batch::CheckRules() {
  if (rules_ == nullptr) return;
  const RuleLoadState& state = rules_->Current();
  if (!state.NoSites()) return;
  ++counts_.no_sites;
  if (no_sites_told_) return;
  no_sites_told_ = true;
  std::fprintf(err_,
               "vxsafe-scan: note: the rule file %s gives the engine no sites, so every request "
               "passes unchanged: %s (--check-rules tells more)\n",
               state.path.c_str(), WhyNoSites(state).c_str());
}

// A named file is one whole request unless URLs are wanted, whereas "-" is read as a stream that
// may hold many requests.
void Batch::ScanInput(const std::string& name) {
  if (name == "-") {
    ScanStdin();
    return;
  }
  std::string content;
  std::string why;
  if (!ReadFile(name, &content, &why)) {
    ReportError(name, "cannot read: " + why, nullptr);
    return;
  }
  ScanText(name, content, false);
}

void Batch::ScanStdin() {
  // Line by line, so that each request (or URL) is answered as soon as it is complete: a rule
  // author can type URLs and see the result of each at once.
  const std::string name = "<stdin>";
  RequestStreamCutter cutter;
  std::string line;
  size_t line_no = 0;
  int c = 0;
  // A last line without a line feed is still handled: c is EOF but line is not empty, so the body
  // runs once more before the loop ends.
  while (c != EOF) {
    line.clear();
    while ((c = std::getc(stdin)) != EOF) {
      line += static_cast<char>(c);
      if (c == '\n') break;
    }
    if (line.empty()) break;
    if (options_.urls) {
      ScanUrlText(name, ++line_no, line);
    } else {
      for (StreamRequest& r : cutter.Feed(line)) ScanStreamRequest(name, std::move(r));
    }
    std::fflush(out_);
  }
  for (StreamRequest& r : cutter.Finish()) ScanStreamRequest(name, std::move(r));
  // getc returns EOF for a read error as well as for the end; the lines read before the error have
  // been scanned by now.
  if (std::ferror(stdin))
    ReportError(name, std::string("cannot read: ") + std::strerror(errno), nullptr);
}

// Trims blanks and the line end, then drops empty lines and those starting with "#". Dropped lines
// are not counted as requests, but the callers number them, so the reported position matches the
// file.
void Batch::ScanUrlText(const std::string& name, size_t line_no, std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' ||
                           line.back() == '\t')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (line.empty() || line.front() == '#') return;
  ScanUrlLine(name + ":" + std::to_string(line_no), line);
}

void Batch::ScanText(const std::string& name, std::string_view content, bool is_stream) {
  if (options_.urls) {
    size_t pos = 0;
    size_t line_no = 0;
    while (pos < content.size()) {
      size_t lf = content.find('\n', pos);
      size_t end = lf == std::string_view::npos ? content.size() : lf;
      ScanUrlText(name, ++line_no, content.substr(pos, end - pos));
      // With "a\nb", the first pass takes "a" and moves to 2; the second finds no line feed, takes
      // "b" and sets pos to 3, the size, which ends the loop.
      pos = lf == std::string_view::npos ? content.size() : lf + 1;
    }
    return;
  }
  if (!is_stream) {
    ScanRawRequest(name, std::string(content));
    return;
  }
  for (StreamRequest& r : SplitRequestStream(content)) ScanStreamRequest(name, std::move(r));
}

void Batch::ScanStreamRequest(const std::string& name, StreamRequest request) {
  const std::string where = name + ":" + std::to_string(request.line);
  if (request.truncated) {
    ReportError(where,
                "truncated: Content-Length: " + std::to_string(request.content_length) +
                    ", but the stream ends " + Counted(request.body_bytes, "byte") +
                    " after the header; not scanned (a wrong Content-Length makes every "
                    "request after it part of the body)",
                nullptr);
    return;
  }
  ScanRawRequest(where, std::move(request.text));
}

// Returns false only after ReportError has counted the failure, so a caller must simply return. On
// success rewritten is filled only when changed is true.
bool Batch::ScanOne(const std::string& where, const std::string& request, bool* changed,
                    std::string* rewritten) {
  // The engine takes a 32-bit length; without this check a request of 4294967296 bytes would be
  // passed with length 0.
  if (request.size() > std::numeric_limits<uint32_t>::max()) {
    ReportError(where,
                "request of " + std::to_string(request.size()) +
                    " bytes is longer than a scan takes (4 GiB)",
                nullptr);
    return false;
  }
  // With --trace the messages of each scan follow this line on the same stream.
  if (options_.trace) std::fprintf(err_, "vxsafe-scan: scanning %s\n", where.c_str());
  VxpeScanInput in{};
  in.Length = static_cast<uint32_t>(request.size());
  in.Data = request.data();
  VxpeScanOutput out{};
  Clock::time_point t0 = Clock::now();
  int32_t rc = engine_.Scan(context_, &in, &out);
  Clock::time_point t1 = Clock::now();
  if (rc != VXPE_OK) {
    counts_.engine_seconds += std::chrono::duration<double>(t1 - t0).count();
    ReportError(where, "VxpeScan failed with " + CodeText(rc), nullptr);
    return false;
  }
  if (out.Size != VXPE_SCAN_OUTPUT_SIZE || out.Result == nullptr) {
    counts_.engine_seconds += std::chrono::duration<double>(t1 - t0).count();
    ReportError(where, "VxpeScan returned 0 without a result object", nullptr);
    return false;
  }
  *changed = out.Result->Changed != 0;
  // The text is copied out here because the result object belongs to the engine and is handed back
  // by FreeOutput below.
  if (*changed) *rewritten = out.Result->Request;
  Clock::time_point t2 = Clock::now();
  int32_t frc = engine_.FreeOutput(context_, &out);
  Clock::time_point t3 = Clock::now();
  // Engine time is the scan plus the release, without the copy between them: 40 us, 5 us and 10 us
  // add 50 us.
  counts_.engine_seconds += std::chrono::duration<double>((t1 - t0) + (t3 - t2)).count();
  // The request becomes an error even though the scan gave an answer, and the caller prints no
  // result for it.
  if (frc != VXPE_OK) {
    ReportError(where, "VxpeFreeOutput failed with " + CodeText(frc), nullptr);
    return false;
  }
  CheckRules();
  return true;
}

// Taken by value, since the line-end conversion may replace the text before it is scanned.
void Batch::ScanRawRequest(const std::string& where, std::string request) {
  if (options_.crlf) request = BareLfToCrLf(request);
  bool changed = false;
  std::string rewritten;
  if (!ScanOne(where, request, &changed, &rewritten)) return;
  ++counts_.requests;
  if (changed) {
    ++counts_.rewritten;
  } else {
    ++counts_.unchanged;
  }
  if (options_.json) {
    std::string line = "{\"input\":" + JsonString(where) + ",\"status\":\"" +
                       (changed ? "rewritten" : "unchanged") + "\"";
    if (changed) line += ",\"request\":" + JsonString(rewritten);
    line += "}\n";
    Write(out_, line);
  } else {
    Write(out_, "== " + where + (changed ? ": rewritten\n" : ": unchanged\n"));
    if (changed) {
      Write(out_, rewritten);
      // Keeps the next "==" heading at the start of a line when the rewritten request, for
      // instance one with a body, does not end in a line feed.
      if (rewritten.empty() || rewritten.back() != '\n') Write(out_, "\n");
    }
  }
  Progress();
}

void Batch::ScanUrlLine(const std::string& where, std::string_view line) {
  UrlLineOptions url_options;
  url_options.proxy_form = options_.proxy_form;
  url_options.cookie = options_.cookie;
  UrlRequest sent;
  std::string why;
  if (!UrlLineToRequest(line, url_options, &sent, &why)) {
    ReportError(where, "malformed URL line: " + why, std::string(line).c_str());
    return;
  }
  bool changed = false;
  std::string rewritten;
  if (!ScanOne(where, sent.request, &changed, &rewritten)) return;
  ++counts_.requests;
  std::string new_url(line);
  std::string new_cookie;
  bool cookie_changed = false;
  // These are views, not copies, so sent.request and rewritten must stay unmodified until the
  // output below is built.
  std::vector<std::string_view> header_lines;
  if (changed) {
    header_lines = AddedHeaderLines(sent.request, rewritten);
    ++counts_.rewritten;
    new_url = RewrittenUrl(sent, RequestTarget(rewritten));
    bool had_cookie = false, has_cookie = false;
    std::string_view before = CookieValue(sent.request, &had_cookie);
    std::string_view after = CookieValue(rewritten, &has_cookie);
    // True for an added or altered cookie: none before and "a=1" after, or "a=1" turned into "a=1;
    // b=2". A cookie that is gone afterwards is not reported.
    cookie_changed = has_cookie && (!had_cookie || before != after);
    new_cookie = std::string(after);
  } else {
    ++counts_.unchanged;
  }
  if (options_.json) {
    std::string out = "{\"input\":" + JsonString(where) + ",\"url\":" + JsonString(line) +
                      ",\"status\":\"" + (changed ? "rewritten" : "unchanged") + "\"";
    if (changed) out += ",\"rewritten_url\":" + JsonString(new_url);
    if (cookie_changed) out += ",\"cookie\":" + JsonString(new_cookie);
    if (!header_lines.empty()) {
      out += ",\"header_lines\":[";
      for (size_t i = 0; i < header_lines.size(); ++i) {
        if (i != 0) out += ',';
        out += JsonString(header_lines[i]);
      }
      out += "]";
    }
    out += "}\n";
    Write(out_, out);
  } else if (changed) {
    std::string out = "rewritten: " + new_url;
    if (cookie_changed) out += "  (Cookie: " + new_cookie + ")";
    for (std::string_view header : header_lines) out += "  (" + std::string(header) + ")";
    Write(out_, out + "\n");
  } else {
    Write(out_, "unchanged: " + std::string(line) + "\n");
  }
  Progress();
}

// Counts the input as a request and as an error, so it must be called once per failed input. The
// progress line is erased first, or the message would be written over it. A null url leaves that
// field out of the JSON object.
void Batch::ReportError(const std::string& where, const std::string& message, const char* url) {
  ++counts_.requests;
  ++counts_.errors;
  if (progress_shown_) {
    std::fprintf(err_, "\r%*s\r", progress_width_, "");
    progress_shown_ = false;
  }
  std::fprintf(err_, "vxsafe-scan: %s: %s\n", where.c_str(), message.c_str());
  if (options_.json) {
    std::string line = "{\"input\":" + JsonString(where);
    if (url != nullptr) line += ",\"url\":" + JsonString(url);
    line += ",\"status\":\"error\",\"error\":" + JsonString(message) + "}\n";
    Write(out_, line);
  }
}

void Batch::Progress() {
  if (!progress_) return;
  Clock::time_point now = Clock::now();
  // Short runs show no progress at all; after the first half second the line is redrawn at most
  // every 100 ms.
  if (now - start_time_ < std::chrono::milliseconds(500)) return;
  if (progress_shown_ && now - last_progress_ < std::chrono::milliseconds(100)) return;
  last_progress_ = now;
  progress_shown_ = true;
  // fprintf returns the number of characters written, including the leading carriage return, which
  // is enough blanks to cover the visible text when it is erased.
  progress_width_ = std::fprintf(err_, "\rvxsafe-scan: %s scanned...",
                                 Counted(counts_.requests, "request").c_str());
  // The line has no line feed, so a buffered stream could hold it back without the flush.
  std::fflush(err_);
}

}  // namespace vxsafe::scan
