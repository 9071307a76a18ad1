/*
 * Replaces the rule file beside the engine library once the candidate has passed the check, then
 * reports how the sites differ. Control runs straight down RunInstallRules: read the source, check
 * it, read it again and compare, load the old and new sites, write a temporary file, rename it
 * into place, sync the directory, print. A failure before or at the rename returns 1 with the old
 * file still in place. The helpers share no state and hand back their results and failure reasons
 * through string pointers.
 */
#include "scan/install_rules.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "host/engine_loader.h"
#include "rules/rule_loader.h"
#include "rules/rule_model.h"
#include "scan/json_text.h"
#include "scan/rule_check.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

using vxsafe::rules::kRuleFileName;

namespace vxsafe::scan {

namespace {

// Appends to *out, so the caller passes an empty string. An empty file is a success that appends
// nothing.
bool ReadBytes(const std::string& path, std::string* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart, and
  // it has to be asked before fclose.
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

// A site as the engine builds one: a configuration and its rule.
struct Site {
  SafeSearchConfig config;
  SafeSearchRuleConfig rule;
  // PrintChanges relies on this to tell a changed site from an unchanged one: both the
  // configuration and the rule must compare equal.
  bool operator==(const Site&) const = default;
};

// The sites of a rule file by id (a repeated id counts as another site: "id#2").
std::map<std::string, Site> SitesOf(const std::string& path) {
  SafeSearchRuleSet set;
  (void)LoadSafeSearchRules(path, set);  // a failed load leaves set empty: no sites
  std::map<std::string, Site> sites;
  std::map<std::string, size_t> seen;
  // configs and rules are parallel by index; testing both sizes keeps the loop inside the shorter
  // one.
  for (size_t i = 0; i < set.configs.size() && i < set.rules.size(); ++i) {
    std::string key = set.configs[i].id;
    // The counter starts at 0, so ids a, a, b become the keys a, a#2, b. Repeated ids are
    // therefore matched between two files by their order of appearance.
    if (size_t n = ++seen[key]; n > 1) key.append("#").append(std::to_string(n));
    sites.emplace(std::move(key), Site{set.configs[i], set.rules[i]});
  }
  return sites;
}

// Writes bytes to a new file beside target, flushed to the disk, with the permissions of the
// file it replaces; its path in *temp. False with *why.
bool WriteTemporary(const std::string& target, const std::string& bytes, std::string* temp,
                    std::string* why) {
  int fd = -1;
  // The exclusive open fails with EEXIST when the name is taken, so an existing file is not
  // overwritten; the loop then tries the next name, from .new-0 to .new-99.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    *temp = target + ".new-" + std::to_string(attempt);
#if defined(_WIN32)
    fd = ::_open(temp->c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
#endif
    // Another cause, such as a directory without write permission, would fail for each name alike,
    // so the loop ends with errno still describing it.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    *why = "cannot create a file beside it (" + std::string(std::strerror(errno)) + ")";
    return false;
  }
  bool ok = true;
  size_t done = 0;
  // A write may take fewer bytes than offered: of 10 bytes the first call may take 6, and the next
  // then starts at offset 6 with 4 left. Empty content skips the loop.
  while (ok && done < bytes.size()) {
#if defined(_WIN32)
    const int n = ::_write(fd, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
#else
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
#endif
    if (n < 0 && errno == EINTR) continue;
    // A count of 0 is treated as a failure too, otherwise the loop could spin without progress.
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
#if defined(_WIN32)
  ok = ok && ::_commit(fd) == 0;
  const int err = errno;
  ::_close(fd);
#else
  // Used when there is no old file to copy the mode from. The temporary file was created as 0600,
  // so without the fchmod below other accounts could lose read access to the rules.
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 0777;
  // The content is flushed here, before the caller's rename, so that the final name doesn't come
  // to stand for data that is not yet on the disk.
  ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  // Saved now because close may overwrite errno.
  const int err = errno;
  // close stands to the left of && so that it runs even when ok is already false; the other order
  // would leak the descriptor after a failed write.
  ok = ::close(fd) == 0 && ok;
#endif
  if (!ok) {
    *why = "cannot write " + *temp + " (" + std::strerror(err) + ")";
    // Removed here, so the caller has a temporary file to deal with only after a success.
    std::remove(temp->c_str());
  }
  return ok;
}

// The file a path names after its symbolic links (an installed SsRule.ini beside the library
// may be a link to the administrator's copy elsewhere): that file is replaced, the link stays.
std::string FollowLinks(const std::string& path) {
  std::filesystem::path p = path;
  std::error_code ec;
  // The limit of 40 hops ends a cycle of links. is_symlink is false for a path that doesn't exist,
  // so a first installation gets its own path back.
  for (int hops = 0; hops < 40 && std::filesystem::is_symlink(p, ec); ++hops) {
    std::filesystem::path to = std::filesystem::read_symlink(p, ec);
    if (ec) break;
    // A relative link counts from the directory of the link, not the working directory:
    // /opt/a/SsRule.ini linking to r.ini gives /opt/a/r.ini.
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  return p.lexically_normal().string();
}

// Best effort: the rename has already happened when this runs, so a failure to open or sync is not
// reported.
void SyncDirectory([[maybe_unused]] const std::string& directory) {
#if !defined(_WIN32)
  // The rename itself reaches the disk with the directory.
  int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
#endif
}

// Sorts each id into one group: the pass over after finds added, changed and unchanged ones, the
// pass over before the removed ones. With a and b before, b and c after, and b equal in both, it
// prints 1 added, 1 removed, 0 changed, 1 unchanged.
void PrintChanges(const std::map<std::string, Site>& before,
                  const std::map<std::string, Site>& after, std::FILE* out) {
  std::vector<std::string> added, removed, changed;
  size_t unchanged = 0;
  for (const auto& [id, site] : after) {
    auto it = before.find(id);
    if (it == before.end()) {
      added.push_back(id);
    } else if (!(it->second == site)) {
      changed.push_back(id);
    } else {
      ++unchanged;
    }
  }
  for (const auto& [id, site] : before) {
    if (after.find(id) == after.end()) removed.push_back(id);
  }
  std::fprintf(out, "Sites: %zu added, %zu removed, %zu changed, %zu unchanged\n", added.size(),
               removed.size(), changed.size(), unchanged);
  // The pairs hold references to the three vectors, so no list is copied.
  for (const auto& [what, ids] :
       {std::pair<const char*, const std::vector<std::string>&>{"added", added},
        {"removed", removed},
        {"changed", changed}}) {
    if (ids.empty()) continue;
    std::string line = std::string("  ") + what + ":";
    for (const std::string& id : ids) line.append(" ").append(Quoted(id));
    std::fprintf(out, "%s\n", line.c_str());
  }
}

}  // namespace

int RunInstallRules(const std::string& source, const std::string& library, std::FILE* out,
                    std::FILE* err) {
  const std::string directory = vxsafe::host::DirectoryOf(library);
  const std::string target = vxsafe::host::JoinPath(directory, kRuleFileName);
  std::string bytes;
  if (!ReadBytes(source, &bytes)) {
    std::fprintf(err, "vxsafe-scan: %s: cannot read it (%s); %s is left as it is\n", source.c_str(),
                 std::strerror(errno), target.c_str());
    return 1;
  }
  // The check gets the path, not the bytes read above, which is why the source is read and
  // compared again afterwards.
  const int check = RunRuleCheck(source, library, out, ProbeWith::kPrivateCopy);
  std::fflush(out);  // the report before the verdict, also when both go to one place
  if (check != 0) {
    std::fprintf(err,
                 "vxsafe-scan: %s is not installed: the check found errors; %s is left as it is\n",
                 source.c_str(), target.c_str());
    return 1;
  }
  // What is installed is what was checked.
  std::string again;
  if (!ReadBytes(source, &again) || again != bytes) {
    std::fprintf(err, "vxsafe-scan: %s changed while it was checked; nothing is installed\n",
                 source.c_str());
    return 1;
  }
  // Has to be loaded before the rename; afterwards target holds the new rules and the comparison
  // would find no difference.
  const std::map<std::string, Site> before = SitesOf(target);
  const std::map<std::string, Site> after = SitesOf(source);
  // Renaming onto a link would replace the link itself. Resolving it first also puts the temporary
  // file in the real file's directory, hence on the same file system, which rename needs.
  const std::string file = FollowLinks(target);
  std::string temp;
  std::string why;
  if (!WriteTemporary(file, bytes, &temp, &why)) {
    std::fprintf(err, "vxsafe-scan: %s is not installed as %s: %s\n", source.c_str(),
                 target.c_str(), why.c_str());
    return 1;
  }
  std::error_code ec;
  std::filesystem::rename(temp, file, ec);
  if (ec) {
    std::remove(temp.c_str());
    std::fprintf(err, "vxsafe-scan: %s is not installed as %s: %s\n", source.c_str(), file.c_str(),
                 ec.message().c_str());
    return 1;
  }
  // The directory of file, not of target: with a link the rename took place there.
  SyncDirectory(vxsafe::host::DirectoryOf(file));
  if (file == target) {
    std::fprintf(out, "Installed: %s (from %s)\n", target.c_str(), source.c_str());
  } else {
    std::fprintf(out, "Installed: %s, which %s links to (from %s)\n", file.c_str(), target.c_str(),
                 source.c_str());
  }
  PrintChanges(before, after, out);
  return 0;
}

}  // namespace vxsafe::scan
