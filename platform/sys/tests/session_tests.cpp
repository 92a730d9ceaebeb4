// The process's modules from its memory map, and session lock notifications.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <vector>

#include "platform/sys/codepage.h"
#include "platform/sys/process_modules.h"
#include "platform/sys/session_notify.h"

namespace {

TEST(ProcessModules, ExecutableFileMappingsOnceEachInOrder) {
    // The expected result keeps only file-backed mappings with execute permission, each path once,
    // in the order first seen. It drops read-only mappings, the anonymous mapping, "(deleted)"
    // files, [vdso], the repeat of libx.so and the line that does not parse. A path with a space
    // stays whole, and a last line with no newline is still read.
    const char maps[] =
        "55d0-55d1 r--p 00000000 08:01 10 /opt/plotara/bin/plotara\n"
        "55d1-55d2 r-xp 00001000 08:01 10 /opt/plotara/bin/plotara\n"
        "7f00-7f01 rw-p 00000000 00:00 0 \n"
        "7f01-7f02 r--p 00000000 08:01 11 /usr/lib/locale/locale-archive\n"
        "7f02-7f03 r-xp 00000000 08:01 12 /opt/plotara/my lib/libx.so\n"
        "7f03-7f04 r-xp 00000000 08:01 13 /tmp/gone.so (deleted)\n"
        "7f04-7f05 r-xp 00000000 00:00 0                          [vdso]\n"
        "7f05-7f06 r-xp 00002000 08:01 12 /opt/plotara/my lib/libx.so\n"
        "garbage\n"
        "7f06-7f07 r-xp 00000000 08:01 14 /usr/lib/x86_64-linux-gnu/libc.so.6";
    std::vector<std::u16string> expected = {u"/opt/plotara/bin/plotara", u"/opt/plotara/my lib/libx.so",
                                            u"/usr/lib/x86_64-linux-gnu/libc.so.6"};
    EXPECT_EQ(sys::module_paths_from_maps(maps), expected);
    // Empty input gives an empty list.
    EXPECT_TRUE(sys::module_paths_from_maps("").empty());
}

TEST(ProcessModules, TheRunningProcessListsTheLibraryThatReadsIt) {
    Dl_info info{};
    // dladdr names the file of the library that holds loaded_module_paths.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&sys::loaded_module_paths), &info), 0);
    std::u16string self = sys::utf8_to_utf16(info.dli_fname);
    // If there is no '/', rfind gives npos and npos + 1 is 0, so the whole string is kept.
    std::u16string name = self.substr(self.rfind(u'/') + 1);
    auto paths = sys::loaded_module_paths();
    // Matching with a leading "/" stops a longer name that ends the same way from counting.
    EXPECT_EQ(std::count_if(paths.begin(), paths.end(), [&](const std::u16string& p) { return p.ends_with(u"/" + name); }),
              1);
}

TEST(SessionNotify, SimulatedChangesReachEveryRegistrationUntilItEnds) {
    if (!sys::watching_logind()) {
        // Without logind and without the simulated source nobody can be told.
        EXPECT_EQ(sys::register_session_notification([](sys::SessionChange) {}), 0u);
    }
    // Once simulation is on, registrations succeed with nonzero, distinct ids, while a null
    // callback still gets 0.
    sys::simulate_session_changes();
    std::vector<sys::SessionChange> a, b;
    std::uint32_t ca = sys::register_session_notification([&](sys::SessionChange c) { a.push_back(c); });
    std::uint32_t cb = sys::register_session_notification([&](sys::SessionChange c) { b.push_back(c); });
    ASSERT_NE(ca, 0u);
    ASSERT_NE(cb, ca);
    EXPECT_EQ(sys::register_session_notification(nullptr), 0u);
    // Lock reaches both callbacks. After ca ends, Unlock reaches only b, and the last Lock reaches
    // neither, which gives the two vectors checked below.
    sys::report_session_change(sys::SessionChange::Lock);
    sys::unregister_session_notification(ca);
    sys::report_session_change(sys::SessionChange::Unlock);
    sys::unregister_session_notification(cb);
    sys::report_session_change(sys::SessionChange::Lock);
    EXPECT_EQ(a, std::vector<sys::SessionChange>{sys::SessionChange::Lock});
    EXPECT_EQ(b, (std::vector<sys::SessionChange>{sys::SessionChange::Lock, sys::SessionChange::Unlock}));
}

}  // namespace
