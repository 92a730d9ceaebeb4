// xmsg: the plain message exception of the framework's class library, thrown
// for misuse such as an impossible string size.
#pragma once

#include <stdexcept>
#include <string>

#include "framework/visibility.h"

namespace ZEM {
class ZEM_VISIBLE xmsg : public std::runtime_error {
public:
    explicit xmsg(const std::string& text) : std::runtime_error(text) {}
};
}  // namespace ZEM
