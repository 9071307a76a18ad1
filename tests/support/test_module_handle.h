// Test helper: the module handle of the loaded file that holds an address, as the library entry
// would hand it to the engine (the module handle on Windows; the address itself on POSIX, where
// the OS layer maps any address inside a library back to its file). Null when there is none.

#ifndef VXSAFE_TESTS_SUPPORT_TEST_MODULE_HANDLE_H_
#define VXSAFE_TESTS_SUPPORT_TEST_MODULE_HANDLE_H_

#include "platform/platform.h"

namespace vxsafe::test {

vxsafe::platform::ModuleHandle ModuleHandleOf(const void* address);

}  // namespace vxsafe::test

#endif  // VXSAFE_TESTS_SUPPORT_TEST_MODULE_HANDLE_H_
