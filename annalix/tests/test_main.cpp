// The XML parser library is started once for the whole test program, as
// the extension starts it when it is loaded.
#include <gtest/gtest.h>

#include <xercesc/util/PlatformUtils.hpp>

namespace {
class XercesEnvironment : public ::testing::Environment {
public:
    void SetUp() override { xercesc::XMLPlatformUtils::Initialize(); }
    void TearDown() override { xercesc::XMLPlatformUtils::Terminate(); }
};
[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new XercesEnvironment);
}  // namespace
