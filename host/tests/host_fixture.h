// A real host without extension libraries, in a folder of its own, with the
// answers driver writing to a transcript: the base of the host's tests.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "host/host.h"
#include "platform/ui/driver.h"

namespace hosttest {

class HostFixture : public ::testing::Test {
protected:
    // `name` keeps each suite's folder apart.
    explicit HostFixture(std::string name) : name_(std::move(name)) {}
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("zrv-" + name_ + "-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_ / "extensions");
        plotara::Options options;
        options.appDir = dir_;
        options.extensionsDir = dir_ / "extensions";
        options.home = dir_ / "home";
        driver_ = std::make_shared<ui::AnswersDriver>(transcript_);
        ui::set_driver(driver_);
        host_ = std::make_unique<plotara::Host>(options, [this](const std::string& l) { transcript_ << l << "\n"; });
    }
    void TearDown() override {
        host_.reset();
        ui::set_driver(nullptr);
        std::filesystem::remove_all(dir_);
    }

    std::string name_;
    std::filesystem::path dir_;
    std::ostringstream transcript_;
    std::shared_ptr<ui::AnswersDriver> driver_;
    std::unique_ptr<plotara::Host> host_;
};

}  // namespace hosttest
