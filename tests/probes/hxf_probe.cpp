// Asks the framework glue for a host service in a process where no host has
// registered its framework: the glue must load the host framework library
// from the program's folder, or say that it cannot and end the process.
#include <cstdio>

#include "framework/hxf.h"

int main() {
    IHXFClassObjectManager* manager = Hxf::class_object_manager();
    std::printf("class-object manager: %s\n", manager ? "found" : "missing");
    std::printf("cached: %s\n", Hxf::class_object_manager() == manager ? "yes" : "no");
    return manager ? 0 : 1;
}
