// The entry point of every test program.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(nullptr);
    // Ends here, without the process's exit path: Wine kills a device's command
    // thread at exit even when it is inside the allocator, and the exit then hangs
    // on the lock it held until the server kills the whole program, long after
    // every case passed. Resources still held by the engine's process-wide managers
    // are released at exit, which is where that happens.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
    return result;
}
