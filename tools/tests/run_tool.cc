/*
 * Runs a program with given arguments and standard input and returns its exit status and both
 * outputs. The three streams are files in a temporary directory, so the child can write without
 * anyone having to empty a pipe. The input is written before the start, and the outputs are read
 * back only after the wait for the child. Windows uses CreateProcess and needs one quoted command
 * line; other systems use posix_spawn with an argument array.
 */
#include "run_tool.h"

#include <fstream>
#include <sstream>

#include "host_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// Must be declared by the program itself and at global scope; inside the namespace it would be
// another variable.
extern char** environ;
#endif

namespace vxsafe::scan::test {

namespace {

// Binary mode keeps CR LF as written; a file that can't be opened gives an empty string.
std::string ReadBack(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

#if defined(_WIN32)
// One argument quoted as the C runtime splits command lines.
std::string QuoteArg(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes count double only before a quote: one backslash and a quote become three
      // backslashes and the quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Doubled so that a trailing backslash doesn't escape the closing quote.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

HANDLE OpenInheritable(const std::filesystem::path& p, bool write) {
  // Without the inherit flag (TRUE) the child couldn't use the handle.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileA(p.string().c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, write ? CREATE_ALWAYS : OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}
#endif

}  // namespace

ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& input) {
  vxsafe::test::TempDir dir;
  dir.Write("stdin", input);
  std::filesystem::path in_path = dir.path() / "stdin";
  std::filesystem::path out_path = dir.path() / "stdout";
  std::filesystem::path err_path = dir.path() / "stderr";
  ToolRun run;
#if defined(_WIN32)
  std::string cmd = QuoteArg(program);
  for (const std::string& a : args) cmd += " " + QuoteArg(a);
  HANDLE in = OpenInheritable(in_path, false);
  HANDLE out = OpenInheritable(out_path, true);
  HANDLE err = OpenInheritable(err_path, true);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  // CreateProcess takes a writable buffer that ends with a NUL.
  std::vector<char> line(cmd.begin(), cmd.end());
  line.push_back('\0');
  // Wine's process creation can fail for a moment on a loaded machine: a few tries, and the
  // reason kept for the test's message when none succeeds.
  bool started = false;
  DWORD start_error = 0;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) Sleep(200);
    started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                             &pi) != 0;
    // Read at once, before another system call can replace it.
    if (!started) start_error = GetLastError();
  }
  if (started) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    run.status = static_cast<int>(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
#else
  // Owns the strings argv points into; it must not change once argv is filled.
  std::vector<std::string> all;
  all.push_back(program);
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) == pid) {
      // A death by signal is reported as shells do: signal 11 gives 139.
      run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
#endif
  run.out = ReadBack(out_path);
  run.err = ReadBack(err_path);
#if defined(_WIN32)
  // Added after the read-back, which would overwrite it.
  if (!started) run.err += "could not start the program: error " + std::to_string(start_error);
#endif
  return run;
}

}  // namespace vxsafe::scan::test
