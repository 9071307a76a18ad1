// Runs a program as a child process with the given arguments and standard input, and collects
// its exit status, standard output and standard error (through files, so that neither stream
// can block the other).

#ifndef VXSAFE_TOOLS_TESTS_RUN_TOOL_H_
#define VXSAFE_TOOLS_TESTS_RUN_TOOL_H_

#include <string>
#include <vector>

namespace vxsafe::scan::test {

struct ToolRun {
  int status = -1;  // exit status; -1 when the program could not be started
  std::string out;
  std::string err;
};

ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& input = "");

}  // namespace vxsafe::scan::test

#endif  // VXSAFE_TOOLS_TESTS_RUN_TOOL_H_
